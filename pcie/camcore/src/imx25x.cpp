// What the IMX250 and IMX253 drivers share: identification, black level, gain, test pattern, fast
// trigger, master mode and pin, the height and the window with its areas.
#include "camcore/imx25x.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camcore/capabilities.h"
#include "camcore/dbg_output.h"
#include "camcore/imx_register_access.h"
#include "camcore/imx_shutter_programs.h"
#include "camcore/osutils.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "imx25x_driver.h"
#include "imx_common_access.h"

using namespace imxcommon;
using namespace sensorregs;
using namespace imx25xdriver;

namespace {

// Drives the settings two related image sensors share, turning parameter and interface values into
// register writes. Window updates split into a single mirrored window or up to eight areas; both
// use row counts the driver supplies through its function slots. Everything shared lives in
// s_state: lane count, register caches, the last direction and the last line length written. A
// driver therefore calls ResetState first, then adjusts lanes and rows, publishes limits and fills
// the slots. SavedTable brackets that work: it copies the function table beforehand and puts it
// back if the sensor is refused.
constexpr int32_t kBlackLevelMax = 100000;  // 100 percent
constexpr uint32_t kGainMax = 480;          // 48 dB in 0.1 dB
constexpr int kMaxAreas = 8;
constexpr uint32_t kMasterModeField = IMXRegDesc(0x020A, 0, 1), kFastTriggerField = IMXRegDesc(0x02AE, 0, 1);
constexpr uint32_t kAreaEnableFields[2] = {IMXRegDesc(0x0500, 0, 8), IMXRegDesc(0x0501, 0, 8)};
constexpr uint32_t kTestPatternField = IMXRegDesc(0x0438, 0, 8);

Imx25xState s_state = {};

// A scaling factor of 0 counts as 1, so the divisions by factor products below cannot divide by
// zero.
int32_t Factor(int32_t f) { return f < 1 ? 1 : f; }
// Falls back to one lane while s_state is still zeroed, because callers divide by the result.
int32_t Lanes() { return s_state.lanes > 0 ? s_state.lanes : 1; }

uint32_t ReadByte(uint16_t address) {
  uint32_t value = 0;
  IMXRegisterRead(IMXRegDesc(address, 0, 8), &value);
  return value & 0xFF;
}

// Each area has a column bit and a row bit, so the pair (3, 0) leaves area 0 as the only one
// enabled.
void WriteAreaEnables(uint32_t first, uint32_t second) {
  IMXRegisterReadModifyWriteCached(kAreaEnableFields[0], first, &s_state.cacheAreaEnable[0],
                                   IMX_CACHE_WRITE_THROUGH);
  IMXRegisterReadModifyWriteCached(kAreaEnableFields[1], second, &s_state.cacheAreaEnable[1],
                                   IMX_CACHE_WRITE_THROUGH);
}

// Programs area 0. The width is cut to a whole multiple of the lane count: 1030 pixels on 4 lanes
// become 1028. The height field holds more than the picture, since the black or blank rows and the
// extra read rows are counted in as well. IMX25xUpdateHeight writes the same sum and has to stay
// in step with it.
void WriteWindow(uint32_t width, uint32_t startColumn, uint32_t startRow) {
  const uint32_t rows = static_cast<uint32_t>(Call(kGetBlackOrBlankRows, 0));
  IMXRegisterWrite(IMXRegDesc(0x0514, 0, 13),
                   width / static_cast<uint32_t>(Lanes()) * static_cast<uint32_t>(Lanes()));
  IMXRegisterWrite(IMXRegDesc(0x0516, 0, 12), rows + static_cast<uint32_t>(P().windowHeight) +
                                                  static_cast<uint32_t>(s_state.extraReadRows));
  IMXRegisterWrite(IMXRegDesc(0x0510, 0, 13), startColumn);
  IMXRegisterWrite(IMXRegDesc(0x0512, 0, 12), startRow);
}

void WriteSingleAreaValues() {
  const SensorParameter& p = P();
  WriteWindow(static_cast<uint32_t>(p.windowWidth),
              static_cast<uint32_t>(p.windowOffsetX / Lanes() * Lanes()),
              static_cast<uint32_t>(p.windowOffsetY));
}

void UpdateSingleWindow(const Imx25xWindowOptions& options) {
  SensorParameter& p = P();
  // Coming back from a multi-area mode, the enable bits of the other areas are still set and must
  // be cleared before area 0 alone describes the picture.
  if (p.lastMultiAreaMode != 0) {
    WriteAreaEnables(3, 0);
    p.lastMultiAreaMode = 0;
  }
  int32_t v = 0, skipped = s_state.skipRows;
  // The two vertical factors share one register with the horizontal mode bits, and only one of
  // them can take effect: scaleV1 wins if both are 2. Either one also switches to the binned skip
  // count.
  if (p.scaleV1 == 2) {
    v = 2, skipped = s_state.skipRowsBinned;
  } else if (p.scaleV3 == 2) {
    v = 1, skipped = s_state.skipRowsBinned;
  }
  IMXRegisterWrite(IMXRegDesc(0x020D, 0, 8), static_cast<uint32_t>(v) | options.horizontalMode);

  bool reverseX = Ifc(kIfcReverseX) != 0, reverseY = Ifc(kIfcReverseY) != 0;
  if (options.invertReverse) reverseX = !reverseX, reverseY = !reverseY;
  int32_t startRow = p.windowOffsetY;
  // A mirrored window is measured from the far edge of the scaled sensor. With 2048 rows, offset
  // 100 and height 500 the start row is 2048 - 100 - 500 = 1448.
  if (reverseY)
    startRow = std::max(
        0, p.sensorHeight / (Factor(p.scaleV3) * Factor(p.scaleV1)) - p.windowOffsetY - p.windowHeight);
  T(flipParity) = reverseY && Colour() ? 1 : 0;
  int32_t startColumn, direction, filter;
  if (reverseX) {
    // Adding the remainder of the offset has the same effect as subtracting the offset rounded
    // down to whole lanes. For 2448 columns, 4 lanes, width 1000 and offset 102 this gives 2448 +
    // 2 - 1000 - 102 = 1348, the same as 2448 - 1000 - 100.
    startColumn = std::max(0, p.sensorWidth / (Factor(p.scaleH3) * Factor(p.scaleH1)) +
                                  p.windowOffsetX % Lanes() - p.windowWidth - p.windowOffsetX);
    // Bit 0 of the direction stands for vertical reversal and bit 1 for horizontal, so both
    // together give 3.
    direction = reverseY ? 3 : 2;
    filter = 3;
  } else {
    startColumn = p.windowOffsetX / Lanes() * Lanes();
    direction = reverseY ? 1 : 0;
    filter = 1;
  }
  if (Colour()) {
    SetRo(kReadOnlyPixelColorFilter, filter);
    SetRo(kReadOnlyPixelColorFilter + 4, options.polarisedFilterCopy ? 0 : filter);
  }
  // The direction register and the pixel format are touched only when the direction changes.
  // ResetState sets the remembered direction to -1, which no real direction equals, so the first
  // update after it always writes.
  if (direction != s_state.readoutDirection) {
    if (g_pSensorCtrlStruct) {
      // Mirroring moves the colour filter pattern relative to the first pixel, so the published
      // format is adapted together with the direction.
      const uint32_t format = static_cast<uint32_t>(Ifc(kIfcPixelFormat));
      SetWord(g_pSensorCtrlStruct->imageFormatSegment, kIfcPixelFormat,
              static_cast<int32_t>(adaptPixelFormatToBayerParity(format, filter)));
    }
    IMXRegisterWrite(IMXRegDesc(0x020E, 0, 8), static_cast<uint32_t>(direction));
    s_state.readoutDirection = direction;
  }
  WriteWindow(static_cast<uint32_t>(p.windowWidth), static_cast<uint32_t>(startColumn),
              static_cast<uint32_t>(startRow));
  IMXCommonSetBlackRowsToSkip(skipped + Call(kGetBlackOrBlankRows, 1));
}

// Up to eight areas: two enable bits each (columns, rows) in 0x0500 (areas 0-3) and 0x0501 (4-7).
void UpdateAreas() {
  // Areas past enabledAreaCount are still visited, so that their enable bits are written as 0 and
  // nothing remains from an earlier, larger setup.
  const SensorParameter& p = P();
  const int32_t areas = std::min(p.multiAreaCount, kMaxAreas);
  for (int32_t j = 0; j < areas; ++j) {
    const bool defined = j < p.enabledAreaCount;
    const SensorArea& column = p.columnAreas[j];
    const SensorArea& row = p.rowAreas[j];
    const bool columns = defined && column.enable, rows = defined && row.enable;
    // Area 5, for example, uses enable register 0x0501 with bits 2 and 3, and its base of 40 puts
    // the columns at 0x0538 and 0x053C and the rows at 0x053A and 0x053E.
    const uint32_t shift = 2 * static_cast<uint32_t>(j % 4);
    const int enable = j / 4;
    const uint32_t base = 8 * static_cast<uint32_t>(j);
    IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0500 + static_cast<uint32_t>(enable), shift, 1),
                                     columns ? 1 : 0, &s_state.cacheAreaEnable[enable], IMX_CACHE_MERGE);
    IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0500 + static_cast<uint32_t>(enable), shift + 1, 1),
                                     rows ? 1 : 0, &s_state.cacheAreaEnable[enable], IMX_CACHE_MERGE);
    if (columns) {
      IMXRegisterWrite(IMXRegDesc(0x0510 + base, 0, 13), static_cast<uint32_t>(column.first));
      // First and last are both inside the area, hence the + 1: columns 100 to 199 are 100 wide.
      IMXRegisterWrite(IMXRegDesc(0x0514 + base, 0, 13),
                       static_cast<uint32_t>(column.last - column.first + 1));
    }
    if (rows) {
      IMXRegisterWrite(IMXRegDesc(0x0512 + base, 0, 12), static_cast<uint32_t>(row.first));
      IMXRegisterWrite(IMXRegDesc(0x0516 + base, 0, 12), static_cast<uint32_t>(row.last - row.first + 1));
    }
  }
}

}  // namespace

