// The IMX250 driver (sensor types 46, 50-53, 59 and the polarised 68): initialisation and its own
// callbacks; the rest is shared with the IMX253 driver.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "camcore/capabilities.h"
#include "camcore/dbg_output.h"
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

// Supplies what is particular to the IMX250 family on top of the code shared with the IMX253: line
// and frame lengths, lane codes, limits and geometry. IMX250Init resets the shared state,
// describes the sensor and fills the callback slots, then opens register access and probes the
// sensor's ID. Later updates enter through the slots and read type and lanes from that shared
// state and the bit depth from the sensor parameters. These values must therefore be in place
// before a callback runs.
constexpr int32_t kType46 = 46, kType50 = 50, kType51 = 51, kType52 = 52, kType53 = 53, kType59 = 59,
                  kTypePolarised = 68;

int32_t Type() { return Imx25x().type; }
// Groups the types that can use more than four lanes and start at 10 bits. This is not the
// grouping by sensor size: type 50 belongs here but has the smaller sensor.
bool Wide() { return Type() == kType46 || Type() == kType50 || Type() == kTypePolarised; }

// Picks the line length by scaling, lanes and depth. Type 46 on 8 lanes at 12 bits without
// reduction gives k46.normal[1][1] = 519. Any depth other than 12 uses the first column.
int32_t GetHMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  const SensorParameter& p = P();
  const bool bits12 = p.bitDepth == 12, reduced = p.scaleH3 == 2;
  const int32_t lanes = Imx25x().lanes;
  const int lane = lanes == 4 ? 0 : lanes == 8 ? 1 : lanes == 16 ? 2 : -1;
  // An unknown lane count has to leave before the tables are indexed with -1; the result is 1, as
  // for an unknown type.
  if (lane < 0) return 1;
  struct Row {
    int32_t reduced[3][2], normal[3][2];
  };
  static constexpr Row k46 = {{{450, 534}, {250, 396}, {250, 396}}, {{835, 996}, {440, 519}, {255, 408}}};
  static constexpr Row k50 = {{{390, 456}, {245, 396}, {245, 396}}, {{710, 846}, {380, 444}, {245, 396}}};
  const int depth = bits12 ? 1 : 0;
  switch (Type()) {
    case kType46:
    case kTypePolarised:
      return reduced ? k46.reduced[lane][depth] : k46.normal[lane][depth];
    case kType50:
      return reduced ? k50.reduced[lane][depth] : k50.normal[lane][depth];
    case kType51:
    case kType52:
      // These types run on four lanes at 12 bits, so one value per scaling is enough; 996 is also
      // the matching entry in k46.
      return reduced ? 792 : 996;
    case kType53:
    case kType59:
      return reduced ? 456 : 846;
    default:
      return 1;
  }
}

// Chooses the base row count for the type and lets the common code turn it into the frame length.
// An unknown type returns -1 without that calculation.
int32_t GetVMaxSetting(intptr_t, intptr_t, intptr_t, intptr_t) {
  uint32_t base;
  switch (Type()) {
    case kType46:
    case kType51:
    case kTypePolarised:
      base = 2094;
      break;
    case kType50:
    case kType59:
      base = 1582;
      break;
    case kType52:
      base = 2088;
      break;
    case kType53:
      base = 1576;
      break;
    default:
      return -1;
  }
  return static_cast<int32_t>(IMXCommonCalculateVMax(base));
}

int32_t GetOutputDelayRows(intptr_t, intptr_t, intptr_t, intptr_t) {
  Imx25x().outputDelayExtraRows = 0;
  return Imx25x().outputDelayRows;
}

