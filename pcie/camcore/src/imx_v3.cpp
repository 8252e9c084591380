// The third-generation IMX driver: initialisation, identification, register set-up, window and
// areas, gain and exposure zones, black level, multi exposure, dual-ADC mode, master and trigger
// control, and the IMX992/IMX993 power and standby sequences.
#include "camcore/imx_v3.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "camcore/build_variant.h"
#include "camcore/clock_phase.h"
#include "camcore/capabilities.h"
#include "camcore/dbg_output.h"
#include "camcore/feature_caps.h"
#include "camcore/fpga_devices.h"
#include "camcore/i2c.h"
#include "camcore/imx_register_access.h"
#include "camcore/imx_shutter_programs.h"
#include "camcore/osutils.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "camcore/system_parameters.h"
#include "imx_common_access.h"
#include "imx_v3_access.h"

using namespace imxcommon;
using namespace imxregs;
using namespace imxv3;
using namespace sensorregs;

namespace {

using namespace sensorslot;

// AC_RW words of the driver.
constexpr uint32_t kAcExposureZoneDivider = 0x24, zoGainHorizontalZoneDivider = 0x5EC, kAcLowLight = 0x668;
// Zone gains sit in the same word array as the common gain, at selector positions 15 and 16, four
// bytes a word. SetGain receives these same selector numbers.
constexpr uint32_t kAcGainZone0 = kAcGain + 4 * 15, kAcGainZone1 = kAcGain + 4 * 16;
constexpr intptr_t zoHorizontalZone1 = 16;  // GainSelector of the second zone
// COMMONREADONLY: the identification the driver read.
constexpr uint32_t kRoImxSensorIdOne = 0x3A0, kRoImxSensorIdTwo = 0x3A4;
constexpr int32_t kGainModeMultiZone = 4;
constexpr uint32_t kGainMax = 480;  // 48 dB in 0.1 dB
constexpr uint32_t kCtrlAreaLine = 0x40C;
constexpr uint32_t kPinReset = 0x10, kPinMaster = 0x20, kPinSyncOff = 0x40;
constexpr uint32_t kPortExpander = 72;

State& St() { return S(); }
int32_t Type() { return P().sensorInfo.type; }
bool Colour() { return P().sensorInfo.colourMode == 1; }
// Linear search over a short list, asking whether the configured sensor type is among those named.
// It reads the type afresh on each call, so it follows the parameter record.
bool Is(std::initializer_list<int32_t> types) {
  return std::find(types.begin(), types.end(), Type()) != types.end();
}
bool Is99x() { return Is({kIMX992, kIMX993}); }
// Added to the column start registers only. Widths and row starts are written without it.
int32_t HorizontalOffset() { return Is99x() ? 96 : 0; }
// An unset factor of zero, or a negative one, counts as 1, so the result can be used as a divisor.
int32_t Scale(int32_t factor) { return factor > 0 ? factor : 1; }

// Without a control structure the value is dropped without a message. The same holds for SetAc and
// SetIfc below.
void SetRo(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->readOnlySegment, offset, value);
}
void SetAc(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->acquisitionSegment, offset, value);
}
void SetIfc(uint32_t offset, int32_t value) {
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->imageFormatSegment, offset, value);
}
bool HasCap(uint32_t group, uint32_t bit) {
  return g_pSensorCtrlStruct && g_pSensorCtrlStruct->caps &&
         CAPS_ReadBit(g_pSensorCtrlStruct->caps, group, bit) == 1;
}

// A field of a cached byte group, merged and written only when it changed.
void Merge(uint32_t address, uint32_t shift, uint32_t width, uint32_t value, uint32_t* cache) {
  IMXRegisterReadModifyWriteCached(IMXRegDesc(address, shift, width), value, cache, IMX_CACHE_MERGE);
}
void Byte(uint32_t address, uint32_t value) { IMXRegisterWrite(IMXRegDesc(address, 0, 8), value); }

// The pin flags and the interface mode share one control word, so both are written together.
// Writing the flags alone would clear the mode bits.
void WritePins() { SetCtrl(kImxCtrlPins, g_imxPinFlags | g_imxInterfaceMode); }

// ---- lookups ----

int32_t GetHMax(intptr_t, intptr_t, intptr_t, intptr_t) { return LineLength(); }
// A negative base means no frame length is available and is handed on as -1. WriteWindowTiming
// then leaves the frame length register as it was.
int32_t GetVMax(intptr_t, intptr_t, intptr_t, intptr_t) {
  const int32_t base = FrameLengthBaseRows();
  if (base < 0) return -1;
  return static_cast<int32_t>(IMXCommonCalculateVMax(static_cast<uint32_t>(base)));
}
int32_t GetGtwait(intptr_t, intptr_t, intptr_t, intptr_t) { return Gtwait(); }
int32_t GetGsdly(intptr_t, intptr_t, intptr_t, intptr_t) { return Gsdly(); }
// The gain delay equals the GTWAIT setting. It is fetched through the slot, so replacing the
// GTWAIT function changes both.
int32_t GetGainDly(intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  return CallSensorSlot(sensorGetGTWAITSetting, a, b, c, d);
}

// Three types have a fixed delay for n equal to 0. In all other cases the delay is the current
// GTWAIT setting plus the row count from the sensor's constants.
int32_t GetOutputDelayRows(intptr_t n, intptr_t, intptr_t, intptr_t) {
  if (n == 0) {
    if (Type() == kIMX342) return 41;
    if (Type() == kIMX367) return 51;
    if (Type() == kIMX387) return 45;
  }
  return Call(sensorGetGTWAITSetting) + St().sensor->delayRows;
}

// This getter also stores its result in the timing state. The delay is 0 rows with the low-latency
// trigger and 4 rows without it.
int32_t GetExposureStartDelay(intptr_t, intptr_t, intptr_t, intptr_t) {
  T(kImxExposureStartDelayRows) = T(kImxLowLatencyTrigger) != 0 ? 0 : 4;
  return T(kImxExposureStartDelayRows);
}

// Corrects the common layer's row count. On the IMX420 dual-ADC mode adds 9 rows and takes
// precedence over the V2() case, which removes 8; on the IMX425 only dual-ADC mode matters.
// SetDualAdcMode must therefore have updated the state before the window is computed.
int32_t GetBlackOrBlankRows(intptr_t kind, intptr_t b, intptr_t c, intptr_t d) {
  int32_t rows = IMXCommonGetBlackOrBlankRows(kind, b, c, d);
  if (Type() == kIMX420) rows += St().dualAdc ? 9 : V2() ? -8 : 0;
  if (Type() == kIMX425 && St().dualAdc) rows += 9;
  return rows;
}

// The overhead is the GTWAIT setting plus a margin by type. With GTWAIT at 10, an IMX425 gets 19
// rows, an IMX990 gets 20 and an IMX342 gets 15.
int32_t UpdateTriggerFallProhibitedPeriod(intptr_t, intptr_t, intptr_t, intptr_t) {
  const int32_t extra = Is({kIMX425, kIMX432}) ? 9 : Is({kIMX990, kIMX992, kIMX993}) ? 10 : 5;
  T(overheadRows) = Call(sensorGetGTWAITSetting) + extra;
  return 0;
}