Imx25xState& Imx25x() { return s_state; }

// Chooses the layout from the interface's multi-area mode. Mode 0 goes through the single-window
// path, which handles reversal and scaling and sets the skipped black rows itself. The other modes
// share the skip call and the remembered mode at the end, and that remembered mode tells the next
// single-window update to clean up the enables.
void IMX25xUpdateWindow(const Imx25xWindowOptions& options) {
  SensorParameter& p = P();
  const int32_t mode = Ifc(kIfcMultiAreaMode);
  if (mode == 0) {
    UpdateSingleWindow(options);
    return;
  }
  // With a capacity below two areas the enable registers are left alone and only the window values
  // are written.
  if (p.multiAreaCount < 2) {
    WriteSingleAreaValues();
  } else if (p.enabledAreaCount >= 2) {
    UpdateAreas();
  } else {
    // Fewer than two enabled areas are treated as one window, so area 0 is enabled by itself and
    // takes the ordinary window values.
    WriteAreaEnables(3, 0);
    WriteSingleAreaValues();
  }
  IMXCommonSetBlackRowsToSkip(Call(kGetBlackOrBlankRows, 1));
  p.lastMultiAreaMode = mode;
}

int32_t IMX25xUpdateHeight(intptr_t, intptr_t, intptr_t, intptr_t) {
  // In a multi-area mode the heights belong to the individual row areas, and 0x0516 is the height
  // of area 0, so it must not be overwritten with the full window height.
  if (Ifc(kIfcMultiAreaMode) == 0)
    IMXRegisterWrite(
        IMXRegDesc(0x0516, 0, 12),
        static_cast<uint32_t>(Call(kGetBlackOrBlankRows, 0) + P().windowHeight + s_state.extraReadRows));
  return 0;
}

