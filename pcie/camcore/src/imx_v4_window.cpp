// The fourth-generation IMX driver's window: single window, areas, PIV areas, mirroring, the
// scale code with its ADC settings, the timing registers and the chip ID 8 line-length settings.
#include <algorithm>

#include "camcore/build_variant.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "imx_v4_driver.h"

using namespace imxcommon;
using namespace sensorregs;

namespace imxv4 {

namespace {

// Writes the sensor's readout geometry and everything that depends on it in one bracketed register
// pass. UpdateScalingAndWindow either copies the prepared multi-area results or builds a single
// window or PIV pair. The scale code that comes out of the window step then selects the ADC bytes
// and the values at 0x02E5; multi-area modes leave it at 0. lastMultiAreaMode carries over between
// passes, so the first single-window pass after a multi-area one can undo the area enables.
constexpr uint32_t kWindowBits = 13;

uint32_t Window(uint32_t address) { return IMXRegDesc(address, 0, kWindowBits); }
uint32_t Clamped(int64_t value) { return static_cast<uint32_t>(std::max<int64_t>(value, 0)); }
int32_t Factor(int32_t scale) { return scale > 0 ? scale : 1; }

// A window narrower than the sensor gets 8 more columns (not on the B camera's sensor board).
uint32_t Columns(int32_t width) {
  if (kVariant.secondSensorTables) return Clamped(width);
  // The sum is formed in 64 bits, so a width near the int32 limit cannot overflow before it is
  // clamped.
  return Clamped(width == P().sensorWidth ? width : int64_t{width} + 8);
}

// Areas at base 0x0320 + 8 i: column start, row start, width, height.
void WriteArea(uint32_t base, int32_t width, int32_t height, int32_t column, int32_t row) {
  IMXRegisterWrite(Window(base + 4), Columns(width));
  IMXRegisterWrite(Window(base + 6), Clamped(height));
  IMXRegisterWrite(Window(base), Clamped(column));
  IMXRegisterWrite(Window(base + 2), Clamped(row));
}

void ResetAreaEnables() {
  State& s = S();
  // The value 3 sets bits 0 and 1, the column and row enables of area 0 in the layout AreaEnable
  // uses. Areas 1 to 7 end up off.
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0304, 0, 8), 3, &s.c0304, IMX_CACHE_WRITE_THROUGH);
  IMXRegisterReadModifyWriteCached(IMXRegDesc(0x0305, 0, 8), 0, &s.c0305, IMX_CACHE_WRITE_THROUGH);
}

void AreaEnable(int i, uint32_t bit, bool on) {
  State& s = S();
  uint32_t& cache = i < 4 ? s.c0304 : s.c0305;
  // Four areas share a register, two bits each: area 5 lands in 0x0305, with its column enable at
  // bit 2 and its row enable at bit 3.
  Merge(0x0304 + static_cast<uint32_t>(i / 4), 2 * static_cast<uint32_t>(i % 4) + bit, 1, on ? 1 : 0, cache);
}

void WriteMultiArea(int32_t mode) {
  SensorParameter& p = P();
  if (mode == 2) Merge(0x0300, 0, 1, 1, S().c0300);
  const int32_t* result = p.multiAreaResult;
  // With fewer than two areas the result goes through WriteArea and so gets the extra columns; the
  // paths below write their widths unpadded.
  if (p.multiAreaCount < 2) {
    WriteArea(0x0320, result[0], result[1], result[2], result[3]);
    return;
  }
  const int areas = std::min(p.multiAreaCount, 8);
  bool any = false;
  for (int i = 0; i < areas; ++i) any = any || p.columnAreas[i].enable || p.rowAreas[i].enable;
  if (!any) {
    ResetAreaEnables();
    IMXRegisterWrite(Window(0x0324), Clamped(result[0]));
    IMXRegisterWrite(Window(0x0326), Clamped(result[1]));
    IMXRegisterWrite(Window(0x0320), Clamped(result[2]));
    IMXRegisterWrite(Window(0x0322), Clamped(result[3]));
    return;
  }
  for (int i = 0; i < areas; ++i) {
    const uint32_t base = 0x0320 + 8 * static_cast<uint32_t>(i);
    const SensorArea& column = p.columnAreas[i];
    const SensorArea& row = p.rowAreas[i];
    // A disabled column or row loses only its enable bit; its old start and size stay in the
    // registers.
    AreaEnable(i, 0, column.enable != 0);
    if (column.enable) {
      // The last column is inclusive: 100 to 199 gives a width of 100. A reversed range goes
      // negative and is clamped to 0.
      IMXRegisterWrite(Window(base + 4), Clamped(int64_t{column.last} - column.first + 1));
      IMXRegisterWrite(Window(base), Clamped(column.first));
    }
    AreaEnable(i, 1, row.enable != 0);
    if (row.enable) {
      IMXRegisterWrite(Window(base + 6), Clamped(int64_t{row.last} - row.first + 1));
      IMXRegisterWrite(Window(base + 2), Clamped(row.first));
    }
  }
}

