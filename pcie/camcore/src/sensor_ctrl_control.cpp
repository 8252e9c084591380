// Sensor controller control on the dual control machine's registers.
#include "camcore/sensor_ctrl_control.h"

#include <algorithm>
#include <cstring>

#include "camcore/build_variant.h"
#include "camcore/clock_phase.h"
#include "camcore/dbg_output.h"
#include "camcore/fpgauio.h"
#include "camcore/imx_common.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_framework.h"
#include "camcore/streaming_manager.h"
#include "sensor_access.h"

using namespace sensorregs;

namespace {

// Starts, stops and configures the sensor controller by reading and writing its registers, and
// passes sensor-dependent work to the slots of the sensor function table. Requested settings come
// from the acquisition and image format segments, and shadow words hold what was last applied, so
// sensorUpdate acts on differences. Modes and rates are kept in the global parameter record, which
// many functions here dereference without a check, so it must exist first. Suspending saves the
// frame count that resuming writes back. The functions at the end forward to the sctrl_multi
// driver.
constexpr uint32_t kDefaultControllerBase = 0x20000;
// The mask clears bits 6, 16 to 18, 21, 22, 24 and 25; the set bits are 0 to 2, 4, 14, 20 and 23.
// sensorSendResume fills bits 16 to 18 with the trigger mode.
constexpr uint32_t kResumeClearMask = 0xFC98FFBF, kResumeSetBits = 0x904017;
// In frames per 1000 s, so 200000 frames per second: a 5 µs period, too short to hold frames back.
constexpr uint32_t kUnlimitedRate = 200000000;

// Written by SuspendSending and read by sensorSendResume; a second suspend overwrites it.
uint32_t s_actAcqiNum = 0;
// Starts at -1 so that the first sensorUpdate sees a changed shutter mode and applies the exposure
// mode.
int32_t s_lastShutterMode = -1;

void Log(const char* name) {
  if (g_dbgMask & 0x100) dbgOutput("%s\n", name);
}

// May be null; register access then falls back to the default base address.
void* Controller() { return g_pSensorParameter ? g_pSensorParameter->sensorController : nullptr; }
sctrl_multi_dev* ControllerDevice() { return static_cast<sctrl_multi_dev*>(Controller()); }

uint32_t ReadCtrl(uint32_t offset) { return dualctrlmachine_read(Controller(), offset); }
void WriteCtrl(uint32_t offset, uint32_t value) { dualctrlmachine_write(Controller(), offset, value); }

// Reads as 0 while the control structure or its segment is missing, so callers cannot tell that
// from a stored 0.
int32_t Ac(uint32_t offset) {
  return g_pSensorCtrlStruct ? SegmentWord(g_pSensorCtrlStruct->acquisitionSegment, offset) : 0;
}
int32_t Ifc(uint32_t offset) {
  return g_pSensorCtrlStruct ? SegmentWord(g_pSensorCtrlStruct->imageFormatSegment, offset) : 0;
}
// Trigger settings are arrays of 32-bit words with one entry per selector.
int32_t TriggerWord(uint32_t base, uint32_t selector) { return Ac(base + 4 * selector); }

// Shadow word of a register (-1 marks a shadow as stale); null without the shadow copies.
int32_t* AcShadow(uint32_t offset) {
  // Offsets are in bytes and the shadow is an array of 32-bit words, hence the division by 4.
  int32_t* s = sensorGetActAcquisitionReg();
  return s ? s + offset / 4 : nullptr;
}
int32_t* IfcShadow(uint32_t offset) {
  int32_t* s = sensorGetActImageFormatCtrl();
  return s ? s + offset / 4 : nullptr;
}
// Besides storing an applied value, this is used to write negative values that force a setting to
// be applied again.
void Mark(int32_t* shadow, int32_t value) {
  if (shadow) *shadow = value;
}
int32_t Shadow(const int32_t* shadow) { return shadow ? *shadow : 0; }

bool RollingShutter() { return g_pSensorParameter && g_pSensorParameter->rollingShutterSensor != 0; }

void ClearStopBit() {
  Log("sensorSetStopAcquisition");
  WriteCtrl(kCtrlControlWord, ReadCtrl(kCtrlControlWord) & ~kCtrlStopRequest);
}

// Saves the acquisition count and stops a running controller.
int SuspendSending() {
  const uint32_t control = ReadCtrl(kCtrlControlWord);
  // Must be saved before sensorSendStop, which writes 0 to this register. It is saved for a halted
  // controller too, because sensorUpdate resumes in either case.
  s_actAcqiNum = ReadCtrl(kCtrlFrameCount);
  if (!(control & kCtrlRunning)) return 0;
  const int result = sensorSendStop();
  if (RollingShutter()) ClearStopBit();
  return result;
}

// Polls the micro-sequencer status every 1 ms until it is idle, at most polls times.
void WaitMicroSequencer(uint64_t polls) {
  for (uint64_t i = 0; i < polls && StreamingChannelGetMicroSequencerStatus() != 0; ++i) fpgaSleep_ms(1);
}

}  // namespace

