// The IMX174 driver: initialisation, its own callbacks and the register tables.
#include "camcore/imx174.h"

#include <algorithm>

#include "camcore/capabilities.h"
#include "camcore/dbg_output.h"
#include "camcore/i2c.h"
#include "camcore/imx_register_access.h"
#include "camcore/imx_shutter_programs.h"
#include "camcore/osutils.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "camcore/system_parameters.h"
#include "imx_common_access.h"

using namespace imxcommon;
using namespace sensorregs;

namespace {

// Configures a 1936 by 1216 sensor and supplies the callbacks through which the common sensor
// layer drives it. IMX174Init chooses the lane count, publishes limits and capabilities, fills the
// function slots and only then resets the sensor and sets its clock. Later changes arrive through
// the slots: the frame timing is calculated first, then the window registers are written, then the
// shutter timing is rebuilt. Static variables remember what the sensor already holds, so the
// readout direction and the line length are rewritten only when they change; initialisation resets
// them to values that match nothing.
constexpr int32_t kType45 = 45;
constexpr int32_t kBlackLevelMax = 100000;  // 100 percent
constexpr uint32_t kGainMax = 480;          // 48 dB in 0.1 dB
// Each area owns nine register addresses, so the first four start at 0x0300, 0x0309, 0x0312 and
// 0x031B.
constexpr uint32_t kFirstAreaRegister = 0x0300, kLastAreaRegister = 0x0348, kAreaStride = 9;

using namespace sensorslot;

// The fields the bit depth changes; the rest is common.
constexpr IMXRegisterInitValue kCommonTable[] = {
    {IMXRegDesc(0x0200, 0, 1), 1},    {IMXRegDesc(0x0201, 0, 1), 0},    {IMXRegDesc(0x0202, 0, 1), 0},
    {IMXRegDesc(0x0203, 0, 1), 0},    {IMXRegDesc(0x0204, 0, 1), 0},    {IMXRegDesc(0x020E, 0, 8), 0},
    {IMXRegDesc(0x0210, 0, 8), 0},    {IMXRegDesc(0x0212, 0, 1), 0},    {IMXRegDesc(0x0213, 0, 1), 0},
    {IMXRegDesc(0x0216, 0, 2), 0},    {IMXRegDesc(0x0220, 0, 8), 0},    {IMXRegDesc(0x0224, 0, 8), 0},
    {IMXRegDesc(0x0226, 0, 8), 0},    {IMXRegDesc(0x0229, 0, 8), 0},    {IMXRegDesc(0x022B, 0, 8), 0},
    {IMXRegDesc(0x0238, 0, 8), 0},    {IMXRegDesc(0x023C, 0, 8), 0},    {IMXRegDesc(0x0240, 0, 8), 0},
    {IMXRegDesc(0x0244, 0, 8), 0},    {1, 0},                           {0, 0}};

// Lists the same registers as the 12-bit table. Keep the two in step, or a change of bit depth
// leaves a value of the other depth in the sensor.
constexpr IMXRegisterInitValue k10BitTable[] = {
    {IMXRegDesc(0x0214, 0, 1), 0},     {IMXRegDesc(0x021C, 0, 2), 0},     {IMXRegDesc(0x02BC, 4, 12), 0x43},
    {IMXRegDesc(0x02BF, 4, 12), 0x14}, {IMXRegDesc(0x02C5, 4, 12), 0x10}, {IMXRegDesc(0x02D1, 4, 12), 0x50},
    {IMXRegDesc(0x0412, 0, 7), 0x40},  {IMXRegDesc(0x0413, 0, 7), 0x40},  {IMXRegDesc(0x041A, 0, 4), 0xF},
    {IMXRegDesc(0x0568, 0, 8), 0x22},  {IMXRegDesc(0x0575, 0, 8), 0x0B},  {0, 0}};

constexpr IMXRegisterInitValue k12BitTable[] = {
    {IMXRegDesc(0x0214, 0, 1), 1},     {IMXRegDesc(0x021C, 0, 2), 1},     {IMXRegDesc(0x02BC, 4, 12), 0x41},
    {IMXRegDesc(0x02BF, 4, 12), 0x22}, {IMXRegDesc(0x02C5, 4, 12), 0x30}, {IMXRegDesc(0x02D1, 4, 12), 0xF0},
    {IMXRegDesc(0x0412, 0, 7), 0x20},  {IMXRegDesc(0x0413, 0, 7), 0x20},  {IMXRegDesc(0x041A, 0, 4), 0x8},
    {IMXRegDesc(0x0568, 0, 8), 0x11},  {IMXRegDesc(0x0575, 0, 8), 0x0F},  {0, 0}};

// The four window-enable registers written and cached at initialisation.
constexpr uint32_t kCachedRegisters[4] = {IMXRegDesc(0x0300, 0, 2), IMXRegDesc(0x0309, 0, 2),
                                          IMXRegDesc(0x0312, 0, 2), IMXRegDesc(0x031B, 0, 2)};
// The first area has its column bit (1) and row bit (2) set and the others are off, which is the
// single-window state.
constexpr uint32_t kCachedInitValues[4] = {3, 0, 0, 0};
constexpr uint32_t kBlackLevelAutoField = IMXRegDesc(0x0228, 0, 1);

// Set to 2, 4 or 8 by IMX174Init; line length, window alignment and the lane registers depend on
// it.
int32_t s_lanes = 4;
int32_t s_outputDelayRows = 25;
int32_t s_outputDelayExtraRows = 0;
// Holds 0 to 3 once written; -1 equals no direction and so forces the first write.
int32_t s_readoutDirection = -1;
int32_t s_periodPadFlag = 0;
int32_t s_writtenHmax = -1;  // the line length the sensor holds (0x021A)
// Last known values of the area enable registers, one per area, which limits UpdateAreas to four
// areas.
uint32_t s_areaCache[4] = {};
uint32_t s_blackLevelAutoCache = 0;

bool Colour() { return P().sensorInfo.colourMode == 1; }

// Does nothing while the control structure is missing, so initialisation can call it without a
// check.
void SetRo(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->readOnlySegment, offset, value);
}