// The delay is 2 rows, or 0 in fast trigger mode. The stored value is refreshed only when this
// runs, so a change of the trigger mode shows up there after the next call.
int32_t IMX25xGetSensorExposureStartDelay(intptr_t, intptr_t, intptr_t, intptr_t) {
  T(kImxExposureStartDelayRows) = s_state.fastTriggerMode ? 0 : 2;
  return T(kImxExposureStartDelayRows);
}

// Puts master mode and fast trigger into their 0 state, using the same cache entries that the two
// setters later merge into.
int32_t IMX25xInitializeStandardRegisters() {
  IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x020B, 0, 1), 1);
  IMXRegisterReadModifyWriteCached(kMasterModeField, 0, &s_state.cacheMasterMode, IMX_CACHE_READ);
  IMXRegisterReadModifyWriteCached(kFastTriggerField, 0, &s_state.cacheFastTrigger, IMX_CACHE_READ);
  return 0;
}

// Both IDs straddle byte boundaries and are put together from the upper six bits of one byte and
// the lower bits of the next. With 0x034E = 0x94 and 0x034F = 0x01, ID one is 1 << 6 | 0x25 =
// 0x65. Either output pointer may be null.
int32_t IMX25xReadIdRegisters(uint32_t* idOne, uint32_t* idTwo) {
  const uint32_t b34E = ReadByte(0x034E), b34F = ReadByte(0x034F), b351 = ReadByte(0x0351),
                 b352 = ReadByte(0x0352);
  const uint32_t one = ((b34F & 3) << 6 | ((b34E >> 2) & 0x3F)) & 0xFF;
  const uint32_t two = ((b352 & 0x3F) << 6 | ((b351 >> 2) & 0x3F)) & 0xFFF;
  if (g_dbgMask & 0x1) {
    dbgOutput("%s[%d]\t2nd generation GS-CIS: ID_ONE:   %x\n", "IMX25xReadIdRegisters", 151, one);
    dbgOutput("%s[%d]\t2nd generation GS-CIS: ID_TWO:   %x\n", "IMX25xReadIdRegisters", 153, two);
  }
  if (idOne) *idOne = one;
  if (idTwo) *idTwo = two;
  return 0;
}

