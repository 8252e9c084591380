// The sensor manager's registration, initialisation, update order, acquisition start and stop,
// frame rate and frame interrupt.
#include "camcore/sensor_manager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "camcore/build_variant.h"
#include "camcore/capabilities.h"
#include "camcore/clock_phase.h"
#include "camcore/custom_command_manager.h"
#include "camcore/dbg_output.h"
#include "camcore/device_control.h"
#include "camcore/feature_caps.h"
#include "camcore/fpga_devices.h"
#include "camcore/frame_buffer.h"
#include "camcore/i2c.h"
#include "camcore/imx_common.h"
#include "camcore/interrupt_thread.h"
#include "camcore/io_manager.h"
#include "camcore/io_prog_gen_user.h"
#include "camcore/osutils.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_elements.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager_scaling.h"
#include "camcore/sequencer_ctrl_manager.h"
#include "camcore/streaming_manager.h"
#include "camcore/system_parameters.h"
#include "camcore/vs_statistic.h"

using namespace sensorregs;

namespace {

constexpr char kName[] = "SensorManager";
constexpr uint32_t kSensorCtrlInterrupt = 3;
// Address of the first of five consecutive gain words; RegisterWriteUpdate watches 20 bytes from
// here.
constexpr uint32_t kGainWords = AC_RW_SEGMENT_OFFSET + kAcGain;
constexpr uint32_t kFrameAverageSegment = 0x1150000, kFrameAverageBytes = 36;
constexpr uint32_t kAcBytes = 1740, kIfcBytes = 320, kZoRwBytes = 904, kCommonRwBytes = 1844;
constexpr uint32_t kMultiAreaRegisters = 0x1010038, kMultiAreaBytes = 0xA4;  // zoMultiAreaMode and the areas
constexpr int32_t kAcquisitionMemoryPlayback = 2;
constexpr uint32_t kAcMemoryMode = aclayout::Offset("zoAcquisitionMemoryMode"),
                   kAcPretriggerFrameCount = aclayout::Offset("zoPretriggerFrameCount");
constexpr uint32_t kLimitModeRegister =
    AC_RW_SEGMENT_OFFSET + kAcFrameRateLimitMode;  // zoAcquisitionFrameRateLimitMode
// TestPattern's flat-field image: the statistics unit then reports all white.
constexpr int32_t zoFFCImage = 8;

int g_inhibitFpgaScaling = 0;
SM_SCDMErrorCallback g_errorCallback = nullptr;
// The frame event's callbacks (two slots, as a callback manager of two): registered on the
// dispatcher's thread, called on the interrupt thread.
struct FrameCallback {
  // The function pointer doubles as the slot's state: null means that the slot is free.
  SM_SCDMCallback callback;
  void* context;
};
struct FrameCallbacks {
  std::mutex lock;  // guards slots
  FrameCallback slots[2];
};
FrameCallbacks* g_frameCallbacks = nullptr;
SM_HardwareClockCallback g_hardwareClockCallback = nullptr;
bool g_scdmTimer = false;  // this build's timer service creates none
// Atomic because the interrupt handler counts while other threads read the values and
// AcquisitionStop clears one of them.
std::atomic<uint32_t> g_lazyIrqCount{0}, g_statusIrqCount{0};
// The service word last acted on, so that SM_SwitchServiceFeatures runs only when the word has
// changed.
uint32_t g_lastServiceWord = 0;
// The pattern last sent to the hardware. -1 is no pattern, so the first TestPatternUpdate after
// initialisation sends the current one.
int32_t g_testPatternShadow = -1;
// True only while SM_UpdateHardwareOnFrame holds a callback slot. If registering fails it stays
// false, and the next hardware update tries again.
bool g_frameCallbackOnFrame = false;

// Null until sensorInit has allocated the record, which is why the helpers below test it before
// use.
SensorParameter* P() { return g_pSensorParameter; }
int32_t Word(uint32_t address) { return static_cast<int32_t>(ReadField32(address)); }
int32_t Ac(uint32_t offset) { return Word(AC_RW_SEGMENT_OFFSET + offset); }
int32_t Ifc(uint32_t offset) { return Word(IFC_RW_SEGMENT_OFFSET + offset); }
int32_t TriggerWord(uint32_t base, uint32_t selector) { return Ac(base + 4 * selector); }
bool TriggerOn(uint32_t selector) { return TriggerWord(kAcTriggerMode, selector) != 0; }
bool RollingShutter() { return P() && P()->rollingShutterSensor != 0; }
bool GlobalReset() { return P() && P()->globalResetActive != 0; }
bool SequencerOn() { return Word(SEQ_MODE) == 1; }
int32_t FrameRateMinimum() { return Word(COMMONREADONLYSEGMENT_OFFSET + kRoFrameRateMin); }
void* Controller() { return sensorGetGlobalSensorControllerHandle(); }

uint8_t* Segment(const char* name, uint32_t address) {
  return DM_GetSegmentOrDie("SensorManagerInitialize", __LINE__, name, address);
}

// The frame count of acquisition start: 65535 for a free run, the burst or frame count, 1 for a
// single frame.
uint32_t FrameCount() {
  const int32_t mode = Ac(kAcAcquisitionMode);
  // On sensors that run the burst through the frame trigger, an enabled burst selector counts only
  // if FrameStart is enabled too.
  const bool burstOff = !TriggerOn(kSelectorFrameBurstStart) ||
                        (P() && P()->frameBurstAsFrameTrigger && !TriggerOn(kSelectorFrameStart));
  int64_t n = 65535;
  if (mode == 1)
    n = burstOff ? 65535 : Ac(kAcBurstFrameCount);
  else if (mode == 2)
    n = burstOff ? Ac(kAcFrameCount) : Ac(kAcBurstFrameCount);
  else if (mode == 3)
    n = 1;
  // The count must fit 16 bits and be at least 1, so 0 becomes 1 and 70000 becomes 65535.
  return static_cast<uint32_t>(std::clamp<int64_t>(n, 1, 65535));
}

int32_t TriggerReadyTimeout() { return P() ? P()->triggerReadyTimeout : 0; }

// -1 when the sensor controller refuses to send frames (its LVDS lanes did not lock).
int AcquisitionStart() {
  if (!DCM_GetDeviceRegistersStatus()) return 0;
  // Settings still waiting are written out first, so that the first frame already uses them.
  if (SENSOR_IsUpdateNecessary()) SensorManagerUpdateHardware(&g_sensorManager);
  const bool frameTriggered = TriggerOn(kSelectorFrameStart);
  if (RollingShutter()) {
    // A sensor in global reset is taken back to rolling shutter for the stop and restart, and
    // returned to global reset only after the controller has been started below.
    if (GlobalReset()) SENSOR_ShutterModeForceRollingShutterBeforeStart();
    if (!frameTriggered || GlobalReset()) {
      sensorSetStopAcquisition(1);
      // Waits about one frame so that a running readout can end: a frameDuration of 20000 gives
      // 21. The added 1 keeps the wait above zero for very short frames.
      sensorSendWaitForIdle(static_cast<int32_t>(P()->frameDuration / 1000.0f + 1.0f));
      sensorStopDualCtrlMachine();
    }
  } else {
    sensorStopDualCtrlMachine();
  }
  // Old I/O events are cleared before the start set is loaded, and both happen while the
  // controller is stopped and no start has been sent.
  if (SequencerOn()) {
    SEQM_CleanUpIOEvents();
    SEQM_SetStartSet();
  }
  // Playback sends what the memory holds: the controller takes no frame count and stays stopped.
  const int32_t memoryMode = Ac(kAcMemoryMode);
  if (memoryMode == kAcquisitionMemoryPlayback) return 0;
  // The frame count applies to memory modes 0 and 1. In the other modes reaching this line the
  // sensor runs on without limit.
  const uint32_t n = memoryMode == 0 || memoryMode == 1 ? FrameCount() : 65535;
  int result = 0;
  // A frame-triggered rolling-shutter sensor is left out here. It gets its start request further
  // down, once the controller runs and has had its wait for trigger readiness.
  if (!(frameTriggered && RollingShutter()) && sensorSendStart(n, 1) != 0) result = -1;
  sensorStartDualCtrlMachine();
  if (RollingShutter() && GlobalReset()) SENSOR_ShutterModeForceGlobalResetToFinallyStartAcquisition();
  if (frameTriggered || TriggerOn(kSelectorFrameBurstStart)) {
    sensorWaitForTriggerReadySignal(TriggerReadyTimeout());
    if (RollingShutter() && sensorSendStart(n, 1) != 0) result = -1;
  }
  return result;
}

// Stops the sensor and, with the sequencer on, holds its mutex from marking it stopped until the
// last set is loaded, so code taking the same mutex cannot run in between.
void AcquisitionStop() {
  // Read once and kept, so that entering and leaving the mutex stay paired even if the mode
  // register changes meanwhile.
  const bool sequencer = SequencerOn();
  if (sequencer) {
    if (g_SequencerRunningMutex) osCriticalSectionEnter(g_SequencerRunningMutex);
    SEQM_SetStopped();
  }
  sensorSendStop();
  g_statusIrqCount = 0;
  if (sequencer) {
    SEQM_LoadLastSet();
    if (g_SequencerRunningMutex) osCriticalSectionLeave(g_SequencerRunningMutex);
    // Done after the mutex has been released; the stop and the loaded set are already in place by
    // then.
    SEQM_SetIOEventsDirty();
  }
}

// Compares with the shadow so that unrelated register writes do not restart the pattern generator.
void TestPatternUpdate() {
  const int32_t pattern = Ifc(kIfcTestPattern);
  if (pattern == g_testPatternShadow) return;
  sensorSetTestmode(pattern, 4);
  // Packs the colour filter word into the low bits and the pattern above bit 8: filter 1 with
  // pattern 8 gives 0x801.
  setVideoStreamGenerator(
      static_cast<uint32_t>(Word(COMMONREADONLYSEGMENT_OFFSET + kReadOnlyPixelColorFilter + 4)) |
      (static_cast<uint32_t>(pattern) << 8));
  setAllWhite(pattern == zoFFCImage ? 1 : 0);
  g_testPatternShadow = pattern;
}

// Works out from the written range which parts of the camera are affected. The order matters: the
// sensor takes the new values first, then areas and scaling, then triggers, then the frame rate,
// which depends on all of these, and last the frame count of the memory.
void RegisterWriteUpdate(uint32_t address, uint64_t length) {
  if (g_dbgMask & 0x100) {
    const int32_t* acShadow = sensorGetActAcquisitionReg();
    const int32_t* ifcShadow = sensorGetActImageFormatCtrl();
    dbgOutput("%s, data=0x%08x, w=%d(%d) exp=%d(%d) iun?=%d\n", "SensorManagerUpdate", address,
              Ifc(kIfcWidth), ifcShadow ? ifcShadow[kIfcWidth / 4] : 0, Ac(kAcExposureTime),
              acShadow ? acShadow[kAcExposureTime / 4] : 0, SENSOR_IsUpdateNecessary());
  }
  // Any write touching the five gain words reads all of them again, so a partial write still gives
  // a complete set.
  if (WriteOverlaps(address, length, kGainWords, 20)) {
    uint32_t gains[5];
    for (int i = 0; i < 5; ++i) gains[i] = ReadField32(kGainWords + 4 * i);
    // Held to the end of the block, so the new gains and the flag that announces them change under
    // the same guard.
    const SensorCtrlUserDataGuard guard;
    setControlPacketParameters_Gain(gains);
    SensorCtrlSetUpdateUserDataNecessary(1);
  }
  const bool sequencerMode = WriteOverlaps(address, length, SEQ_MODE, 4);
  const bool imageFormat = WriteOverlaps(address, length, IFC_RW_SEGMENT_OFFSET, kIfcBytes);
  if (WriteOverlaps(address, length, AC_RW_SEGMENT_OFFSET, kAcBytes) ||
      WriteOverlaps(address, length, ZO_RW_SEGMENT_OFFSET, kZoRwBytes) || imageFormat ||
      WriteOverlaps(address, length, kFrameAverageSegment, kFrameAverageBytes) || sequencerMode) {
    if (sequencerMode) {
      // Comes before the new mode is passed to the sensor in the next statement.
      SEQM_UpdateMixedFullAndBinningParameter();
      sensorSetSequencerMode(Word(SEQ_MODE));
    }
    if (imageFormat) WriteField32(SM_AOI_PARAMETER_CHANGED, 1);
    sensorUpdate();
    // Only a write of the multi-area registers: the update queues a write of Width, which comes back here.
    const bool areas = WriteOverlaps(address, length, kMultiAreaRegisters, kMultiAreaBytes);
    if (areas) {
      // The written values are stored into the selected area before the areas are recomputed.
      // SM_LoadSelectedArea fetches that area again only after all updates below are done.
      SM_StoreSelectedArea(address, length);
      SM_UpdateMultiAreas(Ifc(kIfcMultiAreaMode));
    }
    SM_UpdateScaling(&g_sensorManager);
    SM_UpdateScalingLimits();
    SM_UpdateTriggerConfiguration();
    SensorManagerUpdateFrameRate(&g_sensorManager);
    SensorManagerUpdateFrameBufferFrameCount();
    TestPatternUpdate();
    if (areas) SM_LoadSelectedArea();
    const uint32_t service = ReadField32(SM_SERVICE_WORD);
    if (service != g_lastServiceWord) {
      SM_SwitchServiceFeatures(service);
      g_lastServiceWord = service;
    }
  }
  // Runs after the block above, so the resulting rate read here is already the new one. During
  // acquisition SensorManagerUpdateFrameRate does not pass the rate to the automatic exposure, and
  // this does it for a written rate or mode.
  if (WriteOverlaps(address, length, AC_RW_SEGMENT_OFFSET + kAcFrameRate, 4) ||
      WriteOverlaps(address, length, AC_RW_SEGMENT_OFFSET + kAcExposureAuto, 4))
    SENSOR_SetRequestedFrameRateForAEC(Word(SM_RESULTING_FRAME_RATE));
  if (WriteOverlaps(address, length, COMMON_RW_SEGMENT_OFFSET, kCommonRwBytes)) {
    SM_HandleServiceRegisters(address, length);
    // The two words at SM_SENSOR_REGISTER lie in this segment and need the sensor update, which
    // the block above does not run for a write to this segment alone.
    if (WriteOverlaps(address, length, SM_SENSOR_REGISTER, 8)) sensorUpdate();
  }
}

// A rolling-shutter sensor that cannot run TriggerWidth in global-reset mode refuses the pair.
void CheckShutterTriggerCombination(UpdateReason reason, uint32_t address, uint64_t length) {
  if (reason != UPDATE_REASON_REGISTER_WRITE || !RollingShutter() || P()->triggerWidthWithGlobalReset) return;
  if (!WriteOverlaps(address, length, AC_RW_SEGMENT_OFFSET + kAcExposureMode, 4) &&
      !WriteOverlaps(address, length, AC_RW_SEGMENT_OFFSET + kAcShutterMode, 4))
    return;
  if (Ac(kAcExposureMode) == 3 && Ac(kAcShutterMode) == 1) {
    DCM_SetDeviceRegistersStatus(DRS_INVALID_SENSOR_SHUTTER_TRIGGER_COMBINATION);
    sensorSendSuspend();
  } else {
    // Changing either of the two registers to an allowed value lifts the status again.
    DCM_UnsetDeviceRegistersStatus(DRS_INVALID_SENSOR_SHUTTER_TRIGGER_COMBINATION);
  }
}

// How many frames fit depends on the frame size. Lens calibration works on the full sensor, so the
// maximum size counts then and not the current window.
int32_t FrameBufferFrames() {
  const bool lensCalibration = Ac(kAcLensCalibrationEnable) == 1;
  const int32_t width = lensCalibration ? Word(COMMONREADONLYSEGMENT_OFFSET + kRoWidthMax) : Ifc(kIfcWidth);
  const int32_t height =
      lensCalibration ? Word(COMMONREADONLYSEGMENT_OFFSET + kRoHeightMax) : Ifc(kIfcHeight);
  return FB_GetNumberOfTotallyAvailableFrames(width, height);
}

}  // namespace

