// What the IMX178 and IMX183 drivers share: limits and capabilities in the camera's segments, the
// divisors, the in-sensor binning test and the exposure taken from the trigger.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "camcore/ac_register_layout.h"
#include "camcore/capabilities.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "imx_common_access.h"

namespace imxrs {

using namespace imxcommon;
using namespace sensorregs;

// AC_RW: zoLowLight.
inline constexpr uint32_t kAcLowLight = aclayout::Offset("zoLowLight");
inline constexpr int32_t kBlackLevelMax = 100000;  // 100 percent in thousandths
inline constexpr int32_t kExposureTriggerWidth = 3;

inline bool Colour() { return P().sensorInfo.colourMode == 1; }
inline void SetRo(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->readOnlySegment, offset, value);
}
inline void SetAc(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->acquisitionSegment, offset, value);
}
inline void SetIfc(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->imageFormatSegment, offset, value);
}
inline void SetCommon(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->commonSegment, offset, value);
}
// operation 0 sets, 1 clears.
inline void ChangeCaps(uint32_t group, std::initializer_list<uint32_t> bits, int operation = 0) {
  if (g_pSensorCtrlStruct == nullptr || g_pSensorCtrlStruct->caps == nullptr) return;
  for (uint32_t bit : bits) changeBit(g_pSensorCtrlStruct->caps, group, bit, operation, 0);
}
inline int32_t GainDivisor() { return Ro(kRoGainScale) > 0 ? Ro(kRoGainScale) : 1000; }
inline int32_t RateDivisor() { return Ro(kRoFrameRateScale) > 0 ? Ro(kRoFrameRateScale) : 100; }
inline int32_t BlackLevelMaximum() {
  return Ro(kRoBlackLevelMax) > 0 ? Ro(kRoBlackLevelMax) : kBlackLevelMax;
}
// The trigger's width ends the exposure: the sensor exposes for the whole frame.
inline bool ExposureFromTrigger() {
  return P().exposureMode == kExposureTriggerWidth && P().triggerMode != 0;
}
// The in-sensor factor 2 (binning or decimation) of the horizontal direction.
inline bool SensorBinned2x2() { return P().scaleH1 == 2 || P().scaleH3 == 2; }

// Rows of an exposure, bounded so that no conversion overflows; 0 without a row time.
inline int64_t ExposureRows(double exposureUs, double rowTimeNs) {
  if (!(rowTimeNs > 0)) return 0;
  return static_cast<int64_t>(std::clamp(exposureUs * 1000.0 / rowTimeNs, -1e12, 1e12));
}
// The exposure of the rolling shutter with flash: the readout of the rows at the sensor plus the
// value, within the range of the register.
inline int32_t FlashExposure(int32_t value) {
  const double us = static_cast<double>(SENSOR_GetCurrentHeightAtSensor()) * P().rowTime / 1000.0 + value;
  return static_cast<int32_t>(
      std::clamp<double>(us, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The shutter-mode capabilities both drivers set: zoShutterMode with its entries, TriggerOverlap
// and its entries Off and ReadOut withdrawn where the sensor allows no overlap, the mode at
// rolling shutter.
inline void SetShutterModeCapabilities(bool globalReset) {
  ChangeCaps(0x000, {1});
  ChangeCaps(kCapsShutterModeEntries, {zoRollingShutter, zoRollingShutterFlash});
  if (globalReset) ChangeCaps(kCapsShutterModeEntries, {zoGlobalReset});
  if (!P().allowsTriggerOverlap) {
    ChangeCaps(0x000, {23}, 1);
    ChangeCaps(0x144, {0, 1}, 1);
  }
  SetAc(kAcShutterMode, 0);
  P().shutterMode = 0;
}

// The window steps of both: columns by the lane count (4 for 10 lanes or fewer than 5), rows by
// 4, one area; the smallest window.
inline void SetWindowSteps(int lanes, int32_t minWidth, int32_t minHeight) {
  auto& p = P();
  p.multiAreaCount = 1;
  p.lastMultiAreaMode = -1;
  p.widthIncrement = (lanes == 10 || lanes < 5) ? 4 : lanes;
  g_imxDataLanes = lanes;
  p.heightIncrement = 4;
  SetRo(kRoWidthIncrement, p.widthIncrement);
  SetRo(kRoOffsetXIncrement, p.widthIncrement);
  SetRo(kRoHeightIncrement, 4);
  SetRo(kRoOffsetYIncrement, 4);
  p.minWidth = minWidth;
  p.minHeight = minHeight;
}

}  // namespace imxrs
