// The IMX253 driver (sensor types 54-58, 60-62 and 83): initialisation and its own callbacks; the
// rest is shared with the IMX250 driver.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "camcore/capabilities.h"
#include "camcore/dbg_output.h"
#include "camcore/device_control.h"
#include "camcore/i2c.h"
#include "camcore/imx25x.h"
#include "camcore/imx_register_access.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/system_parameters.h"
#include "imx25x_driver.h"
#include "imx_common_access.h"

using namespace imxcommon;
using namespace sensorregs;
using namespace imx25xdriver;

namespace {

// Supplies the IMX253 family's own timing, limits and window handling on top of the code shared
// with the IMX250. IMX253Init describes the sensor, fills the slots, opens register access and
// probes the ID. Type 83 stands apart: its wait and delay rows change with lanes, depth and
// vertical reduction, and they feed the output delay, the blank rows and two sensor registers.
// UpdateDualCtrlMachine therefore refreshes the blank rows before it calculates rates and writes
// the window.
constexpr uint32_t kInvertReverseOption = 0x4000;

int32_t Type() { return Imx25x().type; }
bool TypeIn(std::initializer_list<int32_t> types) {
  return std::find(types.begin(), types.end(), Type()) != types.end();
}
bool Bits12() { return P().bitDepth == 12; }
bool Bits10() { return P().bitDepth == 10; }
bool VerticalReduction() { return P().scaleV1 == 2 || P().scaleV3 == 2; }
bool InvertReverse() { return (GetProductOptions() & kInvertReverseOption) != 0; }

// Looks up the line length by type, lanes, scaling and depth. Type 56 on 8 lanes at 10 bits
// without reduction gives kNormal[1][1] = 700.
int32_t GetHMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  const SensorParameter& p = P();
  const int32_t lanes = Imx25x().lanes;
  const bool reduced = p.scaleH1 == 2 || p.scaleH3 == 2;
  const int depth = p.bitDepth == 8 ? 0 : p.bitDepth == 10 ? 1 : 2;  // 8 / 10 / 12
  // For the types with two values, any depth other than 12, including 8, gets the first one.
  const auto pick = [](int32_t ten, int32_t twelve) { return Bits12() ? twelve : ten; };
  if (TypeIn({54, 56})) {
    static constexpr int32_t kReduced[3][3] = {{576, 710, 846}, {356, 380, 522}, {355, 375, 522}};
    static constexpr int32_t kNormal[3][3] = {{1092, 1355, 1614}, {568, 700, 831}, {355, 375, 522}};
    // On 16 lanes the reduced and normal rows are identical, so horizontal reduction does not
    // shorten the line there.
    const int lane = lanes == 4 ? 0 : lanes == 8 ? 1 : lanes == 16 ? 2 : -1;
    // The depth check is needed because the index calculation sends every unknown depth to the
    // 12-bit column.
    if (lane < 0 || (p.bitDepth != 8 && p.bitDepth != 10 && p.bitDepth != 12)) return -1;
    return reduced ? kReduced[lane][depth] : kNormal[lane][depth];
  }
  if (TypeIn({55, 60, 61, 62})) return lanes != 4 ? 1041 : p.scaleH3 == 2 ? 1044 : 1614;
  if (Type() == 57) return pick(290, 396);
  if (Type() == 58) {
    if (reduced && lanes == 8) return pick(250, 396);
    if (!reduced && lanes == 4) return pick(520, 612);
    if (lanes == 4 || lanes == 8) return pick(290, 396);
    return -1;
  }
  if (Type() == 83) {
    if (lanes == 4) return reduced ? pick(360, 444) : pick(665, 786);
    if (lanes == 8) return reduced ? pick(290, 441) : pick(355, 441);
    return -1;
  }
  return -1;
}

// With scaleV3 or scaleH1 at 2, types 58 and 83 use about half the rows, 586 instead of 1130 and
// 646 instead of 1252. The other types keep one base value.
int32_t GetVMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  const bool reducedRows = P().scaleV3 == 2 || P().scaleH1 == 2;
  uint32_t base;
  switch (Type()) {
    case 54:
    case 62:
      base = 2230;
      break;
    case 55:
      base = 2210;
      break;
    case 56:
    case 61:
      base = 3062;
      break;
    case 60:
      base = 3042;
      break;
    case 57:
      base = 586;
      break;
    case 58:
      base = reducedRows ? 586 : 1130;
      break;
    case 83:
      base = reducedRows ? 646 : 1252;
      break;
    default:
      return -1;
  }
  return static_cast<int32_t>(IMXCommonCalculateVMax(base));
}

