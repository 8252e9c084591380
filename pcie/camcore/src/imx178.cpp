// The IMX178 driver: initialisation, its own callbacks and the register tables.
#include "camcore/imx178.h"

#include <algorithm>

#include "camcore/dbg_output.h"
#include "camcore/i2c.h"
#include "camcore/imx174.h"
#include "camcore/imx_register_access.h"
#include "camcore/imx_shutter_programs.h"
#include "camcore/sensor_facade.h"
#include "camcore/system_parameters.h"
#include "imx178_183_common.h"

using namespace imxrs;

namespace {

// In 0.1 dB a gain of 48 dB gives 480, so the range IMX178Init advertises stays under this cap.
// The 9-bit field itself could hold 511.
constexpr uint32_t kGainMax = 510;  // the register's cap, in 0.1 dB
// The upper limit here and the one below fill their register fields exactly: 17 bits for the row
// at 0x3034 and 20 bits for the lines at 0x3037. A wider limit would lose its top bits.
constexpr int32_t kShutterRowMin = 8, kShutterRowMax = 0x1FFFF;
constexpr int32_t kGlobalResetLinesMax = 0xFFFFF;
constexpr int32_t kBlankRows = 30, kOverheadRows = 23;

using namespace sensorslot;

constexpr IMXRegisterInitValue kCommonTable[] = {{IMXRegDesc(0x3001, 0, 1), 0},
                                                 {IMXRegDesc(0x3002, 0, 1), 0},
                                                 {IMXRegDesc(0x3006, 0, 8), 0},
                                                 {IMXRegDesc(0x3008, 0, 8), 0},
                                                 {IMXRegDesc(0x300D, 0, 8), 0},
                                                 {IMXRegDesc(0x3010, 0, 8), 0x00},
                                                 {IMXRegDesc(0x3011, 0, 8), 0x00},
                                                 {IMXRegDesc(0x302E, 0, 8), 0},
                                                 {IMXRegDesc(0x3040, 0, 8), 0},
                                                 {IMXRegDesc(0x3041, 0, 8), 0},
                                                 {IMXRegDesc(0x3049, 0, 8), 0x0A},
                                                 {IMXRegDesc(0x3054, 0, 8), 0x00},
                                                 {IMXRegDesc(0x305B, 0, 8), 0x00},
                                                 {IMXRegDesc(0x3080, 0, 8), 0x00},
                                                 {IMXRegDesc(0x3081, 0, 8), 0x00},
                                                 {1, 0},
                                                 {0, 0}};

// The fields the bit depth changes.
constexpr IMXRegisterInitValue k10BitTable[] = {
    {IMXRegDesc(0x3005, 0, 1), 0},    {IMXRegDesc(0x3065, 0, 8), 0x00}, {IMXRegDesc(0x3066, 0, 8), 0x00},
    {IMXRegDesc(0x3117, 0, 8), 0x0D}, {IMXRegDesc(0x3118, 0, 8), 0x20}, {0, 0}};
// Both depth tables list the same five fields, so loading one overwrites what the other set. A
// field added to one table needs its counterpart in the other.
constexpr IMXRegisterInitValue k12BitTable[] = {
    {IMXRegDesc(0x3005, 0, 1), 1},    {IMXRegDesc(0x3065, 0, 8), 0x20}, {IMXRegDesc(0x3066, 0, 8), 0x01},
    {IMXRegDesc(0x3117, 0, 8), 0x0C}, {IMXRegDesc(0x3118, 0, 8), 0x24}, {0, 0}};

// Both fields sit in register 0x300F and share s_readoutCache.
constexpr uint32_t kReadoutField = IMXRegDesc(0x300F, 0, 2), kReadoutSpareField = IMXRegDesc(0x300F, 4, 4);
// A and B are two fields of register 0x305E and must go through the same cache,
// s_globalResetCacheA. With a cache each, writing one field could bring back old bits of the
// other. C lies in a different register and has its own.
constexpr uint32_t kGlobalResetA = IMXRegDesc(0x305E, 4, 2), kGlobalResetB = IMXRegDesc(0x305E, 6, 2),
                   kGlobalResetC = IMXRegDesc(0x3062, 0, 2);
constexpr uint32_t kLowLightField = IMXRegDesc(0x301B, 0, 8);

// Set once in IMX178Init to 4, 8 or 10. Line length, lane codes and window rounding depend on it,
// so a further lane count needs a case in each of them.
int32_t s_lanes = 4;
int32_t windowHeightPad = 4;
int32_t s_shutterLines = -1, s_shutterRow = -1;  // the two exposure registers last written
int32_t globalResetMode = 0;
// The mode SetShutterMode applied last. It tells that method whether global reset has to be undone
// when the mode changes.
int32_t s_activeShutterMode = 0;
int32_t s_readoutDirection = -1;
uint32_t s_readoutCache = 0, s_globalResetCacheA = 0, s_globalResetCacheC = 0;

// Kind 2 depends on the shutter mode, and mode 1 adds two rows to the result of each kind, even an
// unknown one. With 19 black and 30 blank rows, kind 2 gives 32 in modes 0 and 4, and 19 + 2 = 21
// in mode 1.
int32_t GetBlackOrBlankRows(intptr_t kind, intptr_t, intptr_t, intptr_t) {
  const int32_t mode = Ac(kAcShutterMode);
  int32_t rows = 0;
  switch (kind) {
    case 1:
    case 4:
      rows = T(kImxBlackRows);
      break;
    case 3:
    case 5:
    case 6:
      rows = T(kImxBlankRows);
      break;
    case 2:
      rows = (mode == 0 || mode == 4) ? T(kImxBlankRows) + 2 : mode == 1 ? T(kImxBlackRows) : 0;
      break;
    default:
      break;
  }
  return mode == 1 ? rows + 2 : rows;
}

// The line length follows from lanes and bit depth; the pixel clock matters with 10 lanes only. An
// unknown lane count gives -1.
int32_t GetHMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  const bool tenBit = P().bitDepth == 10;
  const bool clock54 = P().pixelClock == 54000;
  switch (s_lanes) {
    case 4:
      return tenBit ? 1005 : 1209;
    case 8:
      return tenBit ? 510 : 600;
    case 10:
      return tenBit ? (clock54 ? 420 : 580) : (clock54 ? 495 : 684);
    default:
      return -1;
  }
}

