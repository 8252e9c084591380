// The IMX183 driver (types 70 and 71): initialisation, its own callbacks and the mode registers.
#include "camcore/imx183.h"

#include <algorithm>
#include <cmath>

#include "camcore/dbg_output.h"
#include "camcore/i2c.h"
#include "camcore/imx174.h"
#include "camcore/imx_register_access.h"
#include "camcore/imx_shutter_programs.h"
#include "camcore/io_manager.h"
#include "camcore/osutils.h"
#include "camcore/sensor_facade.h"
#include "camcore/system_parameters.h"
#include "imx178_183_common.h"

using namespace imxrs;

namespace {

// Drives the IMX183 through a table of callbacks. IMX183Init sets limits, capabilities and the
// lane count for the sensor type, then FillSlots puts this driver's functions into
// g_pSensorFunction, where Call reaches them. Exposure runs from IMX183SetExpose through
// UpdateTiming, which refreshes the frame timing, to a shutter row computed from that timing. Lane
// count, shutter mode and readout direction live in file statics, so they describe one sensor at a
// time. IMX183Init has to set them before the callbacks run.
constexpr int32_t kType70 = 70, kType71 = 71;
// The register value at 27 dB, the limit that IMX183Init publishes: 2048 - trunc(2048 *
// 10^(-27/20)) = 2048 - 91 = 1957.
constexpr uint32_t kGainMax = 1957;
constexpr int32_t kShutterRowMin = 8, kShutterRowMax = 0xFFFC;
constexpr int32_t kStartDelayRows = 6;
constexpr uint32_t kCtrlState = 0x80, kCtrlStateReady = 1u << 16;

using namespace sensorslot;

constexpr uint32_t kShutterRowField = IMXRegDesc(0x000B, 0, 16), kReadoutField = IMXRegDesc(0x001A, 0, 1),
                   kGlobalResetField = IMXRegDesc(0x0008, 0, 1);

// The lane count the driver works with, derived in IMX183Init: 10 for a 10-lane board, 4 below 8
// lanes, otherwise 8. s_boardLanes keeps the raw system parameter.
int32_t s_lanes = 4;
int32_t s_boardLanes = 0;
int32_t s_activeShutterMode = 0;
// Last direction written to the sensor. -1 equals neither 0 nor 1, so the next window update
// writes the register whatever the user's setting is.
int32_t s_readoutDirection = -1;
uint32_t s_readoutCache = 0;

int32_t Type() { return P().sensorInfo.type; }
void Write(uint32_t address, uint32_t value) { IMXRegisterWrite(IMXRegDesc(address, 0, 8), value); }

// The kind selects which row count the caller wants. With the 18 black rows set at init, kind 1
// gives 4 when binned (18 - 14), 16 for reversed readout on four lanes, and 18 otherwise. Kind 5
// depends on the shutter mode: type 71 at full resolution gives 34 + 1 = 35 in modes 0 and 4, and
// 18 + 17 = 35 in mode 1.
int32_t GetBlackOrBlankRows(intptr_t kind, intptr_t, intptr_t, intptr_t) {
  const int32_t mode = Ac(kAcShutterMode);
  switch (kind) {
    case 1:
      if (SensorBinned2x2()) return T(kImxBlackRows) - 14;
      return s_lanes == 4 && Ifc(kIfcReverseY) != 0 ? T(kImxBlackRows) - 2 : T(kImxBlackRows);
    case 4:
      return T(kImxBlackRows);
    case 5:
      return (mode == 0 || mode == 4) ? T(kImxBlankRows) + 1 : mode == 1 ? T(kImxBlackRows) + 17 : 0;
    case 2:
    case 3:
    case 6:
      return T(kImxBlankRows);
    default:
      return 0;
  }
}

// Looks up the line length by type, lanes, bit depth and binning; -1 means there is no entry. Any
// depth other than 10 takes the 12-bit column. On four lanes the binned value of type 71 is the
// same for both depths.
int32_t GetHMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  const bool tenBit = P().bitDepth == 10;
  const bool binned = SensorBinned2x2();
  if (Type() == kType70) {
    if (s_lanes == 4) return tenBit ? 1465 : 1650;
    if (s_lanes == 10) return tenBit ? 585 : 660;
    return -1;
  }
  if (Type() == kType71) {
    if (s_lanes == 4) return binned ? 915 : tenBit ? 1820 : 2190;
    if (s_lanes == 10) return binned ? (tenBit ? 365 : 366) : tenBit ? 730 : 876;
  }
  return -1;
}

