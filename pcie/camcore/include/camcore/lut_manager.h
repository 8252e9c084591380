// The gamma lookup table: the gamma features turned into the 2048-entry, 9-bit table of the FPGA's
// two-channel LUT at 0x90000.
#pragma once

#include <cstdint>

inline constexpr uint32_t LUT_FPGA_BASE = 0x90000;
inline constexpr uint32_t LUT_TABLE_OFFSET = 0x2000;  // channel 0; channel 1 follows 8192 bytes later
inline constexpr uint32_t LUT_ENTRIES = 2048;
inline constexpr uint32_t LUT_MAX_OUTPUT = 511;
inline constexpr uint32_t LUT_GAMMA_ENABLE_REGISTER = 0x1020684;    // zoGammaEnable
inline constexpr uint32_t LUT_GAMMA_SELECTOR_REGISTER = 0x1020688;  // 0 zoSRGB, 1 zoUser
inline constexpr uint32_t LUT_GAMMA_REGISTER = 0x102068C;           // Gamma × gamma scale
inline constexpr uint32_t LUT_GAMMA_SCALE_REGISTER = 0x10000A8;
inline constexpr uint32_t LUT_GAMMA_LOCK_REGISTER = 0x1000120;

int RegisterLutManager();
int UnregisterLutManager();
int LutManagerInitialize();
int LutManagerUpdate(int reason, uint32_t address, uint64_t length);
// The curve's output for input index i (0 … 2047): selector 1 the user gamma p, else sRGB.
uint32_t LutManagerGetTransformedValue(uint32_t selector, double p, uint32_t index);

// Diagnostics.
void LutAccessWriteLutToFPGA(uint32_t count, uint32_t index, uint32_t base, const uint32_t* values);
void LutAccessWriteSingleLutValueToTwoChannelFPGA(uint32_t size, uint32_t mode, uint32_t index, uint32_t value);
uint8_t LutAccessWriteBurstLutValuesToTwoChannelFPGA(uint32_t size, uint32_t mode, uint32_t index,
                                                     const uint32_t* values, uint32_t count);