// Recomputes the blank rows from the current delays and modes, so it has to run again after a
// change of dual-ADC, zone or scaling settings. UpdateDualCtrlMachine calls it first for that
// reason.
int32_t UpdateTimingConstants(intptr_t, intptr_t, intptr_t, intptr_t) {
  const int32_t gsdly = Call(sensorGetGSDLYSetting), gtwait = Call(sensorGetGTWAITSetting);
  int32_t rows = 0;
  switch (Type()) {
    case kIMX420: {
      // Zones in either exposure or gain make the IMX420 count the GSDLY rows twice. With dual ADC
      // on, GSDLY 2 and GTWAIT 10, the sum is 48 + 4 + 20 = 72 rows; without zones it is 70.
      const bool zones = P().exposureMode == kExposureModeMultiZone || Ac(kAcGainMode) == kGainModeMultiZone;
      rows = (St().dualAdc ? 48 : 44) + (zones ? 2 : 1) * gsdly + 2 * gtwait;
      break;
    }
    case kIMX428:
    case kIMX430:
      rows = gsdly + gtwait + 44;
      break;
    case kIMX425:
      rows = gsdly + gtwait + 64;
      break;
    case kIMX432:
      rows = gsdly + gtwait + 48;
      break;
    case kIMX342:
      rows = gsdly + gtwait + (V2() ? 34 : 20);
      break;
    case kIMX990:
      rows = gsdly + gtwait + 26;
      break;
    case kIMX992:
    case kIMX993:
      rows = gsdly + gtwait + (P().scaleV1 == 2 ? 19 : 38);
      break;
    default:
      rows = gsdly + gtwait + 20;
      break;  // IMX367, IMX387
  }
  T(kImxBlankRows) = rows;
  return 0;
}

// ---- register initialisation ----

int32_t InitializeStandardRegisters(intptr_t bitDepth, intptr_t, intptr_t, intptr_t) {
  State& s = St();
  const int32_t type = Type();
  auto table = [type](int32_t index) {
    return static_cast<const IMXRegisterInitValue*>(SensorLoadInitValue(type, index));
  };
  // The type's four tables are loaded first, for the given bit depth. The writes that follow
  // adjust single registers for lane count and clock, so they must come after the tables or be
  // overwritten where the two overlap.
  IMXRegisterInitializationLoop(table(0), table(1), table(2), table(3), static_cast<int32_t>(bitDepth));
  const bool second = kVariant.secondSensorTables;
  if (second) {
    IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0644, 0, 4), s.lanes == 8 ? 1 : 2);
    IMXRegisterWrite(IMXRegDesc(0x0645, 0, 4), s.lanes == 8 ? (Is({kIMX992, kIMX993}) ? 2 : 1) : 3);
  } else {
    IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0B04, 0, 3), s.lanes == 8 ? 0 : 2);
  }
  const int32_t clock = Ifc(kIfcDeviceClockFrequency);
  // The two values depend on the clock separately: 74250 gives 82 and 32, 54000 gives 80 and 22,
  // and any other clock gives 80 and 32.
  const uint32_t a = clock == 74250 ? 82 : 80, b = clock == 54000 ? 22 : 32;
  if (Is({kIMX342, kIMX367, kIMX387})) {
    Byte(0x041C, a);
    Byte(0x041D, b);
  }
  Byte(0x0420, a);
  Byte(0x0421, b);
  if (Is99x()) {
    Byte(0x0424, 86);
    Byte(0x0425, clock == 54000 ? 88 : 64);
  } else {
    Byte(0x0424, a);
    Byte(0x0425, b);
  }
  if (!second) {
    Byte(0x02DC, 0);
    Byte(0x0426, 131);
    // Writes four byte pairs: 170, 187, 204 and 221 go to 0x0B34, 0x0B36, 0x0B38 and 0x0B3A, and
    // the odd address after each gets 0.
    for (uint32_t i = 0; i < 4; ++i) {
      Byte(0x0B34 + 2 * i, 170 + 17 * i);
      Byte(0x0B35 + 2 * i, 0);
    }
    Byte(0x0B24, 255);
    Byte(0x0B25, 61);
    Byte(0x0B26, 7);
    Byte(0x0B20, 0);
    Byte(0x0B21, 0);
  }
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0600, 0, 1), 1, &s.c0600, IMX_CACHE_READ_MERGE);
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0304, 0, 8), 3, &s.c0304, IMX_CACHE_WRITE_THROUGH);
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0305, 0, 8), 0, &s.c0305, IMX_CACHE_WRITE_THROUGH);
  // A burst queues writes: the loads below read what the sensor held before it.
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0720, 0, 8), 0, &s.c0720, IMX_CACHE_READ);
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0740, 0, 8), 0, &s.c0740, IMX_CACHE_READ);
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0400, 0, 8), 0, &s.c0400, IMX_CACHE_READ);
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0430, 0, 16), 0, &s.c0430, IMX_CACHE_READ);
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0703, 0, 8), 0, &s.c0703, IMX_CACHE_READ);
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0300, 0, 8), 0, &s.c0300, IMX_CACHE_READ);
  // The master register differs by type, so IMXv3Init must have set masterDescriptor before this
  // function runs. SetMasterMode later merges into the cache loaded here.
  IMXRegisterReadModifyWriteCached(s.masterDescriptor, 0, &s.cMaster, IMX_CACHE_READ);
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x07A0, 0, 3), 0, &s.c07A0, IMX_CACHE_READ_MERGE);
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0710, 0, 1), Ac(kAcLowLight) != 0 ? 0 : 1, &s.c0710,
                                   IMX_CACHE_READ_MERGE);
  // Neither -1 matches a real direction or area mode. The next UpdateSingleWindow therefore writes
  // the area enables and the direction register even if the wanted values are 0.
  s.direction = -1;
  s.areaMode = -1;
  return 0;
}

// ---- window ----

void WriteWindowTiming() {
  const SensorParameter& p = P();
  const int32_t vmax = Call(sensorGetVMaxSetting), hmax = Call(kGetHMaxSetting);
  const int32_t clock = Ifc(kIfcDeviceClockFrequency);
  if (vmax > 0)
    IMXRegisterWrite(IMXRegDesc(0x02D4, 0, 24), static_cast<uint32_t>(vmax));
  else
    dbgError("%s: no frame length for this setting: 0x02D4 not written\n", "IMXv3UpdateScalingAndWindow");
  // The line length is counted in device clock periods and rescaled to 74250 kHz: 400 at 54000 kHz
  // becomes 550, while at 74250 kHz it stays 400. The 64-bit product avoids overflow, and the
  // check on the clock avoids dividing by zero.
  if (clock > 0 && hmax > 0)
    IMXRegisterWrite(IMXRegDesc(0x02D8, 0, 16), static_cast<uint32_t>(int64_t{hmax} * 74250 / clock));
  else
    dbgError("%s: line length %d at %d kHz: 0x02D8 not written\n", "IMXv3UpdateScalingAndWindow", hmax,
             clock);
  const uint32_t gtwait = static_cast<uint32_t>(Call(sensorGetGTWAITSetting));
  // The IMX992 and IMX993 take GTWAIT in a 10-bit field at another address; the other types use 8
  // bits.
  if (Is99x())
    IMXRegisterWrite(IMXRegDesc(0x02E6, 0, 10), gtwait);
  else
    IMXRegisterWrite(IMXRegDesc(0x02E2, 0, 8), gtwait);
  IMXRegisterWrite(IMXRegDesc(0x02E5, 0, 8), static_cast<uint32_t>(Call(sensorGetGAINDLYSetting)));
  IMXRegisterWrite(IMXRegDesc(0x02E3, 0, 8), static_cast<uint32_t>(Call(sensorGetGSDLYSetting)));
  // The remaining bytes are only for the IMX425 in builds without the second sensor tables. They
  // depend on the bit depth, and one of them on the line length, so they are rewritten with each
  // window update.
  if (Type() != kIMX425 || kVariant.secondSensorTables) return;
  auto w = [](uint32_t address, uint32_t value) { IMXRegisterWrite(IMXRegDesc(address, 0, 8), value); };
  w(0x07CC, 19);
  w(0x07CE, 29);
  if (p.bitDepth == 12) {
    w(0x082A, 0), w(0x082E, 8), w(0x0836, 20), w(0x083E, hmax == 122 ? 84 : 82), w(0x0842, 12);
  } else {
    w(0x0802, 0), w(0x080A, 16), w(0x080E, 20), w(0x0812, 15), w(0x0816, 6), w(0x081A, 12);
  }
}

