// The colour transformation manager: the 3 × 4 ColorTransformationValue matrix of colour sensors
// in the FPGA colour converter.
#pragma once

#include <cstdint>

inline constexpr uint32_t CTM_ENABLE_REGISTER = 0x10F0170;  // ColorTransformationEnable
inline constexpr uint32_t CTM_VALUE_REGISTER = 0x10F0174;   // 12 floats: Gain00 … Gain22, Offset0 … Offset2
inline constexpr uint32_t CTM_VALUE_BYTES = 48;
inline constexpr uint32_t CTM_GAIN_MIN_REGISTER = 0x10003EC;  // floats: gain min, max, offset min, max
inline constexpr uint32_t CTM_COEFFICIENT_SCALE = 10000;
inline constexpr int32_t CTM_LINE_LIMIT = 8192;

int RegisterColorTransCtrlManager(int bitWidth, int enable);
int ColorTransCtrlManagerInitialize();
int ColorTransCtrlManagerUpdate(int reason, uint32_t address, uint64_t length);
// The default matrix of a sensor (rows red, green, blue); false for a sensor without a table.
bool ColorTransDefaultMatrix(const char* sensorName, double out[3][3]);