// All types of this driver play the type 46 tables; the lane codes are written afterwards so that
// they win over any table value. The depth argument only selects the tables: the line length reads
// P().bitDepth, which must already hold the new depth.
int32_t InitializeStandardRegisters(intptr_t bitDepth, intptr_t, intptr_t, intptr_t) {
  PlayTables(kType46, static_cast<int32_t>(bitDepth));
  WriteLineLength("IMX250", Call(kGetHMaxSetting));
  const int32_t lanes = Imx25x().lanes;
  IMXRegisterWrite(IMXRegDesc(0x0205, 4, 4), lanes == 8 ? 1 : lanes == 4 ? 2 : 0);
  IMXRegisterWrite(IMXRegDesc(0x021C, 4, 4), lanes == 8 ? 1 : lanes == 4 ? 3 : 9);
  WriteAreaEnablesThroughCache();
  return IMX25xInitializeStandardRegisters();
}

// The window is written first, then the line and frame lengths, which are fetched anew because
// they depend on the scaling.
int32_t UpdateScalingAndWindow(intptr_t, intptr_t, intptr_t, intptr_t) {
  Imx25xWindowOptions options = {};
  options.horizontalMode = P().scaleH3 == 2 ? 0x10 : 0;
  options.polarisedFilterCopy = Type() == kTypePolarised;
  IMX25xUpdateWindow(options);
  RefreshLineLength("IMX250");
  WriteFrameLength("IMX250", Call(sensorGetVMaxSetting));
  return 0;
}

int32_t UpdateDualCtrlMachine(intptr_t, intptr_t, intptr_t, intptr_t) {
  Call(kCalculateMaxFPS);
  Call(kUpdateScalingAndWindow);
  IMXCommonSCDMUpdateTiming();
  IMXCommonUpdateSensorController(0);
  P().updateFlags = 0;
  return 0;
}

void FillSlots() {
  FillSharedSlots();
  SensorFunction* f = g_pSensorFunction;
  f[kGetHMaxSetting] = GetHMaxSetting;
  f[sensorGetVMaxSetting] = GetVMaxSetting;
  f[kGetOutputDelayRows] = GetOutputDelayRows;
  f[kInitializeStandardRegisters] = InitializeStandardRegisters;
  f[kUpdateScalingAndWindow] = UpdateScalingAndWindow;
  f[kUpdateDualCtrlMachine] = UpdateDualCtrlMachine;
}

// Derives lanes, minimum exposure and maximum frame rate from the type and the board. The rate is
// a factor times the rate scale: type 46 on 16 lanes gives 6400 * 100 = 640000 when the scale is
// 100, the value also used if none is set.
void SetLanesAndLimits() {
  SensorParameter& p = P();
  Imx25xState& s = Imx25x();
  const int32_t boardLanes = GetAdditionalSystemParameter(1);
  const int32_t rateScale = Ro(kRoFrameRateScale) > 0 ? Ro(kRoFrameRateScale) : 100;
  T(overheadRows) = 15;
  T(kImxBlankRows) = 38;
  int32_t exposureMin = 10, factor = 0;
  if (Wide()) {
    if (boardLanes >= 16) {
      s.lanes = 16, factor = 6400;
    } else if (boardLanes < 8) {
      s.lanes = 4, exposureMin = 20, factor = Type() == kTypePolarised ? 2000 : 3050;
    } else {
      s.lanes = 8, factor = Type() == kType46 ? 6400 : Type() == kTypePolarised ? 3700 : 6500;
    }
    SetCaps(0x0DC, {15});
    SetCaps(0x258, {0, 2, 3});
    SetIfc(kIfcDigitizationBitDepth, 0);
    p.bitDepth = 10;
    if (!Colour() && Type() != kTypePolarised) AddFactor2({SM_MASK_DEC_HV});
  } else {
    s.lanes = 4, exposureMin = 20;
    // Reads the clock entries from the capabilities, so IMX250Init must have set them before
    // calling this. The pointer checks make a missing structure count as not fast. The result
    // matters for types 51 and 52 only.
    const bool fast = g_pSensorCtrlStruct && g_pSensorCtrlStruct->caps &&
                      CAPS_ReadBit(g_pSensorCtrlStruct->caps, kCapsClockEntries, 25) == 1;
    factor = Type() == kType53 || Type() == kType59 ? 3500 : fast ? 1650 : 1750;
    SetIfc(kIfcDigitizationBitDepth, imxregs::kBitDepthBpp12);
    p.bitDepth = 12;
  }
  SetRo(kRoExposureTimeMin, exposureMin);
  SetRo(kRoFrameRateMax, factor * rateScale);
}

}  // namespace