// Returns the enable registers to the single-window state: the first area on, the other three off.
void RewriteCachedRegisters() {
  for (int i = 0; i < 4; ++i)
    IMXRegisterReadModifyWriteCached(kCachedRegisters[i], kCachedInitValues[i], &s_areaCache[i], IMX_CACHE_WRITE_THROUGH);
}

// Line length in pixel clocks. Eight lanes need exactly half the clocks of four; two lanes depend
// on the window width, which is why a width change can alter the row time.
int32_t GetHMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  const bool bits12 = P().bitDepth == 12;
  switch (s_lanes) {
    case 4: return bits12 ? 924 : 720;
    case 8: return bits12 ? 462 : 360;
    case 2: {
      const int32_t width = P().windowWidth;
      const int32_t base = width <= 1011 ? 660 : width < 1200 ? 780 : width < 1400 ? 960
                         : width < 1600 ? 1080 : width < 1800 ? 1200 : 1260;
      // Twelve bits take 12/10 of the 10-bit length: 660 becomes 792 and 1260 becomes 1512.
      return bits12 ? base * 12 / 10 : base;
    }
    default: return 1;
  }
}

int32_t GetVMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  return static_cast<int32_t>(IMXCommonCalculateVMax(1254));
}

// Also clears the extra delay rows as a side effect.
int32_t GetOutputDelayRows(intptr_t, intptr_t, intptr_t, intptr_t) {
  s_outputDelayExtraRows = 0;
  return s_outputDelayRows;
}