// All zeros or all ones across both IDs is what a bus without an answering sensor tends to give.
// 0xFF and 0xFFF are the full widths of the two values; one extreme value alone is still accepted.
bool IMX25xIdsPlausible(uint32_t idOne, uint32_t idTwo) {
  return !(idOne == 0 && idTwo == 0) && !(idOne == 0xFF && idTwo == 0xFFF);
}

int32_t IMX25xReadInternalInfo(intptr_t, intptr_t, intptr_t, intptr_t) {
  uint32_t one = 0, two = 0;
  IMX25xReadIdRegisters(&one, &two);
  SetRo(kRoImxSensorIdOne, static_cast<int32_t>(one));
  SetRo(kRoImxSensorIdTwo, static_cast<int32_t>(two));
  return 0;
}

// The level is scaled against the published maximum, or 100000 when none has been published, and
// converted for the current bit depth. The value therefore depends on P().bitDepth at the time of
// the call.
int32_t IMX25xSetBlackLevel(intptr_t, intptr_t level, intptr_t autoMode, intptr_t) {
  int32_t maximum = Ro(kRoBlackLevelMax);
  if (maximum <= 0) maximum = kBlackLevelMax;
  const uint32_t reg = IMXCommonBlackLevelRegister(static_cast<int32_t>(level), P().bitDepth, maximum);
  IMXRegisterWrite(IMXRegDesc(0x0454, 0, 12), reg);
  IMXRegisterWrite(IMXRegDesc(0x0222, 0, 8), autoMode != 0 ? 1 : 0xF0);
  if (g_dbgMask & 0x100)
    dbgOutput("-%s iBlacklevel = %i ,iBlackLevelReg = %x\n", "IMX25xSetBlackLevel", static_cast<int>(level),
              reg);
  return 0;
}