// ---- registration ----

int RegisterSensorManager(int inhibitFpgaScaling, SM_SCDMErrorCallback errorCallback) {
  int failed = 0;
  failed |= DM_RegisterPostInitializeFunction(kName, SensorManagerPostInitialize);
  failed |= DM_RegisterInitializeFunction(kName, SensorManagerInitialize);
  failed |= DM_RegisterPreWriteFunction(kName, SensorManagerPreWrite);
  failed |= DM_RegisterUpdateFunction(kName, SensorManagerUpdate);
  failed |= DM_RegisterPostUpdateFunction(kName, SensorManagerPostUpdate);
  failed |= DM_RegisterUninitializeFunction(kName, SensorManagerUninitialize);
  DM_SetAcquisitionStateSteps([] { SM_SetStateAcquisitionStart(); }, [] { SM_SetStateAcquisitionStop(); });
  DM_SetUpdateContext(&g_sensorManager);
  g_inhibitFpgaScaling = inhibitFpgaScaling;
  g_errorCallback = errorCallback;
  if (g_frameCallbacks == nullptr) g_frameCallbacks = new FrameCallbacks{};
  return failed ? -1 : 0;
}

// Succeeds only if a manager was registered before and all six entries could be removed; a second
// call in a row returns -1.
int UnregisterSensorManager() {
  const bool hadManager = g_frameCallbacks != nullptr;
  delete g_frameCallbacks;
  g_frameCallbacks = nullptr;
  DM_SetAcquisitionStateSteps(nullptr, nullptr);
  DM_SetUpdateContext(nullptr);
  int failed = 0;
  failed |= DM_UnregisterPostInitializeFunction(kName);
  failed |= DM_UnregisterInitializeFunction(kName);
  failed |= DM_UnregisterPreWriteFunction(kName);
  failed |= DM_UnregisterUpdateFunction(kName);
  failed |= DM_UnregisterPostUpdateFunction(kName);
  failed |= DM_UnregisterUninitializeFunction(kName);
  return failed || !hadManager ? -1 : 0;
}