void SetPixelColorFilter(int32_t filter) {
  if (!Colour()) return;
  SetRo(kReadOnlyPixelColorFilter, filter);
  SetRo(kReadOnlyPixelColorFilter + 4, filter);
}

// Mirroring, height and the window or PIV areas; returns the scale code.
int32_t WriteSingleWindow() {
  State& s = S();
  SensorParameter& p = P();
  if (p.lastMultiAreaMode != 0) {
    ResetAreaEnables();
    Merge(0x0300, 0, 1, 0, s.c0300);
    p.lastMultiAreaMode = 0;
  }
  // Both directions must be scaled by 2 for a nonzero code; scaling in one direction alone gives
  // 0. If both pairs are 2, the first pair wins and the code is 2.
  const int32_t code = (p.scaleH1 == 2 && p.scaleV1 == 2) ? 2 : (p.scaleH3 == 2 && p.scaleV3 == 2) ? 1 : 0;
  const bool flipX = Ifc(kIfcReverseX) != 0, flipY = Ifc(kIfcReverseY) != 0;
  const int32_t lanes = std::max(p.widthIncrement, 1);
  int64_t row = p.windowOffsetY;
  T(flipParity) = 0;
  if (flipY) {
    // A flipped window counts its rows from the far edge of the scaled image. Sensor height 3000,
    // factors 2 and 1, offset 100 and height 400 start at 1500 - 100 - 400 = 1000. Factor() keeps
    // an unset scale from dividing by zero.
    row =
        int64_t{p.sensorHeight} / (Factor(p.scaleV3) * Factor(p.scaleV1)) - p.windowOffsetY - p.windowHeight;
    T(flipParity) = Colour() ? 1 : 0;
  }
  int64_t column = p.windowOffsetX / lanes * lanes;
  if (flipX) {
    // Adding the remainder mirrors the rounded-down offset, not the raw one. Width 4000 unscaled,
    // window 1000, offset 37 and 8 lanes give 4000 + 5 - 1000 - 37 = 2968, which is 32 columns
    // from the far edge.
    column = int64_t{p.sensorWidth} / (Factor(p.scaleH3) * Factor(p.scaleH1)) + p.windowOffsetX % lanes -
             p.windowWidth - p.windowOffsetX;
  }
  // Has to precede the direction block, which reads the filter back to adapt the pixel format.
  SetPixelColorFilter(flipX ? 3 : 1);
  const int32_t direction = (flipX ? 2 : 0) + (flipY ? 1 : 0);
  if (direction != s.lastDirection) {
    if (g_pSensorCtrlStruct) {
      const uint32_t format = static_cast<uint32_t>(Ifc(kIfcPixelFormat));
      SetIfc(kIfcPixelFormat,
             static_cast<int32_t>(adaptPixelFormatToBayerParity(format, Ro(kReadOnlyPixelColorFilter))));
    }
    s.lastDirection = direction;
    IMXRegisterWrite(IMXRegDesc(0x0404, 0, 2), static_cast<uint32_t>(direction));
  }
  const int32_t step = std::max(p.heightIncrement, 1);
  // The black or blank rows are part of the height, and the sum is rounded up to the step: 10 +
  // 1001 rows with a step of 4 become 1012.
  const int64_t height = (int64_t{Call(kGetBlackOrBlankRows, 0)} + p.windowHeight + step - 1) / step * step;
  int32_t w = 0;
  // PIV areas are written as prepared; the row, column and height worked out above do not reach
  // them. 0x0360 lies directly behind the eight multi-area slots.
  if (Piv()) {
    const int32_t* a = p.pivFirstArea;
    const int32_t* b = p.pivSecondArea;
    WriteArea(0x0320, a[0], a[1], a[2], a[3]);
    WriteArea(0x0360, b[0], b[1], b[2], b[3]);
    w = p.pivMaxWidth;
  } else {
    WriteArea(0x0320, p.windowWidth / lanes * lanes, static_cast<int32_t>(height),
              static_cast<int32_t>(column), static_cast<int32_t>(row));
    if (kVariant.secondSensorTables) {
      const int32_t increment = std::max(p.widthIncrement, 1);
      w = std::max(p.minWidth, p.windowWidth / increment * increment);
    } else {
      w = code != 0 ? p.sensorWidth / 2 : p.sensorWidth;
    }
  }
  IMXRegisterWrite(Window(0x02D0), Clamped(w));
  IMXRegisterWrite(Window(0x02D2), Clamped(w));
  return code;
}