int32_t GetVMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  return static_cast<int32_t>(IMXCommonCalculateVMax(3062));
}

int32_t NoOutputDelay(intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }

// The field is inverted against the setting: low light on writes 0, off writes 30.
void WriteLowLight() { IMXRegisterWrite(kLowLightField, Ac(kAcLowLight) != 0 ? 0 : 30); }

// Runs after every sensor reset of the clock set-up: the register shadows start again.
int32_t InitializeStandardRegisters(intptr_t bitDepth, intptr_t, intptr_t, intptr_t) {
  // No valid row, line count or direction equals -1, so the next exposure and the next window
  // update write their registers even if the values are those from before the reset.
  s_shutterLines = s_shutterRow = -1;
  s_readoutDirection = -1;
  IMXRegisterInitializationLoop(kCommonTable, nullptr, k10BitTable, k12BitTable,
                                static_cast<int32_t>(bitDepth));
  const uint32_t laneCode = s_lanes == 8 ? 1 : s_lanes == 4 ? 3 : 0;
  IMXRegisterWrite(IMXRegDesc(0x3004, 0, 4), laneCode);
  IMXRegisterWrite(IMXRegDesc(0x3059, 4, 3), laneCode);
  IMXRegisterWrite(IMXRegDesc(0x300E, 0, 6), 0);
  s_readoutCache = 0xFFFFFFFFu;  // whatever was read, the merged byte is written
  IMXRegisterReadModifyWriteCached(kReadoutSpareField, 0, &s_readoutCache, IMX_CACHE_READ_MERGE);
  IMXRegisterWrite(IMXRegDesc(0x31A4, 0, 1), 1);
  IMXRegisterWrite(IMXRegDesc(0x31A5, 0, 1), 1);
  // These two calls set up the caches that SetGlobalResetFields later merges into, so they have to
  // come before the first change of shutter mode.
  IMXRegisterReadModifyWriteCached(kGlobalResetA, 0, &s_globalResetCacheA, IMX_CACHE_READ);
  IMXRegisterReadModifyWriteCached(kGlobalResetC, 0, &s_globalResetCacheC, IMX_CACHE_READ);
  WriteLowLight();
  return 0;
}