int32_t IMX25xSetGain(intptr_t, intptr_t gain, intptr_t, intptr_t) {
  int32_t divisor = Ro(kRoGainScale);
  if (divisor <= 0) divisor = 1000;
  // The register counts tenths of a dB. With a scale of 1000, a gain of 24000 becomes 240, or 24
  // dB. The product is formed in 64 bits and clamped to 0 through 480, which fits the 9-bit field.
  const int64_t value = std::clamp<int64_t>(int64_t{gain} * 10 / divisor, 0, kGainMax);
  return IMXRegisterWrite(IMXRegDesc(0x0404, 0, 9), static_cast<uint32_t>(value));
}

int32_t IMX25xSetFastTriggerMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  // Other modes are ignored and still return 0, leaving both the state and the register as they
  // were.
  if (mode != 0 && mode != 1) return 0;
  s_state.fastTriggerMode = static_cast<int32_t>(mode);
  return IMXRegisterReadModifyWriteCached(kFastTriggerField, static_cast<uint32_t>(mode),
                                          &s_state.cacheFastTrigger, IMX_CACHE_MERGE);
}

// The register bit is inverted: master is 0 and slave is 1. Only the low byte of the mode counts,
// and every value other than 1 selects slave.
int32_t IMX25xSetMasterMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  const uint32_t slave = (static_cast<uint32_t>(mode) & 0xFF) == 1 ? 0 : 1;
  return IMXRegisterReadModifyWriteCached(kMasterModeField, slave, &s_state.cacheMasterMode, IMX_CACHE_MERGE);
}

// The pin-state word is the common layer's; the master bit is kept there too, so that its next
// pin write does not undo this one.
int32_t IMX25xSetMasterbit(intptr_t pinState, intptr_t extra, intptr_t flag, intptr_t) {
  constexpr uint32_t kMaster = 0x20;
  uint32_t pins = static_cast<uint32_t>(pinState);
  pins = (static_cast<uint32_t>(flag) & 0xFF) != 0 ? pins | kMaster : pins & ~kMaster;
  // Only the master bit is carried over into the shared word. The remaining pin bits and extra go
  // into this register write alone.
  g_imxPinFlags = (g_imxPinFlags & ~kMaster) | (pins & kMaster);
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\tIMX25xSetMasterbit: set cfg_pin_state to: 0x%x\n", __func__, 216, pins);
  SetCtrl(kImxCtrlPins, pins | static_cast<uint32_t>(extra));
  return 0;
}

// An unknown mode, 3 included, switches the pattern off and returns -1. For a real pattern the
// geometry and level fields are written first, so they are in place when the pattern register
// selects it.
int32_t IMX25xSetTestImage(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  if (g_dbgMask & 0x100) dbgOutput("+%s Mode = %i\n", "IMX25xSetTestImage", static_cast<int>(mode));
  int32_t result = 0;
  uint32_t pattern = 6;  // off
  switch (mode) {
    case 0:
      break;
    case 1:
      pattern = 0x35;
      break;
    case 2:
      pattern = 0x5D;
      break;
    case 4:
      pattern = 0x1D;
      break;
    case 5:
      pattern = 0x55;
      break;
    default:
      result = -1;
      break;
  }
  if (pattern != 6) {
    IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0439, 0, 13), 300);
    IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x043C, 0, 12), 400);
    for (uint32_t address : {0x043Eu, 0x043Fu, 0x0440u, 0x0441u})
      IMXRegisterReadModifyWriteUncached(IMXRegDesc(address, 0, 8), 1);
    IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0444, 0, 13), 0x200);
    IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0446, 0, 13), 0x100);
  }
  IMXRegisterWrite(kTestPatternField, pattern);
  if (g_dbgMask & 0x100) dbgOutput("-%s \n", "IMX25xSetTestImage");
  return result;
}