// Non-zero for type 83 only. On four lanes without vertical reduction it is 6 at 10 bits and 4 at
// other depths; on eight lanes it is 8 for both.
int32_t GetGtWaitSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  if (Type() != 83) return 0;
  const int32_t lanes = Imx25x().lanes;
  if (!VerticalReduction()) return lanes == 4 ? (Bits10() ? 6 : 4) : lanes == 8 ? 8 : 0;
  return lanes == 4 ? 8 : lanes == 8 ? (Bits10() ? 10 : 8) : 0;
}

int32_t GetGsDelaySetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  if (Type() != 83) return 0;
  const int32_t lanes = Imx25x().lanes;
  if (VerticalReduction()) return lanes == 4 || lanes == 8 ? (Bits10() ? 8 : 6) : 0;
  return lanes == 4 ? (Bits10() ? 6 : 4) : lanes == 8 ? (Bits10() ? 8 : 6) : 0;
}

int32_t GetGainDelaySetting(intptr_t, intptr_t, intptr_t, intptr_t) { return GetGtWaitSetting(0, 0, 0, 0); }

// Type 83 adds its wait rows to the fixed delay: on eight lanes without reduction that is 14 + 8 =
// 22. The extra part is also kept separately in the shared state.
int32_t GetOutputDelayRows(intptr_t, intptr_t, intptr_t, intptr_t) {
  Imx25xState& s = Imx25x();
  s.outputDelayExtraRows = Type() == 83 ? GetGtWaitSetting(0, 0, 0, 0) : 0;
  return s.outputDelayExtraRows + s.outputDelayRows;
}

int32_t UpdateTriggerFallProhibitedPeriod(intptr_t, intptr_t, intptr_t, intptr_t) {
  if (TypeIn({54, 55, 56, 60}))
    T(overheadRows) = 23;
  else if (TypeIn({57, 58}))
    T(overheadRows) = 17;
  else if (Type() == 83)
    T(overheadRows) = GetGtWaitSetting(0, 0, 0, 0) + 3;
  return 0;
}

// Type 83 is the case that varies: on eight lanes at 10 bits without reduction it is 8 + 25 + 8 =
// 41. It must run again when lanes, depth or vertical scaling change.
int32_t UpdateBlankRows(intptr_t, intptr_t, intptr_t, intptr_t) {
  if (TypeIn({54, 55, 56, 60}))
    T(kImxBlankRows) = 54;
  else if (TypeIn({57, 58}))
    T(kImxBlankRows) = 42;
  else if (Type() == 83)
    T(kImxBlankRows) = GetGsDelaySetting(0, 0, 0, 0) + 25 + GetGtWaitSetting(0, 0, 0, 0);
  return 0;
}

// Types 57, 58 and 83 play their own tables and the rest play those of type 56. The lane codes
// come after the tables so that a table value cannot replace them.
int32_t InitializeStandardRegisters(intptr_t bitDepth, intptr_t, intptr_t, intptr_t) {
  PlayTables(TypeIn({57, 58, 83}) ? Type() : 56, static_cast<int32_t>(bitDepth));
  WriteLineLength("IMX253", Call(kGetHMaxSetting));
  const int32_t lanes = Imx25x().lanes;
  // A lane count that no branch handles keeps 255, which the 4-bit mask turns into 15.
  uint32_t b = 255, c = 255;
  if (TypeIn({58, 83})) {
    if (lanes == 8)
      b = 0, c = 1;
    else if (lanes == 4)
      b = 2, c = 3;
    else if (lanes == 2)
      b = 3, c = 4;
  } else if (Type() == 57) {
    if (lanes == 4)
      b = 2, c = 3;
    else if (lanes == 2)
      b = 3, c = 4;
  } else {
    b = lanes == 8 ? 1 : lanes == 4 ? 2 : 0;
    c = lanes == 8 ? 1 : lanes == 4 ? 3 : 9;
  }
  IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0205, 4, 4), b & 0xF);
  IMXRegisterWrite(IMXRegDesc(0x021C, 4, 4), c & 0xF);
  WriteAreaEnablesThroughCache();
  IMX25xInitializeStandardRegisters();
  // Written after the shared initialisation so that it has the last word on this register. Type 83
  // fills the same register in UpdateScalingAndWindow instead.
  if (TypeIn({57, 58}) && Imx25x().fastTriggerMode == 1) IMXRegisterWrite(IMXRegDesc(0x02A0, 0, 8), 6);
  return 0;
}

