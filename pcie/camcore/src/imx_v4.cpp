// The fourth-generation IMX driver: initialisation, the register initialisation, the timing
// lookups, identification and master control.
#include "camcore/imx_v4.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "camcore/build_variant.h"
#include "camcore/capabilities.h"
#include "camcore/feature_caps.h"
#include "camcore/i2c.h"
#include "camcore/imx_shutter_programs.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/system_parameters.h"
#include "imx_v4_driver.h"

using namespace imxcommon;
using namespace sensorregs;

namespace imxv4 {

// IMXv4Init assigns a fresh State to this object, so references stay valid across a new start
// while the indices, caches and timing behind them are reset.
State& S() {
  static State state;
  return state;
}

// SetRo, SetIfc and SetAc differ in the segment they write. Without a control structure they drop
// the value silently, so callers need no null check of their own.
void SetRo(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->readOnlySegment, offset, value);
}
void SetIfc(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->imageFormatSegment, offset, value);
}
void SetAc(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->acquisitionSegment, offset, value);
}

// A negative value is the tables' mark for a missing entry. It is stopped here because the cast to
// unsigned would turn -1 into 0xFFFFFFFF; zero is written like any other value.
int32_t WriteTiming(uint32_t descriptor, int32_t value, const char* what) {
  if (value < 0) {
    dbgError("%s: no %s for this setting; register 0x%04x left as it is\n", "IMXv4", what,
             IMXRegAddress(descriptor));
    return -1;
  }
  return IMXRegisterWrite(descriptor, static_cast<uint32_t>(value));
}

// Fills hmax[0] for normal and hmax[1] for horizontally reduced readout from the row at hmaxIndex.
// The sensor pointer and hmaxIndex must be set first, as both are used without a check.
void LoadLineLength() {
  State& s = S();
  const SensorInfo& sensor = *s.sensor;
  IMXv4TimingSet& t = s.timing;
  if (s.dualAdc) {
    // Only the 12-bit value is filled; it serves normal and reduced readout.
    if (sensor.dualAdcHmax) t.hmax[0] = t.hmax[1] = sensor.dualAdcHmax[s.hmaxIndex].value[2];
    return;
  }
  const SensorParameter& p = P();
  const int column = DepthColumn(p.bitDepth);
  const TIMXv4Timing32& row = (*sensor.hmax)[s.hmaxIndex];
  t.hmax[0] = row.value[column];
  t.hmax[1] = row.reduced[column];
  // For this type the reduced line is as long as the normal one with 8 lanes at 10 bits, whatever
  // the table's reduced entry says.
  if (Is(87) && s.lanes == 8 && p.bitDepth == 10) t.hmax[1] = t.hmax[0];
  const int32_t area = Ifc(kIfcMultiAreaMode);
  // The test of hmax[0] keeps a missing entry missing: without it the floor term[3] would lift -1
  // to a value that looks valid. Reduced readout is not shortened by width.
  if (sensor.widthHmax && s.lanes == 4 && area != 1 && area != 2 && t.hmax[0] >= 0) {
    const int32_t* term = sensor.widthHmax[s.hmaxIndex].term[column];
    // Despite its name this holds the width increment, and the lower limit of 1 prevents a
    // division by zero. A width of 1610 with an increment of 8 is rounded down to 1608.
    const int32_t lanes = std::max(p.widthIncrement, 1);
    const int64_t w = Piv() ? p.pivMaxWidth : p.windowWidth / lanes * lanes;
    // A shift outside 0 to 31 is no formula: the table's value stands.
    if (term[2] >= 0 && term[2] < 32 && term[3] >= 0) {
      // The 64-bit width keeps the product from overflowing. With assumed terms 3, 100, 4 and 200,
      // a width of 1600 gives (4800 + 100) >> 4 = 306; a table value of 280 would cap that at 280,
      // and the floor of 200 would not apply.
      const int64_t line = (w * term[0] + term[1]) >> term[2];
      t.hmax[0] = static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(line, t.hmax[0]), term[3]));
    }
  }
}