int RegisterSensCtrlIRHandler() {
  osRegisterIRQCallBack(kSensorCtrlInterrupt,
                        reinterpret_cast<void*>(static_cast<intptr_t>(GetAdditionalSystemParameter(12))),
                        SM_SensorCtrlInterruptHandler);
  return 0;
}

// The first slot that is empty or already holds the callback; -1 when none is free.
int SM_RegisterSCDMCallback(SM_SCDMCallback callback, void* context) {
  if (g_frameCallbacks == nullptr || callback == nullptr) return -1;
  std::lock_guard<std::mutex> guard(g_frameCallbacks->lock);
  for (FrameCallback& slot : g_frameCallbacks->slots) {
    if (slot.callback == callback || slot.callback == nullptr) {
      slot = {callback, context};
      return 0;
    }
  }
  return -1;
}

int SM_UnregisterSCDMCallback(SM_SCDMCallback callback) {
  if (g_frameCallbacks == nullptr) return -1;
  std::lock_guard<std::mutex> guard(g_frameCallbacks->lock);
  for (FrameCallback& slot : g_frameCallbacks->slots) {
    if (slot.callback != callback) continue;
    slot = {};
    return 0;
  }
  return -1;
}

// A null argument changes nothing and only returns the current callback. SensorManagerInitialize
// copies it into the control structure, so a callback set later does not reach the framework until
// the next initialisation.
SM_HardwareClockCallback SM_RegisterSetHardwareClockCallback(SM_HardwareClockCallback callback) {
  if (callback) g_hardwareClockCallback = callback;
  return g_hardwareClockCallback;
}

