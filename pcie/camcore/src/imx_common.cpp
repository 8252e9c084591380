// The IMX common layer: defaults, pins and interface mode, reset and standby, the clock change,
// exposure, rows, the forced exposure end, applying changed settings and the controller timing.
#include "camcore/imx_common.h"

#include <algorithm>

#include "camcore/build_variant.h"
#include "camcore/capabilities.h"
#include "camcore/clock_phase.h"
#include "camcore/custom_command_manager.h"
#include "camcore/dbg_output.h"
#include "camcore/imx_register_access.h"
#include "camcore/osutils.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_registers.h"
#include "imx_common_access.h"

using namespace imxcommon;
using namespace imxregs;
using namespace sensorregs;

extern "C" {
// Starts out equal to kPinSyncOff. WritePins ORs this word with g_imxInterfaceMode into one
// register, so interface modes must stay below bit 4, where kPinReset begins.
uint32_t g_imxPinFlags = 0x40;
uint32_t g_imxInterfaceMode = 0;
uint32_t g_imxSensorSpecificReg = 0;
// Zero means that no lane count was given; the clock change and the block-scan geometry then fall
// back to widthIncrement.
int32_t g_imxDataLanes = 0;
}

namespace {

constexpr int32_t kTypeIMX178 = 65, kTypeIMX226 = 70, kTypeIMX183 = 71;
constexpr uint32_t kPinReset = 0x10, kPinMaster = 0x20, kPinSyncOff = 0x40, kPinRunning = 0x80;
constexpr uint32_t kControlRun = 0x1, kControlBit4 = 0x10, kControlConfig = 0x4, kControlStop = 0x40;

// Capability bits of block scan: DeviceScanType zoBlockscan; zoBlockscanLinesPerBlock and
// zoBlockscanBlockCount.
constexpr uint32_t kBlockScanValueGroup = 216, kBlockScanValueBit = 2;
constexpr uint32_t kImageFormatFeatureGroup = 220, kBlockScanFeatureBits[2] = {2, 3};

// The one shutter program of the layer, shared by pointer through IMXCommonGetProgram. Besides the
// words it carries state that outlives a rebuild: pivInitialised, pivRearm and loadedShutterMode.
ImxProgram s_program = {};
// Bit depth and low-latency state of the last clock change. The value -1 matches neither a bit
// depth nor 0 or 1, so the first comparison in IMXCommonUpdate after init asks for a clock change.
int32_t s_clockBitDepth = -1, s_clockLowLatency = -1;
int32_t s_lastReadoutDirection = -1;
int32_t s_blockScanActive = 0, s_blocksPerFrame = 1;

void Enter(const char* name) {
  if (g_dbgMask & 0x100) dbgOutput("+%s\n", name);
}
void Leave(const char* name) {
  if (g_dbgMask & 0x100) dbgOutput("-%s\n", name);
}
int32_t Type() { return P().sensorInfo.type; }
bool LowLatency() { return T(kImxLowLatencyTrigger) != 0; }
void WritePins() { SetCtrl(kImxCtrlPins, g_imxPinFlags | g_imxInterfaceMode); }
void ClearControl(uint32_t bits) { SetCtrl(kCtrlControlWord, Ctrl(kCtrlControlWord) & ~bits); }
// Packs the line length less 26 into the upper half and 0x18 into the lower half. With H = 1026
// the register gets 1000 << 16 | 0x18 = 0x03E80018. H must be at least 26, as the subtraction is
// unsigned and would wrap.
void WriteLineTiming() {
  const uint32_t H = static_cast<uint32_t>(Call(kGetHMaxSetting));
  SetCtrl(kImxCtrlLineTiming, (H - 26) << 16 | 0x18);
}

// Steps 2 to 4 of the reset pulse.
void ResetPulse() {
  // Reset and running go low together while the other bits, such as master, keep their state. The
  // change is made in g_imxPinFlags itself, so each later WritePins carries it on.
  g_imxPinFlags = (g_imxPinFlags & ~(kPinReset | kPinRunning)) | kPinSyncOff;
  WritePins();
  Call(kSetMasterbit, g_imxPinFlags, g_imxInterfaceMode, LowLatency() ? 0 : 1);
  osSleep(10);
  // Reset is raised after 10 ms at low level. The second pause keeps the callers, which go on to
  // the standby calls, from reaching the sensor right at the edge.
  g_imxPinFlags |= kPinReset;
  WritePins();
  osSleep(10);
}

// Standby of the sensors with a standby field at address 0: on, or off through a middle value.
void StandbyField(uint32_t width, bool on, uint32_t onValue, uint32_t middle, uint32_t off) {
  const uint32_t descriptor = IMXRegDesc(0x0000, 0, width);
  if (on) {
    IMXRegisterWrite(descriptor, onValue);
    return;
  }
  // Leaves standby in two steps, 1 ms apart. For type 71 the field goes 3, 2, 0, so bit 0 falls
  // before bit 1; for type 70 it goes 7, 6, 4 and bit 2 stays set.
  IMXRegisterWrite(descriptor, middle);
  osSleep(1);
  IMXRegisterWrite(descriptor, off);
}

// Chooses field and values by sensor type. Types 71 and 70 need the stepped release of
// StandbyField; the other types switch their field with a single write.
void Standby(bool on) {
  switch (Type()) {
    case kTypeIMX178:
      IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x3000, 0, 3), on ? 7 : 0);
      break;
    case kTypeIMX183:
      StandbyField(2, on, 3, 2, 0);
      break;
    case kTypeIMX226:
      StandbyField(3, on, 7, 6, 4);
      break;
    default:
      IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0200, 0, 1), on ? 1 : 0);
      break;
  }
}

void WriteProgram() {
  // The count comes from the slot that built the program, so it is also bounded by the array size.
  // Controller words past the count keep their earlier content.
  for (int32_t i = 0; i < s_program.count && i < kImxProgramWords; ++i)
    SetCtrl(kImxCtrlProgram + 4 * static_cast<uint32_t>(i), s_program.words[i]);
}