int32_t UpdateScalingAndWindow(intptr_t, intptr_t, intptr_t, intptr_t) {
  const SensorParameter& p = P();
  // Opens a burst around the register writes below. The flush and the closing call at the end have
  // to stay paired with it, so an early return in between would leave the burst open.
  IMXRegisterBurst(1);
  Imx25xWindowOptions options = {};
  // Reduction by scaleH1 takes precedence over scaleH3, and type 57 adds its own bit: with scaleH3
  // at 2 it gets 0x10 | 0x40 = 0x50.
  options.horizontalMode = (p.scaleH1 == 2   ? 0x30u
                            : p.scaleH3 == 2 ? 0x10u
                                             : 0u) |
                           (Type() == 57 ? 0x40u : 0u);
  options.invertReverse = InvertReverse();
  IMX25xUpdateWindow(options);
  if (Type() == 83) {
    // Rewritten at each window update because both values depend on the vertical reduction and the
    // bit depth.
    IMXRegisterWrite(IMXRegDesc(0x029E, 0, 8), static_cast<uint32_t>(GetGtWaitSetting(0, 0, 0, 0)));
    IMXRegisterWrite(IMXRegDesc(0x02A0, 0, 8), static_cast<uint32_t>(GetGsDelaySetting(0, 0, 0, 0)));
    IMXRegisterWrite(IMXRegDesc(0x02AF, 0, 8), Bits10() ? 14 : 12);
    IMXCommonSetBlackRowsToSkip(Call(kGetBlackOrBlankRows, 1));
  }
  RefreshLineLength("IMX253");
  WriteFrameLength("IMX253", Call(sensorGetVMaxSetting));
  IMXRegisterFlush();
  IMXRegisterBurst(0);
  return 0;
}

int32_t UpdateDualCtrlMachine(intptr_t, intptr_t, intptr_t, intptr_t) {
  // Runs UpdateBlankRows through its slot. The maximum frame rate is calculated next, so the blank
  // rows must be current by then.
  Call(sensorUpdateTimingConstants);
  Call(kCalculateMaxFPS);
  Call(kUpdateScalingAndWindow);
  IMXCommonSCDMUpdateTiming();
  IMXCommonUpdateSensorController(0);
  P().updateFlags = 0;
  return 0;
}

// Takes the start bit from 0 to 1 to trigger a new measurement, then converts the 10-bit reading.
// The first access that fails skips the rest and gives 0.
int32_t ReadInternalTemperature(intptr_t, intptr_t, intptr_t, intptr_t) {
  uint32_t raw = 0;
  if (IMXRegisterWrite(IMXRegDesc(0x021D, 0, 1), 0) != 0 ||
      IMXRegisterWrite(IMXRegDesc(0x021D, 0, 1), 1) != 0 ||
      IMXRegisterRead(IMXRegDesc(0x021E, 0, 10), &raw) != 0)
    return 0;
  return IMX253TemperatureFromRaw(raw & 0x3FF);
}

void FillSlots() {
  // The shared slots go in first so that the entries below can replace them with this driver's
  // functions.
  FillSharedSlots();
  SensorFunction* f = g_pSensorFunction;
  f[sensorGetGAINDLYSetting] = GetGainDelaySetting;
  f[sensorGetGSDLYSetting] = GetGsDelaySetting;
  f[sensorGetGTWAITSetting] = GetGtWaitSetting;
  f[kGetHMaxSetting] = GetHMaxSetting;
  f[sensorGetVMaxSetting] = GetVMaxSetting;
  f[kGetOutputDelayRows] = GetOutputDelayRows;
  f[kInitializeStandardRegisters] = InitializeStandardRegisters;
  f[kUpdateScalingAndWindow] = UpdateScalingAndWindow;
  f[kUpdateDualCtrlMachine] = UpdateDualCtrlMachine;
  f[kUpdateTriggerFallProhibitedPeriod] = UpdateTriggerFallProhibitedPeriod;
  f[sensorUpdateTimingConstants] = UpdateBlankRows;
  if (TypeIn({54, 55, 56, 60, 61, 62}))
    f[sensorslot::sensorReadInternalTemperatureSensor] = ReadInternalTemperature;
}