// Hundredths of a frame per second; 0 when the line length or the clock is 0.
int32_t CalculateMaxFPS(intptr_t, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  const int32_t hmax = Call(sensorGetHMaxSetting);
  if (hmax <= 0 || p.pixelClock <= 0) {
    dbgError("%s: line length %d or clock %d kHz is zero\n", "IMX174CalculateMaxFPS", hmax, p.pixelClock);
    return 0;
  }
  // Clocks divided by kHz, scaled to nanoseconds: 720 clocks at 74250 kHz give about 9697 ns per
  // row.
  const double rowTimeNs = static_cast<double>(hmax) * 1000000.0 / p.pixelClock;
  p.rowTime = static_cast<float>(rowTimeNs);
  // The shutter program waits this long before the readout.
  outputDelayUs = static_cast<uint64_t>(Call(sensorGetOutputDelayRows) * rowTimeNs / 1000);
  const double blankNs = T(kImxBlankRows) * rowTimeNs;
  const int32_t rows = SENSOR_GetCurrentHeightAtSensor();  // the rows the sensor reads
  // In microseconds. With 1216 rows, 38 blank rows and the row time above, the readout takes 12160
  // us, which allows 8223, or 82.23 frames per second.
  const double readout = (rowTimeNs * rows + blankNs) / 1000.0;
  // The exposure cannot overlap the blank rows, so a long one sets the limit: 20000 us plus about
  // 368 us of blanking gives 4909, or 49.09 frames per second.
  const double expose = blankNs / 1000.0 + p.exposureTime;
  double period = std::max(readout, expose);
  if (g_dbgMask & 0x100)
    dbgOutput(readout >= expose ? "MAXFPS(x10)(readout = %f) = %f\n" : "MAXFPS(x10)(expose = %f) = %f\n", period,
              1e8 / period);
  // Two more rows lower only the returned rate, in the example from 8223 to 8210; the frame
  // duration below uses the unpadded period.
  const double padded = s_periodPadFlag == 1 ? period + 2 * rowTimeNs / 1000.0 : period;
  p.readoutTime = static_cast<float>(rowTimeNs * rows);
  p.timingRowsTime = static_cast<float>(blankNs);
  // A temporary rate can only lengthen the period: 5000 means 50 frames per second and so at least
  // 20000 us. The returned maximum ignores it.
  const double limited = p.temporaryFrameRate > 0 ? std::max(1e8 / p.temporaryFrameRate, period) : period;
  p.frameDuration = static_cast<float>(limited + p.exposureTime);
  return padded > 0 ? static_cast<int32_t>(1e8 / padded) : 0;
}

// Writes the tables first and the lane-dependent fields after them. The order matters for register
// 0x0213, which the common table sets to 0 and this function then sets to 1.
int32_t InitializeStandardRegisters(intptr_t bitDepth, intptr_t, intptr_t, intptr_t) {
  IMXRegisterInitializationLoop(kCommonTable, nullptr, k10BitTable, k12BitTable, static_cast<int32_t>(bitDepth));
  // Remembered so that UpdateScalingAndWindow can tell whether the line length has changed since.
  s_writtenHmax = Call(sensorGetHMaxSetting);
  IMXRegisterWrite(IMXRegDesc(0x021A, 0, 16), static_cast<uint32_t>(s_writtenHmax));
  // This field and the next encode the lane count, each with its own code: 8, 4 and 2 lanes are 1,
  // 3 and 4 here but 0, 1 and 2 below.
  IMXRegisterWrite(IMXRegDesc(0x021C, 4, 3), s_lanes == 8 ? 1 : s_lanes == 4 ? 3 : 4);
  IMXRegisterWrite(IMXRegDesc(0x0205, 4, 4), s_lanes == 8 ? 0 : s_lanes == 4 ? 1 : 2);
  IMXRegisterWrite(IMXRegDesc(0x0213, 0, 1), 1);
  for (int i = 0; i < 4; ++i)
    IMXRegisterReadModifyWriteCached(kCachedRegisters[i], kCachedInitValues[i], &s_areaCache[i], IMX_CACHE_WRITE_THROUGH);
  IMXRegisterReadModifyWriteCached(kBlackLevelAutoField, 0, &s_blackLevelAutoCache, IMX_CACHE_READ);
  return 0;
}

int32_t SetBlackLevel(intptr_t a, intptr_t level, intptr_t autoMode, intptr_t d) {
  return IMX174SetBlackLevel(a, level, autoMode, d);
}

// Converts the scaled gain to steps of 0.1 dB: 12345 at a scale of 1000 becomes 123, or 12.3 dB.
// The product is formed in 64 bits, and the clamp keeps the register within 0 to 480.
int32_t SetGain(intptr_t, intptr_t gain, intptr_t, intptr_t) {
  int32_t divisor = Ro(kRoGainScale);
  if (divisor <= 0) divisor = 1000;
  const int64_t value = std::clamp<int64_t>(int64_t{gain} * 10 / divisor, 0, kGainMax);
  return IMXRegisterWrite(IMXRegDesc(0x0404, 0, 10), static_cast<uint32_t>(value));
}