// The depth comes from the argument, and the row from s.index, not from hmaxIndex, because the
// second tables keep line lengths in different rows. Run it again after a change of bit depth, or
// the getters go on returning the old values.
void LoadTiming(int32_t bitDepth) {
  State& s = S();
  const SensorInfo& sensor = *s.sensor;
  const int column = DepthColumn(bitDepth);
  IMXv4TimingSet& t = s.timing;
  const TIMXv4Timing32& vmax = (*sensor.vmax)[s.index];
  t.vmax[0] = vmax.value[column], t.vmax[1] = vmax.reduced[column];
  // The rows and the destination cells are paired by position, so both arrays must keep the same
  // order.
  const TIMXv4Timing16* rows[3] = {*sensor.gmrwt, *sensor.gtwait, *sensor.gsdly};
  int32_t* cells[3] = {t.gmrwt, t.gtwait, t.gsdly};
  for (int k = 0; k < 3; ++k) {
    cells[k][0] = rows[k][s.index].value[column];
    cells[k][1] = rows[k][s.index].reduced[column];
  }
}

// Recomputes the line length on each call, since it depends on window width, area mode, bit depth
// and dual-ADC state. The getters below return what LoadTiming last stored.
int32_t GetHMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  LoadLineLength();
  return S().timing.hmax[HReduced() ? 1 : 0];
}

int32_t GetVMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  const int32_t base = S().timing.vmax[Reduced() ? 1 : 0];
  // A missing frame length is passed on as it is, so that the unsigned conversion cannot make a
  // huge row count of it.
  return base < 0 ? base : static_cast<int32_t>(IMXCommonCalculateVMax(static_cast<uint32_t>(base)));
}

// RefuseWithoutTiming has turned away sensors with negative entries at 10 or 12 bits, which lets
// the sums below add GMRWT, GTWAIT and GSDLY without testing them.
int32_t GetGMRWTSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  return S().timing.gmrwt[Reduced() ? 1 : 0];
}
int32_t GetGTWAITSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  return S().timing.gtwait[Reduced() ? 1 : 0];
}
int32_t GetGSDLYSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  return S().timing.gsdly[Reduced() ? 1 : 0];
}

}  // namespace imxv4

using namespace imxv4;

