// The GPixel sensor driver (GMAX3265, sensor type 100): register access over the sensor SPI master
// with GPixel framing (a read/write bit, 7, 8 or 15 address bits, data most significant bit first;
// every byte bit-reversed for the LSB-first master), register fields named by a descriptor
// (address high bits << 24 | address << 16 | position << 8 | width), the table-driven
// initialisation, the pin-state configuration and the debug register access of the update slot.
// One re-entrant lock serialises all GPixel SPI traffic.
#pragma once

#include <cstdint>

// One entry of a register table; descriptor 0 ends it, 1 continues in the table of the bit depth.
struct GPixelRegisterInitValue {
  uint32_t descriptor;
  uint32_t value;
};

inline constexpr uint32_t GPixelRegDesc(uint32_t address, uint32_t position, uint32_t width) {
  return (address & 0x7F00) << 16 | (address & 0xFF) << 16 | (position & 0xFF) << 8 | (width & 0xFF);
}

// Register-width setting 1 or 2, address width 7, 8 or 15 bits. 0 with "/dev/spi_simple_0" open,
// else -1.
int32_t GPixelInitRegisterAccess(int32_t registerWidthSetting, int32_t addressBits);
// The raw bytes holding the field, least significant first (not shifted or masked). -1 for an
// invalid descriptor, a null output or a failed transfer (*out unchanged).
int32_t GPixelRegisterRead(uint32_t descriptor, uint32_t* out);
// Writes value shifted to the field's position into the bytes holding it. -1 for an invalid
// descriptor, an address width without a write frame or a failed transfer.
int32_t GPixelRegisterWrite(uint32_t descriptor, uint32_t value);
// Replaces the field (value masked to its width) and writes the field's whole bytes only when they
// change; a failed read writes nothing and returns its error.
int32_t GPixelRegisterReadModifyWrite(uint32_t descriptor, uint32_t value);
// Applies every pair of the common table and, after its marker 1, the table of the bit depth
// (8, 10, 12) with the read-modify-write. The result of the last write (0 without one).
int32_t GPixelRegisterInitializationLoop(const GPixelRegisterInitValue* common, const GPixelRegisterInitValue* table8,
                                         const GPixelRegisterInitValue* table10,
                                         const GPixelRegisterInitValue* table12, int32_t bitDepth);

int32_t GPixelCommonInit();
int GPixelCommonConfig(int32_t type);
// The debug register access behind zoSensorRegister / zoSensorRegisterValue; returns -1.
int32_t GPixelCommonUpdate();
int GMAX3265Init();
int32_t GMAX3265Update(intptr_t, intptr_t, intptr_t, intptr_t);