uint32_t dualctrlmachine_read(void* controller, uint32_t offset) {
  // Offsets here are in bytes, unlike the word indexes of the sctrl_multi functions.
  const uint32_t base =
      controller ? static_cast<sctrl_multi_dev*>(controller)->head.base : kDefaultControllerBase;
  return IoRead32(base, offset);
}

int dualctrlmachine_write(void* controller, uint32_t offset, uint32_t value) {
  const uint32_t base =
      controller ? static_cast<sctrl_multi_dev*>(controller)->head.base : kDefaultControllerBase;
  IoWrite32(base, offset, value);
  return 0;
}

int init_dualctrlmachine() {
  if (g_dbgMask & 0x100) dbgOutput("+%s\n", "init_dualctrlmachine");
  // The control word is 0 while the other registers are set up, and gets its start value
  // afterwards.
  WriteCtrl(kCtrlControlWord, 0);
  WriteCtrl(4096, 0x20000000);
  WriteCtrl(6144, 0x20000000);
  WriteCtrl(kCtrlControlWord, 3);
  WriteCtrl(256, 10000);
  if (g_dbgMask & 0x100) dbgOutput("-%s %d\n", "init_dualctrlmachine", 0);
  return 0;
}

int sensorStartDualCtrlMachine() {
  Log("sensorStartDualCtrlMachine");
  // Drops a pending stop request and sets the running bit in a single write, so the controller
  // never runs with the old request.
  WriteCtrl(kCtrlControlWord, (ReadCtrl(kCtrlControlWord) & ~kCtrlStopRequest) | kCtrlRunning);
  return 0;
}

int sensorStopDualCtrlMachine() {
  Log("sensorStopDualCtrlMachine");
  // Clears just the running bit; a stop request already set stays.
  WriteCtrl(kCtrlControlWord, ReadCtrl(kCtrlControlWord) & ~kCtrlRunning);
  return 0;
}

int sensorStartDualCtrlMachineAfterForcedExposureEnd(intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  // Forwards to the sensor's slot and does not itself touch the control word. The result is -1
  // without a function table.
  return CallSensorSlot(sensorslot::sensorUndoForceExposureEnd, a, b, c, d);
}

int sensorStopDualCtrlMachineWithForcedExposureEnd(intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  return CallSensorSlot(sensorslot::sensorForceExposureEnd, a, b, c, d);
}

int sensorSetStopAcquisition(uint32_t on) {
  Log("sensorSetStopAcquisition");
  const uint32_t control = ReadCtrl(kCtrlControlWord);
  // Only the low byte of the argument counts, so 0x100 means off.
  WriteCtrl(kCtrlControlWord, (on & 0xFF) ? control | kCtrlStopRequest : control & ~kCtrlStopRequest);
  return 0;
}

int sensorInternalStart(uint32_t on) {
  Log("sensorInternalStart");
  const uint32_t control = ReadCtrl(kCtrlControlWord);
  // As with the stop request, only the low byte decides.
  WriteCtrl(kCtrlControlWord, (on & 0xFF) ? control | kCtrlInternalStart : control & ~kCtrlInternalStart);
  return 0;
}

int sensorSendResetFrameNumber() {
  // The bit is set and not cleared again here; the other control bits are kept.
  WriteCtrl(kCtrlControlWord, ReadCtrl(kCtrlControlWord) | kCtrlResetFrameNumber);
  return 0;
}