int32_t SetAutoGain(intptr_t a, intptr_t gain, intptr_t c, intptr_t d) { return SetGain(a, gain, c, d); }

// Changes only the row count of the single window; in multi-area mode the rows belong to the areas
// and nothing is written.
int32_t UpdateHeight(intptr_t, intptr_t, intptr_t, intptr_t) {
  if (Ifc(kIfcMultiAreaMode) == 0)
    IMXRegisterWrite(IMXRegDesc(0x0307, 0, 11),
                     static_cast<uint32_t>(Call(kGetBlackOrBlankRows, 0) + P().windowHeight));
  return -1;
}

// Uses the position and size registers of the first area, the same ones UpdateAreas writes for
// index 0, so each mode must write them again after the other.
void WriteSingleWindow(uint32_t startColumn, uint32_t startRow) {
  const SensorParameter& p = P();
  const uint32_t rows = static_cast<uint32_t>(Call(kGetBlackOrBlankRows, 0));
  // Rounds the width down to a multiple of the lanes: 1003 on four lanes becomes 1000.
  IMXRegisterWrite(IMXRegDesc(0x0305, 0, 11), static_cast<uint32_t>(p.windowWidth / s_lanes * s_lanes));
  IMXRegisterWrite(IMXRegDesc(0x0307, 0, 11), rows + static_cast<uint32_t>(p.windowHeight));
  IMXRegisterWrite(IMXRegDesc(0x0301, 0, 11), startColumn);
  IMXRegisterWrite(IMXRegDesc(0x0303, 0, 11), startRow);
}

void UpdateSingleWindow() {
  SensorParameter& p = P();
  const bool reverseX = Ifc(kIfcReverseX) != 0, reverseY = Ifc(kIfcReverseY) != 0;
  int32_t startRow = p.windowOffsetY;
  // A vertical flip counts the offset from the other edge: offset 100 and height 400 on 1216 rows
  // start at row 716. The lower bound of 0 catches a window that does not fit.
  if (reverseY) startRow = std::max(0, p.sensorHeight - p.windowOffsetY - p.windowHeight);
  T(flipParity) = reverseY && Colour() ? 1 : 0;
  int32_t startColumn, direction, filter;
  if (reverseX) {
    // Mirrors the column in the same way and adds the offset's remainder to stay on a lane
    // boundary: on four lanes, offset 102 and width 800 give 2 + 1936 - 800 - 102 = 1036.
    startColumn = std::max(0, p.windowOffsetX % s_lanes + p.sensorWidth - p.windowWidth - p.windowOffsetX);
    // Bit 0 of the direction is the vertical flip and bit 1 the horizontal one.
    direction = reverseY ? 3 : 2;
    filter = 3;
  } else {
    startColumn = p.windowOffsetX / s_lanes * s_lanes;
    direction = reverseY ? 1 : 0;
    filter = 1;
  }
  if (Colour()) {
    // The filter value follows the horizontal flip alone; the vertical flip of a colour sensor is
    // handed on through flipParity above.
    SetRo(kReadOnlyPixelColorFilter, filter);
    SetRo(kReadOnlyPixelColorFilter + 4, filter);
  }
  // The filter depends only on reverseX, which is part of the direction, so this one comparison
  // also catches each change that affects the pixel format.
  if (direction != s_readoutDirection) {
    if (g_pSensorCtrlStruct) {
      const uint32_t format = static_cast<uint32_t>(Ifc(kIfcPixelFormat));
      SetWord(g_pSensorCtrlStruct->imageFormatSegment, kIfcPixelFormat,
              static_cast<int32_t>(adaptPixelFormatToBayerParity(format, filter)));
    }
    IMXRegisterWrite(IMXRegDesc(0x0216, 0, 2), static_cast<uint32_t>(direction));
    s_readoutDirection = direction;
  }
  WriteSingleWindow(static_cast<uint32_t>(startColumn), static_cast<uint32_t>(startRow));
}