// ---- the dispatcher's callbacks ----

int SensorManagerInitialize() {
  void* switches = SYSSW_Open("/dev/system_switches");
  SM_ClearStickyErrorWords();
  // Starts zeroed so that fields not assigned below are null. A local is enough, because
  // sensorInit keeps its own copy.
  SensorCtrlStruct control = {};
  control.readOnlySegment = Segment("COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  control.commonSegment = Segment("COMMON_RW_SEGMENT_OFFSET", COMMON_RW_SEGMENT_OFFSET);
  control.privateSegment = Segment("ZO_RW_SEGMENT_OFFSET", ZO_RW_SEGMENT_OFFSET);
  control.commandSegment = Segment("ZO_W_SEGMENT_OFFSET", ZO_W_SEGMENT_OFFSET);
  control.imageFormatSegment = Segment("IFC_RW_SEGMENT_OFFSET", IFC_RW_SEGMENT_OFFSET);
  control.acquisitionSegment = Segment("AC_RW_SEGMENT_OFFSET", AC_RW_SEGMENT_OFFSET);
  control.advancedSegment = Segment("ADV_RW_SEGMENT_OFFSET", ADV_RW_SEGMENT_OFFSET);
  Segment("SEQC_RW_SEGMENT_OFFSET", SEQC_RW_SEGMENT_OFFSET);
  control.caps = &g_capabilityStore;
  control.hardwareClockCallback = g_hardwareClockCallback;
  if (sensorInit(&control, switches, Controller()) != 0) return -1;
  SensorParameter* p = P();
  if (g_errorCallback) g_scdmTimer = osTimerCreate() != 0;
  SM_InitPixelFormatCaps();

  // The destination numbers come from the record, so they are set only after the driver had its
  // chance to change them.
  ipguSetDstNr(2, p->frameTriggerOutput);
  ipguSetDstNr(3, p->readoutSignalOutput);
  ipguSetDstNr(5, p->exposureSignalOutput);
  ipguSetDstNr(4, 2);
  const int32_t source = static_cast<int32_t>(DefaultTriggerSource(get_fpga_info()->bytes));
  ConnectTriggerLine(2, source, 0, 0);
  ConnectTriggerLine(3, source, -1, 0);
  ConnectTriggerLine(4, source, -1, 0);

  CheckSensorPLLUnlocked();
  FB_SetTapSorter(static_cast<uint32_t>(p->tapSorterMode));
  CAPS_CopyGroupValues(&g_capabilityStore, 44, 252, 2);
  // With the enable word at 1 the written frame rate is honoured; at 0 RequestedRate would return
  // the maximum instead.
  WriteField32(AC_RW_SEGMENT_OFFSET + kAcFrameRateEnable, 1);
  WriteField32(kLimitModeRegister, 0);
  SM_InitMultiAreas();
  SM_InitBinningCaps(g_inhibitFpgaScaling);
  CAPS_SetBits(&g_capabilityStore, featurecaps::kLensCalibrationEnable.group, &featurecaps::kLensCalibrationEnable.bit,
               1);
  g_testPatternShadow = -1;
  // Takes the present value as the baseline, so that the first register write does not count it as
  // a change.
  g_lastServiceWord = ReadField32(SM_SERVICE_WORD);
  return 0;
}

// Brings hardware and derived registers in line with the register values present after all
// managers' initialisation. It follows the order of RegisterWriteUpdate and then writes everything
// to the controller.
int SensorManagerPostInitialize() {
  SensorParameter* p = P();
  if (p == nullptr) return 0;
  sensorUpdate();
  ReadInternalSensorInfo();
  // While a sequencer set is being loaded, the window in the registers belongs to that set and
  // must not be saved as the single-area window.
  if (ReadField32(SM_SEQUENCER_SET_LOAD) == 0) SM_SaveSingleAreaWindow();
  SM_LeaveMultiAreaMode(Ifc(kIfcMultiAreaMode));
  SM_UpdateMultiAreaPacket();
  SM_UpdateScaling(&g_sensorManager);
  SM_UpdateScalingLimits();
  SM_UpdateTriggerConfiguration();
  SensorManagerUpdateFrameRate(&g_sensorManager);
  CheckSensorPLLUnlocked();
  SensorManagerUpdateFrameBufferFrameCount();
  // Guards the division against a width of 0 or the initial -1. With a usable frame size of
  // 67108864 and a width of 4096 the height limit is 16384.
  if (p->sensorWidth > 0)
    WriteField32(SM_HEIGHT_MAX_VARIABLE,
                 std::min<uint32_t>(FB_GetMaximumSizeOfAFrame(), kVariant.frameSizeCap) /
                     static_cast<uint32_t>(p->sensorWidth));
  // The controller is suspended while its registers are rewritten, so it does not run on a
  // half-updated set.
  sensorSendSuspend();
  sensorUpdateCtrlMachine(reinterpret_cast<intptr_t>(&g_sensorManager), 0);
  sensorSendResume();
  // Read, then write back with bit 8 added, so the other control bits keep their state.
  if (p->controlWordBit8 == 1)
    dualctrlmachine_write(Controller(), kCtrlControlWord,
                          dualctrlmachine_read(Controller(), kCtrlControlWord) | 0x100);
  if (Controller()) sctrl_multi_reset_logic(static_cast<sctrl_multi_dev*>(Controller()));
  WriteFieldFloat(smreg::zoExposureTimeError, static_cast<float>(p->driverTiming[0]) / 1000.0f);
  internalSensorInitWindowRegistersBlockScan();
  return 0;
}

int SensorManagerUninitialize() {
  // Frees the callback slot only if this module holds it; the flag is cleared so that a later
  // start registers again.
  if (g_frameCallbackOnFrame) SM_UnregisterSCDMCallback(SM_UpdateHardwareOnFrame);
  g_frameCallbackOnFrame = false;
  return 0;
}

// The meaning of address depends on the reason: a register address for reads and writes, but the
// command's value for an acquisition command. Only a failed start changes the result from 0.
int SensorManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  if (P() == nullptr) return 0;
  int result = 0;
  switch (reason) {
    case UPDATE_REASON_REGISTER_WRITE:
      RegisterWriteUpdate(address, length);
      break;
    case UPDATE_REASON_VOLATILE_READ:
      SM_RefreshStatusRegisters(address, length);
      break;
    case UPDATE_REASON_ACQUISITION_COMMAND:
      if (g_dbgMask & 0x800) dbgOutput("%s mode: %i data: 0x%x\n", "SensorManagerUpdate", reason, address);
      // Value 1 starts the acquisition; any other value stops it.
      if (address != 1)
        AcquisitionStop();
      else if (AcquisitionStart() != 0)  // the sensor cannot send frames: the command fails
        result = static_cast<int>(GENCP_ERROR);
      break;
  }
  if (g_dbgMask & 0x100) dbgOutput("%s: -- 1\n", "SensorManagerUpdate");
  CheckShutterTriggerCombination(reason, address, length);
  // Refreshed after each kind of update, since mode and timing changes can alter both values. They
  // are divided from nanoseconds: 1500 becomes 1.5.
  WriteFieldFloat(smreg::zoExposureStartDelay,
                  static_cast<float>(SENSOR_GetExposureStartDelay_ns()) / 1000.0f);
  WriteFieldFloat(smreg::zoExposureTimeIncrement,
                  static_cast<float>(SENSOR_GetExposureTimeIncrement_ns()) / 1000.0f);
  return result;
}