void BuildProgram() {
  // Cleared first so that an empty slot, for which Call returns -1, leaves a program of no words
  // and WriteProgram writes nothing.
  s_program.count = 0;
  // The slot fills s_program through the pointer passed as an integer. Kind 5 is set here just for
  // shutter mode 2 and kShutterModePiv, and it is what lets the forced exposure end overwrite
  // program words.
  if (Call(kUpdateShutterTimingSM2, reinterpret_cast<intptr_t>(&s_program)) >= 0 && s_program.count > 0 &&
      (Ac(kAcShutterMode) == 2 || Ac(kAcShutterMode) == kShutterModePiv))
    s_program.kind = 5;
}

bool ProgramPatchable() { return s_program.kind == 5; }

}  // namespace

// Hands out the live record, not a copy: a change made through the pointer takes effect at the
// next WriteProgram or shutter-settings query.
ImxProgram* IMXCommonGetProgram() { return &s_program; }

// The setting the shutter programs are built from: the registers, the parameter record, the
// driver's rows and flags, the block scan and the global-shutter timing flags.
void IMXCommonGetShutterSettings(ImxShutterSettings* s) {
  *s = ImxShutterSettings{};
  // The two null checks are independent; a group whose source is absent keeps the defaults
  // assigned above.
  if (g_pSensorCtrlStruct) {
    // A negative clock becomes 0 before the unsigned conversion, which would turn -1 into
    // 4294967295.
    s->clockKHz = static_cast<uint32_t>(std::max(Ifc(kIfcDeviceClockFrequency), 0));
    s->shutterMode = Ac(kAcShutterMode);
    s->exposureTimeUs = Ac(kAcExposureTime);
    s->frameStartTriggerMode = Ac(kAcTriggerMode);
    s->exposureTimeMinUs = Ro(kRoExposureTimeMin);
    s->exposureActiveShift = Ac(kAcExposureActiveShiftEnable) == 1 ? 1 : 0;
  }
  if (g_pSensorParameter) {
    const SensorParameter& p = P();
    s->triggered = p.triggerMode;
    s->exactFrameRate = p.frameRateGeneratorMode == 1 ? 1 : 0;
    s->sequencerMode = p.sequencerMode;
    s->triggerOverlap = p.triggerOverlap;
    // A frame count of zero or less is read as one frame per trigger, so program builders can rely
    // on at least 1.
    s->framesPerTrigger = p.numberOfFrames > 0 ? p.numberOfFrames : 1;
    // The frame-burst-active trigger passes 1: frames while the trigger is active.
    s->burstWhileTriggerActive = p.triggerParameter == 1 ? 1 : 0;
    s->exposureMode = p.exposureMode;
    s->sensorType = p.sensorInfo.type;
    s->lowLatency = LowLatency() ? 1 : 0;
    s->multiExposure = T(kImxMultiExposureActive) != 0 ? 1 : 0;
    s->resetRows = T(rsMinRows);
    s->transferRows = T(rsHeadRows);
  }
  // These values come from globals and file state, so they are filled even when both records above
  // are absent.
  s->shutterDelayUs = outputDelayUs;
  s->blocksPerFrame = s_blocksPerFrame > 0 ? s_blocksPerFrame : 1;
  s->pivInitialised = s_program.pivInitialised;
  s->shiftAfterStart = g_imxShiftAfterStart;
  s->shiftBeyondEnd = g_imxShiftBeyondEnd;
  s->shiftBeyondExposure = g_imxShiftBeyondExposure;
  s->leadBeyondEnd = g_imxLeadBeyondEnd;
  s->leadBeyondRest = g_imxLeadBeyondRest;
  s->shiftClampUs = g_imxShiftClampUs;
}