void WriteAdcSettings(int32_t code) {
  const AdcSettings* adc = S().sensor->adc;
  if (adc == nullptr) return;
  // Dual ADC takes precedence over the scale code.
  const uint8_t* v = S().dualAdc ? adc->dualAdc : code != 0 ? adc->scaled : adc->full;
  W8(0x0721, v[0]);
  W8(0x0722, v[1]);
  W8(0x0746, v[2]);
}

void WriteChipId8(int32_t lineLength) {
  const State& s = S();
  if (s.chipRows == nullptr || s.chipAddresses == nullptr) return;
  // Ranges include both ends. The row ending at 9999 is tested before it stops the search, and a
  // table needs one because the loop has no other bound.
  for (const TIMXv4ChipID8Row* row = s.chipRows;; ++row) {
    if (row->first <= lineLength && lineLength <= row->last) {
      for (int k = 0; k < 9; ++k) W8(0x0800 + s.chipAddresses[k], row->value[k]);
      break;
    }
    if (row->last == 9999) break;
  }
  if (P().scaleH3 != 2 && !kVariant.secondSensorTables) {
    W8(0x084E, 255);
    W8(0x0876, 255);
  }
}

}  // namespace

int32_t UpdateScalingAndWindow(intptr_t, intptr_t, intptr_t, intptr_t) {
  State& s = S();
  SensorParameter& p = P();
  // Opens the bracket that the flush and the matching call near the end close, so an early return
  // must not be added in between.
  IMXRegisterBurst(1);
  p.payloadPixelCount = -1;
  const int32_t mode = Ifc(kIfcMultiAreaMode);
  int32_t code = 0;
  if (mode == 1 || mode == 2) {
    WriteMultiArea(mode);
    p.lastMultiAreaMode = mode;
  } else if (mode == 0) {
    code = WriteSingleWindow();
  }
  Merge(0x023C, 3, 2, static_cast<uint32_t>(code), s.c023C);
  WriteAdcSettings(code);
  if (DualAdcGroup()) {
    for (uint32_t address : {0x02E5u, 0x02E0u, 0x02E1u}) W8(address, code == 0 ? 4 : 8);
  } else {
    W8(0x02E5, code == 0 ? 2 : 4);
  }
  WriteTiming(IMXRegDesc(0x02D4, 0, 24), GetVMaxSetting(0, 0, 0, 0), "frame length");
  const int32_t hmax = GetHMaxSetting(0, 0, 0, 0);
  WriteTiming(IMXRegDesc(0x02D8, 0, 16), hmax, "line length");
  WriteTiming(IMXRegDesc(0x02E2, 0, 8), GetGMRWTSetting(0, 0, 0, 0), "GMRWT");
  WriteTiming(IMXRegDesc(0x02E3, 0, 8), GetGTWAITSetting(0, 0, 0, 0), "GTWAIT");
  WriteTiming(IMXRegDesc(0x02E6, 0, 8), GetGSDLYSetting(0, 0, 0, 0), "GSDLY");
  // A negative line length leaves the chip table unapplied.
  if (hmax >= 0) WriteChipId8(GetHMaxSetting(0, 0, 0, 0));
  IMXRegisterFlush();
  IMXRegisterBurst(0);
  IMXCommonSetBlackRowsToSkip(Call(kGetBlackOrBlankRows, 1));
  return -1;
}

int32_t UpdateHeight(intptr_t, intptr_t, intptr_t, intptr_t) {
  // A height change needs the full pass because a flipped window's start row also depends on the
  // height. Multi-area modes take their heights from the area data instead.
  if (Ifc(kIfcMultiAreaMode) == 0) UpdateScalingAndWindow(0, 0, 0, 0);
  return -1;
}

}  // namespace imxv4