void UpdateAreas() {
  const SensorParameter& p = P();
  const int32_t maxAreas = std::min(p.multiAreaCount, 4);
  for (int32_t j = 0; j < maxAreas; ++j) {  // every area: one a merge dropped is disabled
    const uint32_t base = kFirstAreaRegister + kAreaStride * static_cast<uint32_t>(j);
    if (base > kLastAreaRegister) break;
    const SensorArea& column = p.columnAreas[j];
    const SensorArea& row = p.rowAreas[j];
    // Columns and rows are enabled separately, so an area may restrict only one of the two. The
    // registers of a disabled axis keep their old values.
    const uint32_t enable = (column.enable ? 1u : 0u) | (row.enable ? 2u : 0u);
    IMXRegisterReadModifyWriteCached(IMXRegDesc(base, 0, 2), enable, &s_areaCache[j], IMX_CACHE_WRITE_THROUGH);
    if (column.enable) {
      IMXRegisterWrite(IMXRegDesc(base + 1, 0, 11), static_cast<uint32_t>(column.first));
      // The last column is inclusive: 100 to 199 is a width of 100.
      IMXRegisterWrite(IMXRegDesc(base + 5, 0, 11), static_cast<uint32_t>(column.last - column.first + 1));
    }
    if (row.enable) {
      IMXRegisterWrite(IMXRegDesc(base + 3, 0, 11), static_cast<uint32_t>(row.first));
      IMXRegisterWrite(IMXRegDesc(base + 7, 0, 11), static_cast<uint32_t>(row.last - row.first + 1));
    }
  }
}

// Writes the window, line length and frame length as one group. Each path must reach the flush and
// the end of the burst at the bottom, so an early return added here would have to do both.
int32_t UpdateScalingAndWindow(intptr_t, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  IMXRegisterBurst(1);
  const int32_t mode = Ifc(kIfcMultiAreaMode);
  if (mode == 0) {
    // Leaving multi-area mode switches areas 1 to 3 off again. The initial mode of -1 makes the
    // first update do this as well.
    if (p.lastMultiAreaMode != 0) RewriteCachedRegisters();
    UpdateSingleWindow();
  } else {
    // With fewer than two enabled areas the sensor is run as one window at the common offset, so
    // the enable registers go back to their single-window state first.
    if (p.enabledAreaCount < 2) {
      RewriteCachedRegisters();
      WriteSingleWindow(static_cast<uint32_t>(p.windowOffsetX / s_lanes * s_lanes),
                        static_cast<uint32_t>(p.windowOffsetY));
    } else {
      UpdateAreas();
    }
  }
  p.lastMultiAreaMode = mode;
  // On two lanes the line length follows the width: the sensor gets the one the row time uses.
  const int32_t hmax = Call(sensorGetHMaxSetting);
  // Compared with the last written value, so a change of width or bit depth reaches the sensor and
  // an unchanged length costs no write.
  if (hmax != s_writtenHmax) {
    IMXRegisterWrite(IMXRegDesc(0x021A, 0, 16), static_cast<uint32_t>(hmax));
    s_writtenHmax = hmax;
  }
  IMXRegisterWrite(IMXRegDesc(0x0217, 0, 12), static_cast<uint32_t>(Call(sensorGetVMaxSetting)));
  IMXCommonSetBlackRowsToSkip(Call(kGetBlackOrBlankRows, 1));
  IMXRegisterFlush();
  IMXRegisterBurst(0);
  return 0;
}

// Runs the full update only when both flag bits are set; other values just rewrite the timing. The
// flags are cleared in either case.
int32_t UpdateDualCtrlMachine(intptr_t, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  if (p.updateFlags == 3) {
    // Comes first because it refreshes the row time, the output delay and the frame duration from
    // the new settings before the timing is updated.
    Call(kCalculateMaxFPS);
    Call(sensorUpdateScalingAndWindowInternal);
    IMXCommonSCDMUpdateTiming();
    IMXCommonUpdateSensorController(0);
  }
  Call(sensorRewriteDualCtrlMachineTiming);
  p.updateFlags = 0;
  return 0;
}