// Sets the common defaults for a sensor driver. Values a driver puts into driverTiming, the
// shutter mode or the two slots below have to be set after this call, because it overwrites them.
int IMXCommonInit() {
  if (g_pSensorCtrlStruct == nullptr || g_pSensorCtrlStruct->readOnlySegment == nullptr) {
    dbgOutput("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n", __func__, __LINE__,
              "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
    osFatalError(__func__, __LINE__);
  }
  SensorParameter& p = P();
  for (int32_t& v : p.driverTiming) v = 0;
  p.rowTime = 0;
  p.readoutTime = p.timingRowsTime = 0;
  // Window height and additional milliseconds that IMXCommonForceExposureEnd uses for its short
  // flushing frame.
  T(forcedEndHeight) = 16;
  T(forcedEndExtraMs) = 1;
  T(kImxFlags) = kImxFlagOverlappingExposure;
  T(kImxStandbyReleaseDelayMs) = 30;
  g_imxDataLanes = 0;
  p.shutterMode = 2;
  p.outputClockShift = 0;
  // The shutter mode is written to the segment as well as to the parameter record, since the
  // timing code reads the segment and the clock change reads the record.
  SetWord(g_pSensorCtrlStruct->acquisitionSegment, kAcShutterMode, 2);
  g_pSensorFunction[kGetBlackOrBlankRows] = IMXCommonGetBlackOrBlankRows;
  g_pSensorFunction[sensorslot::sensorGetExposureTimeIncrement] = IMXCommonGetExposureTimeIncrement_ns;
  // The exact frame rate: free run is driven by the controller's frame-rate generator.
  if (Type() != kTypeIMX178 && Type() != kTypeIMX226 && Type() != kTypeIMX183) {
    // Besides the capability, this flag decides how the clock change runs the sensor: with it
    // through kSetExactFPS, without it in trigger mode 0.
    T(kImxFlags) |= kImxFlagExactFrameRate;
    p.freeRunByFrameRate = 1;
    // Block scan: the DeviceScanType value and the two block features.
    if (g_pSensorCtrlStruct->caps) {
      CAPS_SetBits(g_pSensorCtrlStruct->caps, kBlockScanValueGroup, &kBlockScanValueBit, 1);
      CAPS_SetBits(g_pSensorCtrlStruct->caps, kImageFormatFeatureGroup, kBlockScanFeatureBits, 2);
    }
  }
  s_program = {};
  // No shutter mode is loaded yet, so the first timing update in kShutterModePiv runs the
  // initialisation pass.
  s_program.loadedShutterMode = -1;
  IMXCommonTakeOverTimingFlags();
  // The applied block can be absent at this point; where it exists, both shift words start out
  // equal to the settings.
  if (sensorGetActAcquisitionReg()) {
    ActAc(kAcExposureActiveShiftEnable) = Ac(kAcExposureActiveShiftEnable);
    ActAc(kAcExposureActiveShift) = Ac(kAcExposureActiveShift);
  }
  s_clockBitDepth = s_clockLowLatency = -1;
  return 0;
}

// Sets pins, interface mode and the controller's first register values. The type comes from the
// argument, but the revision is read from the parameter record, which must be filled before the
// call.
int IMXCommonConfig(int32_t type) {
  Enter("IMXCommonConfig");
  Enter("IMXCommonSCDMSetPins");
  g_imxPinFlags |= kPinMaster;
  const int32_t major = P().sensorInfo.revisionMajor;
  switch (type) {
    case 63: case 64: case 66: case 67: case 72:
      g_imxInterfaceMode = major < 3 ? 6 : 7;
      break;
    case 70: case 71:
      g_imxInterfaceMode = 5;
      break;
    case 97: case 98:
      g_imxPinFlags &= ~kPinSyncOff;
      g_imxInterfaceMode = 7;
      break;
    default:
      // Mode 7 goes to type 74 and to types 77 to 90 except 82 and 83; whatever remains gets mode
      // 4. Type 80 thus gets 7, and type 65 gets 4.
      g_imxInterfaceMode = (type == 74 || (type >= 77 && type <= 90 && type != 82 && type != 83)) ? 7 : 4;
      break;
  }
  WritePins();
  const uint32_t control = Ctrl(kCtrlControlWord);
  // The config bit is dropped while kImxCtrlConfig is written and raised afterwards. The other
  // control bits go back as they were read.
  SetCtrl(kCtrlControlWord, control & ~kControlConfig);
  SetCtrl(kImxCtrlConfig, 0x2000);
  SetCtrl(kCtrlControlWord, control | kControlConfig);
  Leave("IMXCommonSCDMSetPins");
  SetCtrl(kImxCtrlInterface, 2);
  // Mirrors the value just written to kImxCtrlInterface, so IMXCommonGetSensorSpecificReg can
  // answer without reading the controller.
  g_imxSensorSpecificReg = 2;
  SetCtrl(kImxCtrlBlackRows, 11);
  SetCtrl(kImxCtrlLaneMask, 0);
  Leave("IMXCommonConfig");
  return -1;
}

// Passes the slot's result on; an empty slot gives -1.
int IMXCommonDoPowerSequence() {
  return Call(kRunControlSequence, g_imxPinFlags, g_imxInterfaceMode);
}

// Stops the controller first, then pulses reset, and writes the sensor's standby field last, since
// a reset after that write could undo it.
int32_t IMXCommonResetSensorAndSetStandbyMode() {
  ClearControl(kControlRun | kControlBit4);
  ResetPulse();
  Call(kSetStandbyControl, 1);
  osSleep(1);
  Standby(true);
  return 0;
}

// Unlike IMXCommonResetSensorAndSetStandbyMode, this leaves the run bits of the control word alone
// and writes no standby field in the sensor.
int32_t IMXCommonSensorResetAndDisableXHS() {
  ResetPulse();
  return Call(kSetStandbyControl, 1);
}

int32_t IMXCommonSetSensorStandbyMode(int32_t on) {
  switch (Type()) {
    case kTypeIMX178: {
      // Bit 0 of the argument is spread over the three-bit field: 1 gives 1 | 2 | 4 = 7 and 0
      // gives 0. An argument of 2 also gives 0, so callers should pass 0 or 1.
      const uint32_t v = static_cast<uint32_t>(on) & 1;
      return IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x3000, 0, 3), v | v << 1 | v << 2);
    }
    case kTypeIMX183:
    case kTypeIMX226:
      Standby(on != 0);
      return 0;
    default:
      return IMXRegisterReadModifyWriteUncached(IMXRegDesc(0x0200, 0, 1), static_cast<uint32_t>(on));
  }
}

int32_t IMXCommonSetClock(intptr_t clockKHz, intptr_t, intptr_t, intptr_t) {
  if (g_dbgMask & 0x100) dbgOutput("+%s clock = %d\n", "IMXCommonSetClock", static_cast<int>(clockKHz));
  // Must be stored before the next call, which takes the clock from the record and has no argument
  // for it.
  P().pixelClock = static_cast<int32_t>(clockKHz);
  IMXCommonSetHardwareClock();
  P().updateFlags = 3;
  if (g_dbgMask & 0x100) dbgOutput("-%s \n", "IMXCommonSetClock");
  return -1;
}

int32_t IMXCommonPllSelectForBitDepth(int32_t bitDepth, int32_t current) {
  return bitDepth == 8 ? 6 : bitDepth == 10 ? 4 : bitDepth == 12 ? 5 : current;
}

// Builds the kImxCtrlInterface word from bits that do not overlap, so adding works like OR. Type
// 70 with 12 bits and 10 lanes gives 2 + 0x24 + 0x40 = 0x66. Type 63 with 8 bits, 16 lanes and
// extended set gives 0x10 + 8 + 0x200 + 0x400 = 0x618.
uint32_t IMXCommonInterfaceConfig(int32_t type, int32_t bitDepth, int32_t lanes, bool extended) {
  uint32_t value = bitDepth == 12 ? 2 : bitDepth == 8 ? 16 : 0;
  if (type == kTypeIMX178) {
    value += 4;
  } else if (type == kTypeIMX226) {
    value += 0x24;
    if (lanes == 10) value += 0x40;
  } else if (type == kTypeIMX183) {
    value += 0x24;
  } else if (type == 68 || type == 73 || type == 82 || type == 83 || (type >= 91 && type <= 94) || type == 96) {
  } else if (type >= 63 && type <= 98) {
    // The empty branch above takes out types 68, 73, 82, 83, 91 to 94 and 96, which add nothing;
    // the rest of the range adds 8.
    value += 8;
  }
  if (extended) value += 0x200;
  if (lanes > 10) value += 0x400;
  return value;
}

