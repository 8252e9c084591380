// The analog control manager: white balance (BalanceRatio, BalanceWhiteAuto), the digital gain and
// black level, programmed into the FPGA white-balance function.
#pragma once

#include <cstdint>

inline constexpr uint32_t ANA_BALANCE_RATIO_RED = 0x1020690;  // float; Blue at +4, Green at +8
inline constexpr uint32_t ANA_BALANCE_RATIO_BLUE = 0x1020694;
inline constexpr uint32_t ANA_BALANCE_RATIO_GREEN = 0x1020698;
inline constexpr uint32_t ANA_BALANCE_WHITE_AUTO = 0x102069C;  // 0 Off, 1 Once, 2 Continuous, 3 zoOnceAndSave
inline constexpr uint32_t ANA_BALANCE_AOI = 0x10206A0;         // mode, offset X, offset Y, width, height
inline constexpr uint32_t ANA_GAIN_DIGITAL_ALL = 0x10201F4;
inline constexpr uint32_t ANA_BLACK_LEVEL_DIGITAL_ALL = 0x10205F4;
inline constexpr uint32_t ANA_PRE_GAIN = 0x102067C;
inline constexpr uint32_t ANA_REVERSE_X = 0x101010C;
inline constexpr uint32_t ANA_BALANCE_RATIO_MAX = 0x10003FC;  // float
inline constexpr uint32_t ANA_BALANCE_RATIO_MIN = 0x1000400;  // float
inline constexpr uint32_t ANA_COLOUR_FILTER_CODE = 0x1000294;
// The implemented bits are featurecaps' (feature_caps.h). With BalanceRatioSelector's Green entry
// implemented the automatic white balance takes the second green mean as its reference and sets
// the green ratio as well; no sensor of this build declares it.

// What the sensor driver tells about white balance; ratios × 1000.
struct AnalogSensorDefaults {
  int calibratedGain;    // the driver reads red and blue from the sensor's EEPROM
  int calibrationValid;
  int neutralRatio;
  int polarised;
  int balanceWhiteAuto;
  int32_t red, blue, green;
  int32_t calibratedRed, calibratedBlue;
};

// A statistics result's channel means.
struct WhiteBalanceMeans {
  float r, g1, g2, b;
};

int RegisterAnalogCtrlManager();
int UnregisterAnalogCtrlManager();
int AnalogCtrlManagerInitialize();
int AnalogCtrlManagerUpdate(int reason, uint32_t address, uint64_t length);
int AnalogCtrlManagerPostUpdate(int reason, uint32_t address, uint64_t length);
// Refuses a BalanceRatio write that is not a positive finite number; GENCP status or 0.
int AnalogCtrlManagerPreWrite(uint32_t address, const void* data, uint64_t length, bool* handled);
void ANA_UpdateAllDigitalGains(const int32_t* values);
void AutoWhiteBalance(void* context, const WhiteBalanceMeans* result);
void RGBGainUpdate();
