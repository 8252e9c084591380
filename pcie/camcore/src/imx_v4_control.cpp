// The fourth-generation IMX driver's settings: exposure (PIV aware), gain, black level, shutter
// mode, multi exposure, the dual-ADC mode with its compression curves, and applying changes.
#include <algorithm>
#include <cmath>

#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_registers.h"
#include "imx_v4_driver.h"

using namespace imxcommon;
using namespace imxregs;
using namespace imxv4regs;
using namespace sensorregs;

namespace imxv4 {

namespace {

// Cleared in the control word while multi exposure is on and set again when it goes off.
constexpr uint32_t kControlBit8 = 0x100;
// Upper limits in gain register units, where 10 units are one GainScale() step. They match the
// maxima SetDualAdcMode publishes: 48 * GainScale() gives 480, 54 * GainScale() gives 540.
constexpr int32_t kGainMax = 480, kDualAdcGainMax = 540;

// Point 1, gain 1, point 2, gain 2 of the compression curves 1 to 8.
constexpr int32_t kCurves[8][4] = {{9, 1, 10, 6}, {9, 2, 11, 7}, {9, 3, 12, 8}, {9, 4, 13, 8},
                                   {9, 4, 10, 5}, {6, 1, 10, 5}, {8, 4, 13, 5}, {7, 3, 12, 5}};
// UpdateSensor compares each of these with its applied copy; a new compression setting must be
// listed here, or changing it alone triggers no register write.
constexpr uint32_t kCompressionSettings[8] = {zoDualAdcCompression,
                                              zoAnalogGain,
                                              zoAddHighGain,
                                              zoThresholdDataSelection,
                                              zoGradationCompressionPoint1,
                                              zoGradationCompressionPoint2,
                                              zoGradationCompressionGain1,
                                              zoGradationCompressionGain2};

bool DualAdcRegisterTypes() { return Is(84) || Is(85) || Is(86) || Is(94); }

// Converts a requested gain to register units, truncating: with a scale of 1000, 25550 becomes
// 255. Negative gains become 0, and the 64-bit product cannot overflow for 32-bit gains.
uint32_t GainRegister(int64_t gain, int32_t limit) {
  return static_cast<uint32_t>(std::clamp<int64_t>(gain * 10 / GainScale(), 0, limit));
}

// Packs two 4-bit values per register, point 2 or gain 2 in the upper half. Curve 1 (9, 1, 10, 6)
// gives 10 * 16 + 9 = 169 and 6 * 16 + 1 = 97. A value above 15 would spill into its neighbour.
void WriteGradation() {
  W8(0x0414,
     static_cast<uint32_t>(Ifc(zoGradationCompressionPoint2) * 16 + Ifc(zoGradationCompressionPoint1)));
  W8(0x0415,
     static_cast<uint32_t>(Ifc(zoGradationCompressionGain2) * 16 + Ifc(zoGradationCompressionGain1)));
}

void WriteHighGainAndThreshold() {
  // The 3-bit field counts steps of 6, so a setting of 12 is written as 2. The cache word is
  // shared with the dual-ADC enable bit 6, which the merge must keep.
  Merge(0x0410, 0, 3, static_cast<uint32_t>(Ifc(zoAddHighGain) / 6), S().c0410);
  IMXRegisterWrite(IMXRegDesc(0x0412, 0, 13), static_cast<uint32_t>(Ifc(zoThresholdDataSelection)));
}

}  // namespace

int32_t SetExpose(intptr_t exposureUs, intptr_t a, intptr_t b, intptr_t c) {
  if (!Piv()) return IMXCommonSetExpose(exposureUs, a, b, c);
  SensorParameter& p = P();
  // The row time is the divisor below, so this check comes before anything is stored or written.
  if (!(p.rowTime > 0)) {
    dbgError("%s: no row time; the PIV exposure of %d us is not written\n", "IMXv4SetExpose",
             static_cast<int>(exposureUs));
    return -1;
  }
  p.exposureTime = static_cast<int32_t>(exposureUs);
  // The exposure is scaled from microseconds to the row time's nanoseconds. Adding one row time
  // before the floor yields the whole rows plus one: 500 us at 10000 ns per row gives 51.
  const float rows = std::floor((static_cast<float>(exposureUs) * 1000.0f + p.rowTime) / p.rowTime);
  const int64_t r = static_cast<int64_t>(rows) - GetGMRWTSetting(0, 0, 0, 0);
  // Bits 3 and 4 of the cached 0x023C word choose the step. The rounding below goes to the next
  // higher multiple, even from an exact one: with step 4, 41 becomes 44 and 40 also becomes 44.
  // Small or negative row counts end at two steps; the cap is 252 for step 4 and 248 for step 8.
  const int64_t q = ((S().c023C >> 3) & 3) != 0 ? 8 : 4;
  // The register holds 8 bits: the largest multiple of the step that fits.
  const int64_t value = std::min((std::max(r, q) + q) / q * q, 255 / q * q);
  W8(0x02E0, static_cast<uint32_t>(value));
  for (uint32_t address : {0x05B8u, 0x05BEu, 0x05C6u}) IMXRegisterWrite(IMXRegDesc(address, 0, 14), 0);
  IMXRegisterWrite(IMXRegDesc(0x05C0, 0, 14), 152);
  Call(kCalculateMaxFPS);
  return 0;
}

int32_t SetGain(intptr_t, intptr_t gain, intptr_t, intptr_t) {
  const SensorParameter& p = P();
  // 10 bits: the dual-ADC limit 540 does not fit the 9-bit field (it would land on 28).
  const uint32_t first = IMXRegDesc(0x0714, 0, 10);
  // Dual-ADC mode takes precedence over PIV, so the separate first and second gains are not used
  // here.
  if (Ifc(kIfcDualAdcMode) == 1) return IMXRegisterWrite(first, GainRegister(gain, kDualAdcGainMax));
  if (Piv()) {
    // PIV has a gain for each of its two exposures; one that is not set falls back to the common
    // gain.
    const int64_t a = p.firstGain ? static_cast<int32_t>(*p.firstGain) : gain;
    const int64_t b = p.secondGain ? static_cast<int32_t>(*p.secondGain) : gain;
    IMXRegisterWrite(first, GainRegister(a, kGainMax));
    IMXRegisterWrite(IMXRegDesc(0x0716, 0, 9), GainRegister(b, kGainMax));
    return 0;
  }
  IMXRegisterWrite(first, GainRegister(gain, kGainMax));
  return 0;
}

int32_t SetShutterMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  State& s = S();
  if (mode == kShutterModePiv) {
    IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0600, 0, 3), 4, &s.c0600, IMX_CACHE_READ_MERGE);
    W8(0x05A4, 96);
    IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0636, 0, 3), 4);
    IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0636, 3, 3), 3);
    W8(0x0306, 3);
    // 248 rows is the largest PIV register value that fits both step sizes. A row time of 10000 ns
    // gives a limit of 2480 us.
    const int32_t maximum = static_cast<int32_t>(p.rowTime * 248 / 1000);
    // Without a row time yet there is no PIV limit to apply.
    if (maximum > 0) {
      SetRo(kRoExposureTimeMax, maximum);
      // The pending request is lowered too, so the exposure applied later stays within the new
      // limit.
      if (Ac(kAcExposureTime) > maximum) SetAc(kAcExposureTime, maximum);
    }
  } else {
    IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0600, 0, 3), 1, &s.c0600, IMX_CACHE_READ_MERGE);
    IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0636, 0, 3), 1);
    SetRo(kRoExposureTimeMax, 20000000);
  }
  p.shutterMode = static_cast<int32_t>(mode);
  return 0;
}