// Resets the sensor, loads its registers for the current bit depth and runs it briefly on a small,
// plain setting so that the clock and lanes can settle. The caller's window, scaling, exposure,
// frame rate and modes are saved first and restored at the end.
int32_t IMXCommonSetHardwareClock() {
  SensorParameter& p = P();
  Enter("IMXCommonSetHardwareClock");
  const int32_t clock = p.pixelClock;
  // Copies are needed because the trial run overwrites these fields; a setting changed below
  // without a copy here would not survive a clock change.
  const int32_t scales[6] = {p.scaleH1, p.scaleV1, p.scaleH2, p.scaleV2, p.scaleH3, p.scaleV3};
  const int32_t width = p.windowWidth, height = p.windowHeight;
  // The exposure is taken from the segment because IMXCommonSetExpose, when it serves kSetExpose,
  // stores the trial run's 1000 there.
  const int32_t exposure = Ac(kAcExposureTime), frameRate = p.temporaryFrameRate;
  const int32_t shutterMode = p.shutterMode, triggerMode = p.triggerMode, exact = p.frameRateGeneratorMode;

  ClearControl(kControlRun | kControlBit4);
  ResetPulse();
  Call(kSetStandbyControl, 1);
  osSleep(1);
  Standby(true);

  p.pllSelect = IMXCommonPllSelectForBitDepth(p.bitDepth, p.pllSelect);
  // The LVDS-variant path holds the receivers in reset across the clock change; it fails when the
  // clock or the lanes do not come up, and the start then refuses to send frames.
  sctrl_multi_dev* controller = static_cast<sctrl_multi_dev*>(p.sensorController);
  const bool lvds = kVariant.lvdsClockChange;
  const bool revision042 = p.sensorInfo.revisionMajor == 0 && p.sensorInfo.revisionMinor == 42;
  bool clockFailed = false;
  // Held from before the clock is set until the PLL has been checked, so the receivers are not
  // released on an unsettled clock.
  if (lvds) set_SensCtrlMulti_LvdsReset(controller, 1);
  sensorSetClock(clock, 0, 0, 0);
  if (lvds && p.outputClockShift != 0) sensorSetClockShift4Output(p.outputClockShift);

  IMXRegisterBurst(1);
  Call(kInitializeStandardRegisters, p.bitDepth);
  IMXRegisterFlush();
  IMXRegisterBurst(0);

  const int32_t lanes = g_imxDataLanes > 0 ? g_imxDataLanes : p.widthIncrement;
  const uint32_t config = IMXCommonInterfaceConfig(Type(), p.bitDepth, lanes, p.sensorSpecificBit9 != 0);
  // Pulses bit 31 around the new configuration: it is written once with the bit and once without,
  // and the other bits are the same both times.
  SetCtrl(kImxCtrlInterface, config | 0x80000000u);
  SetCtrl(kImxCtrlInterface, config);
  g_imxSensorSpecificReg = config;

  SetCtrl(kImxCtrlBlackRows, static_cast<uint32_t>(Call(kGetBlackOrBlankRows, 4)));
  // Sets the bits of the unused lanes: 10 lanes give 0xFFFFFC00. From 32 lanes on, the mask is 0
  // by a separate case, because shifting a 32-bit value by 32 is undefined in C++.
  SetCtrl(kImxCtrlLaneMask, lanes >= 32 ? 0 : 0xFFFFFFFFu << lanes);
  SetCtrl(kImxCtrlClockChange, 0);

  // The trial run uses the full width and the smallest height, which keeps its frames short.
  p.windowWidth = p.sensorWidth;
  p.windowHeight = p.minHeight;
  Call(kUpdateScalingAndWindow);
  if (LowLatency()) Call(kSetMasterMode, 1);

  Standby(false);
  // The driver's settle time, where it gives one.
  osSleep(static_cast<uint32_t>(std::max(p.settleTime > 0 ? p.settleTime : T(kImxStandbyReleaseDelayMs), 0)));
  if (Has(kImxFlagSecondStandbyCycle)) {
    Standby(true);
    Standby(false);
  }
  Call(kSetDigitizationBitDepth, p.bitDepth);
  if (lvds) {
    // A result of zero or less counts as no lock. The failure is just noted, so the rest of the
    // sequence still runs and the saved settings are restored.
    if (!revision042 && set_int_pll2(clock) <= 0) clockFailed = true;
    set_SensCtrlMulti_LvdsReset(controller, 0);
  }

  p.scaleH1 = p.scaleV1 = p.scaleH2 = p.scaleV2 = p.scaleH3 = p.scaleV3 = 1;
  Call(kSetExpose, 1000);
  p.temporaryFrameRate = 100000;
  // Sensors with the exact frame rate are driven by the generator during the trial run; the others
  // run freely in trigger mode 0.
  if (Has(kImxFlagExactFrameRate)) {
    p.triggerMode = 1;
    p.frameRateGeneratorMode = 1;
    Call(kSetExactFPS);
  } else {
    p.triggerMode = 0;
  }
  if (p.shutterModeByDriver) Call(kSetShutterMode, 2);
  Call(kUpdateDualCtrlMachine, 0, 0);

  // The controller starts first, then the running pin goes high, then the internal start follows.
  // The stop further down takes the internal start back before it stops the controller.
  sensorStartDualCtrlMachine();
  g_imxPinFlags |= kPinRunning;
  WritePins();
  sensorInternalStart(1);
  if (g_pSensorCtrlStruct && g_pSensorCtrlStruct->hardwareClockCallback)
    g_pSensorCtrlStruct->hardwareClockCallback(static_cast<uint32_t>(p.bitDepth));
  // Lets the sensor run before the phase search, which judges the lanes while the sensor is
  // running.
  osSleep(20);
  if (lvds && !revision042) {
    const int32_t lvdsSteps = internalSensorGetMaxLVDSPhaseShifts();
    const int32_t controlSteps = internalSensorGetMaxControlPhaseShifts();
    // The first search begins at the middle of the LVDS steps. If it fails, the output clock is
    // shifted to half the control range and the search is repeated; just a second failure marks
    // the clock as failed.
    if (IMXCommonSetLVDSPhase(lvdsSteps / 2, controlSteps, 1) != 0) {
      dbgError("Error * ");
      dbgError("==> Retry of IMXCommonSetLVDSPhase\n");
      sensorSetClockShift4Output(controlSteps / 2);
      if (IMXCommonSetLVDSPhase(lvdsSteps / 2, controlSteps, 0) != 0) clockFailed = true;
    }
  }
  sensorInternalStart(0);
  osSleep(5);
  sensorStopDualCtrlMachine();

  // The window and scales have to be back before kUpdateTimingConstants, so that it works with the
  // caller's geometry and not with the trial window.
  p.windowWidth = width;
  p.windowHeight = height;
  p.scaleH1 = scales[0], p.scaleV1 = scales[1], p.scaleH2 = scales[2];
  p.scaleV2 = scales[3], p.scaleH3 = scales[4], p.scaleV3 = scales[5];
  p.temporaryFrameRate = frameRate;
  Call(kUpdateTimingConstants);
  p.triggerMode = triggerMode;
  p.frameRateGeneratorMode = exact;
  Call(kSetExpose, exposure);
  Call(kUpdateDualCtrlMachine, 0, 0);
  if (p.shutterModeByDriver) {
    Call(kSetShutterMode, shutterMode);
    Call(kUpdateDualCtrlMachine, 0, 1);
    // Requests the acquisition pulse that IMXCommonUpdate carries out at its end and then clears.
    if (shutterMode == kShutterModePiv && kVariant.pivRearm) s_program.pivRearm = 1;
  }
  if (LowLatency()) {
    // The fast trigger mode is changed with the sensor in standby.
    Standby(true);
    Call(kSetFastTriggerMode, 1);
    Standby(false);
  }
  // Black level, gain and ADC mode are written again because the reset and the standard registers
  // above replaced what the sensor held.
  Call(kSetBlackLevel, 0, Ac(kAcBlackLevel), Ac(kAcBlackLevelAuto));
  Call(kSetGain, 0, Ac(kAcGain), Ac(kAcGainAuto));
  Call(kSetDualAdcMode);
  s_lastReadoutDirection = -1;
  // Remembered so that IMXCommonUpdate repeats this long sequence just when the bit depth or the
  // low-latency state differs.
  s_clockBitDepth = p.bitDepth;
  s_clockLowLatency = LowLatency() ? 1 : 0;
  if (clockFailed) {
    // Keeps sensorSendStart from sending frames the unlocked lanes would corrupt.
    g_LastLvdsPhaseSearchWasSuccessful = 0;
    dbgError("%s: the sensor clock or its LVDS lanes did not lock; frames stay off\n",
             "IMXCommonSetHardwareClock");
  }
  if (g_dbgMask & 0x100) dbgOutput("-%s \n", "IMXCommonSetHardwareClock");
  return clockFailed ? -1 : 0;
}