namespace {

constexpr int32_t kBlackLevelPercent = 100;

bool LowLatency() { return T(kImxLowLatencyTrigger) != 0; }

// Index 0 is a constant and indexes above 1 give 0. Index 1 also records its two parts in the
// driver state: a base of 20, a subtrahend of 4 and a GTWAIT of 12 would store 16 and 12 and
// return 28.
int32_t GetOutputDelayRows(intptr_t n, intptr_t, intptr_t, intptr_t) {
  const IMXv4TimingSet& t = S().timing;
  const int r = Reduced() ? 1 : 0;
  if (n == 0) return 46;
  if (n != 1) return 0;
  State& s = S();
  s.outputDelayRows = t.outputDelayBase[r] - t.outputDelaySubtrahend[r];
  s.outputDelayGtwait = GetGTWAITSetting(0, 0, 0, 0);
  return s.outputDelayRows + s.outputDelayGtwait;
}

// Low-latency triggering drops the whole delay, GMRWT included, because the sum belongs to the
// second branch of the condition. The result is also stored in the shared timing words, so calling
// this has a side effect.
int32_t GetExposureStartDelay(intptr_t, intptr_t, intptr_t, intptr_t) {
  const int32_t rows =
      LowLatency() ? 0 : S().timing.exposureStartDelay[Reduced() ? 1 : 0] + GetGMRWTSetting(0, 0, 0, 0);
  T(kImxExposureStartDelayRows) = rows;
  return rows;
}

// Corrects the common row count for reduced readout and leaves it alone otherwise. If the common
// count for kind 1 were 100, colour would give 69 and monochrome 68.
int32_t GetBlackOrBlankRows(intptr_t kind, intptr_t, intptr_t, intptr_t) {
  int32_t rows = IMXCommonGetBlackOrBlankRows(kind, 0, 0, 0);
  if (!Reduced()) return rows;
  if (kind == 0 && Colour()) rows += P().heightIncrement;
  if (kind == 1) rows -= Colour() ? 31 : 32;
  return rows;
}

// Stores its sum rather than returning it. GTWAIT and GMRWT change with bit depth and reduction,
// so the stored value is current only if this runs again after such a change.
int32_t UpdateTriggerFallProhibitedPeriod(intptr_t, intptr_t, intptr_t, intptr_t) {
  T(overheadRows) =
      GetGTWAITSetting(0, 0, 0, 0) + GetGMRWTSetting(0, 0, 0, 0) + S().sensor->triggerFallRows;
  return 0;
}

// The constant is chosen by reduction first and colour second; swapping the two indices would
// still compile. Like the function above, it must be repeated when the timing set or the reduction
// changes.
int32_t UpdateTimingConstants(intptr_t, intptr_t, intptr_t, intptr_t) {
  const int32_t constant = S().sensor->blankRows[Reduced() ? 1 : 0][Colour() ? 1 : 0];
  T(kImxBlankRows) =
      constant + GetGTWAITSetting(0, 0, 0, 0) + GetGMRWTSetting(0, 0, 0, 0) + GetGSDLYSetting(0, 0, 0, 0);
  return 0;
}

const IMXRegisterInitValue* InitTable(int32_t index) {
  return static_cast<const IMXRegisterInitValue*>(SensorLoadInitValue(P().sensorInfo.type, index));
}

// Column 0 is for 37120, column 1 for 54000, and any other clock uses column 2, the one for 74250.
// Type 74 at 54000 writes 240, 210, 128, 23, 3 and 42 to the six addresses, which are not
// contiguous: 0x0217 and 0x021A are left out.
void WriteClockValues(int32_t clock) {
  const int32_t type = P().sensorInfo.type;
  const bool first = type == 74 || (type >= 77 && type <= 81);
  const uint32_t c = first ? 31 : 32, b = first ? 96 : 80;
  const int k = clock == 37120 ? 0 : clock == 54000 ? 1 : 2;
  const uint32_t values[6][3] = {{5, 240, 10},       {145, 210, 34}, {b, 128, 177},
                                 {c, c - 8, c + 32}, {2, 3, 4},      {29, 42, 58}};
  const uint32_t addresses[6] = {0x0214, 0x0215, 0x0216, 0x0218, 0x0219, 0x021B};
  for (int i = 0; i < 6; ++i) W8(addresses[i], values[i][k]);
  // Both four-byte groups receive the same values. At 54000 these are 128, 5, 52 and 1; at 74250
  // they are 128, 5, 224 and 0.
  for (uint32_t base : {0x041Cu, 0x0420u}) {
    W8(base, clock == 37120 ? 64 : 128);
    W8(base + 1, 5);
    W8(base + 2, clock == 54000 ? 52 : 224);
    W8(base + 3, clock == 54000 ? 1 : 0);
  }
}

// Writes the tables first, then the values that depend on type, clock, lanes and variant, so that
// these win wherever both touch a register. After that it starts the cache words and loads the
// timing for the current lanes and colour.
int32_t InitializeStandardRegisters(intptr_t bitDepth, intptr_t, intptr_t, intptr_t) {
  State& s = S();
  const int32_t type = P().sensorInfo.type, bits = static_cast<int32_t>(bitDepth);
  const int32_t clock = Ifc(kIfcDeviceClockFrequency);
  IMXRegisterInitializationLoop(InitTable(0), InitTable(1), InitTable(2), InitTable(3), bits);
  if (type == 77) W8(0x0548, 15);
  W8(0x0702, 8);
  if (DualAdcGroup() || (type >= 77 && type <= 79)) W8(0x042B, 2);
  const bool second = kVariant.secondSensorTables;
  if (!second && bits == 10 && ((type >= 84 && type <= 86) || type == 94)) {
    W8(0x1256, 35);
    W8(0x1296, 35);
  }
  IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0B04, 0, 3), s.lanes == 8 ? 0 : 2);
  WriteClockValues(clock);
  if (second) {
    W8(0x02DC, 2);
    W8(0x0433, 80);
    IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0644, 0, 4), s.lanes == 8 ? 1 : 2);
    W8(0x0424, clock == 37120 ? 64 : 128);
    W8(0x0425, 20);
    W8(0x0426, 192);
    W8(0x0427, 208);
    if (type == 74 || (type >= 77 && type <= 81)) W8(0x080D, 2);
  } else {
    W8(0x02DC, 0);
    W8(0x0433, 0);
    W8(0x0C0C, 24);
    W8(0x0810, s.lanes == 8 ? 255 : 15);
    W8(0x0424, 16);
    W8(0x0425, 20);
    W8(0x0426, clock == 74250 ? 32 : clock == 54000 ? 44 : 64);
    W8(0x0427, 192);
    // Writes 170, 187, 204 and 221 to the even addresses 0x0B34 to 0x0B3A and zero to the odd
    // address after each.
    for (uint32_t i = 0; i < 4; ++i) {
      W8(0x0B34 + 2 * i, 170 + 17 * i);
      W8(0x0B35 + 2 * i, 0);
    }
    W8(0x0B24, 240);
    W8(0x0B25, 61);
    W8(0x0B26, 7);
    W8(0x0C00, 193);
  }

  // The value 1 in these three bits is the one IMXv4SetFastTriggerMode writes for mode 0, so the
  // sensor starts with fast triggering off. That function later changes the same bits through
  // c0600.
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0600, 0, 3), 1, &s.c0600, IMX_CACHE_READ_MERGE);
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0304, 0, 8), 3, &s.c0304, IMX_CACHE_WRITE_THROUGH);
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0305, 0, 8), 0, &s.c0305, IMX_CACHE_WRITE_THROUGH);
  IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0636, 0, 3), 1);

  // Both indices must be set before the two loads, which use them to select table rows.
  s.index = IMXv4LookupIndex(s.lanes, Colour());
  s.hmaxIndex = IMXv4LineLengthIndex(s.lanes, Colour());
  LoadLineLength();
  LoadTiming(P().bitDepth);

  // These cache words are filled before field-by-field changes begin. SetMasterMode, for example,
  // merges one bit through c0210 and relies on the word for the neighbouring bits.
  const std::pair<uint32_t, uint32_t*> caches[] = {
      {IMXRegDesc(0x0400, 0, 8), &s.c0400}, {IMXRegDesc(0x0410, 0, 8), &s.c0410},
      {IMXRegDesc(0x023C, 0, 8), &s.c023C}, {IMXRegDesc(0x0300, 0, 8), &s.c0300},
      {IMXRegDesc(0x0210, 0, 8), &s.c0210}, {IMXRegDesc(0x043C, 1, 8), &s.c043C},
      {IMXRegDesc(0x043E, 0, 8), &s.c043E}};
  for (const auto& [descriptor, cache] : caches)
    IMXRegisterReadModifyWriteCached(descriptor, 0, cache, IMX_CACHE_READ);
  IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x07A5, 4, 1), 0);
  IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x07A9, 6, 1), 0);
  return IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x07ED, 4, 1), 0);
}