// Converts a width in pixels to a count of width increments, rounding down: 2050 pixels with an
// increment of 8 give 256. A negative width counts as 0, and an unset increment as 1.
uint32_t LineOf(int32_t width) {
  const int32_t step = std::max(P().widthIncrement, 1);
  return static_cast<uint32_t>(std::max(width, 0) / step);
}

uint32_t WindowHeightRows() {
  const SensorParameter& p = P();
  int32_t height = p.windowHeight;
  // With doubleHeight set, the IMX990 window height is multiplied back by the vertical factor, so
  // 512 rows at factor 2 are programmed as 1024.
  if (Type() == kIMX990 && St().doubleHeight) height *= Scale(p.scaleV3);
  // The sum can turn negative, since the black row count may have been reduced. It is clamped to 0
  // before the cast, which would otherwise produce a huge unsigned value.
  return static_cast<uint32_t>(std::max(0, Call(kGetBlackOrBlankRows, 0) + WindowOutputDelayRows() + height));
}

// Programs the multi-area modes, which UpdateScalingAndWindow passes as 1 or 2. With fewer than
// two areas, or none enabled, it writes one window instead; otherwise each area gets its own
// enable bits and position registers.
void UpdateAreas(int32_t mode) {
  SensorParameter& p = P();
  State& s = St();
  if (mode == 2) Merge(0x0300, 1, 1, 1, &s.c0300);
  bool anyEnabled = false;
  // Two enable bytes of four areas each hold at most 8 areas, so a larger configured count is cut
  // here.
  const int32_t count = std::min(p.multiAreaCount, 8);
  for (int32_t i = 0; i < count; ++i)
    anyEnabled = anyEnabled || p.columnAreas[i].enable || p.rowAreas[i].enable;
  if (p.multiAreaCount >= 2) {
    // Starts from area 0 alone: 3 sets its column and row enable bits, and the second byte clears
    // areas 4 to 7. Write-through mode also brings both caches to a known value, on which the
    // merges below build.
    IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0304, 0, 8), 3, &s.c0304, IMX_CACHE_WRITE_THROUGH);
    IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0305, 0, 8), 0, &s.c0305, IMX_CACHE_WRITE_THROUGH);
  }
  if (p.multiAreaCount < 2 || !anyEnabled) {
    // The result holds width, height, column and row in that order. It is used only when both
    // width and height are positive; otherwise the ordinary window settings stand in for all four.
    const bool known = p.multiAreaResult[0] > 0 && p.multiAreaResult[1] > 0;
    const int32_t width = known ? p.multiAreaResult[0] : p.windowWidth;
    const int32_t height = known ? p.multiAreaResult[1] : p.windowHeight;
    const int32_t column = known ? p.multiAreaResult[2] : p.windowOffsetX;
    const int32_t row = known ? p.multiAreaResult[3] : p.windowOffsetY;
    IMXRegisterWrite(IMXRegDesc(0x0324, 0, 13), static_cast<uint32_t>(width));
    IMXRegisterWrite(IMXRegDesc(0x0326, 0, 12), static_cast<uint32_t>(height));
    IMXRegisterWrite(IMXRegDesc(0x0320, 0, 13),
                     static_cast<uint32_t>(std::max(column, 0) + HorizontalOffset()));
    IMXRegisterWrite(IMXRegDesc(0x0322, 0, 12), static_cast<uint32_t>(std::max(row, 0)));
    sctrl_multi_set_BlockscanAndLineToCut(static_cast<sctrl_multi_dev*>(p.sensorController), 0,
                                          static_cast<int>(LineOf(width)));
  } else {
    for (int32_t i = 0; i < count; ++i) {
      // Each area owns a column bit and, just above it, a row bit, and its position registers lie
      // 8 addresses after those of the area before. Area 5 uses bits 2 and 3 of 0x0305, and its
      // width goes to 0x0324 + 40 = 0x034C.
      uint32_t* cache = i < 4 ? &s.c0304 : &s.c0305;
      const uint32_t address = 0x0304 + static_cast<uint32_t>(i / 4), bit = 2 * static_cast<uint32_t>(i % 4);
      const uint32_t base = 8 * static_cast<uint32_t>(i);
      const SensorArea& column = p.columnAreas[i];
      const SensorArea& row = p.rowAreas[i];
      Merge(address, bit, 1, column.enable ? 1 : 0, cache);
      if (column.enable) {
        // Both ends of an area are inclusive, hence the added 1: columns 16 to 31 make a width of
        // 16.
        IMXRegisterWrite(IMXRegDesc(0x0324 + base, 0, 13),
                         static_cast<uint32_t>(column.last - column.first + 1));
        IMXRegisterWrite(IMXRegDesc(0x0320 + base, 0, 13),
                         static_cast<uint32_t>(column.first + HorizontalOffset()));
      }
      // Columns and rows are enabled independently. The position registers of a disabled half are
      // left untouched.
      Merge(address, bit + 1, 1, row.enable ? 1 : 0, cache);
      if (row.enable) {
        IMXRegisterWrite(IMXRegDesc(0x0326 + base, 0, 12), static_cast<uint32_t>(row.last - row.first + 1));
        IMXRegisterWrite(IMXRegDesc(0x0322 + base, 0, 12), static_cast<uint32_t>(row.first));
      }
    }
    SetCtrl(kCtrlAreaLine, LineOf(p.windowWidth));
  }
  // Recorded so that a later UpdateSingleWindow sees that it has to undo the area set-up.
  s.areaMode = mode;
}