int32_t IMXCommonSetExpose(intptr_t exposureUs, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  int32_t effective = static_cast<int32_t>(exposureUs);
  if (p.exposureMode == kExposureModeMultiZone) {
    // In multi-zone mode the argument is ignored and the longer zone counts: zones of 500 and 2000
    // give 2000. The segment's single exposure time stays untouched in that case.
    effective = std::max(Ac(kAcExposureTimeZone0), Ac(kAcExposureTimeZone1));
  } else if (g_pSensorCtrlStruct) {
    SetWord(g_pSensorCtrlStruct->acquisitionSegment, kAcExposureTime, effective);
  }
  // Stored before the two slots run, since they are called without arguments and can get the new
  // exposure just from shared state.
  p.exposureTime = effective;
  Call(kCalculateMaxFPS);
  Call(kCtrlSetDynRegisters);
  return 0;
}

int32_t IMXCommonSetAllGains(intptr_t gain, intptr_t second, intptr_t, intptr_t) {
  // Both arguments are pointers to int32_t carried as integers, and a null pointer counts as 0.
  const int32_t value = gain ? *reinterpret_cast<const int32_t*>(gain) : 0;
  if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->acquisitionSegment, kAcGain, value);
  // Updating the applied copy too keeps IMXCommonUpdate from seeing this gain as a pending change
  // and setting it again.
  if (sensorGetActAcquisitionReg()) ActAc(kAcGain) = value;
  return Call(kSetGain, 0, value, second ? *reinterpret_cast<const int32_t*>(second) : 0);
}

int32_t IMXCommonSetBlackRowsToSkip(int32_t rows) {
  SetCtrl(kImxCtrlBlackRows, static_cast<uint32_t>(rows));
  return 0;
}

// Returns row counts by kind; kinds 0 to 3 allow for the shift of a flipped readout. With
// flipParity 1, heightIncrement 2, 10 black and 4 blank rows, kind 0 gives 2, kind 1 gives 10 + 2
// - 1 = 11, kind 2 gives 6, kind 4 gives 10 and kind 5 gives 4.
int32_t IMXCommonGetBlackOrBlankRows(intptr_t kind, intptr_t, intptr_t, intptr_t) {
  const int32_t flipOffset = T(flipParity);
  const int32_t flip = flipOffset * P().heightIncrement;
  switch (kind) {
    case 0: return flip;
    case 1: return flipOffset <= 0 ? T(kImxBlackRows) : T(kImxBlackRows) + flip - 1;
    case 2: case 3: return flip + T(kImxBlankRows);
    case 4: return T(kImxBlackRows);
    case 5: case 6: return T(kImxBlankRows);
    default: return 0;
  }
}

int32_t IMXCommonGetExposureTimeIncrement_ns(intptr_t, intptr_t, intptr_t, intptr_t) {
  // One row is the smallest exposure step, so the increment is the row time itself.
  return static_cast<int32_t>(P().rowTime);
}

int32_t IMXCommonGetSensorExposureStartDelay() { return T(kImxExposureStartDelayRows); }

uint32_t IMXCommonGetSensorSpecificReg() { return g_imxSensorSpecificReg; }

uint32_t IMXCommonGetBlockscanLinesPerBlock() {
  return static_cast<uint32_t>(Ifc(kIfcBlockscanLinesPerBlock));
}