// The bit is inverted: 0 is written for master mode on, and 1 for any argument other than 1.
int32_t SetMasterMode(intptr_t on, intptr_t, intptr_t, intptr_t) {
  return Merge(0x0210, 0, 1, on == 1 ? 0 : 1, S().c0210);
}

// The third argument alone decides bit 0x20, whatever the flags contain. With flags 0x21, mode
// 0x100 and master 0, g_imxPinFlags keeps 0x01 and the control register receives 0x101; the mode
// bits are not remembered.
int32_t SetMasterbit(intptr_t flags, intptr_t mode, intptr_t master, intptr_t) {
  uint32_t pins = static_cast<uint32_t>(flags);
  pins = master ? pins | 0x20u : pins & ~0x20u;
  g_imxPinFlags = pins;
  SetCtrl(kImxCtrlPins, pins | static_cast<uint32_t>(mode));
  return 0;
}


// Connects the driver to the function table through which the shared code calls it. Manual and
// automatic gain use the same function, so a change to SetGain affects both.
void FillSlots() {
  SensorFunction* f = g_pSensorFunction;
  f[kCalculateMaxFPS] = IMXCommonCalculateMaxFPS;
  f[kCtrlSetDynRegisters] = IMXCommonSCDMSetDynamicRegisters;
  f[kForceExposureEnd] = IMXCommonForceExposureEnd;
  f[kUndoForceExposureEnd] = IMXCommonUndoForceExposureEnd;
  f[kRewriteTiming] = IMXCommonSCDMRewriteTiming;
  f[kSetAllGains] = IMXCommonSetAllGains;
  f[kSetAutoExpose] = IMXCommonSetExpose;
  f[kSetPixelClock] = IMXCommonSetClock;
  f[kUpdateShutterTimingSM2] = IMXCommonBuildGlobalShutterProgram;
  f[kGetBlackOrBlankRows] = GetBlackOrBlankRows;
  f[kGetHMaxSetting] = GetHMaxSetting;
  f[kGetVMax] = GetVMaxSetting;
  f[kGetGMRWT] = GetGMRWTSetting;
  f[kGetGTWAIT] = GetGTWAITSetting;
  f[kGetGSDLY] = GetGSDLYSetting;
  f[kGetOutputDelayRows] = GetOutputDelayRows;
  f[kGetExposureStartDelay] = GetExposureStartDelay;
  f[kInitializeStandardRegisters] = InitializeStandardRegisters;
  f[kReadInternalInfo] = IMXv4ReadIdRegisters;
  f[kSetBlackLevel] = IMXv4SetBlackLevel;
  f[kSetExpose] = SetExpose;
  f[kSetGain] = SetGain;
  f[kSetAutoGain] = SetGain;
  f[kSetMultiExposure] = IMXv4SetMultiExposure;
  f[kSetMultiExposureCount] = SetMultiExposureCount;
  f[kSetShutterMode] = SetShutterMode;
  f[kSetFastTriggerMode] = IMXv4SetFastTriggerMode;
  f[kSetMasterbit] = SetMasterbit;
  f[kSetMasterMode] = SetMasterMode;
  f[kUpdateScalingAndWindow] = UpdateScalingAndWindow;
  f[kUpdateHeight] = UpdateHeight;
  f[kUpdateDualCtrlMachine] = UpdateDualCtrlMachine;
  f[kUpdateSensor] = UpdateSensor;
  f[kUpdateTriggerFallProhibitedPeriod] = UpdateTriggerFallProhibitedPeriod;
  f[kUpdateTimingConstants] = UpdateTimingConstants;
  // The capability bit is read once, here, so it must be set before the table is filled. Without
  // it the dual-ADC slot keeps whatever it held before.
  if (g_pSensorCtrlStruct && g_pSensorCtrlStruct->caps &&
      CAPS_ReadBit(g_pSensorCtrlStruct->caps, featurecaps::kDualAdcMode.group, featurecaps::kDualAdcMode.bit) == 1)
    f[kSetDualAdcMode] = SetDualAdcMode;
}

