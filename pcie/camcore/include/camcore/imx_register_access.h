// Register access of the IMX image sensors: over the sensor SPI master (two- or three-byte
// headers) or the sensor I2C bus, register fields named by a descriptor
// (address << 16) | (shift << 8) | width, plain, read-modify-write and cached read-modify-write
// access, buffered SPI bursts and the register initialisation tables. Every transfer holds the
// sensor-access lock.
#pragma once

#include <cstdint>

inline constexpr int32_t IMX_ACCESS_SPI = 1, IMX_ACCESS_I2C = 2, IMX_ACCESS_SPI3 = 3;

// Modes of IMXRegisterReadModifyWriteCached.
inline constexpr int32_t IMX_CACHE_READ = 1, IMX_CACHE_WRITE_THROUGH = 2, IMX_CACHE_MERGE = 3,
                         IMX_CACHE_READ_MERGE = 4;

// One entry of a register initialisation table; descriptor 0 ends it, 1 links to the bit-depth table.
struct IMXRegisterInitValue {
  uint32_t descriptor;
  uint32_t value;
};

inline constexpr uint32_t IMXRegDesc(uint32_t address, uint32_t shift, uint32_t width) {
  return address << 16 | (shift & 0xFF) << 8 | (width & 0xFF);
}
inline constexpr uint32_t IMXRegAddress(uint32_t descriptor) { return descriptor >> 16; }
inline constexpr uint32_t IMXRegShift(uint32_t descriptor) { return ((descriptor >> 8) & 0xFF) % 32; }
inline constexpr uint32_t IMXRegWidth(uint32_t descriptor) { return descriptor & 0xFF; }
// Bytes one access moves.
inline constexpr uint32_t IMXRegBytes(uint32_t descriptor) {
  return (IMXRegWidth(descriptor) + IMXRegShift(descriptor) + 7) / 8;
}

extern "C" {
extern int32_t g_imxAccessMode;
extern uint8_t g_imxI2cDeviceAddress;
extern uint8_t g_imxSpiWriteCode;
}

// 0 with the SPI master found (modes 1, 3), -1 without it; -2 for mode 2 (I2C, SPI untouched) and
// for unknown modes.
int32_t IMXInitRegisterAccess(int32_t mode);
// The raw byte group, little-endian, neither shifted nor masked. -1 when the transfer failed
// (then *out is 0) or the I2C transfer length is not 1 to 3 bytes (*out unchanged).
int32_t IMXRegisterRead(uint32_t descriptor, uint32_t* out);
int32_t IMXRegisterWrite(uint32_t descriptor, uint32_t value);
// Writes only a changed byte group; a failed read writes nothing and returns its error.
int32_t IMXRegisterReadModifyWriteUncached(uint32_t descriptor, uint32_t value);
int32_t IMXRegisterReadModifyWriteCached(uint32_t descriptor, uint32_t value, uint32_t* cache, int32_t mode);
int32_t IMXRegisterBurst(int32_t on);
int32_t IMXRegisterFlush();
int32_t IMXRegisterInitializationLoop(const IMXRegisterInitValue* common, const IMXRegisterInitValue* table8,
                                      const IMXRegisterInitValue* table10, const IMXRegisterInitValue* table12,
                                      int32_t bitDepth);