// A raw value of 0 is reported as 0 instead of being converted. The added 0.5 makes the truncation
// round positive results: raw 700 gives 246.312 - 212.8 + 0.5 = 34.012, so 34.
int32_t IMX253TemperatureFromRaw(uint32_t raw) {
  if (raw == 0) return 0;
  return static_cast<int32_t>(std::trunc(246.312 - raw * 0.304 + 0.5));
}

namespace imx25xdriver {

bool Colour() { return P().sensorInfo.colourMode == 1; }

// Without a control structure the value is dropped silently, so limits set before it exists have
// to be set again.
void SetRo(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->readOnlySegment, offset, value);
}

void SetIfc(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->imageFormatSegment, offset, value);
}

// Bits already in a mask are kept, so factors allowed earlier stay allowed.
void AddFactor2(std::initializer_list<SmMask> masks) {
  for (SmMask m : masks) P().binningCapabilities[m] |= 2;
}

// Clears the caches and the last line length along with everything else, then sets the defaults.
// It has to run before SetMonoRows and SetIncrements, since it would wipe the row counts and
// replace a driver's lane count with 4.
Imx25xState& ResetState() {
  s_state = {};
  s_state.type = P().sensorInfo.type;
  s_state.lanes = 4;
  s_state.extraReadRowsFlag = 1;
  s_state.statisticsEnable = 1;
  s_state.readoutDirection = -1;
  return s_state;
}

void SetMonoRows() {
  s_state.monoRowMode = 1;
  s_state.skipRows = 1;
  // With both skip counts at 1, the larger term is 2 and (2 + 1) / 2 * 2 gives 2 extra rows.
  s_state.skipRowsBinned = 1;
  // The rows read above the window, rounded down to even.
  s_state.extraReadRows = (std::max(s_state.skipRows, 2 * s_state.skipRowsBinned) + 1) / 2 * 2;
  s_state.extraReadRowsFlag = 0;
}

// Uses the same fallback scale of 1000 as IMX25xSetGain, so the published maximum of 48 * 1000
// maps exactly onto register value 480. Changing one of them means changing the other.
void SetSharedLimits() {
  const int32_t gainScale = Ro(kRoGainScale) > 0 ? Ro(kRoGainScale) : 1000;
  SetRo(kRoGainMin, 0);
  SetRo(kRoGainMax, 48 * gainScale);
  SetCaps(0x008, {15});
  SetCaps(0x020, {0, 2});
  SetRo(kRoBlackLevelMin, 0);
  SetRo(kRoBlackLevelMax, kBlackLevelMax);
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->acquisitionSegment, kAcBlackLevelAuto, 2);
  SetCaps(0x0B4, {1});
  SetRo(kRoExposureTimeMax, 20000000);
  const int32_t rateScale = Ro(kRoFrameRateScale) > 0 ? Ro(kRoFrameRateScale) : 100;
  // The minimum is 0.04 frames per second in scaled units: a scale of 100 gives 4.
  SetRo(kRoFrameRateMin, rateScale * 4 / 100);
}

// The readout-mode register takes vertical binning, vertical and horizontal skipping.
void SetReverseAndScaling(int32_t readOnly298) {
  SetRo(kRoReverseLock, 1);
  SetCaps(0x0DC, {24, 25});
  SetRo(kReadOnlyPixelColorFilter + 8, readOnly298);
  AddFactor2({SM_MASK_BIN_V, SM_MASK_DEC_H, SM_MASK_DEC_V});
}