int SensorManagerPostUpdate(UpdateReason, uint32_t, uint64_t, UpdateContext*) {
  SensorManagerUpdateUserData();
  return 0;
}

// Sends changed user data such as gains outside the frame interrupt. It holds back while the
// sequencer is on or a set is being loaded; the pending flag is not cleared here, so
// SM_SensorCtrlInterruptHandler can still send the data with a frame.
int SensorManagerUpdateUserData() {
  if (SensorCtrlIsUpdateUserDataNecessary() != 1) return 0;
  if (P() && P()->sequencerSupported == 1 && SequencerOn()) return 0;
  if (ReadField32(SM_SEQUENCER_SET_LOAD) != 0) return 0;
  return SensorCtrlUpdateUserDataElements();
}

// ---- frame rate ----

int32_t SM_CalculateMaxFrameRate() {
  // Keeps 3 percent below the sensor's own limit. The product is formed in 64 bits because from
  // about 22.1 million on it would no longer fit an int32.
  const int32_t s = static_cast<int32_t>(int64_t{sensorGetCurrentMaxSensorFP100S()} * 97 / 100);
  const int32_t multiplier = P() && P()->frameRateMultiplier > 0 ? P()->frameRateMultiplier : 1;
  const int64_t t = int64_t{GvspGetMaxFp100s()} * multiplier;
  const int32_t limited = static_cast<int32_t>(std::min<int64_t>(t, s));
  return std::min(std::max(limited, FrameRateMinimum()), s);
}