// The first missing timing value of a sensor's row at the bit depths the driver offers (10, 12),
// or null when the row is complete.
const char* MissingTiming(const SensorInfo& sensor, int32_t hmaxIndex, int32_t index) {
  // All values are checked at 10 bits before any at 12 bits. Line and frame lengths must be above
  // zero, while GMRWT, GTWAIT and GSDLY may be zero and count as missing only when negative.
  for (int column : {1, 2}) {
    const TIMXv4Timing32& h = (*sensor.hmax)[hmaxIndex];
    const TIMXv4Timing32& v = (*sensor.vmax)[index];
    if (h.value[column] <= 0 || h.reduced[column] <= 0) return "line length";
    if (v.value[column] <= 0 || v.reduced[column] <= 0) return "frame length";
    const char* names[3] = {"GMRWT", "GTWAIT", "GSDLY"};
    const TIMXv4Timing16* rows[3] = {*sensor.gmrwt, *sensor.gtwait, *sensor.gsdly};
    for (int k = 0; k < 3; ++k)
      if (rows[k][index].value[column] < 0 || rows[k][index].reduced[column] < 0) return names[k];
  }
  // Column 2 is enough here, because LoadLineLength reads no other column in dual-ADC mode.
  if (sensor.dualAdcHmax && sensor.dualAdcHmax[hmaxIndex].value[2] <= 0) return "dual-ADC line length";
  if ((*sensor.fpsMax)[index].constant <= 0) return "frame-rate limit";
  return nullptr;
}

// Refuses a sensor without timing: the message names it, and the unknown-sensor fallback runs.
bool RefuseWithoutTiming(const SensorInfo& sensor, int32_t lanes, bool colour) {
  // Works from its arguments and not from the driver state, since the caller has not stored the
  // sensor or the indices yet. True means the fallback has already run and the caller must stop.
  const char* missing =
      MissingTiming(sensor, IMXv4LineLengthIndex(lanes, colour), IMXv4LookupIndex(lanes, colour));
  if (missing == nullptr) return false;
  char message[128];
  std::snprintf(message, sizeof message,
                "%s (%i): no %s for %i lanes, %s in this build; sensor not started\n", sensor.name,
                sensor.type, missing, lanes, colour ? "colour" : "monochrome");
  SensorSetMessage(message);
  dbgError("%s", message);
  S().sensor = nullptr;
  internalSensorUnknownSensorInit();
  return true;
}