// Reads s_state.lanes, so the lane count must be final by then. Eight lanes give a width step of
// 8, while two lanes still give 4. A step that is a multiple of the lanes keeps WriteWindow from
// cutting the width.
void SetIncrements(int32_t minHeight) {
  SensorParameter& p = P();
  p.widthIncrement = std::max(4, s_state.lanes);
  g_imxDataLanes = s_state.lanes;
  p.heightIncrement = 4;
  SetRo(kRoWidthIncrement, p.widthIncrement);
  SetRo(kRoOffsetXIncrement, p.widthIncrement);
  SetRo(kRoHeightIncrement, 4);
  SetRo(kRoOffsetYIncrement, 4);
  p.minWidth = 256;
  p.minHeight = minHeight;
}

namespace {
}  // namespace

// The function table must already exist. kGetBlackOrBlankRows and kGetHMaxSetting, which the code
// here calls, are not filled in and have to come from elsewhere.
void FillSharedSlots() {
  SensorFunction* f = g_pSensorFunction;
  f[kCalculateMaxFPS] = IMXCommonCalculateMaxFPS;
  f[kCtrlSetDynRegisters] = IMXCommonSCDMSetDynamicRegisters;
  f[sensorForceExposureEnd] = IMXCommonForceExposureEnd;
  f[kGetExposureStartDelay] = IMX25xGetSensorExposureStartDelay;
  f[sensorRewriteDualCtrlMachineTiming] = IMXCommonSCDMRewriteTiming;
  f[sensorSetAllGains] = IMXCommonSetAllGains;
  f[sensorSetAutoGainInternal] = IMX25xSetGain;
  f[kSetGain] = IMX25xSetGain;
  f[sensorSetAutoExposeInternal] = IMXCommonSetExpose;
  f[kSetExpose] = IMXCommonSetExpose;
  f[kSetBlackLevel] = IMX25xSetBlackLevel;
  f[kSetPixelClock] = IMXCommonSetClock;
  f[sensorSetTestImage] = IMX25xSetTestImage;
  f[sensorslot::sensorReadInternalInfo] = IMX25xReadInternalInfo;
  f[sensorUndoForceExposureEnd] = IMXCommonUndoForceExposureEnd;
  f[kUpdateHeight] = IMX25xUpdateHeight;
  f[sensorUpdateSensor] = IMXCommonSlotUpdate;
  f[kUpdateShutterTimingSM2] = IMXCommonBuildGlobalShutterProgram;
  f[kSetFastTriggerMode] = IMX25xSetFastTriggerMode;
  f[kSetMasterbit] = IMX25xSetMasterbit;
  f[kSetMasterMode] = IMX25xSetMasterMode;
}

void PlayTables(int32_t tableType, int32_t bitDepth) {
  auto table = [tableType](int index) {
    return static_cast<const IMXRegisterInitValue*>(SensorLoadInitValue(tableType, index));
  };
  // A missing first table stands for a type without any tables: an error is logged and no register
  // is written.
  if (table(0) == nullptr) {
    dbgError("%s: no register tables for sensor type %d\n", "IMX25xPlayTables", tableType);
    return;
  }
  IMXRegisterInitializationLoop(table(0), table(1), table(2), table(3), bitDepth);
}

// The field is 16 bits wide, so 65535 is the largest length. A refused value leaves writtenHmax
// unchanged, which makes the next RefreshLineLength try again.
void WriteLineLength(const char* driver, int32_t hmax) {
  if (hmax <= 0 || hmax > 0xFFFF) {
    dbgError("%s: line length %d for %d lanes at %d bits is not supported: HMAX not written\n", driver, hmax,
             s_state.lanes, P().bitDepth);
    return;
  }
  IMXRegisterWrite(IMXRegDesc(0x0214, 0, 16), static_cast<uint32_t>(hmax));
  s_state.writtenHmax = hmax;
}

void RefreshLineLength(const char* driver) {
  const int32_t hmax = Call(kGetHMaxSetting);
  // After ResetState writtenHmax is 0, which no valid length equals, so the first refresh writes.
  if (hmax != s_state.writtenHmax) WriteLineLength(driver, hmax);
}