// Ends a running exposure by letting a short frame through: shrink the window, recompute the
// timing, lift the acquisition stop for the computed time, then set it again and restore the
// window. The program words patched on the way stay patched after return.
int32_t IMXCommonForceExposureEnd(intptr_t, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = P();
  const int32_t height = p.windowHeight;
  if (Ifc(kIfcMultiAreaMode) == 0) p.windowHeight = T(forcedEndHeight);
  const bool multi = T(kImxMultiExposureActive) != 0;
  if (multi) Call(kSetMultiExposureCount, 0);
  // Has to follow the height change, because the wait below is computed from the readout and row
  // times of the small window.
  Call(kCalculateMaxFPS);
  Call(kUpdateTriggerFallProhibitedPeriod);
  const int32_t minHeight = p.minHeight > 0 ? p.minHeight : 1;
  // Whole milliseconds rounded up by one, times the number of minimum heights in the overhead rows
  // plus one. With 2500000 ns, 40 overhead rows and a minimum height of 16 this is 3 * 3 = 9 ms,
  // to which forcedEndExtraMs is added.
  const uint32_t waitMs = (static_cast<uint32_t>((p.readoutTime + p.timingRowsTime) / 1000000) + 1) *
                          static_cast<uint32_t>(T(overheadRows) / minHeight + 1);
  Call(kUpdateHeight);
  WriteLineTiming();
  if (ProgramPatchable()) {
    // Minimum exposure in quarter clock periods, computed in 64 bits and capped at 4095 to fit 12
    // bits. At 74250 kHz, 10 us give 2970, while 20 us would give 5940 and are capped.
    const uint64_t product = static_cast<uint64_t>(std::max(Ro(kRoExposureTimeMin), 0)) *
                             static_cast<uint64_t>(std::max(Ifc(kIfcDeviceClockFrequency), 0)) * 4 / 1000;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(product, 4095));
    SetCtrl(kImxCtrlProgram, count << 16 | 0x22 | (p.exposureMode == kExposureModeMultiZone ? 2u : 0u));
    SetCtrl(kImxCtrlProgram + 0x4, 0x60001000);
    SetCtrl(kImxCtrlProgram + 0x8, 0x60000000);
    SetCtrl(kImxCtrlProgram + 0x10, 0x20000003);
  }
  sensorSetStopAcquisition(0);
  osSleep(waitMs + static_cast<uint32_t>(std::max(T(forcedEndExtraMs), 0)));
  sensorSetStopAcquisition(1);
  // The height goes back before the slots below run, so that line timing, frame rate and trigger
  // period again match the real window.
  p.windowHeight = height;
  Call(kUpdateHeight);
  WriteLineTiming();
  if (multi) Call(kSetMultiExposureCount, Ac(kAcMultiExposureCount));
  Call(kCalculateMaxFPS);
  Call(kUpdateTriggerFallProhibitedPeriod);
  return 0;
}

int32_t IMXCommonUndoForceExposureEnd(intptr_t, intptr_t, intptr_t, intptr_t) {
  if (!ProgramPatchable()) return 0;
  // Puts one fixed word over the four program words that the forced end patched. The words made by
  // BuildProgram come back with the next IMXCommonSCDMUpdateTiming.
  for (uint32_t offset : {0x0u, 0x4u, 0x8u, 0x10u}) SetCtrl(kImxCtrlProgram + offset, 0x0001002A);
  return 0;
}

int32_t IMXCommonSCDMRewriteTiming(intptr_t, intptr_t, intptr_t, intptr_t) {
  WriteLineTiming();
  return 0;
}

int32_t IMXCommonSCDMUpdateTimingSM1() {
  WriteLineTiming();
  return 0;
}

int32_t IMXCommonSCDMUpdateTiming() {
  SensorParameter& p = P();
  // Takes the controller out of run and requests a stop, then waits about one frame, so that the
  // program is not exchanged under a running frame.
  SetCtrl(kCtrlControlWord, (Ctrl(kCtrlControlWord) & ~(kControlRun | kControlBit4)) | kControlStop);
  sensorSendWaitForIdle(static_cast<int32_t>(p.frameDuration / 1000) + 1);
  Call(kCtrlSetDynRegisters);
  WriteLineTiming();
  const int32_t mode = Ac(kAcShutterMode);
  // Entering kShutterModePiv takes two programs: one built with pivInitialised 0, which runs
  // briefly, and then the working one built with 1. While that mode stays loaded, later updates
  // skip the first.
  if (mode == kShutterModePiv && s_program.loadedShutterMode != kShutterModePiv) {
    s_program.pivInitialised = 0;
    BuildProgram();
    WriteProgram();
    sensorStartDualCtrlMachine();
    // Waits a little more than two readouts: 9000000 ns, which is 9 ms, gives 20 ms.
    osSleep(static_cast<uint32_t>(p.readoutTime / 450000));
    sensorStopDualCtrlMachine();
    s_program.pivInitialised = 1;
  }
  s_program.loadedShutterMode = mode;
  BuildProgram();
  WriteProgram();
  return 0;
}

int32_t IMXCommonChooseBitDepth(int32_t digitization, uint32_t pixelFormat, bool smartFrameRecall, bool bpp8Available,
                                bool dualAdc12) {
  // The checks run in order of priority: dual ADC beats an explicit digitization depth, which
  // beats smart frame recall, which beats the pixel format. With dual ADC and kBitDepthBpp8 the
  // result is therefore 12.
  if (dualAdc12) return 12;
  if (digitization == kBitDepthBpp8) return 8;
  if (digitization == kBitDepthBpp10) return 10;
  if (digitization == kBitDepthBpp12) return 12;
  if (smartFrameRecall) return 12;
  if (pixelFormat == 0x01080001 || (pixelFormat >= 0x01080008 && pixelFormat <= 0x0108000B))
    return bpp8Available ? 8 : 10;
  if (pixelFormat == 0x01100003 || (pixelFormat >= 0x0110000C && pixelFormat <= 0x0110000F)) return 10;
  return 12;
}