int32_t SetBlackLevel(intptr_t, intptr_t level, intptr_t, intptr_t) {
  const uint32_t reg =
      IMXCommonBlackLevelRegister(static_cast<int32_t>(level), P().bitDepth, BlackLevelMaximum());
  return IMXRegisterWrite(IMXRegDesc(0x3015, 0, 12), reg);
}

// The gain arrives multiplied by the divisor and is turned into 0.1 dB steps. With divisor 1000,
// 24000 becomes 240. The product is formed in 64 bits, and negative gains end at 0.
int32_t SetGain(intptr_t, intptr_t gain, intptr_t, intptr_t) {
  const int64_t value = std::clamp<int64_t>(int64_t{gain} * 10 / GainDivisor(), 0, kGainMax);
  return IMXRegisterWrite(IMXRegDesc(0x301F, 0, 9), static_cast<uint32_t>(value));
}

// The frame timing for the current exposure; false when it was refused (no clock, line length or
// frame rate): then no exposure register is written.
bool UpdateTiming() {
  Call(kCalculateMaxFPS);
  return Call(sensorCtrlSetDynRegistersInternal) == 0 && P().rowTime > 0;
}

// Used by the rolling modes 0 and 4. UpdateTiming has to run first because the row is counted back
// from the frame length and row time it refreshes.
int32_t RollingShutterRow() {
  SensorParameter& p = P();
  if (!UpdateTiming()) {
    dbgError("%s: no frame timing, shutter row not written\n", "IMX178SetExpose");
    return -1;
  }
  const int32_t row = IMX178ShutterRow(g_imxTotalRows, p.exposureTime, p.rowTime, ExposureFromTrigger());
  // Stored even when the register already holds this row and the write below is skipped.
  T(kImxExposureStartDelayRows) = row;
  // A failed write is tried again with the next exposure.
  if (row != s_shutterRow && IMXRegisterWrite(IMXRegDesc(0x3034, 0, 17), static_cast<uint32_t>(row)) == 0)
    s_shutterRow = row;
  return 0;
}

// The stored shutter mode, not an argument, decides which register carries the exposure. Modes 0
// and 4 write a start row within the frame, mode 1 writes a count of lines, and any other mode
// refreshes the timing and ignores the value.
int32_t ApplyExposure(int32_t value) {
  SensorParameter& p = P();
  switch (Ac(kAcShutterMode)) {
    case 0:
      SetAc(kAcExposureTime, value);
      p.exposureTime = value;
      return RollingShutterRow();
    case 1: {
      SetAc(kAcExposureTime, value);
      p.exposureTime = value;
      T(kImxExposureStartDelayRows) = 0;
      if (!UpdateTiming()) {
        dbgError("%s: no frame timing, exposure lines not written\n", "IMX178SetExpose");
        return -1;
      }
      const int64_t lines = ExposureRows(p.exposureTime, p.rowTime);
      // The count goes to the sensor directly, not subtracted from the frame length. 10000 us at
      // 20000 ns per row gives 500 lines; fewer than 8 are raised to 8.
      const int32_t clamped = static_cast<int32_t>(std::clamp<int64_t>(lines, 8, kGlobalResetLinesMax));
      if (clamped != s_shutterLines &&
          IMXRegisterWrite(IMXRegDesc(0x3037, 0, 20), static_cast<uint32_t>(clamped)) == 0)
        s_shutterLines = clamped;
      return 0;
    }
    case 4:
      // The sensor exposes for the readout time plus the value: 1000 rows at 10000 ns and a value
      // of 500 give 10500 us. The acquisition segment keeps the plain 500, because that word is
      // passed in again later and the readout time would otherwise be added twice.
      p.exposureTime = FlashExposure(value);
      SetAc(kAcExposureTime, value);
      return RollingShutterRow();
    default:
      UpdateTiming();
      return 0;
  }
}