int32_t NoOutputDelay(intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }

int32_t InitializeStandardRegisters(intptr_t bitDepth, intptr_t, intptr_t, intptr_t) {
  const auto* common = static_cast<const IMXRegisterInitValue*>(SensorLoadInitValue(Type(), 0));
  // Only the common table is checked here; the three further tables are handed to the loop as they
  // come, together with the bit depth.
  if (common == nullptr) {
    dbgError("%s: no register table for sensor type %d\n", "IMX183InitializeStandardRegisters", Type());
    return -1;
  }
  return IMXRegisterInitializationLoop(
      common, static_cast<const IMXRegisterInitValue*>(SensorLoadInitValue(Type(), 1)),
      static_cast<const IMXRegisterInitValue*>(SensorLoadInitValue(Type(), 2)),
      static_cast<const IMXRegisterInitValue*>(SensorLoadInitValue(Type(), 3)),
      static_cast<int32_t>(bitDepth));
}

// 0x0004 to 0x0007 of the full-resolution mode.
void WriteStandardModeValues(int32_t bitDepth) {
  // Type 70 gets 0, 7, 0, 0 at 12 bits and type 71 gets 0, 3, 0x10, 0; other depths give 0, 1, 0,
  // 0 on both. UpdateScalingAndWindow calls this again to replace the binned values in the same
  // four registers.
  const bool bits12 = bitDepth == 12;
  Write(0x0004, 0);
  Write(0x0005, bits12 ? (Type() == kType70 ? 7 : 3) : 1);
  Write(0x0006, bits12 && Type() == kType71 ? 0x10 : 0);
  Write(0x0007, 0);
}

// Sits in the bit-depth slot, so a depth change runs the whole sequence. It puts gain, shutter
// row, black level and readout direction back to start values, and those settings have to be
// written again afterwards to take effect.
int32_t InitializeModeRegisters(intptr_t bitDepth, intptr_t, intptr_t, intptr_t) {
  Write(0x0001, 0x11);
  osSleep(10);
  Write(0x0001, 0x10);
  osSleep(10);
  Write(0x0002, 0);
  Write(0x0003, s_lanes == 4 ? 0x33 : 0);
  WriteStandardModeValues(static_cast<int32_t>(bitDepth));
  IMXRegisterWrite(IMXRegDesc(0x0008, 0, 1), 0);
  IMXRegisterWrite(IMXRegDesc(0x0008, 4, 4), 0);
  IMXRegisterWrite(IMXRegDesc(0x0009, 0, 11), 0);
  IMXRegisterWrite(kShutterRowField, 8);
  IMXRegisterWrite(IMXRegDesc(0x000D, 0, 16), 0);
  IMXRegisterWrite(IMXRegDesc(0x000F, 0, 16), 0);
  IMXRegisterWrite(IMXRegDesc(0x0011, 0, 3), 0);
  IMXRegisterReadModifyWriteCached(kReadoutField, 0, &s_readoutCache, IMX_CACHE_MERGE);
  // Keeps the remembered direction in step with the 0 just written. Otherwise the next window
  // update could skip a write that is needed, or repeat one that is not.
  s_readoutDirection = 0;
  Write(0x0045, 50);
  IMXRegisterWrite(IMXRegDesc(0x006F, 0, 12), 0);
  IMXRegisterWrite(IMXRegDesc(0x0071, 0, 12), 0);
  return 0;
}