namespace {
// The rate register is unsigned: a value beyond the int32 range asks for more than any maximum.
int32_t RequestedRate(int32_t maximum) {
  if (!Ac(kAcFrameRateEnable)) return maximum;
  return static_cast<int32_t>(std::min<int64_t>(static_cast<uint32_t>(Ac(kAcFrameRate)), maximum));
}
}  // namespace

// Turns the requested rate into one the sensor can run, sets it, and publishes the result. Other
// code should use SM_RESULTING_FRAME_RATE, since the requested value may lie outside the possible
// range.
int SensorManagerUpdateFrameRate(SensorManager* record) {
  const int32_t m = SM_CalculateMaxFrameRate();
  const int32_t r = RequestedRate(m);
  int32_t c = sensorCheckNewFrameRate(r, m);
  // A result of zero or less is not a usable rate, and the request, already capped at the maximum,
  // is used instead.
  if (c <= 0) c = r;
  const int32_t rate = std::max(c, FrameRateMinimum());
  sensorSetFrameRate(rate);
  sensorUpdate();
  // While the sequencer is being configured and no acquisition runs, the hardware keeps its state;
  // the pending update is then written by AcquisitionStart.
  if (SENSOR_IsUpdateNecessary() &&
      (Word(SequencerConfigurationMode) != 1 || SENSOR_IsStateAcquisitionActive()))
    SensorManagerUpdateHardware(record);
  WriteField32(SM_RESULTING_FRAME_RATE, static_cast<uint32_t>(rate));
  // During acquisition the automatic exposure keeps its reference rate, so an adjustment of the
  // rate here does not feed back into it.
  if (!SENSOR_IsStateAcquisitionActive()) SENSOR_SetRequestedFrameRateForAEC(rate);
  if (kVariant.frameRateRewritesLineTiming) IMXCommonSCDMUpdateTimingSM1();
  return 0;
}