// Must run before SetImageDefaults, which copies the sensor size set here into the two PIV areas.
void SetIdentityDefaults(const SensorInfo& sensor) {
  SensorParameter& p = P();
  T(kImxBlackRows) = sensor.blackRows;
  T(overheadNs) = sensor.exposureOffsetNs;
  p.sensorSpecificBit9 = 1;
  // The flag is only ever added here; a sensor without the second cycle leaves the flag word
  // unchanged.
  T(kImxFlags) |= sensor.secondStandbyCycle ? kImxFlagSecondStandbyCycle : 0;
  p.sequencerSupported = p.sequencedScalingSupported = 1;
  p.controlWordBit8 = p.frameBurstAsFrameTrigger = p.registerAccessForDebugging = 1;
  p.triggerWidthWithGlobalReset = p.sensorIdAccessForDebugging = 1;
  p.settleTime = 50;
  p.sensorWidth = sensor.size->width;
  p.sensorHeight = sensor.size->height;
}

void SetImageDefaults() {
  using namespace imxv4regs;
  SensorParameter& p = P();
  const int32_t filter = Colour() ? 1 : 0;
  SetRo(kReadOnlyPixelColorFilter, filter);
  SetRo(kReadOnlyPixelColorFilter + 4, filter);
  SetRo(kRoGainMin, 0);
  SetRo(kRoGainMax, 48 * GainScale());
  SetAc(kAcLowLight, 1);
  SetAc(kAcGainHorizontalZoneDivider, 500);
  if (DualAdcGroup()) {
    T(kImxDualAdcKind) = 2;
    const std::pair<uint32_t, int32_t> defaults[] = {{zoDualAdcCompression, 4},
                                                     {zoThresholdDataSelection, 4095},
                                                     {zoAddHighGain, 24},
                                                     {zoGradationCompressionPoint1, 9},
                                                     {zoGradationCompressionPoint2, 13},
                                                     {zoGradationCompressionGain1, 4},
                                                     {zoGradationCompressionGain2, 8},
                                                     {zoAnalogGain, 0}};
    for (const auto& [offset, value] : defaults) SetIfc(offset, value);
    SetCaps(220, {27, 28});
  }
  SetCaps(8, {15});
  SetCaps(32, {0, 2});
  // A scale that is not set counts as 1000, which makes the maximum 100 * 1000 = 100000.
  const int32_t blackScale = Ro(kRoBlackLevelScale) > 0 ? Ro(kRoBlackLevelScale) : 1000;
  SetRo(kRoBlackLevelMax, kBlackLevelPercent * blackScale);
  SetRo(kRoBlackLevelMin, 0);
  SetAc(kAcBlackLevelAuto, 2);
  SetCaps(180, {1});
  SetRo(kRoExposureTimeMax, 20000000);
  const int32_t rateScale = Ro(kRoFrameRateScale) > 0 ? Ro(kRoFrameRateScale) : 100;
  // Multiplying before dividing keeps the fraction: a scale of 100 gives 4, or 0.04 frames per
  // second, and a scale of 1000 gives 40. A scale below 25 would give 0.
  SetRo(kRoFrameRateMin, rateScale * 4 / 100);
  SetCaps(0, {0, 1});
  SetAc(kAcMultiExposureCount, 1);
  SetCaps(632, {5, 2});
  p.shutterModeByDriver = 1;
  // Both PIV areas start as the full sensor, and pivMaxWidth matches them; LoadLineLength uses
  // that width instead of the window's while PIV is on.
  const int32_t area[4] = {p.sensorWidth, p.sensorHeight, 0, 0};
  std::copy(area, area + 4, p.pivFirstArea);
  std::copy(area, area + 4, p.pivSecondArea);
  p.pivMaxWidth = p.sensorWidth;
  SetAc(kAcShutterMode, 2);
  p.shutterMode = 2;
  SetRo(kRoReverseLock, 1);
  SetCaps(220, {24, 25});
  SetRo(kReadOnlyPixelColorFilter + 8, 3);
  p.binningCapabilities[8] = 3;  // decimation by 2 in both directions
  if (!Colour()) p.binningCapabilities[2] = 3;
}