int32_t SetMultiExposureCount(intptr_t count, intptr_t, intptr_t, intptr_t) {
  // The count field is 12 bits wide; an invalid count is refused before any register changes.
  if (count < 0 || count > 4095) {
    dbgError("%s: exposure count %ld outside 0 to 4095\n", "IMXv4SetMultiExposureCount",
             static_cast<long>(count));
    return -1;
  }
  const uint32_t field = IMXRegDesc(0x040E, 0, 12);
  // Zero means single exposure: a count of 1 is written while 0x040C is held at 1, the same
  // sequence IMXv4SetMultiExposure uses when switching off.
  if (count == 0) {
    W8(0x040C, 1);
    IMXRegisterWrite(field, 1);
    W8(0x040C, 0);
  } else {
    IMXRegisterWrite(field, static_cast<uint32_t>(count));
  }
  Call(kCalculateMaxFPS);
  Call(kCtrlSetDynRegisters);
  return 0;
}

// The arguments are ignored; the requested interface setting decides. The new state must be stored
// before the window update and before UpdateCompression, which tests it.
int32_t SetDualAdcMode(intptr_t, intptr_t, intptr_t, intptr_t) {
  State& s = S();
  const bool on = Ifc(kIfcDualAdcMode) == 1;
  Merge(0x0400, 0, 2, on ? 3 : 0, s.c0400);
  Merge(0x0410, 6, 1, on ? 1 : 0, s.c0410);
  if (on) {
    WriteHighGainAndThreshold();
    WriteGradation();
  } else {
    W8(0x0414, 0);
  }
  Merge(0x043C, 1, 8, on ? 12 : 24, s.c043C);
  Merge(0x043E, 2, 6, on ? 12 : 22, s.c043E);
  if (on) IMXRegisterWrite(IMXRegDesc(0x0704, 0, 9), static_cast<uint32_t>(Ifc(zoAnalogGain)));
  if (DualAdcRegisterTypes()) {
    W8(0x151E, on ? 22 : 2);
    W8(0x151F, on ? 22 : 2);
    W8(0x08E8, on ? 9 : 45);
  }
  SetRo(kRoGainMax, (on ? 54 : 48) * GainScale());
  s.dualAdc = on;
  P().dualAdcReadout = on ? 1 : 0;
  UpdateScalingAndWindow(0, 0, 0, 0);
  P().updateFlags = 3;
  return 0;
}