// Uses the same request and limits as SensorManagerUpdateFrameRate, but skips the driver's check
// and only stores the value for the next register update.
void SM_UpdateTemporaryFrameRate() {
  if (P() == nullptr) return;
  const int32_t r = RequestedRate(SM_CalculateMaxFrameRate());
  P()->temporaryFrameRate = std::max(r, FrameRateMinimum());
}

int32_t SensorManagerUpdateFrameBufferFrameCount() {
  const int32_t n = FrameBufferFrames();
  WriteField32(SM_PRETRIGGER_MAX, static_cast<uint32_t>(n));
  WriteField32(smreg::zoAcquisitionMemoryMaxFrameCount, static_cast<uint32_t>(n));
  const uint32_t pretrigger = AC_RW_SEGMENT_OFFSET + kAcPretriggerFrameCount;
  // A negative frame count is published as it is, but counts as 0 for the limit. With room for 120
  // frames a pretrigger count of 200 is cut to 120.
  const uint32_t limit = static_cast<uint32_t>(std::max(n, 0));
  if (ReadField32(pretrigger) > limit) WriteField32(pretrigger, limit);
  return n;
}

// Writes the pending sensor settings to the controller while it is suspended. A sensor in global
// reset is put into rolling shutter before the resume and back into global reset after it, as in
// AcquisitionStart. Returns -1 if there is no parameter record yet.
int SensorManagerUpdateHardware(SensorManager* record) {
  SensorParameter* p = P();
  if (p == nullptr) return -1;
  if (g_dbgMask & 0x1)
    dbgOutput("%s, w=%d(%d) exp=%d(%d) iun?=%d\n", "SensorManagerUpdateHardware", Ifc(kIfcWidth),
              sensorGetActImageFormatCtrl()[kIfcWidth / 4], Ac(kAcExposureTime),
              sensorGetActAcquisitionReg()[kAcExposureTime / 4], SENSOR_IsUpdateNecessary());
  sensorSendSuspend();
  sensorUpdateCtrlMachine(reinterpret_cast<intptr_t>(record), 1);
  const SM_SCDMCallback onFrame = SM_UpdateHardwareOnFrame;
  // The driver can change this setting at run time, so each hardware update registers or removes
  // the frame callback to match.
  if (p->updateRegistersOnFrame == 1) {
    if (!g_frameCallbackOnFrame) g_frameCallbackOnFrame = SM_RegisterSCDMCallback(onFrame, nullptr) == 0;
  } else if (g_frameCallbackOnFrame) {
    SM_UnregisterSCDMCallback(onFrame);
    g_frameCallbackOnFrame = false;
  }
  FB_SetTapSorter(static_cast<uint32_t>(p->tapSorterMode));
  if (GlobalReset()) SENSOR_ShutterModeForceRollingShutterBeforeStart();
  sensorSendResume();
  if (GlobalReset()) SENSOR_ShutterModeForceGlobalResetToFinallyStartAcquisition();
  // Waits only if a trigger mode is active and the sensor has a timeout; otherwise no ready signal
  // is expected.
  if (p->triggerMode && p->triggerReadyTimeout) sensorWaitForTriggerReadySignal(p->triggerReadyTimeout);
  return 0;
}