void SetClockAndTriggerDefaults(const SensorInfo& sensor) {
  SensorParameter& p = P();
  SetCaps(384, {23});
  if (GetAdditionalSystemParameter(8) != 0) SetCaps(384, {12, 17});
  // InitializeStandardRegisters reads this word to choose its clock values, so it needs a value
  // before the registers are initialised.
  SetIfc(kIfcDeviceClockFrequency, 74250);
  // The comma joins the two assignments into one statement, so both depend on the condition.
  if (sensor.whiteBalanceDefaults) p.balanceRatioRedDefault = 2120, p.balanceRatioBlueDefault = 2630;
  SetCaps(328, {14});
  p.frameTriggerOutput = 7;
}

void SetWindowDefaults(const SensorInfo& sensor) {
  State& s = S();
  SensorParameter& p = P();
  // The internal width increment follows the lane count, while the increments reported below come
  // from sensor.step. LoadLineLength rounds the window width with this one, so it has to be set
  // before that runs.
  p.widthIncrement = s.lanes;
  SetRo(kRoExposureTimeMin, 10);
  const int32_t rateScale = Ro(kRoFrameRateScale) > 0 ? Ro(kRoFrameRateScale) : 100;
  // The limit is converted to the register's unit: a constant of 120 at a scale of 100 is stored
  // as 12000. It depends on s.index, and so on lanes and colour.
  SetRo(kRoFrameRateMax, (*sensor.fpsMax)[s.index].constant * rateScale);
  SetCaps(220, {15});
  SetCaps(600, {2, 3, 0});
  SetIfc(kIfcDigitizationBitDepth, 0);  // Auto
  p.bitDepth = 10;
  p.multiAreaCount = 8;
  p.lastMultiAreaMode = -1;
  p.minWidth = 608;
  p.minHeight = 16;
  for (uint32_t offset : {kRoWidthIncrement, kRoHeightIncrement, kRoOffsetXIncrement, kRoOffsetYIncrement})
    SetRo(offset, sensor.step);
  p.heightIncrement = sensor.step;
  if (sensor.widthHmax) p.needsHmaxUpdateForWidth = 1;
}

// The four delay rows are ordered monochrome, monochrome low latency, colour, colour low latency;
// colour with low latency is row 1 + 2 = 3. The values are copied, so a later change of the
// trigger setting does not reach them until this runs again.
void SelectDelaysAndChipSet(const SensorInfo& sensor) {
  State& s = S();
  const TIMXv4DataOutputDelayLines& d = sensor.delays[(LowLatency() ? 1 : 0) + 2 * (Colour() ? 1 : 0)];
  IMXv4TimingSet& t = s.timing;
  for (int k = 0; k < 2; ++k) {
    t.outputDelayBase[k] = d.outputDelayBase[k];
    t.exposureStartDelay[k] = d.exposureStartDelay[k];
    t.outputDelaySubtrahend[k] = d.outputDelaySubtrahend[k];
  }
  s.chipAddresses = sensor.chipId8Addresses;
  s.chipRows = sensor.chipId8Rows;
}

}  // namespace

// The second tables ignore colour and use rows 2 and 3. Otherwise monochrome uses rows 0 and 1 and
// colour rows 4 and 5, so 4 lanes in colour give 1 + 4 = 5.
int32_t IMXv4LookupIndex(int32_t lanes, bool colour) {
  if (kVariant.secondSensorTables) return lanes == 8 ? 2 : 3;
  return (lanes == 8 ? 0 : 1) + (colour ? 4 : 0);
}

// Differs from IMXv4LookupIndex for the second tables alone, whose line lengths are in rows 4 and
// 5. Use this index for the hmax, widthHmax and dualAdcHmax tables and the other for the remaining
// timing.
int32_t IMXv4LineLengthIndex(int32_t lanes, bool colour) {
  if (kVariant.secondSensorTables) return lanes == 8 ? 4 : 5;
  return IMXv4LookupIndex(lanes, colour);
}

// Returns a reference to the live set, so its contents change with the next load or
// initialisation; copy it to keep a snapshot.
const IMXv4TimingSet& IMXv4GetTimingSet() { return S().timing; }

bool IMXv4DualAdcActive() { return S().dualAdc; }