// Programs the single window together with scaling and mirroring. Start positions are worked out
// in the scaled picture and, when mirrored, counted from the opposite edge.
void UpdateSingleWindow() {
  SensorParameter& p = P();
  State& s = St();
  // Runs only on leaving an area mode or after initialisation. It leaves area 0 enabled, which is
  // the one the window registers below describe.
  if (s.areaMode != 0) {
    IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0304, 0, 8), 3, &s.c0304, IMX_CACHE_WRITE_THROUGH);
    IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0305, 0, 8), 0, &s.c0305, IMX_CACHE_WRITE_THROUGH);
    Merge(0x0300, 1, 1, 0, &s.c0300);
    s.areaMode = 0;
  }
  uint32_t h = 0;
  // The horizontal factors are tried in order, H1, then H2, then H3, and the first that equals 2
  // decides. H3 affects only the code for 0x023C, while the others also set bits in 0x0400.
  if (p.scaleH1 == 2) {
    Merge(0x0400, 3, 2, 1, &s.c0400);  // bit 3 set, bit 4 clear
    h = 16;
  } else if (p.scaleH2 == 2) {
    Merge(0x0400, 4, 1, 1, &s.c0400);
    h = 16;
  } else {
    Merge(0x0400, 3, 2, 0, &s.c0400);
    h = p.scaleH3 == 2 ? 16 : 0;
  }
  uint32_t v = 0;
  // The vertical code starts from a base that depends on the type: 9 for the IMX430, 8 for the
  // IMX425 and 0 for the rest. A scaleV1 of 2 is tested before scaleV3 and wins if both are set.
  if (p.scaleV1 == 2)
    v = Type() == kIMX430 ? 11 : 2;
  else if (p.scaleV3 == 2)
    v = Type() == kIMX430 ? 10 : 1;
  else
    v = Type() == kIMX430 ? 9 : Type() == kIMX425 ? 8 : 0;
  // Both codes share one 6-bit register. An IMX425 with horizontal factor 2 and no vertical
  // scaling gets 16 | 8 = 24.
  IMXRegisterWrite(IMXRegDesc(0x023C, 0, 6), h | v);

  bool flipX = Ifc(kIfcReverseX) != 0, flipY = Ifc(kIfcReverseY) != 0;
  // These two types take the opposite sense in both axes. With no reversal requested, both flags
  // become true and the direction code below is 3.
  if (Is99x()) flipX = !flipX, flipY = !flipY;
  const int32_t step = std::max(p.widthIncrement, 1);
  int32_t startRow = p.windowOffsetY;
  T(flipParity) = 0;
  if (flipY) {
    // Counts the offset from the bottom of the scaled sensor: 2000 rows, offset 100 and height 800
    // give row 1100. The clamp keeps a window that does not fit from producing a negative start.
    startRow = std::max(
        0, p.sensorHeight / (Scale(p.scaleV3) * Scale(p.scaleV1)) - p.windowOffsetY - p.windowHeight);
    if (Colour()) T(flipParity) = 1;
  }
  int32_t startColumn = 0;
  if (flipX) {
    // Adding the remainder of the offset makes the subtraction use the offset rounded down to the
    // increment. For 2000 columns, width 1000, offset 20 and increment 8, the start is 2000 + 4 -
    // 1000 - 20 = 984, which equals 2000 - 1000 - 16.
    startColumn = std::max(0, p.sensorWidth / (Scale(p.scaleH3) * Scale(p.scaleH2) * Scale(p.scaleH1)) +
                                  p.windowOffsetX % step - p.windowWidth - p.windowOffsetX);
    // A horizontal flip reverses the colour order along a line, so the reported filter changes
    // with it. The pixel format is adapted to the same parity, 3 or 1, further down.
    if (Colour()) SetRo(kReadOnlyPixelColorFilter, 3);
  } else {
    startColumn = p.windowOffsetX / step * step;
    if (Colour()) SetRo(kReadOnlyPixelColorFilter, 1);
  }
  // Bit 1 is the horizontal flip and bit 0 the vertical one. Format and register are touched only
  // when this code changes, and the -1 left by initialisation forces the first write.
  const int32_t direction = (flipX ? 2 : 0) + (flipY ? 1 : 0);
  if (direction != s.direction) {
    SetIfc(kIfcPixelFormat, static_cast<int32_t>(adaptPixelFormatToBayerParity(
                                static_cast<uint32_t>(Ifc(kIfcPixelFormat)), flipX ? 3 : 1)));
    s.direction = direction;
    IMXRegisterWrite(IMXRegDesc(0x0404, 0, 2), static_cast<uint32_t>(direction));
  }
  IMXRegisterWrite(IMXRegDesc(0x0324, 0, 13), static_cast<uint32_t>(p.windowWidth / step * step));
  IMXRegisterWrite(IMXRegDesc(0x0326, 0, 12), WindowHeightRows());
  uint32_t column = static_cast<uint32_t>(startColumn + HorizontalOffset());
  // The halving comes after the fixed offset is added, so the offset is halved too: on an IMX992 a
  // start of 200 + 96 becomes 148.
  if (H2()) column /= 2;
  IMXRegisterWrite(IMXRegDesc(0x0320, 0, 13), column);
  IMXRegisterWrite(IMXRegDesc(0x0322, 0, 12), static_cast<uint32_t>(startRow));
  sctrl_multi_set_BlockscanAndLineToCut(static_cast<sctrl_multi_dev*>(p.sensorController), 0,
                                        static_cast<int>(LineOf(p.windowWidth)));
}

int32_t UpdateScalingAndWindow(intptr_t, intptr_t, intptr_t, intptr_t) {
  // The window registers are queued as one burst and sent by the flush, so the sensor does not get
  // them one by one while values are still being computed. The flush has to come before the burst
  // is closed.
  IMXRegisterBurst(1);
  const int32_t mode = Ifc(kIfcMultiAreaMode);
  // Any mode other than 1 or 2 is treated as a single window.
  if (mode == 1 || mode == 2)
    UpdateAreas(mode);
  else
    UpdateSingleWindow();
  WriteWindowTiming();
  IMXRegisterFlush();
  IMXRegisterBurst(0);
  IMXCommonSetBlackRowsToSkip(Call(kGetBlackOrBlankRows, 1));
  return 0;
}

int32_t UpdateHeight(intptr_t, intptr_t, intptr_t, intptr_t) {
  // Rewrites the height alone, without touching the rest of the window. In the area modes the row
  // registers belong to UpdateAreas, so nothing is written.
  if (Ifc(kIfcMultiAreaMode) == 0) IMXRegisterWrite(IMXRegDesc(0x0326, 0, 12), WindowHeightRows());
  return -1;
}

// ---- gain and zones ----

int32_t SetGain(intptr_t selector, intptr_t value, intptr_t, intptr_t) {
  // An unset scale counts as 1000 units per dB. The register counts 0.1 dB, so a value of 12500
  // becomes 125, and anything above 48 dB stops at 480. The 64-bit product keeps large requests
  // from overflowing before the clamp.
  int32_t scale = Ro(kRoGainScale);
  if (scale <= 0) scale = 1000;
  const uint32_t reg = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{value} * 10 / scale, 0, kGainMax));
  // Only selector 16 reaches the second register. Selector 15 and the common gain share the first,
  // which is why a switch between zone gain and common gain must force a rewrite.
  return IMXRegisterWrite(IMXRegDesc(selector == zoHorizontalZone1 ? 0x0716 : 0x0714, 0, 9), reg);
}

int32_t SetAutoGain(intptr_t, intptr_t value, intptr_t, intptr_t) { return SetGain(0, value, 0, 0); }

// Writes each zone's gain only if it differs from the value in force, or unconditionally when
// forced. The values in force are then updated, so an unforced call directly afterwards writes
// nothing.
void ApplyZoneGains(bool force) {
  if (force || Ac(kAcGainZone0) != ActAc(kAcGainZone0)) SetGain(15, Ac(kAcGainZone0), 0, 0);
  if (force || Ac(kAcGainZone1) != ActAc(kAcGainZone1)) SetGain(16, Ac(kAcGainZone1), 0, 0);
  ActAc(kAcGainZone0) = Ac(kAcGainZone0);
  ActAc(kAcGainZone1) = Ac(kAcGainZone1);
}

void ApplyCommonGain(bool force) {
  if (force || Ac(kAcGain) != ActAc(kAcGain)) SetGain(0, Ac(kAcGain), 0, 0);
  ActAc(kAcGain) = Ac(kAcGain);
}

void ClearGainZones() {
  Merge(0x0703, 4, 3, 0, &St().c0703);
  Merge(0x0703, 0, 1, 0, &St().c0703);
}