int sensorSendStart(uint32_t count, uint32_t startNow) {
  // The flag must be set by a successful LVDS phase search before any frame count is written.
  if (!g_LastLvdsPhaseSearchWasSuccessful) {
    // The lanes would deliver corrupted images.
    dbgError("%s * LVDS not locked, no frames are sent\n", "sensorSendStart");
    return -1;
  }
  // The count shares its register with the start flag in bit 16, so it must fit in 16 bits. Count
  // 5 with startNow writes 0x10005.
  if (count >= 1 && count <= 0xFFFF) {
    WriteCtrl(kCtrlFrameCount, count | (startNow ? 0x10000u : 0u));
    if (g_dbgMask & 0x100) dbgOutput("%s count 0x%x start 0x%x\n", "sensorSendStart", count, startNow);
  } else {
    dbgError("%s * invalid count 0x%x(start 0x%x)\n", "sensorSendStart", count, startNow);
  }
  WriteCtrl(kCtrlErrorFlags, 0);
  return 0;
}

int sensorSendWaitForIdle(int32_t timeoutMs) {
  if (g_dbgMask & 0x100) dbgOutput("%s, + timeout_ms %d\n", "sensorSendWaitForIdle", timeoutMs);
  int32_t retries = 0;
  int result = 0;
  uint32_t control = ReadCtrl(kCtrlControlWord);
  // A controller that is not running counts as idle, since its idle bit need not come.
  while (!(control & kCtrlIdle) && (control & kCtrlRunning)) {
    // Each retry sleeps 1 ms, so the limit is roughly in milliseconds. A limit of 0 checks once
    // and fails without a warning.
    if (++retries > timeoutMs) {
      if (timeoutMs > 0) {
        dbgOutput("Warning * ");
        dbgOutput("%s, !!!**** LazyBit not detected *****!!! %i 0x%08x\n", "sensorSendWaitForIdle", timeoutMs,
                  control);
      }
      result = -1;
      break;
    }
    fpgaSleep_ms(1);
    control = ReadCtrl(kCtrlControlWord);
  }
  if (g_dbgMask & 0x100)
    dbgOutput("%s, - Retries: %i ControlWord 0x%08x, rval %d\n", "sensorSendWaitForIdle", retries, control,
              result);
  return result;
}

int sensorSendStop() {
  const bool piv = Ac(kAcShutterMode) == kShutterModePiv;
  // A count of 0 comes first so that no further frames are requested while the stop is under way.
  WriteCtrl(kCtrlFrameCount, 0);
  // In PIV mode no stop request is raised, so the cleanup at the end has nothing to undo for it
  // either.
  if (!piv) {
    Log("sensorSetStopAcquisition");
    WriteCtrl(kCtrlControlWord, ReadCtrl(kCtrlControlWord) | kCtrlStopRequest);
  }
  const float duration = g_pSensorParameter ? g_pSensorParameter->frameDuration : 0.0f;
  // The limit is one frame duration, converted from microseconds, plus 1 ms: 33333 gives 34. A
  // timeout does not end the function; the remaining steps still run and -1 is returned at the
  // end.
  const int waited = sensorSendWaitForIdle(static_cast<int32_t>(duration / 1000.0f + 1.0f));

  const double readout = g_pSensorParameter ? g_pSensorParameter->readoutTime : 0.0;
  const int32_t blocks = Ifc(kIfcBlockscanBlockCount);
  // Scales the waits below: 4 blocks with a readout time of 1000000 give 4000000, which allows at
  // most 40 polls in the first branch and 16 in the second.
  const double total = blocks * readout;
  if (Ifc(kIfcDeviceScanType) == zoBlockscan) {
    const uint32_t sent = ReadCtrl(kCtrlBlocksSent);
    // This branch handles a frame cut off part way, with several blocks configured and at least
    // one already sent.
    if (blocks != 1 && sent > 0) {
      const uint32_t lines = IMXCommonGetBlockscanLinesPerBlock();
      // Blocks still missing, held at 0 so that the unsigned subtraction cannot wrap.
      const uint32_t left = blocks > static_cast<int32_t>(sent) ? static_cast<uint32_t>(blocks) - sent : 0;
      // With 4 blocks of 100 lines and 1 sent, the trailer size is 300 lines. One or two blocks
      // always use a single block's lines.
      StreamingChannelSetYTrailerSize(blocks < 3 ? lines : lines * left);
      const uint32_t specific = IMXCommonGetSensorSpecificReg();
      // Bit 8 is set only while waiting for the micro-sequencer; the saved value is written back
      // afterwards, so the wait must stay between the two writes.
      WriteCtrl(kCtrlSensorSpecific, specific | 0x100);
      WaitMicroSequencer(total > 0 ? static_cast<uint64_t>(total / 100000) : 0);  // sensorWaitBlockScanDone
      WriteCtrl(kCtrlSensorSpecific, specific);
    } else {
      WaitMicroSequencer(total > 0 ? static_cast<uint64_t>(total / 250000) : 0);
    }
  }

  // Rolling shutter sensors need just the stop request withdrawn. Others outside PIV mode have a
  // running exposure ended by force, and the second slot call must follow to lift that state
  // again.
  if (RollingShutter()) {
    ClearStopBit();
  } else if (!piv) {
    const intptr_t ac =
        g_pSensorCtrlStruct ? reinterpret_cast<intptr_t>(g_pSensorCtrlStruct->acquisitionSegment) : 0;
    CallSensorSlot(sensorslot::sensorForceExposureEnd, ac);
    CallSensorSlot(sensorslot::sensorUndoForceExposureEnd, ac);
  }
  return waited;
}