int32_t SetBlackLevelSlot(intptr_t a, intptr_t level, intptr_t b, intptr_t c) {
  return IMX183SetBlackLevel(a, level, b, c);
}

// Writes the converted gain, and on type 70 also two companion registers that follow it. At 10
// bits and 6 dB the gain register is 1022, which falls in the step up to 1024, so the companions
// become 32 and 31. At 12 bits they stay at 60 and 59 for every gain.
int32_t SetGain(intptr_t, intptr_t gain, intptr_t, intptr_t) {
  const uint32_t reg = IMX183GainRegister(static_cast<int32_t>(gain), GainDivisor());
  IMXRegisterWrite(IMXRegDesc(0x0009, 0, 11), reg);
  if (Type() != kType70) return 0;
  uint32_t v = 60;
  if (P().bitDepth != 12)
    v = reg <= 326 ? 30 : reg <= 1024 ? 32 : reg <= 1324 ? 37 : reg <= 1686 ? 39 : reg <= 1867 ? 43 : 47;
  IMXRegisterWrite(IMXRegDesc(0x0352, 0, 9), v);
  IMXRegisterWrite(IMXRegDesc(0x0356, 0, 9), (v - 1) & 0xFF);
  return 0;
}

// The frame timing for the current exposure; false when it was refused (no clock, line length or
// frame rate): then no shutter row is written.
bool UpdateTiming() {
  // The maximum frame rate is recalculated before the dynamic registers are set. Both calls go
  // through the slots, so FillSlots must have run.
  Call(kCalculateMaxFPS);
  return Call(sensorCtrlSetDynRegistersInternal) == 0 && P().rowTime > 0;
}

// Expects p.exposureTime to be set already; the argument is used only in the debug output. The
// timing is refreshed first because both the row time and g_imxTotalRows enter the row
// calculation.
int32_t RollingShutterRow(int32_t argument) {
  SensorParameter& p = P();
  if (!UpdateTiming()) {
    dbgError("%s: no frame timing, shutter row not written\n", "IMX183SetExpose");
    return -1;
  }
  const int64_t lines = ExposureRows(p.exposureTime, p.rowTime);
  const int32_t row =
      IMX183ShutterRow(Type(), g_imxTotalRows, p.exposureTime, p.rowTime, ExposureFromTrigger());
  // The start delay follows the shutter row, so the two must change together: row 8 gives a delay
  // of 14 rows.
  T(kImxExposureStartDelayRows) = row + kStartDelayRows;
  IMXRegisterWrite(kShutterRowField, static_cast<uint32_t>(row));
  if (g_dbgMask & 0x1) {
    dbgOutput("%s[%d]\t+++ exp1=%ld exp2=%d exp3=%ld shr=%d +++\n", "IMX183SetExpose", 792,
              static_cast<long>(p.exposureTime), Ac(kAcExposureTime), static_cast<long>(argument), row);
    dbgOutput("%s[%d]\t+++ noLfE %d rNoLpP %ld+++\n", "IMX183SetExpose", 793, static_cast<int>(lines),
              static_cast<long>(g_imxTotalRows));
  }
  return 0;
}

// Only type 71 switches modes here. Mode 1 raises the minimum exposure to 560 and lifts both the
// requested and the working exposure to it; leaving mode 1 restores the 490 that IMX183Init sets
// for this type.
int32_t SetShutterMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  if (Type() != kType71) return 0;
  SensorParameter& p = P();
  if (mode == 1) {
    p.globalResetActive = p.needsUpdateForTriggerSelection = 1;
    SetRo(kRoExposureTimeMin, 560);
    if (Ac(kAcExposureTime) < 560) SetAc(kAcExposureTime, 560);
    p.exposureTime = std::max(p.exposureTime, 560);
  } else {
    // Clears the global reset bit only when coming from mode 1, so s_activeShutterMode must still
    // hold the old mode at this point.
    if (s_activeShutterMode == 1) IMXRegisterWrite(kGlobalResetField, 0);
    p.globalResetActive = p.needsUpdateForTriggerSelection = 0;
    SetRo(kRoExposureTimeMin, 490);
  }
  s_activeShutterMode = static_cast<int32_t>(mode);
  return 0;
}