// Curves 1 to 8 overwrite the four gradation settings, while 0 leaves them to the caller. Any
// other number changes no setting.
void UpdateCompression() {
  State& s = S();
  const int32_t curve = Ifc(zoDualAdcCompression);
  const uint32_t gradation[4] = {zoGradationCompressionPoint1, zoGradationCompressionGain1,
                                 zoGradationCompressionPoint2, zoGradationCompressionGain2};
  if (curve >= 1 && curve <= 8) {
    for (int k = 0; k < 4; ++k) SetIfc(gradation[k], kCurves[curve - 1][k]);
    s.curveSet = true;
  } else if (curve == 0 && s.curveSet) {
    for (uint32_t offset : gradation) SetIfc(offset, 0);
    s.curveSet = false;
  }
  if (!s.dualAdc) return;
  if (curve == 0) WriteHighGainAndThreshold();
  WriteGradation();
  if (curve == 0) IMXRegisterWrite(IMXRegDesc(0x0704, 0, 9), static_cast<uint32_t>(Ifc(zoAnalogGain)));
}

int32_t UpdateSensor(intptr_t, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  // The dual-ADC change goes first because the compression step below depends on the state it
  // stores.
  if (Ifc(kIfcDualAdcMode) != ActIfc(kIfcDualAdcMode)) {
    Call(kSetDualAdcMode);
    LoadLineLength();
  }
  if (Ac(kAcShutterMode) != ActAc(kAcShutterMode)) {
    SetShutterMode(Ac(kAcShutterMode), 0, 0, 0);
    // An applied exposure of -1 matches no valid request, so the exposure counts as changed after
    // a shutter mode switch.
    ActAc(kAcExposureTime) = -1;
    p.updateFlags = 3;
    ActAc(kAcShutterMode) = Ac(kAcShutterMode);
  }
  if (S().dualAdc) {
    bool changed = false;
    for (uint32_t offset : kCompressionSettings) changed = changed || Ifc(offset) != ActIfc(offset);
    if (changed) {
      UpdateCompression();
      // Copied after UpdateCompression, which may itself rewrite the gradation settings; copying
      // earlier would make them look changed again next time.
      for (uint32_t offset : kCompressionSettings) ActIfc(offset) = Ifc(offset);
    }
  }
  return IMXCommonUpdate();
}