// Returns 0 when the controller was not running, otherwise the result of the stop, which is -1
// after a timeout.
int sensorSendSuspend() { return SuspendSending(); }

int sensorSendResume() {
  // Restores the count saved by the last suspend, before the control word is written.
  WriteCtrl(kCtrlFrameCount, s_actAcqiNum);
  const SensorParameter& p = *g_pSensorParameter;
  const uint32_t old = ReadCtrl(kCtrlControlWord);
  // Bit 5 is rebuilt from the parameter record rather than kept from the register.
  uint32_t control = (old & ~0x20u) | (static_cast<uint32_t>(p.controlWordBit5 & 1) << 5);
  // The old mode bits are masked out first so that they cannot mix with the new ones; mode 5 adds
  // 0x50000. Modes set through sensorSetAcqTrigMode while suspended therefore take effect here.
  control = (control & kResumeClearMask) | (static_cast<uint32_t>(p.acquisitionTriggerMode & 7) << 16) |
            kResumeSetBits;
  WriteCtrl(kCtrlControlWord, control);
  if (g_dbgMask & 0x100) dbgOutput("%s resume sending s_actAcqiNum = %i\n", "sensorSendResume", s_actAcqiNum);
  return 0;
}

// Tells how many frames were requested at the last suspend; 0 if there was none yet.
uint32_t sensorGetSavedAcquisitionCount() { return s_actAcqiNum; }

// Outside blockscan there is no partial frame to finish, so nothing is stopped and 0 is returned.
int sensorManagerFinishBlockScan() { return Ifc(kIfcDeviceScanType) == zoBlockscan ? sensorSendStop() : 0; }

// Judged by the requested frame count, not by the running bit; sensorSendStop makes this 0 at its
// start.
int IsSensorAcquisitionActive() { return ReadCtrl(kCtrlFrameCount) != 0 ? 1 : 0; }

int IsSensorCtrlIdle() {
  const uint32_t control = ReadCtrl(kCtrlControlWord);
  const int idle = (control & kCtrlIdle) ? 1 : 0;
  if (g_dbgMask & 0x100) dbgOutput("controlWord = 0x%x bIdle = %i\n", control, idle);
  return idle;
}

int sensorWaitForTriggerReadySignal(int32_t maxRetries) {
  int32_t retries = 0;
  uint32_t status = ReadCtrl(kCtrlStatus);
  while (!(status & kStatusTriggerReady)) {
    // The limit counts 1 ms sleeps. With 0 the signal is checked once and a miss is returned as -1
    // without an error message.
    if (++retries > maxRetries) {
      if (maxRetries > 0)
        dbgError("%s, !!!**** TriggerReady not detected *****!!! %i 0x%08x\n",
                 "sensorWaitForTriggerReadySignal", maxRetries, status);
      return -1;
    }
    fpgaSleep_ms(1);
    status = ReadCtrl(kCtrlStatus);
  }
  if (g_dbgMask & 0x200)
    dbgOutput("user_output_value = 0x%x retries = %i max_retries = %i\n", status, retries, maxRetries);
  return 0;
}