int IMX250Init() {
  if (g_dbgMask & 0x100) dbgOutput("+%s\n", "IMX250Init");
  // Created before IMXCommonInit and FillSlots change anything, so that Refuse at the end can
  // refer to the state before this initialisation.
  const SavedTable saved;
  IMXCommonInit();
  SensorParameter& p = P();
  // Type(), Wide() and the checks on s.type below read this state, so the reset has to come before
  // them.
  Imx25xState& s = ResetState();
  const bool polarised = s.type == kTypePolarised;
  T(kImxBlackRows) = 11;
  p.outputClockShift = 15;
  T(overheadNs) = 13730;
  p.settleTime = 10;
  p.sequencerSupported = 1;
  p.sequencedScalingSupported = 1;
  p.frameBurstAsFrameTrigger = 1;
  p.registerAccessForDebugging = 1;
  p.triggerWidthWithGlobalReset = 1;
  p.sensorIdAccessForDebugging = 1;
  p.sensorSpecificBit9 = 1;

  const bool large = s.type == kType46 || s.type == kType51 || s.type == kType52 || polarised;
  p.sensorWidth = large ? 2464 : 2064;
  p.sensorHeight = large ? 2056 : 1544;
  s.outputDelayRows = s.type == kType52 ? 24 : s.type == kType53 ? 19 : 25;
  if (Wide() && !Colour()) SetMonoRows();
  if (polarised) p.maxDefectivePixelCount = 0;

  const int32_t filter = Colour() ? 1 : 0;
  SetRo(kReadOnlyPixelColorFilter, filter);
  // For the polarised type the second filter entry stays 0 even if the sensor counts as colour.
  SetRo(kReadOnlyPixelColorFilter + 4, polarised ? 0 : filter);
  SetSharedLimits();
  // The polarised type gets its own layout and filter settings and skips the reverse and scaling
  // setup of the other types.
  if (polarised) {
    s.polarisedLayout = 1;
    s.usePolarisationFilter = 1;
    s.statisticsEnable = 0;
    p.noFpgaScaling = 1;
  } else {
    SetReverseAndScaling(3);
  }
  SetCaps(kCapsClockEntries, {kHz_74250});
  const bool debugClock = (GetAdditionalSystemParameter(8) & 0x8) != 0;
  if (debugClock) SetCaps(kCapsClockEntries, {kHz_37120});
  SetIfc(kIfcDeviceClockFrequency, debugClock ? 37120 : 74250);
  p.balanceRatioRedDefault = 1680, p.balanceRatioBlueDefault = 2670;
  SetCaps(0x148, {14});
  p.frameTriggerOutput = 7;
  SetLanesAndLimits();
  if (s.type == kType52) {
    T(forcedEndHeight) = 16;
    T(forcedEndExtraMs) = 0;
  }
  p.multiAreaCount = Wide() ? 8 : 1;
  p.lastMultiAreaMode = -1;
  SetIncrements(s.type == kType52 ? 16 : 8);

  internalSensorInitWindowRegisters();
  FillSlots();
  internalSensorLogFunctionPointer();
  IMXCommonUpdateExposureLimits();
  IMXInitRegisterAccess(IMX_ACCESS_SPI);
  // The probe needs register access, so it can only run after everything is set up. The return
  // value is -1 either way; a failed probe shows only through Refuse.
  if (!ProbeIds("IMX250Init", false)) saved.Refuse();
  return -1;
}