int32_t SetExpose(intptr_t exposureUs, intptr_t, intptr_t, intptr_t) {
  // In global reset nothing is written from here, and the value is stored only when
  // kAcExposureAuto is 1. UpdateSensorRegister calls ApplyExposure without this test and so still
  // reaches the register.
  if (globalResetMode) {
    if (Ac(kAcExposureAuto) == 1) SetAc(kAcExposureTime, static_cast<int32_t>(exposureUs));
    return 0;
  }
  return ApplyExposure(static_cast<int32_t>(exposureUs));
}

void SetGlobalResetFields(bool on) {
  IMXRegisterWrite(IMXRegDesc(0x300C, 0, 2), on ? 3 : 0);
  IMXRegisterWrite(IMXRegDesc(0x3012, 0, 2), on ? 1 : 0);
  IMXRegisterReadModifyWriteCached(kGlobalResetA, on ? 3 : 0, &s_globalResetCacheA, IMX_CACHE_MERGE);
  IMXRegisterReadModifyWriteCached(kGlobalResetB, on ? 3 : 0, &s_globalResetCacheA, IMX_CACHE_MERGE);
  IMXRegisterReadModifyWriteCached(kGlobalResetC, 0, &s_globalResetCacheC, IMX_CACHE_MERGE);
}

// Called by UpdateSensor when the stored mode differs from the active one. It moves the frame rate
// and exposure limits together: with divisor 100 the minimum rate of 16 means 0.16 frames per
// second, a period of 6.25 s that holds the 6 s exposure limit. The 5 of the other modes means 20
// s, exactly their limit.
int32_t SetShutterMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  const int32_t divisor = RateDivisor();
  if (mode == 1) {
    SetGlobalResetFields(true);
    SetRo(kRoFrameRateMin, divisor * 16 / 100);
    SetRo(kRoExposureTimeMax, 6000000);
    // The stored and the live exposure are both cut to the new limit before the exposure is
    // applied, as the rolling modes allow up to 20 s.
    if (Ac(kAcExposureTime) > 6000000) SetAc(kAcExposureTime, 6000000);
    p.exposureTime = std::min(p.exposureTime, 6000000);
    ApplyExposure(Ac(kAcExposureTime));
    globalResetMode = 1;
  } else {
    SetRo(kRoFrameRateMin, divisor * 5 / 100);
    SetRo(kRoExposureTimeMax, 20000000);
    // Only leaving mode 1 has fields to restore; a change between modes 0 and 4 leaves these
    // registers alone.
    if (s_activeShutterMode == 1) SetGlobalResetFields(false);
    globalResetMode = 0;
  }
  // Has to follow the test above, which needs the previous mode.
  s_activeShutterMode = static_cast<int32_t>(mode);
  return 0;
}

int32_t UpdateSensor(intptr_t, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  if (Ac(kAcLowLight) != ActAc(kAcLowLight)) {
    WriteLowLight();
    ActAc(kAcLowLight) = Ac(kAcLowLight);
  }
  const int32_t mode = Ac(kAcShutterMode);
  if (mode != ActAc(kAcShutterMode)) {
    p.shutterMode = mode;
    Call(sensorSetShutterMode, mode);
    ActAc(kAcShutterMode) = mode;
    // An active exposure of -1 no longer matches the requested one, and the cleared shadows below
    // let the same row or line count be written again under the new mode.
    ActAc(kAcExposureTime) = -1;
    s_shutterLines = s_shutterRow = -1;
    // UpdateDualCtrlMachine clears these flags once window and timing are rewritten.
    p.updateFlags = 3;
  }
  return IMXCommonUpdate();
}