// Waits for the controller to be ready for the global reset: polls every 1 ms, at most a frame
// period plus 100 ms.
int32_t ForceGlobalResetToStart(intptr_t, intptr_t, intptr_t, intptr_t) {
  // frameDuration is in microseconds, so 50000 gives 50 + 100 = 150 ms. A negative duration counts
  // as 0, which leaves the 100 ms.
  const uint32_t limitMs = static_cast<uint32_t>(std::max(P().frameDuration, 0.0f) / 1000) + 100;
  for (uint32_t waited = 0; (Ctrl(kCtrlState) & kCtrlStateReady) == 0; ++waited) {
    if (waited >= limitMs) {
      dbgError("%s: sensor controller not ready after %u ms, global reset not started\n",
               "IMX183ForceGlobalResetToStart", waited);
      return -1;
    }
    osSleep(1);
  }
  // The reset bit is set before the sequencer is told to go on; after a timeout neither step
  // happens.
  IMXRegisterWrite(kGlobalResetField, 1);
  IOM_GenerateSequencerReady();
  return 0;
}

int32_t ForceRollingShutterBeforeStart(intptr_t, intptr_t, intptr_t, intptr_t) {
  IMXRegisterWrite(kGlobalResetField, 0);
  IOM_GenerateSequencerBreak();
  return 0;
}

// A changed shutter mode is applied before the common update runs, so that update already sees the
// new mode and its limits.
int32_t UpdateSensor(intptr_t, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  const int32_t mode = Ac(kAcShutterMode);
  if (mode != ActAc(kAcShutterMode)) {
    p.shutterMode = mode;
    Call(sensorSetShutterMode, mode);
    ActAc(kAcShutterMode) = mode;
    // No valid exposure equals -1, so the active exposure no longer matches the requested one
    // after a mode change.
    ActAc(kAcExposureTime) = -1;
    p.updateFlags = 3;
  }
  return IMXCommonUpdate();
}

// The sensor reads its full width; the FPGA crops.
int32_t UpdateScalingAndWindow(intptr_t, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  const bool binned = SensorBinned2x2();
  if (Type() == kType70) {
    // The payload counts the pixels the sensor sends, not the user's window. For type 70 that is
    // 4168 * 3044, or 4160 * 3044 on a 10-lane board.
    p.payloadPixelCount = (s_boardLanes == 10 ? 4160 : 4168) * p.sensorHeight;
  } else if (Type() == kType71) {
    if (binned) {
      Write(0x0004, 0x19);
      Write(0x0005, 0x11);
      Write(0x0006, p.bitDepth == 12 ? 80 : 64);
      Write(0x0007, 0);
      T(kImxBlankRows) = 24;
      // With the full height of 3692 this is 2820 * (1846 - 4) = 5194440 pixels, against 5640 *
      // 3692 = 20822880 without binning.
      p.payloadPixelCount = 2820 * (p.sensorHeight / 2 - 4);
    } else {
      WriteStandardModeValues(p.bitDepth);
      T(kImxBlankRows) = 34;
      p.payloadPixelCount = 5640 * p.sensorHeight;
    }
    IMXRegisterWrite(IMXRegDesc(0x0011, 0, 3), binned ? 2 : 0);
  }
  const int32_t direction = Ifc(kIfcReverseY) != 0 ? 1 : 0;
  if (direction != s_readoutDirection) {
    IMXRegisterReadModifyWriteCached(kReadoutField, static_cast<uint32_t>(direction), &s_readoutCache,
                                     IMX_CACHE_MERGE);
    s_readoutDirection = direction;
  }
  // The count of rows to skip depends on binning and vertical reversal, so it is fetched again at
  // every window update.
  IMXCommonSetBlackRowsToSkip(Call(kGetBlackOrBlankRows, 1));
  return 0;
}