// Brings zone registers and gains in line with the requested area mode, gain mode and divider,
// comparing them with the values remembered from the last run. It can be called on every update,
// because unchanged settings cause no zone or gain writes.
void GainModeUpdate() {
  State& s = St();
  const int32_t areaMode = Ifc(kIfcMultiAreaMode), gainMode = Ac(kAcGainMode),
                divider = Ac(zoGainHorizontalZoneDivider);
  const bool multi = gainMode == kGainModeMultiZone;
  const bool modeChanged = areaMode != s.gainAreaMode || gainMode != s.gainMode;
  if (areaMode == 1 || areaMode == 2) {
    // The boundary is an area index computed from the current areas. It can change while mode and
    // divider stay the same, so it is also compared with the last one further down.
    const int32_t boundary = IMXv3GainZoneBoundaryIndex(Ro(kRoHeightMax), divider);
    if (modeChanged || divider != s.gainDivider) {
      if (multi) {
        // Zones are switched on first, then the boundary is set, and both gains are forced because
        // the first register may still hold the common gain.
        Merge(0x0703, 0, 1, 1, &s.c0703);
        Merge(0x0703, 4, 3, static_cast<uint32_t>(boundary), &s.c0703);
        ApplyZoneGains(true);
      } else {
        ClearGainZones();
        ApplyCommonGain(true);
      }
      s.lastBoundary = boundary;
    } else if (multi && boundary != s.lastBoundary) {
      Merge(0x0703, 4, 3, static_cast<uint32_t>(boundary), &s.c0703);
      s.lastBoundary = boundary;
    }
  } else if (modeChanged) {
    // Outside the area modes there are no rows to divide, so the zone bits are cleared and the
    // common gain is written again.
    ClearGainZones();
    ApplyCommonGain(true);
  }
  // Picks up a changed gain value when the mode stayed the same. After a forced write above, the
  // values already match and nothing is sent twice.
  if (multi) {
    ApplyZoneGains(false);
    ActAc(kAcGain) = Ac(kAcGain);  // the zones carry the gain
  } else {
    ApplyCommonGain(false);
  }
  s.gainAreaMode = areaMode;
  s.gainMode = gainMode;
  s.gainDivider = divider;
}

int32_t SetGainMode(intptr_t, intptr_t, intptr_t, intptr_t) {
  P().updateFlags = 3;
  GainModeUpdate();
  return 0;
}

void WriteDividerCode() {
  // A divider without a code gives -1, and the register then keeps its previous value.
  const int32_t code = IMXv3DividerCode(Ac(kAcExposureZoneDivider));
  if (code >= 0) IMXRegisterWrite(IMXRegDesc(0x0450, 0, 3), static_cast<uint32_t>(code));
}

// ---- multi exposure, dual ADC ----

int32_t SetMultiExposureCount(intptr_t n, intptr_t, intptr_t, intptr_t) {
  // A count of 0 is not written as such: the register gets 1, between setting and clearing 0x040C.
  // IMXv3SetMultiExposure uses the same sequence to switch the feature off.
  if (n == 0) {
    Byte(0x040C, 1);
    IMXRegisterWrite(IMXRegDesc(0x040E, 0, 12), 1);
    Byte(0x040C, 0);
  } else {
    IMXRegisterWrite(IMXRegDesc(0x040E, 0, 12), static_cast<uint32_t>(n));
  }
  // The number of exposures affects the frame timing, so the rate limit is recalculated before the
  // dynamic registers are set.
  Call(kCalculateMaxFPS);
  Call(kCtrlSetDynRegisters);
  return 0;
}

// Switches the converter registers and records the mode in the driver state and the parameter
// record. The row counts and blank rows depend on that state, hence the request for an update at
// the end.
int32_t SetDualAdcMode(intptr_t, intptr_t, intptr_t, intptr_t) {
  State& s = St();
  const bool on = Ifc(kIfcDualAdcMode) == 1;
  Merge(0x0400, 0, 2, on ? 2 : 0, &s.c0400);
  Byte(0x0704, on ? 120 : 240);
  Merge(0x0430, 2, 8, Type() == kIMX425 ? 24 : on ? 12 : 16, &s.c0430);
  Merge(0x07A0, 4, 3, on ? 7 : 0, &s.c07A0);
  s.dualAdc = on;
  P().dualAdcReadout = on ? 1 : 0;
  // No real height equals -1, so a comparison with the requested height finds a difference even if
  // the user changed nothing.
  if (sensorGetActImageFormatCtrl()) ActIfc(kIfcHeight) = -1;
  P().updateFlags = 3;
  return 0;
}

// ---- updates ----

int32_t UpdateDualCtrlMachine(intptr_t, intptr_t keepState, intptr_t, intptr_t) {
  // The order matters: the blank rows are recomputed first, then the rate limit, then the window,
  // and the controllers follow with the resulting timing. The update flags are cleared last, once
  // the work they asked for is done.
  Call(kUpdateTimingConstants);
  Call(kCalculateMaxFPS);
  Call(kUpdateScalingAndWindow);
  IMXCommonSCDMUpdateTiming();
  IMXCommonUpdateSensorController(static_cast<int32_t>(keepState));
  P().updateFlags = 0;
  return 0;
}

// Compares requested settings with those in force and writes only the differences. Dual-ADC mode
// is handled before the common update, so that the flags and state it sets are already in place
// there.
int32_t UpdateSensor(intptr_t, intptr_t, intptr_t, intptr_t) {
  if (Ac(kAcLowLight) != ActAc(kAcLowLight)) {
    Merge(0x0710, 0, 1, Ac(kAcLowLight) != 0 ? 0 : 1, &St().c0710);
    ActAc(kAcLowLight) = Ac(kAcLowLight);
  }
  if (Ifc(kIfcDualAdcMode) != ActIfc(kIfcDualAdcMode)) {
    Call(kSetDualAdcMode);
    ActIfc(kIfcDualAdcMode) = Ifc(kIfcDualAdcMode);
  }
  if (Ac(kAcExposureZoneDivider) != ActAc(kAcExposureZoneDivider)) {
    WriteDividerCode();
    ActAc(kAcExposureZoneDivider) = Ac(kAcExposureZoneDivider);
  }
  GainModeUpdate();
  return IMXCommonUpdate();
}

// ---- trigger, master, power ----

int32_t SetFastTriggerMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  // Modes other than 0 and 1 are ignored, yet the call still reports 0.
  if (mode == 0 || mode == 1) Merge(0x0430, 1, 1, static_cast<uint32_t>(mode), &St().c0430);
  return 0;
}

int32_t SetMasterMode(intptr_t on, intptr_t, intptr_t, intptr_t) {
  // The register bit is inverted: 0 selects master mode and 1, written for any argument other than
  // 1, turns it off.
  return IMXRegisterReadModifyWriteCached(St().masterDescriptor, on == 1 ? 0 : 1, &St().cMaster,
                                          IMX_CACHE_MERGE);
}

// Keeps the flag word in step with the hardware: the flag is changed in memory, the whole word is
// written, and the wait follows so that the next step finds the pin settled.
void Pins(uint32_t flag, bool set, uint32_t sleepMs) {
  g_imxPinFlags = set ? g_imxPinFlags | flag : g_imxPinFlags & ~flag;
  WritePins();
  osSleep(sleepMs);
}