int32_t UpdateScalingAndWindow(intptr_t, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  const bool reverseX = Ifc(kIfcReverseX) != 0, reverseY = Ifc(kIfcReverseY) != 0;
  int32_t width, start;
  if (s_lanes == 10) {
    // With 10 lanes the window may start on any multiple of 4, but the sensor reads blocks of 20
    // columns, so the window is widened to cover the request. Offset 30 and width 1000 give start
    // 20 and width 1020, columns 20 to 1039. The payload count has to use this wider width.
    width = (p.windowWidth + p.windowOffsetX % 20 + 19) / 20 * 20;
    start = p.windowOffsetX / 20 * 20;
    p.payloadPixelCount = width * p.windowHeight;
  } else {
    width = p.windowWidth / s_lanes * s_lanes;
    start = p.windowOffsetX / s_lanes * s_lanes;
  }
  // Bit 0 is the vertical flip and bit 1 the horizontal one, so both together give 3.
  const int32_t direction = (reverseY ? 1 : 0) + (reverseX ? 2 : 0);
  // Mirrors the start after rounding, since it needs the final width: on 3096 columns, width 1000
  // at 200 starts at 1896.
  if (reverseX) start = p.sensorWidth - width - start;
  if (direction != s_readoutDirection) {
    IMXRegisterReadModifyWriteCached(kReadoutField, static_cast<uint32_t>(direction), &s_readoutCache,
                                     IMX_CACHE_MERGE);
    s_readoutDirection = direction;
  }
  // When flipped, the row is a negative number in 12-bit two's complement: offset 100 gives 8 -
  // 100 = -92, written as 4004.
  const int32_t startRow = reverseY ? (8 - p.windowOffsetY) & 0xFFF : p.windowOffsetY;
  // This bit is 1 while the window and frame length registers change and returns to 0 after the
  // last one. A further window register belongs between the two writes.
  IMXRegisterWrite(IMXRegDesc(0x3007, 0, 1), 1);
  IMXRegisterWrite(IMXRegDesc(0x319E, 0, 12), static_cast<uint32_t>(width));
  IMXRegisterWrite(IMXRegDesc(0x31A2, 0, 13), static_cast<uint32_t>(p.windowHeight + windowHeightPad));
  // Widening to 20 columns can push a mirrored start below zero: the full 3096 columns become 3100
  // and start at -4, which is written as 0.
  IMXRegisterWrite(IMXRegDesc(0x319C, 0, 12), static_cast<uint32_t>(std::max(start, 0)));
  IMXRegisterWrite(IMXRegDesc(0x31A0, 0, 12), static_cast<uint32_t>(startRow));
  IMXRegisterWrite(IMXRegDesc(0x302C, 0, 17), static_cast<uint32_t>(Call(sensorGetVMaxSetting)));
  IMXRegisterWrite(IMXRegDesc(0x3007, 0, 1), 0);
  IMXCommonSetBlackRowsToSkip(Call(kGetBlackOrBlankRows, 1));
  return 0;
}

// The blank rows and the frame rate calculation come first, because the window update writes the
// frame length and the controller timing follows from both. The flags are cleared last, when the
// work they ask for is done.
int32_t UpdateDualCtrlMachine(intptr_t, intptr_t, intptr_t, intptr_t) {
  T(kImxBlankRows) = kBlankRows;
  Call(kCalculateMaxFPS);
  Call(sensorUpdateScalingAndWindowInternal);
  IMXCommonSCDMUpdateTiming();
  IMXCommonUpdateSensorController(0);
  if (s_lanes == 10) {
    SetCtrl(0x140, 0);
    SetCtrl(0x140, 0x200);
  }
  P().updateFlags = 0;
  return 0;
}

int32_t UpdateSensorRegister(intptr_t, intptr_t, intptr_t, intptr_t) {
  return ApplyExposure(Ac(kAcExposureTime));
}

int32_t UpdateTriggerFallProhibitedPeriod(intptr_t, intptr_t, intptr_t, intptr_t) {
  T(overheadRows) = kOverheadRows;
  return 0;
}