int32_t SENSOR_UpdateSensorRegisterAndDynRegsSynchronously(intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  if (g_pSensorFunction == nullptr) return -1;
  // Slot 51 is sensorUpdateSensorRegister and slot 3, called last,
  // sensorCtrlSetDynRegistersInternal. The temporary frame rate is refreshed between them, so the
  // second call works with the current rate.
  g_pSensorFunction[51](a, b, c, d);
  SM_UpdateTemporaryFrameRate();
  return g_pSensorFunction[3](0, 0, 0, 0);
}

void SM_UpdateHardwareOnFrame(void*) {
  // Tested again here because the callback stays registered until the next hardware update, even
  // when the setting has been switched off in the meantime.
  if (P() && P()->updateRegistersOnFrame == 1) SENSOR_UpdateSensorRegisterAndDynRegsSynchronously(0, 0, 0, 0);
}

// ---- frame interrupt ----

void SM_SensorCtrlInterruptHandler(void*, void*) {
  if (P() == nullptr || Controller() == nullptr) return;
  const uint32_t control = dualctrlmachine_read(Controller(), kCtrlControlWord);
  if (control & kCtrlIdle) ++g_lazyIrqCount;
  if (control & 0x80) {
    // The frame's updates (the sequencer's next set, the registers applied on frame) change the
    // register map that host reads and writes use: they run under its lock.
    LockRegisterAccess();
    if (g_frameCallbacks) {
      FrameCallback slots[2];
      {
        std::lock_guard<std::mutex> guard(g_frameCallbacks->lock);
        // The slots are copied and the mutex released before the calls. A callback may therefore
        // register or remove callbacks without blocking on it, but one removed at this moment can
        // still be called once more.
        std::copy(std::begin(g_frameCallbacks->slots), std::end(g_frameCallbacks->slots), slots);
      }
      for (const FrameCallback& slot : slots)
        if (slot.callback) slot.callback(slot.context);
    }
    ++g_statusIrqCount;
    if (SensorCtrlIsUpdateUserDataNecessary() == 1) SensorCtrlUpdateUserDataElements();
    UnlockRegisterAccess();
  }
}

uint32_t GetSensCtrlLazyIRQCount() { return g_lazyIrqCount; }
uint32_t GetSensCtrlStatusIRQCount() { return g_statusIrqCount; }

void SM_CheckSCDMRegErrorFlagAndReact() {
  // Errors are reported only after post-initialisation. The acquire load makes what was written
  // before the flag was released visible to this thread.
  if (!__atomic_load_n(&g_PostInitializeDone, __ATOMIC_ACQUIRE) || g_errorCallback == nullptr || Controller() == nullptr) return;
  g_errorCallback(dualctrlmachine_read(Controller(), kCtrlErrorFlags));
}

// ---- pass-throughs ----

int32_t SM_GetExposureStartDelay_ns() { return SENSOR_GetExposureStartDelay_ns(); }
int32_t SM_GetExposureTimeIncrement_ns() { return SENSOR_GetExposureTimeIncrement_ns(); }
int SM_IsStateAcquisitionActive() { return SENSOR_IsStateAcquisitionActive(); }
// Returns 0 outside block-scan mode, although the register itself holds 2 from post-initialisation
// on.
int32_t SM_BlockScanBlockCount() {
  return Ifc(sensorregs::kIfcDeviceScanType) == sensorregs::zoBlockscan ? Ifc(sensorregs::kIfcBlockscanBlockCount) : 0;
}
uint64_t SensorManagerGetExposureForEvent() {
  const SensorParameter* p = sensorGetSensorParameter();
  // Widened to 64 bits before the multiplication, as 1000 times a long exposure exceeds 32 bits:
  // 20000 gives 20000000, while 5000000 would already be too large. Without a record or a positive
  // exposure the result is 0.
  return p && p->exposureTime > 0 ? static_cast<uint64_t>(p->exposureTime) * 1000 : 0;
}
int SM_SetStateAcquisitionStart() { return SENSOR_SetStateAcquisitionStart(); }
int SM_SetStateAcquisitionStop() { return SENSOR_SetStateAcquisitionStop(); }
int32_t SM_SetExactFramerate(int32_t framesPer100s) {
  return sensorSetExactFramerate(framesPer100s, 0, 0, 0);
}
int SensorManagerResetFrameID() { return sensorSendResetFrameNumber(); }
int32_t SensorManagerRecalcFrameRateForAverage(int32_t, int32_t rate) { return rate; }

int sensorManagerIsPixelFormatYUV() {
  switch (ReadField32(IFC_RW_SEGMENT_OFFSET + kIfcPixelFormat)) {
    case 0x20C001E:
    case 0x210001F:
    case 0x2100032:
    case 0x2180020:
      return 1;
    default:
      return 0;
  }
}