// Reads all four bytes before storing anything, so a failed read leaves both IDs as they were.
int32_t IMXv4ReadIdRegisters(intptr_t, intptr_t, intptr_t, intptr_t) {
  uint32_t b[4] = {};
  const uint32_t addresses[4] = {0x0A0C, 0x0A0D, 0x0A0F, 0x0A10};
  for (int k = 0; k < 4; ++k) {
    if (IMXRegisterRead(IMXRegDesc(addresses[k], 0, 8), &b[k]) != 0) {
      dbgError("%s: the sensor did not answer at 0x%04x; IDs not read\n", "IMXv4ReadIdRegisters",
               addresses[k]);
      return -1;
    }
  }
  // The low two bits of each first byte are dropped, and the second byte supplies the high bits.
  // Bytes 0xB4 and 0x02 give (2 << 6) | 45 = 173. The first ID has 8 bits, the second 12.
  const int32_t one = static_cast<int32_t>(((b[1] & 3) << 6) | ((b[0] >> 2) & 0x3F));
  const int32_t two = static_cast<int32_t>(((b[3] & 0x3F) << 6) | ((b[2] >> 2) & 0x3F));
  SetRo(imxv4regs::kRoImxSensorIdOne, one);
  SetRo(imxv4regs::kRoImxSensorIdTwo, two);
  if (g_dbgMask & 0x100) {
    dbgOutput("%s[%d]\t3rd generation GS-CIS: ID_ONE:   %x\n", __func__, __LINE__,
              static_cast<unsigned>(one));
    dbgOutput("%s[%d]\t3rd generation GS-CIS: ID_TWO:   %x\n", __func__, __LINE__,
              static_cast<unsigned>(two));
  }
  return 0;
}

// Mode 0 writes 1 and mode 1 writes 2 into the low three bits of 0x0600. Any other mode leaves the
// register alone and still returns 0.
int32_t IMXv4SetFastTriggerMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  if (g_dbgMask & 0x100)
    dbgOutput("%s[%d]\tSetting Fast Trigger to: %d\n", __func__, __LINE__, static_cast<int>(mode));
  if (mode == 0 || mode == 1) Merge(0x0600, 0, 3, mode == 1 ? 2 : 1, S().c0600);
  return 0;
}

int IMXv4Init() {
  if (g_dbgMask & 0x100) dbgOutput("+%s\n", "IMXv4Init");
  SensorParameter& p = P();
  const SensorInfo* sensor = FindSensor(p.sensorInfo.type);
  if (sensor == nullptr) return internalSensorUnknownSensorInit();
  State& s = S();
  // Clears caches, indices and modes left from an earlier start, so it must come before the lane
  // count is stored.
  s = State{};
  s.lanes = GetAdditionalSystemParameter(1) >= 8 ? 8 : 4;
  // Type 94 is treated as monochrome whatever colour mode was identified. The stored colour mode
  // is set to match after IMXCommonInit.
  const bool colour = sensor->type != 94 && p.sensorInfo.colourMode == 1;
  if (RefuseWithoutTiming(*sensor, s.lanes, colour)) return -1;
  // Set only after the timing check has passed, and before the update functions below, which
  // dereference this pointer without a test.
  s.sensor = sensor;
  s.index = IMXv4LookupIndex(s.lanes, colour);
  s.hmaxIndex = IMXv4LineLengthIndex(s.lanes, colour);

  IMXCommonInit();
  if (sensor->type == 94) p.sensorInfo.colourMode = 0;
  SetIdentityDefaults(*sensor);
  SetImageDefaults();
  SetClockAndTriggerDefaults(*sensor);
  UpdateTriggerFallProhibitedPeriod(0, 0, 0, 0);
  UpdateTimingConstants(0, 0, 0, 0);
  SetWindowDefaults(*sensor);

  internalSensorInitWindowRegisters();
  FillSlots();
  internalSensorLogFunctionPointer();
  IMXInitRegisterAccess(IMX_ACCESS_SPI);
  if (sensor->type != 90) p.maxDefectivePixelCount = 1536;
  // Needs the bit depth and width increment from SetWindowDefaults. The exposure limits are
  // updated last, once the function table, line length and delays are in place.
  LoadLineLength();
  SelectDelaysAndChipSet(*sensor);
  IMXCommonUpdateExposureLimits();
  if (g_dbgMask & 0x100) dbgOutput("-%s\n", "IMXv4Init");
  return -1;
}