uint64_t SensorManagerGetCurrentFrameId() {
  // The 64-bit counter is read in two halves and may carry in between. If high reads 1, low reads
  // 2 after a carry and high then reads 2, the pair is discarded and low is read again, which
  // gives 0x200000002 instead of 0x100000002.
  uint32_t high = ReadCtrl(kCtrlFrameIdHigh), low = 0, again = 0;
  for (;;) {
    low = ReadCtrl(kCtrlFrameIdLow);
    again = ReadCtrl(kCtrlFrameIdHigh);
    if (again == high) break;
    high = again;
  }
  return static_cast<uint64_t>(high) << 32 | low;
}

// ---- modes in the parameter record ----

int32_t sensorSetTrigMode(intptr_t mode, intptr_t overlap, intptr_t frames, intptr_t value) {
  SensorParameter& p = *g_pSensorParameter;
  if (g_dbgMask & 0x100)
    dbgOutput("+%s Mode = %i Overlap = %i NumOfFrames = %i\n", "sensorSetTrigMode", static_cast<int>(mode),
              static_cast<int>(overlap), static_cast<int>(frames));
  // Free running at a set frame rate is done as a triggered mode: mode 0 becomes 1 with the frame
  // rate generator as source, and overlap is forced to 1. sensorSetExactFramerate later checks
  // frameRateGeneratorMode to decide whether to program the generator.
  if (p.freeRunByFrameRate == 1 && mode == 0) {
    p.triggerMode = 1;
    p.frameRateGeneratorMode = 1;
    overlap = 1;
  } else {
    p.triggerMode = static_cast<int32_t>(mode);
    p.frameRateGeneratorMode = 0;
  }
  p.triggerOverlap = static_cast<int32_t>(overlap);
  p.numberOfFrames = static_cast<int32_t>(frames);
  p.triggerParameter = static_cast<int32_t>(value);
  // Nothing is written to the controller here; the flags record that the settings changed.
  p.updateFlags = 3;
  if (g_dbgMask & 0x100) dbgOutput("-%s \n", "sensorSetTrigMode");
  return 0;
}

int32_t sensorSetAcqTrigMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  // Stored only; sensorSendResume puts the low three bits into the control word.
  g_pSensorParameter->acquisitionTriggerMode = static_cast<int32_t>(mode);
  g_pSensorParameter->updateFlags = 3;
  return 0;
}

int32_t sensorSetAcqEndMode(intptr_t mode, intptr_t, intptr_t, intptr_t) {
  if (g_dbgMask & 0x100) dbgOutput("+%s Mode = %i\n", "sensorSetAcqEndMode", static_cast<int>(mode));
  g_pSensorParameter->acquisitionEndMode = static_cast<int32_t>(mode);
  // Unlike the trigger mode, the end mode goes to its register at once. Mode 1 writes 0x210000.
  WriteCtrl(kCtrlAcqEndMode, ((static_cast<uint32_t>(mode) & 7) | 0x20) << 16);
  g_pSensorParameter->updateFlags = 3;
  return 0;
}

int sensorSetAcquisitionTriggerMode(int32_t mode) {
  // Goes through the sensor's slot, so the effect depends on the sensor in use; -1 without a
  // function table.
  return CallSensorSlot(sensorslot::sensorSetAcquisitionTriggerMode, mode);
}
int sensorSetAcquisitionEndMode(int32_t mode) {
  return CallSensorSlot(sensorslot::sensorSetAcquisitionEndMode, mode);
}