// Sensor registers are updated first, then the controller timing. updateFlags is cleared last,
// once everything has been written.
int32_t UpdateDualCtrlMachine(intptr_t, intptr_t, intptr_t, intptr_t) {
  Call(kCalculateMaxFPS);
  Call(sensorUpdateScalingAndWindowInternal);
  IMXCommonSCDMUpdateTiming();
  IMXCommonUpdateSensorController(0);
  // On ten lanes, controller register 0x140 is taken to 0 and then to 0x200, so it sees a change
  // even if it held 0x200 before.
  if (s_lanes == 10) {
    SetCtrl(0x140, 0);
    SetCtrl(0x140, 0x200);
  }
  P().updateFlags = 0;
  return 0;
}

// Raises a requested rate to a floor that depends on exposure and type. On type 71 a request of 50
// becomes 130 at 10 ms and 100 at 600 ms. From 1 s on, the fallback is returned and the request is
// ignored.
int32_t CheckFrameRate(intptr_t requested, intptr_t fallback, intptr_t, intptr_t) {
  const int32_t exposure = P().exposureTime;
  if (exposure > 999999) return static_cast<int32_t>(fallback);
  const intptr_t floor = exposure > 499999 ? 100 : Type() == kType70 ? 170 : Type() == kType71 ? 130 : 100;
  return static_cast<int32_t>(std::max(requested, floor));
}

void FillSlots() {
  SensorFunction* f = g_pSensorFunction;
  f[kCalculateMaxFPS] = IMXCommonCalculateMaxFPS;
  f[sensorCtrlSetDynRegistersInternal] = IMXCommonSCDMSetDynamicRegisters;
  f[sensorForceGlobalResetToStart] = ForceGlobalResetToStart;
  f[sensorForceRollingShutterBeforeStart] = ForceRollingShutterBeforeStart;
  f[kGetBlackOrBlankRows] = GetBlackOrBlankRows;
  f[sensorGetHMaxSetting] = GetHMaxSetting;
  f[sensorGetOutputDelayRows] = NoOutputDelay;
  f[kGetExposureStartDelay] = IMXCommonSlotGetExposureStartDelay;
  f[sensorInitializeStandardRegisters] = InitializeStandardRegisters;
  f[sensorSetDigitizationBitDepth] = InitializeModeRegisters;
  f[sensorRewriteDualCtrlMachineTiming] = IMXCommonSCDMRewriteTiming;
  f[sensorSetAllGains] = IMXCommonSetAllGains;
  f[sensorSetAutoGainInternal] = SetGain;
  f[sensorSetGain] = SetGain;
  f[sensorSetAutoExposeInternal] = IMX183SetExpose;
  f[sensorSetExpose] = IMX183SetExpose;
  f[sensorSetBlackLevel] = SetBlackLevelSlot;
  f[kSetPixelClock] = IMXCommonSetClock;
  f[sensorSetShutterMode] = SetShutterMode;
  f[sensorUpdateScalingAndWindowInternal] = UpdateScalingAndWindow;
  f[sensorUpdateDualCtrlMachine] = UpdateDualCtrlMachine;
  f[sensorUpdateSensor] = UpdateSensor;
  f[sensorCheckNewFrameRateInternal] = CheckFrameRate;
  f[kUpdateShutterTimingSM2] = IMXCommonBuildRollingShutterProgram;
}

}  // namespace

int32_t IMX183Lanes() { return s_lanes; }