// Compares each wanted setting with its applied copy and acts on the differences. The clock change
// comes first because it reloads the sensor's registers, so settings written before it could be
// lost.
int32_t IMXCommonUpdate() {
  SensorParameter& p = P();
  Enter("IMXCommonUpdate");
  // 1: bit depth and low-latency trigger; a change re-initialises the sensor through the clock.
  const int32_t triggerMode = Ac(kAcTriggerMode);
  // The flag is the applied copy of smart frame recall (which reads 12 bits).
  const bool smartFrameRecall = CCM_IsSmartFrameRecallEnabled() != 0;
  // The flag still holds the previous state here, so the comparison has to come before the flag is
  // rewritten.
  const bool smartFrameRecallChanged = smartFrameRecall != Has(kImxFlagSmartFrameRecall);
  if (smartFrameRecall)
    T(kImxFlags) |= kImxFlagSmartFrameRecall;
  else
    T(kImxFlags) &= ~kImxFlagSmartFrameRecall;
  if (Ifc(kIfcDigitizationBitDepth) != ActIfc(kIfcDigitizationBitDepth) || Ifc(kIfcPixelFormat) != ActIfc(kIfcPixelFormat) ||
      Ifc(kIfcDualAdcMode) != ActIfc(kIfcDualAdcMode) || triggerMode != ActAc(kAcTriggerMode) ||
      smartFrameRecallChanged) {
    const bool bpp8 = g_pSensorCtrlStruct && g_pSensorCtrlStruct->caps && CAPS_ReadBit(g_pSensorCtrlStruct->caps, 600, 1) == 1;
    p.bitDepth = IMXCommonChooseBitDepth(Ifc(kIfcDigitizationBitDepth), static_cast<uint32_t>(Ifc(kIfcPixelFormat)),
                                         Has(kImxFlagSmartFrameRecall), bpp8,
                                         T(kImxDualAdcKind) == 2 && Ifc(kIfcDualAdcMode) != 0);
    // Must be set before the clock change, which reads it through LowLatency to choose the start
    // mode and the fast trigger.
    T(kImxLowLatencyTrigger) = triggerMode == 2 ? 1 : 0;
    // A new pixel format alone does not force a clock change: two formats that both lead to 12
    // bits leave the sensor running.
    if (p.bitDepth != s_clockBitDepth || T(kImxLowLatencyTrigger) != s_clockLowLatency)
      Call(kSetPixelClock, Ifc(kIfcDeviceClockFrequency));
    ActIfc(kIfcDigitizationBitDepth) = Ifc(kIfcDigitizationBitDepth);
    ActIfc(kIfcPixelFormat) = Ifc(kIfcPixelFormat);
    ActIfc(kIfcDualAdcMode) = Ifc(kIfcDualAdcMode);
  }
  // 2: scan type and block-scan geometry.
  if (Ifc(kIfcDeviceScanType) != ActIfc(kIfcDeviceScanType) ||
      Ifc(kIfcBlockscanBlockCount) != ActIfc(kIfcBlockscanBlockCount) ||
      Ifc(kIfcBlockscanLinesPerBlock) != ActIfc(kIfcBlockscanLinesPerBlock)) {
    // Per data lane: the width increment is at least 4 even where the sensor sends on two.
    const int lanes = g_imxDataLanes > 0 ? g_imxDataLanes : p.widthIncrement > 0 ? p.widthIncrement : 1;
    // Length of one line on each lane: a width of 4096 on 8 lanes gives 512.
    const int line = p.sensorWidth / lanes;
    auto* controller = static_cast<sctrl_multi_dev*>(p.sensorController);
    const int32_t lines = Ifc(kIfcBlockscanLinesPerBlock), blocks = Ifc(kIfcBlockscanBlockCount);
    sensorSendSuspend();
    if (Ifc(kIfcDeviceScanType) == zoBlockscan) {
      s_blockScanActive = 1;
      sctrl_multi_set_BlockscanAndLineToCut(controller, blocks, line);
      // In block scan the image height follows from the geometry: 4 blocks of 8 lines give 32.
      SetWord(Segments().imageFormatSegment, kIfcHeight, blocks * lines);
      // Set before the timing update, since the shutter program may be built from the block count
      // that IMXCommonGetShutterSettings reports.
      s_blocksPerFrame = blocks;
      IMXCommonSCDMUpdateTiming();
    } else {
      s_blockScanActive = 0;
      sctrl_multi_set_BlockscanAndLineToCut(controller, 0, line);
      // The applied copy still holds the old scan type here, so the height falls back to one
      // block's lines just when block scan is being left.
      if (ActIfc(kIfcDeviceScanType) == zoBlockscan)
        SetWord(Segments().imageFormatSegment, kIfcHeight, lines);
      s_blocksPerFrame = 1;
      IMXCommonSCDMUpdateTiming();
      Call(kUpdateScalingAndWindow);
    }
    sensorSendResume();
    ActIfc(kIfcDeviceScanType) = Ifc(kIfcDeviceScanType);
    ActIfc(kIfcBlockscanBlockCount) = blocks;
    ActIfc(kIfcBlockscanLinesPerBlock) = lines;
  }
  // 3: mirroring.
  if (Ifc(kIfcReverseX) != ActIfc(kIfcReverseX) || Ifc(kIfcReverseY) != ActIfc(kIfcReverseY)) {
    sensorSendSuspend();
    Call(kUpdateScalingAndWindow);
    sensorSendResume();
    ActIfc(kIfcReverseX) = Ifc(kIfcReverseX);
    ActIfc(kIfcReverseY) = Ifc(kIfcReverseY);
  }
  // 4, 5: grey target and black level.
  if (Common(kCommonGainAutoAverageGrey) != ActCommon(kCommonGainAutoAverageGrey)) {
    // The grey target of the automatic gain is copied to the automatic exposure, so that both
    // controls aim at the same brightness.
    if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->commonSegment, kCommonExposureAutoAverageGrey, Common(kCommonGainAutoAverageGrey));
    ActCommon(kCommonGainAutoAverageGrey) = Common(kCommonGainAutoAverageGrey);
  }
  if (Ac(kAcBlackLevel) != ActAc(kAcBlackLevel) || Ac(kAcBlackLevelAuto) != ActAc(kAcBlackLevelAuto)) {
    Call(kSetBlackLevel, 0, Ac(kAcBlackLevel), Ac(kAcBlackLevelAuto));
    ActAc(kAcBlackLevel) = Ac(kAcBlackLevel);
    ActAc(kAcBlackLevelAuto) = Ac(kAcBlackLevelAuto);
  }
  // 6, 7: exposure and gain, against the automatic control.
  auto exposureChanged = [] {
    return Ac(kAcExposureTime) != ActAc(kAcExposureTime) || Ac(kAcExposureTimeZone0) != ActAc(kAcExposureTimeZone0) ||
           Ac(kAcExposureTimeZone1) != ActAc(kAcExposureTimeZone1);
  };
  if (exposureChanged() || Ac(kAcGain) != ActAc(kAcGain)) {
    if (g_pAutoModeUpdateCriticalSection) osCriticalSectionEnter(g_pAutoModeUpdateCriticalSection);
    // Tested again inside the critical section, as the automatic control may have changed the
    // values since the test outside.
    if (exposureChanged()) {
      // With automatic exposure on, the sensor is left to that control, but the applied copies
      // still follow so that the change is not found again.
      if (Ac(kAcExposureAuto) == 0) Call(kSetExpose, Ac(kAcExposureTime));
      ActAc(kAcExposureTime) = Ac(kAcExposureTime);
      ActAc(kAcExposureTimeZone0) = Ac(kAcExposureTimeZone0);
      ActAc(kAcExposureTimeZone1) = Ac(kAcExposureTimeZone1);
    }
    if (Ac(kAcGain) != ActAc(kAcGain)) {
      Call(kSetGain, 0, Ac(kAcGain), Ac(kAcGainAuto));
      ActAc(kAcGain) = Ac(kAcGain);
    }
    if (g_pAutoModeUpdateCriticalSection) osCriticalSectionLeave(g_pAutoModeUpdateCriticalSection);
  }
  // 8: digital gain offset.
  if (Ac(kAcDigitalGainOffset) != ActAc(kAcDigitalGainOffset)) {
    ActAc(kAcGain + 4) = -100;
    ActAc(kAcDigitalGainOffset) = Ac(kAcDigitalGainOffset);
  }
  // 9: the debug sensor-register access.
  if (Common(kCommonSensorRegister) != ActCommon(kCommonSensorRegister)) {
    uint32_t value = 0xFFFFFFFFu;
    const uint32_t descriptor = static_cast<uint32_t>(Common(kCommonSensorRegister));
    // A failed read is reported as 0xFFFFFFFF. The value goes to the segment and to the applied
    // copy, so the next update does not take it for a request to write.
    if (IMXRegisterRead(descriptor, &value) != 0) value = 0xFFFFFFFFu;
    if (g_pSensorCtrlStruct) SetWord(g_pSensorCtrlStruct->commonSegment, kCommonSensorRegisterValue, static_cast<int32_t>(value));
    ActCommon(kCommonSensorRegister) = Common(kCommonSensorRegister);
    ActCommon(kCommonSensorRegisterValue) = static_cast<int32_t>(value);
  } else if (Common(kCommonSensorRegisterValue) != ActCommon(kCommonSensorRegisterValue)) {
    // A changed value with an unchanged register is a write. If both change in one update, just
    // the read takes place and the new value is replaced by the one read.
    IMXRegisterReadModifyWriteUncached(static_cast<uint32_t>(Common(kCommonSensorRegister)),
                                       static_cast<uint32_t>(Common(kCommonSensorRegisterValue)));
    ActCommon(kCommonSensorRegisterValue) = Common(kCommonSensorRegisterValue);
  }
  // 10, 11.
  if (Ac(kAcShutterMode) == 2) IMXCommonUpdateGlobalShutterTiming();
  // One-shot rearm: the acquisition pulse is held for 100 ms with run set, then run stays off for
  // 100 ms, and at last the control word goes back to what was read at the start.
  if (s_program.pivRearm) {
    const uint32_t control = Ctrl(kCtrlControlWord);
    SetCtrl(kCtrlControlWord, control | kControlRun);
    SetCtrl(kImxCtrlAcqPulse, 1);
    osSleep(100);
    SetCtrl(kImxCtrlAcqPulse, 0);
    SetCtrl(kCtrlControlWord, control & ~kControlRun);
    osSleep(100);
    SetCtrl(kCtrlControlWord, control);
    s_program.pivRearm = 0;
  }
  Leave("IMXCommonUpdate");
  return -1;
}