// Installs the callbacks of this sensor and leaves the remaining slots as they are. It must run
// before initialisation calls a slot such as kSetPixelClock.
void FillSlots() {
  SensorFunction* f = g_pSensorFunction;
  f[kCalculateMaxFPS] = CalculateMaxFPS;
  f[sensorCtrlSetDynRegistersInternal] = IMXCommonSCDMSetDynamicRegisters;
  f[sensorForceExposureEnd] = IMXCommonForceExposureEnd;
  f[sensorGetHMaxSetting] = GetHMaxSetting;
  f[sensorGetVMaxSetting] = GetVMaxSetting;
  f[sensorGetOutputDelayRows] = GetOutputDelayRows;
  f[kGetExposureStartDelay] = IMXCommonSlotGetExposureStartDelay;
  f[sensorInitializeStandardRegisters] = InitializeStandardRegisters;
  f[sensorRewriteDualCtrlMachineTiming] = IMXCommonSCDMRewriteTiming;
  f[sensorSetAllGains] = IMXCommonSetAllGains;
  f[sensorSetAutoGainInternal] = SetAutoGain;
  f[sensorSetGain] = SetGain;
  f[sensorSetAutoExposeInternal] = IMXCommonSetExpose;
  f[sensorSetExpose] = IMXCommonSetExpose;
  f[sensorSetBlackLevel] = SetBlackLevel;
  f[kSetPixelClock] = IMXCommonSetClock;
  f[sensorUndoForceExposureEnd] = IMXCommonUndoForceExposureEnd;
  f[sensorUpdateScalingAndWindowInternal] = UpdateScalingAndWindow;
  f[sensorUpdateHeightInternal] = UpdateHeight;
  f[sensorUpdateDualCtrlMachine] = UpdateDualCtrlMachine;
  f[sensorUpdateSensor] = IMXCommonSlotUpdate;
  f[kUpdateShutterTimingSM2] = IMXCommonBuildGlobalShutterProgram;
}

}  // namespace

int32_t IMX174Lanes() { return s_lanes; }

// Converts the level for the current bit depth, with a fallback maximum of 100000 for 100 percent
// when none is published. The auto bit is merged into its own register through the cache.
int32_t IMX174SetBlackLevel(intptr_t, intptr_t level, intptr_t autoMode, intptr_t) {
  int32_t maximum = Ro(kRoBlackLevelMax);
  if (maximum <= 0) maximum = kBlackLevelMax;
  const uint32_t reg = IMXCommonBlackLevelRegister(static_cast<int32_t>(level), P().bitDepth, maximum);
  IMXRegisterWrite(IMXRegDesc(0x0458, 0, 12), reg);
  IMXRegisterReadModifyWriteCached(kBlackLevelAutoField, autoMode != 0 ? 1 : 0, &s_blackLevelAutoCache, IMX_CACHE_MERGE);
  if (g_dbgMask & 0x100)
    dbgOutput("-%s iBlacklevel = %i ,iBlackLevelReg = %x\n", "IMX174SetBlackLevel", static_cast<int>(level), reg);
  return 0;
}