int sensorSetSequencerMode(int32_t mode) {
  SensorParameter& p = *g_pSensorParameter;
  p.sequencerMode = mode;
  // The trigger mode is sent again under the new sequencer mode. The first enabled selector wins:
  // burst start, then burst active, then frame start. Burst start takes its frame count from the
  // segment, burst active passes fixed values, and frame start repeats those stored by
  // sensorSetTrigMode.
  if (TriggerWord(kAcTriggerMode, kSelectorFrameBurstStart) != 0)
    CallSensorSlot(sensorslot::sensorSetTriggerMode, 1,
                   TriggerWord(kAcTriggerOverlap, kSelectorFrameBurstStart), Ac(kAcBurstFrameCount), 0);
  else if (TriggerWord(kAcTriggerMode, kSelectorFrameBurstActive) != 0)
    CallSensorSlot(sensorslot::sensorSetTriggerMode, 1,
                   TriggerWord(kAcTriggerOverlap, kSelectorFrameBurstActive), 2, 1);
  else
    CallSensorSlot(sensorslot::sensorSetTriggerMode, TriggerWord(kAcTriggerMode, kSelectorFrameStart),
                   TriggerWord(kAcTriggerOverlap, kSelectorFrameStart), p.numberOfFrames, p.triggerParameter);
  p.updateFlags = 3;
  return 0;
}

int sensorSetTestmode(intptr_t a, intptr_t mode) {
  return CallSensorSlot(sensorslot::sensorSetTestImage, a, mode);
}

// ---- clock and frame rate ----

int32_t sensorSetClock(intptr_t clockKHz, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = *g_pSensorParameter;
  if (g_dbgMask & 0x100) dbgOutput("+%s clock = %d\n", "sensorSetClock", static_cast<int>(clockKHz));
  // Marks the requested clock as applied. The phase shadow becomes 0 so that the next sensorUpdate
  // applies the whole requested shift to the newly set PLL, not just a difference.
  Mark(IfcShadow(kIfcDeviceClockFrequency), Ifc(kIfcDeviceClockFrequency));
  Mark(IfcShadow(kIfcDeviceClockPllPhaseShift), 0);
  // The clock returned by the PLL setup is kept, which need not equal the requested one.
  p.pixelClock = set_int_pll_var(p.pllSelect, static_cast<int32_t>(clockKHz), 0, p.systemSwitches);
  // The number of phase steps is published after the PLL is set, since it is queried from its new
  // state.
  if (g_pSensorCtrlStruct)
    SetSegmentWord(g_pSensorCtrlStruct->readOnlySegment, kRoPllPhaseShiftSteps,
                   internalSensorGetMaxControlPhaseShifts());
  if (g_dbgMask & 0x100) dbgOutput("-%s clock = %d\n", "sensorSetClock", p.pixelClock);
  return -1;
}

int set_int_pll2(int32_t clockKHz) {
  // Passes 1 where sensorSetClock passes 0, and updates neither the shadows nor the stored pixel
  // clock.
  return set_int_pll_var(g_pSensorParameter->pllSelect, clockKHz, 1, g_pSensorParameter->systemSwitches);
}

int32_t sensorSetExactFramerate(intptr_t, intptr_t, intptr_t, intptr_t) {
  SensorParameter& p = *g_pSensorParameter;
  uint32_t control = ReadCtrl(kCtrlControlWord) | kCtrlFrameRateLimit;
  if (p.frameRateGeneratorMode == 1) {
    const int32_t maximum = CallSensorSlot(sensorslot::sensorCalculateMaxFPS);
    // Frames per 100 s become frames per 1000 s, the unit of the generator; 3000, or 30 frames per
    // second, becomes 30000. The 64-bit type keeps the product from overflowing.
    int64_t v = 10 * static_cast<int64_t>(std::min(p.temporaryFrameRate, maximum));
    const bool rateEnabled = Ac(kAcFrameRateEnable) != 0;
    // An external frame start trigger sets the pace itself, so the generator must not slow it
    // down. The same holds with the rate setting off, if no limit mode is applied or the sequencer
    // mode is 1.
    if (TriggerWord(kAcTriggerMode, kSelectorFrameStart) != 0 ||
        (!rateEnabled && (Shadow(AcShadow(kAcFrameRateLimitMode)) == 0 || p.sequencerMode == 1)))
      v = kUnlimitedRate;
    // PIV mode halves whichever rate was chosen, the unlimited one included: 30000 becomes 15000.
    if (Ac(kAcShutterMode) == kShutterModePiv) v /= 2;
    if (!rateEnabled) control &= ~kCtrlFrameRateLimit;
    set_SensCtrlMulti_exactFrameRate(ControllerDevice(), static_cast<int32_t>(v), p.frameTriggerOutput);
  } else {
    // A rate of -1 makes sctrl_multi_set_efrt switch the generator off.
    set_SensCtrlMulti_exactFrameRate(ControllerDevice(), -1, p.frameTriggerOutput);
  }
  WriteCtrl(kCtrlControlWord, control);
  return 0;
}