int32_t UpdateBlankRows(intptr_t, intptr_t, intptr_t, intptr_t) {
  T(kImxBlankRows) = kBlankRows;
  return 0;
}

// From an exposure of one second on, the fallback replaces the request. Below that the request is
// raised to at least 100, so 50 becomes 100.
int32_t CheckFrameRate(intptr_t requested, intptr_t fallback, intptr_t, intptr_t) {
  if (P().exposureTime > 999999) return static_cast<int32_t>(fallback);
  return static_cast<int32_t>(std::max<intptr_t>(requested, 100));
}

// The methods above call one another through these slots, for example UpdateTiming and
// UpdateDualCtrlMachine. A replaced entry therefore changes their behaviour too. g_pSensorFunction
// has to be set beforehand.
void FillSlots() {
  SensorFunction* f = g_pSensorFunction;
  f[kCalculateMaxFPS] = IMXCommonCalculateMaxFPS;
  f[sensorCtrlSetDynRegistersInternal] = IMXCommonSCDMSetDynamicRegisters;
  f[kGetBlackOrBlankRows] = GetBlackOrBlankRows;
  f[sensorGetHMaxSetting] = GetHMaxSetting;
  f[sensorGetVMaxSetting] = GetVMaxSetting;
  f[sensorGetOutputDelayRows] = NoOutputDelay;
  f[kGetExposureStartDelay] = IMXCommonSlotGetExposureStartDelay;
  f[sensorInitializeStandardRegisters] = InitializeStandardRegisters;
  f[sensorRewriteDualCtrlMachineTiming] = IMXCommonSCDMRewriteTiming;
  f[sensorSetAllGains] = IMXCommonSetAllGains;
  f[sensorSetAutoGainInternal] = SetGain;
  f[sensorSetGain] = SetGain;
  f[sensorSetAutoExposeInternal] = SetExpose;
  f[sensorSetExpose] = SetExpose;
  f[sensorSetBlackLevel] = SetBlackLevel;
  f[kSetPixelClock] = IMXCommonSetClock;
  f[sensorSetShutterMode] = SetShutterMode;
  f[sensorUpdateScalingAndWindowInternal] = UpdateScalingAndWindow;
  f[sensorUpdateDualCtrlMachine] = UpdateDualCtrlMachine;
  f[sensorUpdateSensor] = UpdateSensor;
  f[sensorUpdateTriggerFallProhibitedPeriod] = UpdateTriggerFallProhibitedPeriod;
  f[sensorUpdateTimingConstants] = UpdateBlankRows;
  f[sensorCheckNewFrameRateInternal] = CheckFrameRate;
  f[sensorUpdateSensorRegister] = UpdateSensorRegister;
  f[kUpdateShutterTimingSM2] = IMXCommonBuildRollingShutterProgram;
}

}  // namespace

int32_t IMX178Lanes() { return s_lanes; }

// A rolling exposure ends with the frame, so a longer one starts at an earlier row. With 3000
// lines, 10000 us and 10000 ns per row, 1000 lines are exposed and the row is 3000 - 1000 + 4 =
// 2004. An exposure longer than the frame ends at row 8, as does one timed by the trigger or a
// missing row time.
int32_t IMX178ShutterRow(int64_t frameLines, int64_t exposureUs, double rowTimeNs, bool exposureFromTrigger) {
  if (exposureFromTrigger || !(rowTimeNs > 0)) return kShutterRowMin;
  const int64_t lines = ExposureRows(static_cast<double>(exposureUs), rowTimeNs);
  return static_cast<int32_t>(std::clamp<int64_t>(frameLines - lines + 4, kShutterRowMin, kShutterRowMax));
}