// The two bits are driven in opposition: on sets the first and clears the second, off does the
// reverse. Both are uncached read-modify-writes, so the neighbouring bits survive.
void StandbyPins(bool on) {
  IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x1CD1, 3, 1), on ? 1 : 0);
  IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x1CD3, 1, 1), on ? 0 : 1);
}

// Power sequence of the IMX992 and IMX993; other types return at once. Reset and sync-off flags
// are dropped, then raised again in the reverse order, framed by the standby bits. The waits add
// up to 467 ms, so the caller blocks for about half a second.
int32_t RunControlSequence(intptr_t, intptr_t, intptr_t, intptr_t) {
  if (!Is99x()) return 0;
  StandbyPins(false);
  osSleep(4);
  Pins(kPinReset, false, 1);
  Pins(kPinSyncOff, false, 400);
  Pins(kPinSyncOff, true, 60);
  Pins(kPinReset, true, 1);
  osSleep(1);
  StandbyPins(true);
  return 0;
}

int32_t SetStandbyControl(intptr_t on, intptr_t, intptr_t, intptr_t) {
  if (Is99x()) StandbyPins(on == 1);
  return 0;
}

// ---- the shutter program ----


void FillSlots() {
  // Everything that goes through Call or CallSensorSlot depends on this table, so it has to be
  // filled before the first timing update. Driver functions call one another through it, so
  // replacing an entry also changes their behaviour.
  SensorFunction* f = g_pSensorFunction;
  f[kCalculateMaxFPS] = IMXCommonCalculateMaxFPS;
  f[kCtrlSetDynRegisters] = IMXCommonSCDMSetDynamicRegisters;
  f[sensorForceExposureEnd] = IMXCommonForceExposureEnd;
  f[sensorUndoForceExposureEnd] = IMXCommonUndoForceExposureEnd;
  f[sensorRewriteDualCtrlMachineTiming] = IMXCommonSCDMRewriteTiming;
  f[sensorSetAllGains] = IMXCommonSetAllGains;
  f[kSetExpose] = IMXCommonSetExpose;
  f[sensorSetAutoExposeInternal] = IMXCommonSetExpose;
  f[kSetPixelClock] = IMXCommonSetClock;
  f[kUpdateShutterTimingSM2] = IMXCommonBuildGlobalShutterProgram;
  f[sensorGetGAINDLYSetting] = GetGainDly;
  f[kGetBlackOrBlankRows] = GetBlackOrBlankRows;
  f[kGetHMaxSetting] = GetHMax;
  f[sensorGetVMaxSetting] = GetVMax;
  f[sensorGetGSDLYSetting] = GetGsdly;
  f[sensorGetGTWAITSetting] = GetGtwait;
  f[kGetOutputDelayRows] = GetOutputDelayRows;
  f[kGetExposureStartDelay] = GetExposureStartDelay;
  f[kInitializeStandardRegisters] = InitializeStandardRegisters;
  f[sensorReadInternalInfo] = IMXv3ReadIdRegisters;
  f[kSetBlackLevel] = IMXv3SetBlackLevel;
  f[sensorSetExposeMode] = IMXv3SetExposeMode;
  f[sensorSetMultiExposure] = IMXv3SetMultiExposure;
  f[kSetMultiExposureCount] = SetMultiExposureCount;
  f[kSetGain] = SetGain;
  f[sensorSetAutoGainInternal] = SetAutoGain;
  f[sensorSetGainMode] = SetGainMode;
  f[kUpdateScalingAndWindow] = UpdateScalingAndWindow;
  f[kUpdateHeight] = UpdateHeight;
  f[kUpdateDualCtrlMachine] = UpdateDualCtrlMachine;
  f[sensorUpdateSensor] = UpdateSensor;
  f[kUpdateTriggerFallProhibitedPeriod] = UpdateTriggerFallProhibitedPeriod;
  f[kUpdateTimingConstants] = UpdateTimingConstants;
  f[kSetFastTriggerMode] = SetFastTriggerMode;
  f[kSetMasterbit] = IMXv3SetMasterbit;
  f[kSetMasterMode] = SetMasterMode;
  if (Is99x()) {
    f[kRunControlSequence] = RunControlSequence;
    f[kSetStandbyControl] = SetStandbyControl;
  }
  // Depends on the capability bits, so IMXv3Init calls ApplyCapabilities before filling the table.
  if (HasCap(featurecaps::kDualAdcMode.group, featurecaps::kDualAdcMode.bit)) f[kSetDualAdcMode] = SetDualAdcMode;
}

// ---- initialisation ----

void ApplyLimits(const SensorConstants& c) {
  SensorParameter& p = P();
  const int32_t filter = Colour() ? 1 : 0;
  SetRo(kReadOnlyPixelColorFilter, filter);
  SetRo(kReadOnlyPixelColorFilter + 4, filter);
  const int32_t gainScale = Ro(kRoGainScale) > 0 ? Ro(kRoGainScale) : 1000;
  SetRo(kRoGainMin, 0);
  // With the default scale the maximum is 48000, which SetGain turns into register value 480, its
  // own upper limit.
  SetRo(kRoGainMax, 48 * gainScale);
  SetAc(kAcLowLight, 1);
  SetAc(zoGainHorizontalZoneDivider, 500);
  const int32_t blackScale = Ro(kRoBlackLevelScale) > 0 ? Ro(kRoBlackLevelScale) : 1000;
  SetRo(kRoBlackLevelMin, 0);
  SetRo(kRoBlackLevelMax, 100 * blackScale);
  SetAc(kAcBlackLevelAuto, 2);
  SetRo(kRoExposureTimeMax, 20000000);
  SetRo(kRoExposureTimeMin, 10);
  const int32_t rateScale = Ro(kRoFrameRateScale) > 0 ? Ro(kRoFrameRateScale) : 100;
  // Integer arithmetic: a scale of 100 gives 4, or 0.04 frames per second. The maximum below
  // depends on the lane count, which must be settled before this function runs.
  SetRo(kRoFrameRateMin, rateScale * 4 / 100);
  SetRo(kRoFrameRateMax, rateScale * (St().lanes == 8 ? c.rate8 : c.rate4));
  SetRo(kRoReverseLock, 1);
  SetRo(kReadOnlyPixelColorFilter + 8, 3);
  p.frameTriggerOutput = 7;
  // Later code reads the clock back from here. At this value WriteWindowTiming writes the line
  // length unscaled.
  SetIfc(kIfcDeviceClockFrequency, 74250);
}

void ApplyCapabilities(const SensorConstants& c, bool autoDepth) {
  const int32_t type = c.type;
  SetCaps(8, {15});
  SetCaps(32, {0, 2});
  SetCaps(180, {1});
  SetCaps(220, {24, 25});
  SetCaps(328, {14});
  SetCaps(384, {23});
  if (GetAdditionalSystemParameter(8) != 0) SetCaps(384, {12});
  if (Is99x()) {
    SetCaps(8, {16});
    SetCaps(592, {0, 1});
  }
  if (type == kIMX420 || type == kIMX428 || type == kIMX425 || type == kIMX432) {
    SetCaps(180, {2});
    SetCaps(184, {0, 1});
    SetCaps(0, {3, 4});
    // Both exposure zones start with the common exposure time, and the divider of 500 puts the
    // boundary at half, which IMXv3DividerCode turns into code 4.
    SetAc(kAcExposureTimeZone0, Ac(kAcExposureTime));
    SetAc(kAcExposureTimeZone1, Ac(kAcExposureTime));
    SetAc(kAcExposureZoneDivider, 500);
    SetAc(kAcMultiExposureCount, 1);
  }
  if (Is({kIMX420, kIMX425, kIMX342, kIMX367, kIMX387})) {
    SetCaps(8, {14});
    SetCaps(216, {15, 16});
    SetCaps(476, {0});
  }
  if (autoDepth) {
    SetCaps(220, {15});
    SetCaps(600, {0, 2, 3});
  }
}