// The exposure ends with the frame, so a longer exposure means a smaller start row. With 3728
// frame lines and 100 exposure lines, type 71 gives 3728 - 100 + 1 = 3629 and type 70 one row
// more. An exposure longer than the frame is clamped to row 8.
int32_t IMX183ShutterRow(int32_t type, int64_t frameLines, int64_t exposureUs, double rowTimeNs,
                         bool exposureFromTrigger) {
  // The negated comparison also catches a NaN row time, which a plain <= 0 test would let through.
  if (exposureFromTrigger || !(rowTimeNs > 0)) return kShutterRowMin;
  const int64_t lines = ExposureRows(static_cast<double>(exposureUs), rowTimeNs);
  const int64_t row = frameLines + (type == kType70 ? 1 : 0) - lines + 1;
  return static_cast<int32_t>(std::clamp<int64_t>(row, kShutterRowMin, kShutterRowMax));
}

// The register holds the attenuation as 2048 minus a linear factor. A gain of 6000 with divisor
// 1000 is 6 dB: 2048 * 10^(-0.3) = 1026.4, truncated to 1026, giving 1022. 0 dB gives 0, and
// negative gains are clamped there too.
uint32_t IMX183GainRegister(int32_t gain, int32_t divisor) {
  if (divisor <= 0) divisor = 1000;
  const double dB = static_cast<double>(gain) / divisor;
  const double value = 2048.0 - std::trunc(2048.0 * std::pow(10.0, -dB / 20.0));
  return static_cast<uint32_t>(std::clamp(value, 0.0, static_cast<double>(kGainMax)));
}

// The register is 8 bits wide: the level is capped there instead of wrapping.
int32_t IMX183SetBlackLevel(intptr_t, intptr_t level, intptr_t, intptr_t) {
  const uint32_t converted =
      IMXCommonBlackLevelRegister(static_cast<int32_t>(level), P().bitDepth, BlackLevelMaximum());
  const uint32_t reg = std::min<uint32_t>(converted, 0xFF);
  IMXRegisterWrite(IMXRegDesc(0x0045, 0, 8), reg);
  if (g_dbgMask & 0x100)
    dbgOutput("-%s iBlacklevel = %i ,iBlackLevelReg = %x\n", "IMX183SetBlackLevel", static_cast<int>(level),
              reg);
  return 0;
}

// Each case stores the exposure before any timing is calculated, because the timing and the
// shutter row read it from the shared parameters.
int32_t IMX183SetExpose(intptr_t exposureUs, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  const int32_t value = static_cast<int32_t>(exposureUs);
  switch (Ac(kAcShutterMode)) {
    case 0:
      SetAc(kAcExposureTime, value);
      p.exposureTime = value;
      return RollingShutterRow(value);
    case 4:
      // In mode 4 the sensor works with the value from FlashExposure, while the stored user
      // setting keeps the time that was asked for.
      p.exposureTime = FlashExposure(value);
      SetAc(kAcExposureTime, value);
      return RollingShutterRow(value);
    case 1:
      SetAc(kAcExposureTime, value);
      p.exposureTime = value;
      // Mode 1 has no computed shutter row: the register is set to 0 and the start delay stays at
      // the fixed 6 rows.
      T(kImxExposureStartDelayRows) = kStartDelayRows;
      UpdateTiming();
      IMXRegisterWrite(kShutterRowField, 0);
      return 0;
    default:
      UpdateTiming();
      return 0;
  }
}