int IMX178Init() {
  if (g_dbgMask & 0x100) dbgOutput("+%s\n", "IMX178Init");
  s_shutterLines = s_shutterRow = -1;
  IMXCommonInit();
  SensorParameter& p = P();
  T(kImxBlackRows) = 19;
  T(rsTailRows) = 6;  // rows after the reset rows of a global-reset frame
  T(rsMinRows) = 8;
  windowHeightPad = 4;
  globalResetMode = 0;
  s_activeShutterMode = 0;
  s_readoutDirection = -1;
  p.rollingShutterSensor = 1;
  p.registerAccessForDebugging = 1;
  // Has to be set before SetShutterModeCapabilities, which reads it to withdraw the trigger
  // overlap entries.
  p.allowsTriggerOverlap = 0;
  p.settleTime = 16;
  p.sensorWidth = 3096;
  p.sensorHeight = 2080;
  SetCommon(imxregs::kCommonSensorRegister, 0x30000003);

  const int32_t filter = Colour() ? 1 : 0;
  SetRo(kReadOnlyPixelColorFilter, filter);
  SetRo(kReadOnlyPixelColorFilter + 4, filter);

  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\tSensor Revision: %d.%d\n", __func__, __LINE__, p.sensorInfo.revisionMajor,
              p.sensorInfo.revisionMinor);
  // Global reset is offered from major revision 2 on.
  const bool globalReset = p.sensorInfo.revisionMajor > 1;
  SetShutterModeCapabilities(globalReset);
  p.shutterModeByDriver = globalReset ? 1 : 0;

  SetRo(kRoGainMin, 0);
  SetRo(kRoGainMax, 48 * GainDivisor());
  SetAc(kAcLowLight, 1);
  ChangeCaps(0x008, {15});
  ChangeCaps(0x020, {0, 2});
  SetRo(kRoBlackLevelMin, 0);
  SetRo(kRoBlackLevelMax, kBlackLevelMax);
  SetAc(kAcBlackLevelAuto, 2);
  ChangeCaps(0x0B4, {1});
  SetRo(kRoExposureTimeMax, 20000000);
  SetRo(kRoReverseLock, 1);
  ChangeCaps(0x0DC, {24, 25});
  SetRo(kReadOnlyPixelColorFilter + 8, 3);

  ChangeCaps(kCapsClockEntries, {kHz_74250});
  if (GetAdditionalSystemParameter(8) & 0x8) ChangeCaps(kCapsClockEntries, {kHz_37120, kHz_27000});
  SetIfc(kIfcDeviceClockFrequency, 74250);

  p.balanceRatioRedDefault = 1650;
  p.balanceRatioBlueDefault = 2210;
  p.frameTriggerOutput = 7;
  T(overheadRows) = kOverheadRows;
  T(kImxBlankRows) = kBlankRows;

  const int32_t boardLanes = GetAdditionalSystemParameter(1);
  int32_t exposureMin = 70, rateFactor = 3200;
  // The board's lane count is rounded down to one the sensor tables know: 6 gives 4, 9 gives 8, 12
  // gives 10.
  if (boardLanes < 8) {
    s_lanes = 4, exposureMin = 140, rateFactor = 1800;
  } else if (boardLanes < 10) {
    s_lanes = 8, rateFactor = 350;
  } else {
    s_lanes = 10;
  }
  const int32_t divisor = RateDivisor();
  SetRo(kRoExposureTimeMin, exposureMin);
  SetRo(kRoFrameRateMax, rateFactor * divisor);
  SetRo(kRoFrameRateMin, divisor * 5 / 100);

  ChangeCaps(0x0DC, {15});
  ChangeCaps(0x258, {0, 2, 3});
  SetIfc(kIfcDigitizationBitDepth, 0);
  p.bitDepth = 10;

  // Needs the final lane count. The width step becomes 4 for 4 and 10 lanes and 8 for 8 lanes,
  // which is why only the 10-lane window has to be widened later.
  SetWindowSteps(s_lanes, 376, 4);

  internalSensorInitWindowRegisters();
  FillSlots();
  internalSensorLogFunctionPointer();
  IMXInitRegisterAccess(IMX_ACCESS_I2C);
  if (g_dbgMask & 0x100) dbgOutput("-%s\n", "IMX178Init");
  return -1;
}