void ApplyScaling() {
  SensorParameter& p = P();
  constexpr int32_t kFactor2 = 3;  // factors 1 and 2
  // All factors are first reset to 1, so only the types named below offer scaling and nothing
  // remains from an earlier sensor.
  for (int32_t& b : p.binningCapabilities) b = 1;
  const bool decimation = Is({kIMX420, kIMX428, kIMX342, kIMX430, kIMX367, kIMX387, kIMX992, kIMX993});
  if (decimation) p.binningCapabilities[6] = p.binningCapabilities[7] = p.binningCapabilities[8] = kFactor2;
  // Colour sensors are left out here, although they keep the decimation entries set above.
  if (!Colour() && Is({kIMX420, kIMX428, kIMX342, kIMX430, kIMX367, kIMX387}))
    p.binningCapabilities[0] = p.binningCapabilities[1] = p.binningCapabilities[2] =
        p.binningCapabilities[3] = kFactor2;
  St().doubleHeight = false;
  if (Type() == kIMX990) {
    p.binningCapabilities[7] = kFactor2;
    St().doubleHeight = true;
  }
  const bool warm = Is({kIMX342, kIMX367, kIMX387});
  p.balanceRatioRedDefault = warm ? 1680 : 1600;
  p.balanceRatioBlueDefault = warm ? 2670 : 2540;
}

// Reads the identification and compares it with the type's; false refuses the sensor.
bool IdentificationMatches(const SensorConstants& c) {
  // Register access must be set up before the sensor can be reset and read. This runs before the
  // function table is filled, so the power sequence is called directly instead of through its
  // slot.
  IMXInitRegisterAccess(IMX_ACCESS_SPI);
  // The sensor answers out of reset only; the IMX992 and IMX993 also need their power sequence.
  if (Is99x())
    RunControlSequence(0, 0, 0, 0);
  else
    IMXCommonSensorResetAndDisableXHS();
  IMXv3ReadIdRegisters(0, 0, 0, 0);
  const uint32_t idOne = static_cast<uint32_t>(Ro(kRoImxSensorIdOne));
  const uint32_t idTwo = static_cast<uint32_t>(Ro(kRoImxSensorIdTwo));
  // Only the second identification decides. The first is read and reported to help with a
  // mismatch.
  if (idTwo == IMXv3ExpectedIdTwo(c.type)) return true;
  dbgError(
      "%s: sensor type %d (%s) expects ID_TWO %x, the sensor answers ID_ONE %x ID_TWO %x: sensor refused\n",
      "IMXv3Init", c.type, c.model, IMXv3ExpectedIdTwo(c.type), idOne, idTwo);
  return false;
}

}  // namespace

int32_t IMXv3Lanes() { return St().lanes; }

// Gives the number the second identification register must show, or 0 for a type not in the table.
uint32_t IMXv3ExpectedIdTwo(int32_t type) {
  const SensorConstants* c = FindSensor(type);
  if (c == nullptr) return 0;
  // The model number follows "IMX".
  return static_cast<uint32_t>(std::atoi(c->model + 3));
}

// Maps thousandths of the height in steps of one eighth: 125 gives 7, 500 gives 4 and 1000 gives
// 0. Any other value gives -1, which callers must check before writing.
int32_t IMXv3DividerCode(int32_t divider) {
  if (divider < 125 || divider > 1000 || divider % 125 != 0) return -1;
  return 8 - divider / 125;
}

// Chooses the enabled row area at which the gain zones divide. It prefers the one ending closest
// at or below the limit, then the one ending closest above it, and 0 if none is enabled. With
// height 2000 and divider 500 the limit is 1000, so areas ending at 400, 900 and 1500 give index
// 1.
int32_t IMXv3GainZoneBoundaryIndex(int32_t heightMax, int32_t divider) {
  const SensorParameter& p = P();
  const int64_t limit = int64_t{heightMax} * divider / 1000;
  int32_t below = -1, above = -1;
  for (int32_t i = 0; i < std::min(p.multiAreaCount, 8); ++i) {
    const SensorArea& a = p.rowAreas[i];
    if (!a.enable) continue;
    if (a.last <= limit) {
      if (below < 0 || a.last > p.rowAreas[below].last) below = i;
    } else if (above < 0 || a.last < p.rowAreas[above].last) {
      above = i;
    }
  }
  return below >= 0 ? below : above >= 0 ? above : 0;
}

// Assembles two 12-bit numbers from four bytes and publishes them in the read-only segment. A
// failed read makes the result -1, but the remaining bytes are still read and both numbers still
// stored.
int32_t IMXv3ReadIdRegisters(intptr_t, intptr_t, intptr_t, intptr_t) {
  uint32_t b0C = 0, b0D = 0, b0F = 0, b10 = 0;
  int32_t result = 0;
  for (auto [address, out] : {std::pair{0x0A0Cu, &b0C}, {0x0A0Du, &b0D}, {0x0A0Fu, &b0F}, {0x0A10u, &b10}})
    if (IMXRegisterRead(IMXRegDesc(address, 0, 8), out) != 0) result = -1;
  const uint32_t idOne = ((b0D & 3) << 6) | ((b0C >> 2) & 0x3F);
  // The low six bits come from bits 2 to 7 of one byte and the high six from bits 0 to 5 of the
  // next. Bytes 0x90 and 0x06 give 6 * 64 + 36 = 420.
  const uint32_t idTwo = ((b10 & 0x3F) << 6) | ((b0F >> 2) & 0x3F);
  SetRo(kRoImxSensorIdOne, static_cast<int32_t>(idOne));
  SetRo(kRoImxSensorIdTwo, static_cast<int32_t>(idTwo));
  if (g_dbgMask & 0x100) {
    dbgOutput("%s[%d]\t3rd generation GS-CIS: ID_ONE:   %x\n", __func__, __LINE__, idOne);
    dbgOutput("%s[%d]\t3rd generation GS-CIS: ID_TWO:   %x\n", __func__, __LINE__, idTwo);
  }
  return result;
}

int32_t IMXv3SetBlackLevel(intptr_t, intptr_t level, intptr_t autoMode, intptr_t) {
  State& s = St();
  // The common layer converts the level for the current bit depth and maximum, so the level has to
  // be set again when the bit depth changes.
  const uint32_t reg =
      IMXCommonBlackLevelRegister(static_cast<int32_t>(level), P().bitDepth, Ro(kRoBlackLevelMax));
  IMXRegisterWrite(IMXRegDesc(Is({kIMX342, kIMX367, kIMX387}) ? 0x07B4 : 0x07C0, 0, 12), reg);
  Merge(0x0720, 0, 8, autoMode != 0 ? 16 : 31, &s.c0720);
  Merge(0x0740, 0, 8, autoMode != 0 ? 1 : 0, &s.c0740);
  if (g_dbgMask & 0x100)
    dbgOutput("-%s iBlacklevel = %i ,iBlackLevelReg = %x\n", __func__, static_cast<int>(level), reg);
  return 0;
}