// Prepares everything in memory first and touches the sensor only near the end, once slots, limits
// and register access are ready. The common initialisation comes first so that the values set here
// replace its own.
int IMX174Init() {
  if (g_dbgMask & 0x100) dbgOutput("+%s\n", "IMX174Init");
  IMXCommonInit();
  SensorParameter& p = P();
  const bool type45 = p.sensorInfo.type == kType45;
  s_periodPadFlag = Has(kImxFlagExactFrameRate) ? 1 : 0;  // the common layer marks the padded types
  T(kImxBlankRows) = 38;
  T(kImxBlackRows) = 11;
  T(kImxExposureStartDelayRows) = 2;
  T(overheadRows) = 15;
  T(overheadNs) = 13730;
  // Type 45 has no output delay; for the others CalculateMaxFPS turns the 25 rows into
  // microseconds.
  s_outputDelayRows = type45 ? 0 : 25;
  s_outputDelayExtraRows = 0;
  s_readoutDirection = -1;
  s_writtenHmax = -1;
  p.sequencerSupported = 1;
  p.sequencedScalingSupported = 1;
  p.frameBurstAsFrameTrigger = 1;
  p.sensorSpecificBit9 = 1;
  p.registerAccessForDebugging = 1;
  p.triggerWidthWithGlobalReset = 1;
  // Type 45 runs on two lanes, the one case where the line length depends on the window width.
  p.needsHmaxUpdateForWidth = type45 ? 1 : 0;
  p.sensorWidth = 1936;
  p.sensorHeight = 1216;
  p.settleTime = 10;

  const int32_t filter = Colour() ? 1 : 0;
  SetRo(kReadOnlyPixelColorFilter, filter);
  SetRo(kReadOnlyPixelColorFilter + 4, filter);
  const int32_t gainScale = Ro(kRoGainScale) > 0 ? Ro(kRoGainScale) : 1000;
  SetRo(kRoGainMin, 0);
  // Matches the clamp in SetGain: at a scale of 1000 this is 48000, which converts to 480 steps of
  // 0.1 dB.
  SetRo(kRoGainMax, 48 * gainScale);

  SetCaps(0x008, {15});
  SetCaps(0x020, {0, 2});
  SetRo(kRoBlackLevelMin, 0);
  SetRo(kRoBlackLevelMax, kBlackLevelMax);
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->acquisitionSegment, kAcBlackLevelAuto, 2);
  SetCaps(0x0B4, {1});
  SetCaps(0x0DC, {15, 24, 25});
  SetCaps(kCapsClockEntries, {kHz_74250});
  if (GetAdditionalSystemParameter(8) & 0x8) SetCaps(kCapsClockEntries, {kHz_37120});
  SetCaps(0x148, {14});
  SetCaps(0x258, {0, 2, 3});

  // Falls back to 100 units per frame per second when no scale is published, which makes the
  // minimum rate below 4.
  const int32_t rateScale = Ro(kRoFrameRateScale) > 0 ? Ro(kRoFrameRateScale) : 100;
  SetRo(kRoExposureTimeMax, 20000000);
  SetRo(kRoFrameRateMin, rateScale * 4 / 100);
  SetRo(kRoReverseLock, 1);
  SetRo(kReadOnlyPixelColorFilter + 8, 3);
  if (g_pSensorCtrlStruct) {
    // Must be stored before the clock is set at the end, because that call reads the frequency
    // back from this register.
    SetWord(g_pSensorCtrlStruct->imageFormatSegment, kIfcDeviceClockFrequency, 74250);
    SetWord(g_pSensorCtrlStruct->imageFormatSegment, kIfcDigitizationBitDepth, 0);
  }
  p.bitDepth = 10;
  p.balanceRatioRedDefault = 1940;
  p.balanceRatioBlueDefault = 2290;
  p.frameTriggerOutput = 7;

  // The defaults belong to the eight-lane case; the branches below change only what differs for
  // two or four lanes.
  int32_t exposureMin = 10, rateFactor = 4400;
  if (type45) {
    s_lanes = 2, rateFactor = 2400;
  } else if (GetAdditionalSystemParameter(1) < 8) {
    s_lanes = 4, exposureMin = 20, rateFactor = 2000;
  } else {
    s_lanes = 8;
  }
  SetRo(kRoExposureTimeMin, exposureMin);
  SetRo(kRoFrameRateMax, rateFactor * rateScale);

  p.multiAreaCount = 4;
  // Equals no real mode, so the first window update rewrites the area enable registers.
  p.lastMultiAreaMode = -1;
  // Gives 8 on eight lanes and 4 otherwise, so an accepted width is a multiple of the lanes and
  // loses nothing to the rounding in WriteSingleWindow.
  p.widthIncrement = std::max(4, s_lanes);
  // Hands the lane count to the common code, so it has to follow the selection above.
  g_imxDataLanes = s_lanes;
  p.heightIncrement = 2;
  SetRo(kRoWidthIncrement, p.widthIncrement);
  SetRo(kRoOffsetXIncrement, p.widthIncrement);
  SetRo(kRoHeightIncrement, 2);
  SetRo(kRoOffsetYIncrement, 2);
  p.minWidth = 256;
  p.minHeight = 8;

  internalSensorInitWindowRegisters();
  FillSlots();
  internalSensorLogFunctionPointer();
  IMXInitRegisterAccess(IMX_ACCESS_SPI);
  IMXCommonSensorResetAndDisableXHS();
  osSleep(1);
  // Goes through the slot filled above and needs the register access and the reset to be done.
  Call(kSetPixelClock, Ifc(kIfcDeviceClockFrequency));
  IMXCommonUpdateExposureLimits();
  if (g_dbgMask & 0x100) dbgOutput("-%s\n", "IMX174Init");
  return -1;
}