// Builds the sensor description on top of the common defaults, so IMXCommonInit has to come first.
// Lanes are settled before the limits and window steps that use them, and register access is
// opened last.
int IMX183Init() {
  if (g_dbgMask & 0x100) dbgOutput("+%s\n", "IMX183Init");
  IMXCommonInit();
  SensorParameter& p = P();
  const bool type71 = Type() == kType71;
  T(kImxBlackRows) = 18;
  T(rsHeadRows) = 6;  // rows ahead of a global-reset frame
  T(rsMinRows) = 18;
  s_activeShutterMode = 0;
  s_readoutDirection = -1;
  p.rollingShutterSensor = 1;
  p.globalResetActive = 0;
  p.needsUpdateForTriggerSelection = 0;
  p.registerAccessForDebugging = 1;
  p.triggerWidthWithGlobalReset = 1;
  p.allowsTriggerOverlap = 0;
  p.settleTime = 16;
  p.outputClockShift = 50;  // output-clock phase steps of the B camera's clock change
  if (type71) {
    p.sensorWidth = 5544, p.sensorHeight = 3692;
    p.maxHeightWithSensorBinning = 1840;
  } else {
    p.sensorWidth = 4072, p.sensorHeight = 3044;
  }
  SetCommon(imxregs::kCommonSensorRegister, 2);

  SetShutterModeCapabilities(type71);
  p.shutterModeByDriver = 1;

  SetRo(kRoGainMin, 0);
  SetRo(kRoGainMax, 27 * GainDivisor());
  SetRo(kRoBlackLevelMin, 0);
  SetRo(kRoBlackLevelMax, kBlackLevelMax);
  SetAc(kAcBlackLevelAuto, 2);
  ChangeCaps(0x0B4, {1});
  SetRo(kRoExposureTimeMax, 20000000);
  ChangeCaps(0x0DC, {25});
  if (type71) {
    // The capability bit is added with OR, so bits set earlier for these four modes are kept.
    for (int mask : {0, 1, 6, 7}) p.binningCapabilities[mask] |= 2;  // binning and decimation, H and V
  }

  s_boardLanes = GetAdditionalSystemParameter(1);
  ChangeCaps(0x0DC, {15});
  if (s_boardLanes == 10) {
    ChangeCaps(0x258, {3, 2});
    SetIfc(kIfcDigitizationBitDepth, imxregs::kBitDepthBpp12);
  } else {
    ChangeCaps(0x258, {0, 3, 2});
    SetIfc(kIfcDigitizationBitDepth, 0);
  }

  ChangeCaps(kCapsClockEntries, {kHz_72000});
  if (GetAdditionalSystemParameter(8) & 0x8) ChangeCaps(kCapsClockEntries, {kHz_54000});
  SetIfc(kIfcDeviceClockFrequency, 72000);

  p.balanceRatioRedDefault = type71 ? 1670 : 1800;
  p.balanceRatioBlueDefault = type71 ? 2290 : 2190;
  T(kImxBlankRows) = type71 ? 34 : 35;
  p.frameTriggerOutput = 7;
  T(overheadRows) = 23;

  int32_t exposureMin = 110, rateFactor = 123456;
  if (s_boardLanes == 10) {
    s_lanes = 10, exposureMin = type71 ? 490 : 110, rateFactor = type71 ? 54 : 37;
  } else if (s_boardLanes < 8) {
    s_lanes = 4, exposureMin = type71 ? 490 : 150, rateFactor = type71 ? 22 : 16;
  } else {
    s_lanes = 8, exposureMin = type71 ? 490 : 110;
  }
  const int32_t divisor = RateDivisor();
  SetRo(kRoExposureTimeMin, exposureMin);
  SetRo(kRoFrameRateMax, rateFactor * divisor);
  // Multiplying first matters in integer arithmetic: a divisor of 100 gives 500 / 100 = 5, whereas
  // 5 / 100 alone would be 0.
  SetRo(kRoFrameRateMin, divisor * 5 / 100);
  p.bitDepth = 12;

  SetWindowSteps(s_lanes, 256, 256);

  internalSensorInitWindowRegisters();
  FillSlots();
  internalSensorLogFunctionPointer();
  IMXInitRegisterAccess(IMX_ACCESS_SPI3);
  // Runs after register access is initialised, since the cached readout field needs a working
  // register path.
  IMXRegisterReadModifyWriteCached(kReadoutField, 0, &s_readoutCache, IMX_CACHE_READ);
  if (g_dbgMask & 0x100) dbgOutput("-%s\n", "IMX183Init");
  return -1;
}