int32_t IMXv3SetExposeMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  if (g_dbgMask & 0x100) dbgOutput("+%s mode = %d\n", __func__, static_cast<int>(mode));
  // The mode is stored before the exposure is set again, so the exposure code already sees the new
  // mode.
  p.exposureMode = static_cast<int32_t>(mode);
  Call(kSetExpose, Ac(kAcExposureTime));
  p.updateFlags = 3;
  if (mode == kExposureModeMultiZone) {
    // The field covers bits 1 and 2, so 2 sets bit 2 and clears bit 1. Bit 0, set during
    // initialisation, is preserved by the merge.
    Merge(0x0600, 1, 2, 2, &St().c0600);
    WriteDividerCode();
  } else {
    Merge(0x0600, 1, 2, 0, &St().c0600);
  }
  if (g_dbgMask & 0x100) dbgOutput("-%s\n", __func__);
  return -1;
}

// Acts only on a change between off and on, as tracked in the driver state. A repeated call with
// the same setting leaves the sensor registers alone but still requests an update.
int32_t IMXv3SetMultiExposure(intptr_t on, intptr_t, intptr_t, intptr_t) {
  State& s = St();
  if (g_dbgMask & 0x100) dbgOutput("+%s isOn = %d\n", __func__, static_cast<int>(on));
  P().updateFlags = 3;
  if (on != 0 && !s.multiExposureOn) {
    // The count function also recalculates the rate limit and the dynamic registers, so only the
    // controller timing remains to be updated here.
    Call(kSetMultiExposureCount, Ac(kAcMultiExposureCount));
    s.multiExposureOn = true;
    T(kImxMultiExposureActive) = 1;
    IMXCommonSCDMUpdateTiming();
  } else if (on == 0 && s.multiExposureOn) {
    Byte(0x040C, 1);
    IMXRegisterWrite(IMXRegDesc(0x040E, 0, 12), 1);
    Byte(0x040C, 0);
    Call(kCalculateMaxFPS);
    Call(kCtrlSetDynRegisters);
    s.multiExposureOn = false;
    T(kImxMultiExposureActive) = 0;
    // Forces the exposure end and immediately releases it again, after the count is back at 1 and
    // the state is marked off.
    Call(sensorForceExposureEnd);
    Call(sensorUndoForceExposureEnd);
  }
  if (g_dbgMask & 0x100) dbgOutput("-%s\n", __func__);
  return -1;
}

// Sets or clears the master pin in the given flags and writes them with the interface mode. For
// mode 6 it also switches bit 0 of the port expander, whose read or write error becomes the
// result.
int32_t IMXv3SetMasterbit(intptr_t pinFlags, intptr_t modeValue, intptr_t master, intptr_t) {
  uint32_t flags = static_cast<uint32_t>(pinFlags);
  flags = master != 0 ? flags | kPinMaster : flags & ~kPinMaster;
  // The flags are remembered without the mode, because WritePins adds the mode itself.
  g_imxPinFlags = flags;
  SetCtrl(kImxCtrlPins, flags | static_cast<uint32_t>(modeValue));
  if (modeValue != 6) return 0;
  uint8_t port = 0;
  const int read = sensorI2cIoExpanderRead(kPortExpander, -1, &port, 1);
  if (read != 0) {
    dbgError("%s[%d]\ti2c port expander not read (%d)\n", __func__, __LINE__, read);
    return read;
  }
  if (g_dbgMask & 0x100)
    dbgOutput("%s[%d]\ti2c port expander current port state: 0x%x\n", __func__, __LINE__, port);
  // Only bit 0 changes, which is why the port is read first: 0x0E becomes 0x0F for master, and
  // 0x0F becomes 0x0E otherwise.
  port = static_cast<uint8_t>(master != 0 ? port | 1 : port & ~1);
  if (g_dbgMask & 0x100)
    dbgOutput("%s[%d]\ti2c port expander set port state to : 0x%x\n", __func__, __LINE__, port);
  return sensorI2cIoExpanderWrite(kPortExpander, -1, &port, 1);
}

// Identifies the sensor, resets the driver state, fills in limits and capabilities and installs
// the functions. An unknown type, a missing control structure or a wrong identification ends in
// the fallback initialisation instead.
int IMXv3Init() {
  if (g_dbgMask & 0x100) dbgOutput("+%s\n", "IMXv3Init");
  const SensorConstants* c = FindSensor(Type());
  if (c == nullptr || g_pSensorCtrlStruct == nullptr) return internalSensorUnknownSensorInit();
  if (!IdentificationMatches(*c)) return internalSensorUnknownSensorInit();
  State& s = St();
  // Clears everything left from an earlier initialisation, so it must come before the lane count,
  // descriptor and other members are set.
  s = State{};
  s.sensor = c;
  const FpgaDescriptionRecord* fpga = get_fpga_info();
  s.fpgaByte36 = fpga ? fpga->bytes[36] : 0;
  IMXCommonInit();
  SensorParameter& p = P();
  // A fixed lane count from the constants wins. Otherwise the system parameter chooses: below 8
  // means 4 lanes, and 8 or more means 8. The width increment follows this number.
  s.lanes = c->fixedLanes != 0 ? c->fixedLanes : GetAdditionalSystemParameter(1) < 8 ? 4 : 8;
  s.masterDescriptor = Is({kIMX342, kIMX367, kIMX387}) ? 0x02100001u : 0x020C0001u;
  p.sensorWidth = c->width;
  p.sensorHeight = c->height;
  p.minWidth = 264;
  p.minHeight = c->minHeight;
  p.heightIncrement = c->heightStep;
  p.widthIncrement = s.lanes;
  p.multiAreaCount = c->areas;
  p.lastMultiAreaMode = -1;
  p.settleTime = c->settleMs;
  p.outputClockShift = 0;
  p.sequencerSupported = 1;  // not the sequenced scaling; the T build's sensorInit clears it
  if (c->type == kIMX420 || c->type == kIMX428) p.maxDefectivePixelCount = 1536;
  T(kImxBlackRows) = c->blackRows;
  T(overheadNs) = c->exposureOffsetNs;
  if (c->type == kIMX990) T(kImxFlags) &= ~kImxFlagOverlappingExposure;
  SetRo(kRoWidthIncrement, p.widthIncrement);
  SetRo(kRoOffsetXIncrement, p.widthIncrement);
  SetRo(kRoHeightIncrement, p.heightIncrement);
  SetRo(kRoOffsetYIncrement, p.heightIncrement);

  bool autoDepth = c->autoBitDepth;
  // With this FPGA value the four types lose automatic bit depth and start at 12 bits. This is
  // decided before ApplyCapabilities, which offers the related capabilities only if automatic
  // depth remains.
  if (Is({kIMX420, kIMX342, kIMX367, kIMX387}) && s.fpgaByte36 == 22) autoDepth = false;
  p.bitDepth = autoDepth ? 10 : 12;
  SetIfc(kIfcDigitizationBitDepth, autoDepth ? 0 : 4);
  ApplyLimits(*c);
  ApplyCapabilities(*c, autoDepth);
  ApplyScaling();

  // The two calls after this go through the table, and the window registers are initialised only
  // once the blank rows they lead to are known.
  FillSlots();
  Call(kUpdateTriggerFallProhibitedPeriod);
  Call(kUpdateTimingConstants);
  internalSensorInitWindowRegisters();
  internalSensorLogFunctionPointer();
  IMXCommonUpdateExposureLimits();
  IMXInitRegisterAccess(IMX_ACCESS_SPI);
  if (g_dbgMask & 0x100) dbgOutput("-%s\n", "IMXv3Init");
  return -1;
}