// Type 56 monochrome: red and blue from the sensor EEPROM's calibration data when both lie in 1-1999.
void LoadBalanceDefaults() {
  Imx25xState& s = Imx25x();
  SensorParameter& p = P();
  // Colour sensors use fixed ratios and never read the EEPROM; monochrome types other than 56 keep
  // whatever the common initialisation set.
  if (Colour()) {
    p.balanceRatioRedDefault = 1680, p.balanceRatioBlueDefault = 2670;
    return;
  }
  if (Type() != 56) return;
  uint8_t data[8] = {};
  int read = 0;
  const bool ok = sensorEepromCalibDataReadWrite(1, data, 8, &read, 0) == 0;
  // The values are stored low byte first: the bytes 0xE8, 0x03 give 1000.
  const int32_t red = data[0] | data[1] << 8, blue = data[2] | data[3] << 8;
  // Set even if the read failed; only calibrationValid says that the values were accepted. One
  // value out of range rejects both, and all three ratios become 1000.
  s.calibrationRead = 1;
  if (ok && red >= 1 && red <= 1999 && blue >= 1 && blue <= 1999) {
    p.balanceRatioRedDefault = red, p.balanceRatioBlueDefault = blue, p.balanceRatioGreenDefault = 1000;
    s.calibrationValid = 1;
  } else {
    p.balanceRatioRedDefault = p.balanceRatioBlueDefault = p.balanceRatioGreenDefault = 1000;
  }
}

// Type 57 has four lanes on every board, and 16 lanes are possible for types 54 and 56 only. Type
// 58 on a board with fewer than 8 lanes gets a maximum rate of 5100 * 100 = 510000 at a rate scale
// of 100.
void SetLanesAndLimits() {
  SensorParameter& p = P();
  Imx25xState& s = Imx25x();
  const int32_t board = GetAdditionalSystemParameter(1);
  const int32_t rateScale = Ro(kRoFrameRateScale) > 0 ? Ro(kRoFrameRateScale) : 100;
  int32_t exposureMin = 10, factor = 0;
  bool depthA = true;
  if (TypeIn({54, 56})) {
    if (board < 8)
      s.lanes = 4, exposureMin = 20, factor = 1000;
    else if (board < 16)
      s.lanes = 8, factor = 3200;
    else
      s.lanes = 16, factor = 3350;
  } else if (TypeIn({55, 60, 61, 62})) {
    s.lanes = board < 8 ? 4 : 8, exposureMin = board < 8 ? 20 : 10, factor = 1150;
    // These types offer no choice of depth here: they are set to 12 bits and get no extra
    // monochrome scaling modes.
    depthA = false;
  } else if (Type() == 57) {
    s.lanes = 4, exposureMin = 20, factor = 5050;
  } else {
    const bool four = board < 8;
    s.lanes = four ? 4 : 8, exposureMin = four ? 20 : 10;
    factor = Type() == 58 ? (four ? 5100 : 5900) : (four ? 4300 : 5000);
  }
  if (depthA) {
    SetCaps(0x0DC, {15});
    SetCaps(0x258, {0, 2, 3});
    SetIfc(kIfcDigitizationBitDepth, 0);
    p.bitDepth = 10;
    if (!Colour() && TypeIn({54, 56, 58, 83})) AddFactor2({SM_MASK_BIN_H, SM_MASK_BIN_HV, SM_MASK_DEC_HV});
  } else {
    SetIfc(kIfcDigitizationBitDepth, imxregs::kBitDepthBpp12);
    p.bitDepth = 12;
  }
  SetRo(kRoExposureTimeMin, exposureMin);
  SetRo(kRoFrameRateMax, factor * rateScale);
}

}  // namespace

int32_t IMX253ReadInternalTemperature() { return ReadInternalTemperature(0, 0, 0, 0); }

