// The sensor manager's trigger configuration: the trigger registers of each selector against the
// acquisition shadow, applied selector group by selector group.
#include <cstdint>

#include "camcore/io_manager.h"
#include "camcore/io_prog_gen_user.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_ctrl_registers.h"
#include "camcore/sensor_facade.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager.h"

using namespace sensorregs;

namespace {

constexpr uint32_t kSelectorAcquisitionStart = 1;
// Each of these registers is an array with one word per selector, so a selector's copy lies 4 *
// selector bytes in. GroupDiffers and Sync both walk this list, so a register added here is
// compared and recorded together.
constexpr uint32_t kTriggerRegisters[] = {kAcTriggerMode, kAcTriggerSource, kAcTriggerActivation,
                                          kAcTriggerOverlap, kAcTriggerDelay};
// The controller's edge coding.
constexpr int32_t kEdgeRising = 1, kEdgeAny = 2, kLevelHigh = 3, kLevelLow = 4, kEdgeFalling = 5,
                  kEdgeNone = 7;
// TriggerActivation's values.
constexpr int32_t kActivationFallingEdge = 1, kActivationAnyEdge = 2, kActivationLevelLow = 4;
// TriggerSource Off and TriggerActivation zoNone.
constexpr int32_t kSourceOff = 61, zoNone = 5;

// Stays false until FrameStart has connected its first source, which keeps that first connection
// from waiting for a trigger-ready signal.
bool g_frameStartSourceApplied = false;

int32_t Ac(uint32_t offset) { return static_cast<int32_t>(ReadField32(AC_RW_SEGMENT_OFFSET + offset)); }
int32_t Trigger(uint32_t reg, uint32_t selector) { return Ac(reg + 4 * selector); }
int32_t Mode(uint32_t s) { return Trigger(kAcTriggerMode, s); }
int32_t Source(uint32_t s) { return Trigger(kAcTriggerSource, s); }
int32_t Activation(uint32_t s) { return Trigger(kAcTriggerActivation, s); }
int32_t Overlap(uint32_t s) { return Trigger(kAcTriggerOverlap, s); }
int32_t Delay(uint32_t s) { return Trigger(kAcTriggerDelay, s); }
bool On(uint32_t s) { return Mode(s) != 0; }

// The shadow is an array of words laid out like the acquisition segment, hence the division:
// offset 0x20 is compared with shadow[8].
bool Differs(const int32_t* shadow, uint32_t offset) { return Ac(offset) != shadow[offset / 4]; }
bool Differs(const int32_t* shadow, uint32_t reg, uint32_t selector) {
  return Differs(shadow, reg + 4 * selector);
}
bool GroupDiffers(const int32_t* shadow, uint32_t selector) {
  for (uint32_t reg : kTriggerRegisters)
    if (Differs(shadow, reg, selector)) return true;
  return false;
}
// Marks a selector as applied. Until this runs, GroupDiffers keeps reporting the change and the
// next update applies it again.
void Sync(int32_t* shadow, uint32_t selector) {
  for (uint32_t reg : kTriggerRegisters) shadow[(reg + 4 * selector) / 4] = Trigger(reg, selector);
}

// Translates TriggerActivation to the controller's coding: 1 becomes 5 and 2 stays 2. Everything
// else, the level activations included, comes out as rising edge, so callers that need levels must
// handle them before calling.
int32_t Edge(int32_t activation) {
  if (activation == kActivationFallingEdge) return kEdgeFalling;
  if (activation == kActivationAnyEdge) return kEdgeAny;
  return kEdgeRising;
}

void ConnectFrameLine(uint32_t selector) {
  ConnectFrameStartTriggerLine(Source(selector), Activation(selector), Delay(selector), Ac(kAcExposureMode));
}

// The trigger mode for the burst selector that is On; (0, ..., 1, 0) when `idle` and none is.
void BurstTriggerMode(bool idle) {
  // FrameBurstActive takes precedence over FrameBurstStart. With neither On and `idle` false
  // nothing is sent, so the mode that another selector set stays in force.
  if (On(kSelectorFrameBurstActive))
    SENSOR_SetTriggerMode(Mode(kSelectorFrameBurstActive), Overlap(kSelectorFrameBurstActive), 2, 1);
  else if (On(kSelectorFrameBurstStart))
    SENSOR_SetTriggerMode(1, Overlap(kSelectorFrameBurstStart), Ac(kAcBurstFrameCount), 0);
  else if (idle)
    SENSOR_SetTriggerMode(0, Overlap(kSelectorFrameBurstActive), 1, 0);
}

void FrameStart(int32_t* shadow, bool* frameTriggerChanged) {
  SensorParameter* p = g_pSensorParameter;
  const uint32_t fs = kSelectorFrameStart;
  // Mode and overlap are handled apart from the source group: a change of these two alone sends a
  // new mode but neither reconnects the line nor raises frameTriggerChanged.
  if (Differs(shadow, kAcTriggerMode, fs) || Differs(shadow, kAcTriggerOverlap, fs)) {
    SENSOR_SetTriggerMode(Mode(fs), Overlap(fs), 1, 0);
    // Only the two registers just sent are recorded. A full Sync here would hide a source,
    // activation or delay change from the comparison that follows.
    shadow[(kAcTriggerMode + 4 * fs) / 4] = Mode(fs);
    shadow[(kAcTriggerOverlap + 4 * fs) / 4] = Overlap(fs);
  }
  if (Differs(shadow, kAcTriggerSource, fs) || Differs(shadow, kAcTriggerActivation, fs) ||
      Differs(shadow, kAcTriggerDelay, fs)) {
    const bool on = On(fs);
    // Sending is suspended around the reconnection only while the trigger is On, and `on` is read
    // once so that suspend and resume stay paired.
    if (on) sensorSendSuspend();
    ConnectFrameLine(fs);
    if (on) sensorSendResume();
    // The wait needs an active trigger mode, a nonzero timeout and an earlier connection.
    if (p->triggerMode && p->triggerReadyTimeout && g_frameStartSourceApplied)
      sensorWaitForTriggerReadySignal(p->triggerReadyTimeout);
    g_frameStartSourceApplied = true;
    if (p->needsUpdateForTriggerSelection) p->updateFlags = 3;
    Sync(shadow, fs);
    *frameTriggerChanged = true;
  }
}

void AcquisitionTriggers(int32_t* shadow, bool frameTriggerChanged) {
  const uint32_t selectors[] = {kSelectorAcquisitionStart, kSelectorAcquisitionEnd,
                                kSelectorAcquisitionActive};
  bool changed = false, anyOn = false;
  // Both accumulations run for all three selectors without stopping early, since anyOn is needed
  // even when nothing has changed.
  for (uint32_t s : selectors) changed |= GroupDiffers(shadow, s), anyOn |= On(s);
  // A reconnected FrameStart line forces this pass while one of the three selectors is On,
  // although their own registers still match the shadow.
  if (!changed && !(frameTriggerChanged && anyOn)) return;
  // Acquisition memory modes are not in this build (memory mode 0).
  int32_t start = kEdgeNone, end = 0;
  if (On(kSelectorAcquisitionActive)) {
    const uint32_t a = kSelectorAcquisitionActive;
    const bool low = Activation(a) == kActivationLevelLow;
    start = low ? kLevelLow : kLevelHigh;
    end = low ? kEdgeRising : kEdgeFalling;
    ConnectTriggerLine(3, Source(a), Activation(a), 0);
    ConnectTriggerLine(4, Source(a), Activation(a), 0);
  } else if (On(kSelectorAcquisitionStart)) {
    start = Edge(Activation(kSelectorAcquisitionStart));
    ConnectTriggerLine(3, Source(kSelectorAcquisitionStart), Activation(kSelectorAcquisitionStart), 0);
    // AcquisitionEnd counts only together with AcquisitionStart; alone it leaves `end` at 0.
    if (On(kSelectorAcquisitionEnd)) {
      end = Edge(Activation(kSelectorAcquisitionEnd));
      ConnectTriggerLine(4, Source(kSelectorAcquisitionEnd), Activation(kSelectorAcquisitionEnd), 0);
    }
  }
  // Also reached when all three selectors are off, where kEdgeNone and 0 replace the modes of the
  // earlier configuration.
  sensorSetAcquisitionTriggerMode(start);
  sensorSetAcquisitionEndMode(end);
  for (uint32_t s : selectors) Sync(shadow, s);
}

void FrameBurstActive(int32_t* shadow, bool frameTriggerChanged) {
  const uint32_t fba = kSelectorFrameBurstActive;
  if (!GroupDiffers(shadow, fba) && !(frameTriggerChanged && On(fba))) return;
  // When FrameBurstActive has been switched off while FrameBurstStart is On, the frame line is
  // handed to the latter.
  if (On(fba)) {
    ConnectFrameLine(fba);
  } else if (On(kSelectorFrameBurstStart)) {
    ConnectFrameLine(kSelectorFrameBurstStart);
  }
  BurstTriggerMode(!On(kSelectorFrameStart) && !On(kSelectorAcquisitionStart) &&
                   !On(kSelectorAcquisitionEnd));
  Sync(shadow, fba);
}

void FrameBurstStart(int32_t* shadow, bool frameTriggerChanged) {
  SensorParameter* p = g_pSensorParameter;
  const uint32_t fbs = kSelectorFrameBurstStart;
  // The burst length is not part of the selector's register group, so it is compared here and
  // recorded separately at the end.
  if (!GroupDiffers(shadow, fbs) && !Differs(shadow, kAcBurstFrameCount) &&
      !(frameTriggerChanged && On(kSelectorFrameBurstActive)))
    return;
  const bool asFrameTrigger = p->frameBurstAsFrameTrigger && !On(kSelectorFrameStart);
  int32_t start = kEdgeNone;
  if (On(fbs)) {
    if (asFrameTrigger) {
      ConnectFrameLine(fbs);
    } else {
      start = Edge(Activation(fbs));
      ConnectTriggerLine(3, Source(fbs), Activation(fbs), 0);
    }
  }
  if (asFrameTrigger)
    BurstTriggerMode(!On(kSelectorAcquisitionStart) && !On(kSelectorAcquisitionEnd) &&
                     !On(kSelectorAcquisitionActive));
  sensorSetAcquisitionTriggerMode(start);
  sensorSetAcquisitionEndMode(0);
  Sync(shadow, fbs);
  shadow[kAcBurstFrameCount / 4] = Ac(kAcBurstFrameCount);
}

void TimestampReset(int32_t* shadow) {
  const uint32_t tr = kSelectorTimestampReset;
  if (!GroupDiffers(shadow, tr)) return;
  // With a negative destination number nothing is connected, yet the shadow is still updated, so
  // the same change is not examined again.
  if (ipguGetDstNr(1) >= 0) {
    if (On(tr))
      ConnectTriggerLine(1, Source(tr), Activation(tr), 0);
    else
      ConnectTriggerLine(1, kSourceOff, zoNone, 0);
  }
  Sync(shadow, tr);
}

}  // namespace

// FrameStart has to run first because it produces the flag by which the acquisition and burst
// passes decide whether to reapply unchanged settings. Returns -1 before touching anything when
// the shadow or the sensor parameters are absent.
int SM_UpdateTriggerConfiguration() {
  int32_t* shadow = sensorGetActAcquisitionReg();
  if (shadow == nullptr || g_pSensorParameter == nullptr) return -1;
  bool frameTriggerChanged = false;
  FrameStart(shadow, &frameTriggerChanged);
  AcquisitionTriggers(shadow, frameTriggerChanged);
  FrameBurstActive(shadow, frameTriggerChanged);
  FrameBurstStart(shadow, frameTriggerChanged);
  TimestampReset(shadow);
  return 0;
}