int sensorSetFrameRate(int32_t framesPer100s) {
  SensorParameter& p = *g_pSensorParameter;
  if (g_dbgMask & 0x100) dbgOutput("+%s(%d)\n", "sensorSetFrameRate", framesPer100s);
  // A new rate makes the exposure time stale, so it has to be applied again; setting the same rate
  // leaves it alone.
  if (framesPer100s != p.temporaryFrameRate) Mark(AcShadow(kAcExposureTime), -3);
  // Stored before the slot call, which gets no rate as an argument.
  p.temporaryFrameRate = framesPer100s;
  CallSensorSlot(sensorslot::sensorSetExactFPS);
  if (g_dbgMask & 0x100) dbgOutput("-%s\n", "sensorSetFrameRate");
  return 0;
}

int sensorSetTemporaryFrameRate(int32_t rate) {
  // Stores the rate without programming it or marking the exposure time as stale.
  g_pSensorParameter->temporaryFrameRate = rate;
  return 0;
}

int32_t sensorCheckNewFrameRate(int32_t rate, int32_t unclampedRate) {
  const int32_t type = g_pSensorParameter->sensorInfo.type;
  if (type == 65) return CallSensorSlot(sensorslot::sensorCheckNewFrameRateInternal, rate, unclampedRate, 0);
  // One slot serves both types and tells them apart by the last argument: 0 for type 70, 1 for
  // type 71. Types not listed here get their rate back unchanged.
  if (type == 70 || type == 71)
    return CallSensorSlot(sensorslot::sensorCheckNewFrameRateInternal, rate, unclampedRate, type - 70);
  return rate;
}

// ---- sensorUpdate ----

int32_t sensorUpdate() {
  // Each setting is compared with its shadow and applied on a difference. The order matters: the
  // clock comes first because it makes later settings stale, and the sensor's own update comes
  // last to find all the marks. Without shadows the comparisons are skipped, but calibration and
  // the final slot call still run.
  SensorParameter& p = *g_pSensorParameter;
  uint8_t* ifc = g_pSensorCtrlStruct ? g_pSensorCtrlStruct->imageFormatSegment : nullptr;

  const int32_t clock = Ifc(kIfcDeviceClockFrequency);
  int32_t* clockShadow = IfcShadow(kIfcDeviceClockFrequency);
  if (clockShadow && clock != *clockShadow) {
    // Frames must not be sent while the pixel clock changes, so sending is suspended around the
    // slot call and resumed with the saved count.
    SuspendSending();
    CallSensorSlot(sensorslot::sensorSetPixelClock, clock);
    sensorSendResume();
    *clockShadow = clock;
    // Exposure time, width and tap balancing depend on the clock and are marked for renewal.
    Mark(AcShadow(kAcExposureTime), -1);
    Mark(IfcShadow(kIfcWidth), -1);
    Mark(AcShadow(kAcTapBalancingMode), -1);
  }
  CallSensorSlot(sensorslot::sensorApplyCalibrationData, reinterpret_cast<intptr_t>(ifc));
  // The segment holds kHz and the read-only word Hz: 74250 becomes 74250000.
  if (g_pSensorCtrlStruct)
    SetSegmentWord(g_pSensorCtrlStruct->readOnlySegment, kRoDeviceClockFrequency,
                   Ifc(kIfcDeviceClockFrequency) * 1000);

  const int32_t phase = Ifc(kIfcDeviceClockPllPhaseShift);
  int32_t* phaseShadow = IfcShadow(kIfcDeviceClockPllPhaseShift);
  if (phaseShadow && phase != *phaseShadow) {
    // The PLL is moved by a relative amount: from 8 to 12 shifts by 4. After sensorSetClock has
    // zeroed the shadow, the same request shifts by 12.
    PLL_SetClockShift(phase - *phaseShadow);
    *phaseShadow = phase;
  }

  const int32_t exposureMode = Ac(kAcExposureMode);
  int32_t* modeShadow = AcShadow(kAcExposureMode);
  // The shutter mode has no shadow word, so its last value is kept in a static variable. A change
  // of either mode sends the exposure mode again.
  if (modeShadow && (exposureMode != *modeShadow || p.shutterMode != s_lastShutterMode)) {
    CallSensorSlot(sensorslot::sensorSetExposeMode, exposureMode);
    *modeShadow = exposureMode;
    s_lastShutterMode = p.shutterMode;
    // Exposure time and frame start trigger source depend on the exposure mode and must be applied
    // anew.
    Mark(AcShadow(kAcExposureTime), -2);
    Mark(AcShadow(kAcTriggerSource + 4 * kSelectorFrameStart), -1);
  }

  const int32_t count = Ac(kAcMultiExposureCount);
  int32_t* countShadow = AcShadow(kAcMultiExposureCount);
  if (countShadow && count != *countShadow) {
    // The low byte is reduced to an on/off flag and the upper bits pass through: 3 gives 1, 1
    // gives 0 and 0x102 gives 0x101. The next call passes the full count.
    CallSensorSlot(sensorslot::sensorSetMultiExposure, (count & ~0xFF) | (count > 1 ? 1 : 0));
    CallSensorSlot(sensorslot::sensorSetMultiExposureCount, count);
    *countShadow = count;
    Mark(AcShadow(kAcExposureTime), -2);
    Mark(AcShadow(kAcTriggerSource + 4 * kSelectorFrameStart), -1);
  }

  const int32_t gainMode = Ac(kAcGainMode);
  int32_t* gainShadow = AcShadow(kAcGainMode);
  if (gainShadow && gainMode != *gainShadow) {
    CallSensorSlot(sensorslot::sensorSetGainMode, gainMode);
    *gainShadow = gainMode;
  }
  return CallSensorSlot(sensorslot::sensorUpdateSensor);
}