int IMX253Init() {
  if (g_dbgMask & 0x100) dbgOutput("+%s\n", "IMX253Init");
  const SavedTable saved;
  IMXCommonInit();
  SensorParameter& p = P();
  Imx25xState& s = ResetState();
  T(kImxBlackRows) = 11;
  p.sensorSpecificBit9 = 1;
  T(kImxExposureStartDelayRows) = 2;
  if (TypeIn({54, 56, 61, 62}))
    p.outputClockShift = -24, s.outputDelayRows = 41, T(overheadNs) = 14260;
  else if (TypeIn({55, 60}))
    p.outputClockShift = -24, s.outputDelayRows = 40, T(overheadNs) = 14260;
  else if (TypeIn({57, 58}))
    p.outputClockShift = 0, s.outputDelayRows = 29, T(overheadNs) = 14260;
  else
    p.outputClockShift = 0, s.outputDelayRows = 14, T(overheadNs) = 13730;
  if (!Colour() && TypeIn({54, 58, 83, 56})) {
    SetMonoRows();
    // Must follow SetMonoRows, so that type 56 ends with this mode at 0 whatever that call sets.
    if (Type() == 56) s.monoRowMode = 0;
  }
  p.sequencerSupported = 1;
  p.sequencedScalingSupported = 1;
  p.frameBurstAsFrameTrigger = 1;
  p.registerAccessForDebugging = 1;
  p.triggerWidthWithGlobalReset = 1;
  p.sensorIdAccessForDebugging = 1;
  p.settleTime = 10;

  if (TypeIn({54, 55, 62}))
    p.sensorWidth = 4112, p.sensorHeight = 2176;
  else if (TypeIn({56, 60, 61}))
    p.sensorWidth = 4112, p.sensorHeight = 3008;
  else if (Type() == 57)
    p.sensorWidth = 728, p.sensorHeight = 544;
  else if (Type() == 58)
    p.sensorWidth = 1456, p.sensorHeight = 1088;
  else
    p.sensorWidth = 1936, p.sensorHeight = 1216;
  if (TypeIn({56, 60, 61})) p.maxDefectivePixelCount = 1536;

  const int32_t filter = Colour() ? (InvertReverse() ? 3 : 1) : 0;
  SetRo(kReadOnlyPixelColorFilter, filter);
  SetRo(kReadOnlyPixelColorFilter + 4, filter);
  // Cuts the 4112-pixel sensors to 4096 in colour; narrower ones are unchanged. It has to happen
  // before the window registers are initialised from the width.
  if (Colour()) p.sensorWidth = std::min(p.sensorWidth, 4096);

  SetSharedLimits();
  SetRo(kRoReverseLock, 1);
  SetCaps(0x0DC, {24, 25});
  SetRo(kReadOnlyPixelColorFilter + 8, InvertReverse() ? 1 : 3);
  if (Type() != 57) AddFactor2({SM_MASK_BIN_V, SM_MASK_DEC_H, SM_MASK_DEC_V});
  SetCaps(kCapsClockEntries, {kHz_74250});
  if (GetAdditionalSystemParameter(8) & 0x8) SetCaps(kCapsClockEntries, {kHz_37120});
  SetIfc(kIfcDeviceClockFrequency, 74250);
  LoadBalanceDefaults();
  SetCaps(0x148, {14});
  p.frameTriggerOutput = 7;
  SetLanesAndLimits();
  // Called directly because the slots are not filled yet. Both functions need the lanes and bit
  // depth that SetLanesAndLimits has just set, since type 83 derives its rows from them.
  UpdateTriggerFallProhibitedPeriod(0, 0, 0, 0);
  UpdateBlankRows(0, 0, 0, 0);
  p.multiAreaCount = TypeIn({54, 56}) ? 8 : TypeIn({58, 83}) ? 2 : 1;
  p.lastMultiAreaMode = -1;
  SetIncrements(8);

  // The window limits follow the sensor, as for the IMX250.
  internalSensorInitWindowRegisters();
  FillSlots();
  internalSensorLogFunctionPointer();
  IMXCommonUpdateExposureLimits();
  IMXInitRegisterAccess(IMX_ACCESS_SPI);
  // Both ways out return -1, so a refusal is visible only through saved.Refuse(). Leaving here
  // also keeps the type 83 write below from reaching a sensor that failed the probe.
  if (!ProbeIds("IMX253Init", true)) {
    saved.Refuse();
    return -1;
  }
  if (Type() == 83) IMXRegisterWrite(IMXRegDesc(0x0412, 0, 8), 8);
  return -1;
}