int32_t IMXCommonUpdateSensorController(int32_t keepState) {
  SensorParameter& p = P();
  uint32_t control = Ctrl(kCtrlControlWord);
  // With keepState 0 the two bits of 0x3000000 are cleared and run is set; otherwise both stay as
  // they are. The config bit is raised either way.
  if (!keepState) control = (control & ~0x3000000u) | kControlRun;
  control |= kControlConfig;
  SetCtrl(kCtrlControlWord, control);
  const int64_t frameUs = static_cast<int64_t>(static_cast<float>(p.sensorHeight) * p.rowTime + p.timingRowsTime) / 1000;
  // Two full-height frames in milliseconds plus one: 2000 rows of 10000 ns with no additional row
  // time are 20000 us and give 41.
  p.triggerReadyTimeout = static_cast<int32_t>(frameUs * 2 / 1000 + 1);
  if (g_dbgMask & 0x100) dbgOutput("-%s\n", "IMXCommonUpdateSensorController");
  return 0;
}

int32_t IMXCommonUpdateExposureLimits() {
  SensorParameter& p = P();
  const int32_t h1 = p.scaleH1, h3 = p.scaleH3;
  // Line length is asked for with the strongest horizontal binning and decimation the sensor
  // offers, to find the shortest line. Both scales are restored before the early return below.
  p.scaleH1 = p.binningCapabilities[0] & 2 ? 2 : 0;
  p.scaleH3 = p.binningCapabilities[6] & 2 ? 2 : 0;  // horizontal decimation
  const uint32_t H = static_cast<uint32_t>(Call(kGetHMaxSetting));
  const uint32_t clock = static_cast<uint32_t>(Ifc(kIfcDeviceClockFrequency));
  p.scaleH1 = h1;
  p.scaleH3 = h3;
  if (clock == 0 || g_pSensorCtrlStruct == nullptr) return 0;
  // Line time in microseconds: H = 1100 at 74250 kHz gives 14. The 64-bit product is needed
  // because H above 4294 would overflow 32 bits.
  const uint32_t us = static_cast<uint32_t>(uint64_t{H} * 1000000 / clock / 1000);
  // The limit is just lowered; a minimum that is already shorter stays.
  if (static_cast<int32_t>(us) < Ro(kRoExposureTimeMin))
    SetWord(g_pSensorCtrlStruct->readOnlySegment, kRoExposureTimeMin, static_cast<int32_t>(us));
  return 0;
}

// Adapter with the four-argument slot signature, so that the delay query can stand in the slot
// table.
int32_t IMXCommonSlotGetExposureStartDelay(intptr_t, intptr_t, intptr_t, intptr_t) {
  return IMXCommonGetSensorExposureStartDelay();
}

int32_t IMXCommonSlotUpdate(intptr_t, intptr_t, intptr_t, intptr_t) { return IMXCommonUpdate(); }

uint32_t IMXCommonBlackLevelRegister(int32_t level, int32_t adcBits, int32_t maximum) {
  if (maximum <= 0 || adcBits <= 0 || adcBits > 16) return 0;
  // Scales the level to the full range of the ADC: level 100 of 1000 at 12 bits gives 100 * 4095 /
  // 1000 = 409. The result is limited to 4095, so a full level at 14 bits, 16383, also ends there.
  const int64_t value = int64_t{level} * ((int64_t{1} << adcBits) - 1) / maximum;
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, 4095));
}