int32_t sensorUpdateCtrlMachine(intptr_t sensorManager, intptr_t mode) {
  // The result is that of the sensor's slot, or -1 without a function table.
  return CallSensorSlot(sensorslot::sensorUpdateDualCtrlMachine, sensorManager, mode);
}
int32_t sensorRewriteCtrlMachineTiming() {
  return CallSensorSlot(sensorslot::sensorRewriteDualCtrlMachineTiming);
}

// ---- forwarders to the sctrl_multi driver ----

int init_SensCtrlMulti_CtrlRam(sctrl_multi_dev* controller, uint16_t width, uint16_t height,
                               uint32_t pixels) {
  // The setters only store values, so they must all run before sctrl_multi_init_ctrl_ram, which
  // reads them. That call fails with -1 if no register writer is installed.
  sctrl_multi_set_symbols_per_beat(controller, kVariant.symbolsPerBeat);
  // One is added for the command word, which the RAM layout counts as part of the I/O information
  // packet.
  sctrl_multi_set_nr_of_ios(controller, static_cast<uint16_t>(fpga_get_byte_length_of_io_info() + 1));
  sctrl_multi_set_dim_for_ctrl_ram(controller, width, height, pixels);
  return sctrl_multi_init_ctrl_ram(controller);
}

int set_SensCtrlMulti_dyndimensions(sctrl_multi_dev* controller, uint16_t width, uint16_t height,
                                    uint32_t pixels) {
  // Returns the number of pixel words per frame, not a status; 0 can mean a null controller.
  return static_cast<int>(sctrl_multi_dyn_set_dimensions(controller, width, height, pixels));
}

int set_SensCtrlMulti_exactFrameRate(sctrl_multi_dev* controller, int32_t framesPer1000s, uint32_t output) {
  // Takes frames per 1000 s; zero or less switches the generator off. The 0 returned does not show
  // whether a controller was there.
  sctrl_multi_set_efrt(controller, framesPer1000s, output);
  return 0;
}

int set_SensCtrlMulti_tapsorter(sctrl_multi_dev* controller, uint16_t mode) {
  // Changes the stored width only, so it takes effect with the next control RAM setup.
  sctrl_multi_set_tapsorter(controller, mode);
  return 0;
}

int set_SensCtrlMulti_LvdsReset(sctrl_multi_dev* controller, uint32_t hold) {
  // The value is written to the reset register as it is and stays until the next call, so the
  // caller has to release the reset.
  sctrl_multi_hold_lvds_in_reset(controller, hold);
  return 0;
}