int32_t UpdateDualCtrlMachine(intptr_t, intptr_t keepState, intptr_t, intptr_t) {
  Call(kUpdateTimingConstants);
  Call(kCalculateMaxFPS);
  UpdateScalingAndWindow(0, 0, 0, 0);
  IMXCommonSCDMUpdateTiming();
  IMXCommonUpdateSensorController(static_cast<int32_t>(keepState));
  // Cleared last, once timing, window and controller have been brought up to date.
  P().updateFlags = 0;
  return 0;
}

}  // namespace imxv4

using namespace imxv4;

int32_t IMXv4SetBlackLevel(intptr_t, intptr_t level, intptr_t autoMode, intptr_t) {
  const int32_t maximum = Ro(kRoBlackLevelMax) > 0 ? Ro(kRoBlackLevelMax) : 100000;
  const int32_t bits = std::clamp(P().bitDepth, 1, 16);
  // Scales the level to the pixel range: level * (2^bits - 1) / maximum. At 12 bits, 5000 of
  // 100000 gives 204. At higher depths the result can exceed the 12-bit register and is limited to
  // 4095.
  const int64_t value = (int64_t{level} * (int64_t{1} << bits) - level) / maximum;
  const uint32_t reg = static_cast<uint32_t>(std::clamp<int64_t>(value, 0, 4095));
  IMXRegisterWrite(IMXRegDesc(0x07B4, 0, 12), reg);
  W8(0x0720, autoMode != 0 ? 16 : 31);
  W8(0x0740, autoMode != 0 ? 1 : 0);
  if (g_dbgMask & 0x100)
    dbgOutput("-%s iBlacklevel = %i ,iBlackLevelReg = %x\n", "IMXv4SetBlackLevel", static_cast<int>(level),
              reg);
  return 0;
}

int32_t IMXv4SetMultiExposure(intptr_t on, intptr_t, intptr_t, intptr_t) {
  State& s = S();
  SensorParameter& p = P();
  if (g_dbgMask & 0x100) dbgOutput("+%s isOn = %d\n", "IMXv4SetMultiExposure", static_cast<int>(on));
  p.updateFlags = 3;
  // Only a change of state does the work; repeating the current state just raises the update
  // flags, so a new count is not written here.
  if (on && !s.multiExposure) {
    SetCtrl(kCtrlControlWord, Ctrl(kCtrlControlWord) & ~kControlBit8);
    SetMultiExposureCount(Ac(kAcMultiExposureCount), 0, 0, 0);
    s.multiExposure = true;
    T(kImxMultiExposureActive) = 1;
    IMXCommonSCDMUpdateTiming();
  } else if (!on && s.multiExposure) {
    SetCtrl(kCtrlControlWord, Ctrl(kCtrlControlWord) | kControlBit8);
    W8(0x040C, 1);
    IMXRegisterWrite(IMXRegDesc(0x040E, 0, 12), 1);
    W8(0x040C, 0);
    Call(kCalculateMaxFPS);
    Call(kCtrlSetDynRegisters);
    s.multiExposure = false;
    T(kImxMultiExposureActive) = 0;
    Call(kForceExposureEnd);
    Call(kUndoForceExposureEnd);
  }
  if (g_dbgMask & 0x100) dbgOutput("-%s\n", "IMXv4SetMultiExposure");
  return -1;
}
