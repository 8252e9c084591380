// What the fourth-generation IMX driver's files share: its state, slot numbers and small helpers.
#pragma once

#include <cstdint>

#include "camcore/imx_register_access.h"
#include "camcore/imx_v4.h"
#include "imx_common_access.h"
#include "imx_v4_tables.h"

namespace imxv4 {

enum Slot {
  kForceExposureEnd = 4,
  kGetGSDLY = 10,
  kGetGMRWT = 11,
  kGetGTWAIT = 12,
  kGetVMax = 14,
  kRewriteTiming = 21,
  kSetAllGains = 24,
  kSetAutoGain = 25,
  kSetAutoExpose = 26,
  kSetMultiExposure = 34,
  kReadInternalInfo = 39,
  kUndoForceExposureEnd = 41,
  kUpdateSensor = 46,
};

struct State {
  const SensorInfo* sensor = nullptr;
  int32_t lanes = 4, index = 1, hmaxIndex = 1;  // the timing rows' and the line-length rows' index
  IMXv4TimingSet timing{};
  // Cache words of the sensor's byte groups changed field by field.
  uint32_t c0210 = 0, c023C = 0, c0300 = 0, c0304 = 0, c0305 = 0, c0400 = 0, c0410 = 0, c043C = 0, c043E = 0,
           c0600 = 0;
  bool multiExposure = false, curveSet = false, dualAdc = false;
  const uint8_t* chipAddresses = nullptr;
  const TIMXv4ChipID8Row* chipRows = nullptr;
  int32_t lastDirection = -1;
  int32_t outputDelayRows = 0, outputDelayGtwait = 0;  // the parts of the last output delay
};
State& S();

inline bool Colour() { return imxcommon::P().sensorInfo.colourMode == 1; }
inline bool DualAdcGroup() { return S().sensor && S().sensor->group == Group::DualAdc; }
inline bool Is(int32_t type) { return imxcommon::P().sensorInfo.type == type; }
// Vertical reduction (scaleV1 or scaleV3 is 2) and horizontal reduction.
inline bool Reduced() { return imxcommon::P().scaleV1 == 2 || imxcommon::P().scaleV3 == 2; }
inline bool HReduced() { return imxcommon::P().scaleH1 == 2 || imxcommon::P().scaleH3 == 2; }
// 0, 1, 2 for 8, 10, 12 bits (any other depth counts as 12).
inline int DepthColumn(int32_t bits) { return bits == 8 ? 0 : bits == 10 ? 1 : 2; }
inline int32_t GainScale() {
  return imxcommon::Ro(sensorregs::kRoGainScale) > 0 ? imxcommon::Ro(sensorregs::kRoGainScale) : 1000;
}
inline bool Piv() { return imxcommon::Ac(sensorregs::kAcShutterMode) == sensorregs::kShutterModePiv; }

void SetRo(uint32_t offset, int32_t value);
void SetIfc(uint32_t offset, int32_t value);
void SetAc(uint32_t offset, int32_t value);

inline int32_t W8(uint32_t address, uint32_t value) {
  return IMXRegisterWrite(IMXRegDesc(address, 0, 8), value);
}
// Merges a field into its cache word and writes the byte group when it changed.
inline int32_t Merge(uint32_t address, uint32_t shift, uint32_t width, uint32_t value, uint32_t& cache) {
  return IMXRegisterReadModifyWriteCached(IMXRegDesc(address, shift, width), value, &cache, IMX_CACHE_MERGE);
}
// A timing register never receives a missing (negative) table value.
int32_t WriteTiming(uint32_t descriptor, int32_t value, const char* what);

// Timing lookups (function-table slots).
int32_t GetHMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t GetVMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t GetGMRWTSetting(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t GetGTWAITSetting(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t GetGSDLYSetting(intptr_t, intptr_t, intptr_t, intptr_t);
// Loads the normal and reduced line length of the current index and bit depth.
void LoadLineLength();
// Loads frame length, GMRWT, GTWAIT and GSDLY of the current index and bit depth.
void LoadTiming(int32_t bitDepth);

// Window and updates.
int32_t UpdateScalingAndWindow(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t UpdateHeight(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t UpdateDualCtrlMachine(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t UpdateSensor(intptr_t, intptr_t, intptr_t, intptr_t);
// Exposure, gain, modes.
int32_t SetExpose(intptr_t exposureUs, intptr_t, intptr_t, intptr_t);
int32_t SetGain(intptr_t, intptr_t gain, intptr_t, intptr_t);
int32_t SetShutterMode(intptr_t mode, intptr_t, intptr_t, intptr_t);
int32_t SetMultiExposureCount(intptr_t count, intptr_t, intptr_t, intptr_t);
int32_t SetDualAdcMode(intptr_t, intptr_t, intptr_t, intptr_t);
void UpdateCompression();

}  // namespace imxv4