void WriteFrameLength(const char* driver, int32_t vmax) {
  if (vmax <= 0 || vmax > 0xFFFFF) {
    dbgError("%s: frame length %d is not supported: VMAX not written\n", driver, vmax);
    return;
  }
  IMXRegisterWrite(IMXRegDesc(0x0210, 0, 20), static_cast<uint32_t>(vmax));
}

void WriteAreaEnablesThroughCache() { WriteAreaEnables(3, 0); }

// The order matters: the sensor leaves reset and gets a pause before its IDs are read. The IDs are
// stored before they are judged, so a refused sensor's values can still be read afterwards.
bool ProbeIds(const char* driver, bool store) {
  IMXCommonSensorResetAndDisableXHS();
  osSleep(1);
  uint32_t one = 0, two = 0;
  IMX25xReadIdRegisters(&one, &two);
  if (store) {
    SetRo(kRoImxSensorIdOne, static_cast<int32_t>(one));
    SetRo(kRoImxSensorIdTwo, static_cast<int32_t>(two));
  }
  if (IMX25xIdsPlausible(one, two)) return true;
  char message[128];
  std::snprintf(message, sizeof message,
                "Sensor type (%i) refused: ID_ONE 0x%x ID_TWO 0x%x, no 2nd generation GS-CIS!!!\n",
                s_state.type, one, two);
  dbgError("%s: %s", driver, message);
  SensorSetMessage(message);
  return false;
}

// Must be constructed before the driver changes any slot, otherwise Refuse would restore the
// driver's own entries.
SavedTable::SavedTable() { std::memcpy(m_slots, g_pSensorFunction, sizeof m_slots); }

// Restores the table first, then takes back the capabilities a driver may have announced, down to
// one area and scaling masks of 1, and ends with the setup for an unknown sensor.
void SavedTable::Refuse() const {
  std::memcpy(g_pSensorFunction, m_slots, sizeof m_slots);
  SensorParameter& p = P();
  p.sequencerSupported = p.sequencedScalingSupported = 0;
  p.registerAccessForDebugging = p.sensorIdAccessForDebugging = 0;
  p.frameBurstAsFrameTrigger = p.triggerWidthWithGlobalReset = p.sensorSpecificBit9 = 0;
  p.balanceRatioRedDefault = p.balanceRatioBlueDefault = p.balanceRatioGreenDefault = 1000;
  p.frameTriggerOutput = 0;
  p.noFpgaScaling = 0;
  p.multiAreaCount = 1;
  for (int32_t& mask : p.binningCapabilities) mask = 1;
  internalSensorUnknownSensorInit();
}

}  // namespace imx25xdriver

// Returns a pointer to one static record that is rebuilt on every call, so a caller that needs the
// values later has to copy them.
const AnalogSensorDefaults* AnalogCtrlSensorDefaults() {
  static AnalogSensorDefaults defaults;
  defaults = {0, 0, 0, 0, 0, 1000, 1000, 1000, 1000, 1000};
  const SensorParameter* p = g_pSensorParameter;
  if (p == nullptr) return &defaults;
  defaults.red = defaults.calibratedRed = p->balanceRatioRedDefault;
  defaults.blue = defaults.calibratedBlue = p->balanceRatioBlueDefault;
  defaults.green = p->balanceRatioGreenDefault > 0 ? p->balanceRatioGreenDefault : 1000;
  // s_state outlives a change of sensor. Its calibration values are used only if it was set up for
  // the type now in the parameter record; a type of 0 means ResetState has not filled it.
  const bool imx25x = s_state.type != 0 && s_state.type == p->sensorInfo.type;
  if (!imx25x) return &defaults;
  defaults.calibratedGain = s_state.calibrationRead;
  defaults.calibrationValid = s_state.calibrationValid;
  defaults.polarised = s_state.usePolarisationFilter;
  return &defaults;
}
