// zo::CTorvikFunc: the own request thread, the sensor update in its fixed order, the drain waits,
// the idle stop, Close and the copy of the camera's values into a setting.
#include <algorithm>
#include <climits>

#include "driver_framework/driver.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "gentl_func_helpers.h"
#include "list_utils.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "stream_channel_data.h"
#include "torvik_func.h"

namespace zo {

using namespace platform::genapi;

namespace {

constexpr uint32_t kQueueWait_ms = 200;
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// Writes value clamped into the property's limits when it differs from the property's value.
bool WriteClampedIfDifferent(HOBJ property, int64_t value) {
  if (property == ComponentRef::kNoObject) return false;
  ComponentRef p(property);
  int64_t lo = INT32_MIN, hi = INT32_MAX;
  if (p.isConstantDefined(-2)) lo = p.readI(-2);
  if (p.isConstantDefined(-1)) hi = p.readI(-1);
  const int32_t v = int32_t(std::clamp(value, lo, hi));
  if (p.readI() == v) return false;
  p.writeI(v);
  return true;
}

}  // namespace

// -- Execute and the thread ------------------------------------------------------------------------

int CTorvikFunc::Execute(CProcHead* request) {
  {
    CCriticalSectionLocker lock(m_requestLock);
    ++pendingRequestCount;
  }
  // Unlimited and never terminated: the push always succeeds.
  requestQueue.push(request);
  return 0;
}

uint32_t CTorvikFunc::ThreadRequests(void* arg) {
  auto* self = static_cast<CTorvikFunc*>(arg);
  while (self->requestThread.isRunning()) {
    self->ApplyTLParamsLock();
    CProcHead* request = nullptr;
    if (self->requestQueue.waitForItem(kQueueWait_ms, &request) != 1 || !request) continue;
    if (!self->requestThread.isRunning()) {
      // Close has begun: nothing is handed to the streams any more.
      self->ReturnRequest(request, rrRequestAborted, false);
      self->RequestNoLongerPending();
      CCriticalSectionLocker lock(self->m_requestLock);
      --self->pendingRequestCount;
      continue;
    }
    self->ProcessQueuedRequest(request);
  }
  return 0;
}

void CTorvikFunc::ProcessQueuedRequest(CProcHead* request) {
  const char* function = "zo::CTorvikFunc::ProcessQueuedRequest";
  auto* data = dynamic_cast<CTorvikData*>(GetData(request->GetNumber()));
  if (m_resetAppliedSettings.exchange(false)) ResetAppliedSettings();
  try {
    if (data) {
      TorvikSensorSettings& record = data->m_record;
      if (record.autoControlMode != 1) {
        if (record.autoGainControl == 1) record.gain_dB.fill(GetHeldGain());
        if (record.autoExposeControl == 1) record.expose_us = GetHeldExposure();
      }
      request->SetGain_dB(record.gain_dB[0]);
      if (record.expose_us >= 0) request->SetExposeTime_us(record.expose_us);
      const bool sameExposure = record.exposeMode == appliedSettings.exposeMode &&
                                (record.exposeMode > 0 || record.expose_us == appliedSettings.expose_us);
      if (!record.SensorValuesEqual(appliedSettings) || !sameExposure || !IsSettingUnchanged(record, request)) {
        UpdateSensor(record, request);
      } else if (IsSingleFrameMode()) {
        // Bounded: the previous frame may wait for a trigger that never comes.
        WaitForStreamsDrained(kDrainWait_ms);
        // A single-frame acquisition ends with its frame; the next request starts a new one.
        CCriticalSectionLocker lock(m_requestLock);
        if ((m_boAcquisitionRunning || IsAnyStreamGrabbing()) && !StreamsHoldBuffers())
          StopAcquisition(false, true, false);
      }
      if (record.videoChannel >= 0) request->SetVideoChannel(record.videoChannel);
      auto read = [](IInteger* node, int32_t fallback) {
        return IsReadableNode(node) ? int32_t(node->GetValue()) : fallback;
      };
      data->m_width = read(m_mandatoryFeatures.m_pWidth.get(), record.aoiWidth);
      data->m_height = read(m_mandatoryFeatures.m_pHeight.get(), record.aoiHeight);
      data->m_aoiX = std::max(record.aoiX, 0);
      data->m_aoiY = std::max(record.aoiY, 0);
      if (record.pixelFormat >= 0) data->m_pixelFormat = record.pixelFormat;
      data->m_bayerParity = record.bayerParity;
      if (record.imageRequestTimeout_ms >= 0) data->m_imageRequestTimeout_ms = record.imageRequestTimeout_ms;
    }
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: ERROR: %s(%d)\n", function, e.message().c_str(), e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
  }
  ProcessRequest(data, request);
  ApplyTLParamsLock();
  CCriticalSectionLocker lock(m_requestLock);
  if (--pendingRequestCount == 0 && pendingDrainWaiting) {
    pendingDrainWaiting = false;
    requestsDrainedEvent.set();
  }
}

void CTorvikFunc::ReturnQueuedRequests() {
  CProcHead* request = nullptr;
  while (requestQueue.waitForItem(0, &request) == 1) {
    if (!request) continue;
    ReturnRequest(request, rrRequestAborted, false);
    RequestNoLongerPending();
    CCriticalSectionLocker lock(m_requestLock);
    --pendingRequestCount;
  }
}

bool CTorvikFunc::StreamsHoldBuffers() {
  if (AnyStreamHasPendingBuffers()) return true;
  for (StreamChannelData* stream : m_streams)
    if (stream && stream->isOpen() && stream->GetQueuedBufferCount() > 0) return true;
  return false;
}

bool CTorvikFunc::IsSingleFrameMode() {
  IEnumeration* mode = m_mandatoryFeatures.m_pAcquisitionMode.get();
  return singleFrameEntry && IsReadableNode(mode) && mode->GetIntValue() == singleFrameEntry->GetValue();
}

bool CTorvikFunc::IsTriggeredAcquisition() const {
  if (appliedSettings.classicTriggerMode > 0) return true;
  return std::any_of(appliedSettings.triggerTable.begin(), appliedSettings.triggerTable.end(),
                     [](const TriggerSelectorEntry& row) { return row.triggerMode > 0; });
}

// -- the sensor update -----------------------------------------------------------------------------

void CTorvikFunc::StopForSettingChange() {
  // Buffers of a triggered acquisition may wait for ever: it is stopped at once and the flush gives
  // their requests back. A free-running one delivers its buffers within the bound.
  if (!IsTriggeredAcquisition()) WaitForStreamsDrained(kDrainWait_ms);
  // Under the lock, so no buffer is queued or started in between. The transport-layer parameters
  // stay locked; the next ProcessRequest starts again.
  CCriticalSectionLocker lock(m_requestLock);
  if (m_boAcquisitionRunning || IsAnyStreamGrabbing()) StopAcquisition(false, true, false);
}

int CTorvikFunc::UpdateSensor(TorvikSensorSettings& record, CProcHead* request) {
  const char* function = "zo::CTorvikFunc::UpdateSensor";
  if (SkipSensorUpdate()) return 0;
  const TorvikSensorSettings& a = appliedSettings;
  try {
    StopForSettingChange();
    const CameraFeatureTable& f = cameraFeatures;
    if (IsWritableNode(f.BinningHorizontal) && record.binningFactorH != a.binningFactorH && record.binningFactorH > 0)
      f.BinningHorizontal->SetValue(record.binningFactorH, true);
    if (IsWritableNode(f.BinningVertical) && record.binningFactorV != a.binningFactorV && record.binningFactorV > 0)
      f.BinningVertical->SetValue(record.binningFactorV, true);
    WriteAoi(record);
    WriteGains(record);
    if (record.offset_pc != a.offset_pc) WriteBlackLevel(record);
    if (record.exposeMode <= 0 && IsWritableNode(f.ExposureTime) && record.expose_us != a.expose_us &&
        record.expose_us >= 0)
      f.ExposureTime->SetValue(double(record.expose_us), true);
    if (IsWritableNode(f.TestImageSelector) && record.testMode != a.testMode && record.testMode >= 0)
      f.TestImageSelector->SetIntValue(record.testMode, true);
    WriteChunks(record);
    UpdateSensorCustom(record, request);
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: ERROR: %s(%d)\n", function, e.message().c_str(), e.code());
    return 0;
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
    return 0;
  }
  // Only now: a write that failed above leaves the record as it was, so the next request retries.
  const int32_t exposure = appliedSettings.expose_us;
  appliedSettings = record;
  if (record.exposeMode > 0) appliedSettings.expose_us = exposure;
  return 0;
}

void CTorvikFunc::WriteAoi(const TorvikSensorSettings& record) {
  const CameraFeatureTable& f = cameraFeatures;
  IInteger* width = m_mandatoryFeatures.m_pWidth.get();
  IInteger* height = m_mandatoryFeatures.m_pHeight.get();
  if (record.aoiWidth <= 0 || record.aoiHeight <= 0 || record.aoiX < 0 || record.aoiY < 0) return;
  const int64_t widthLimit = f.WidthMax ? f.WidthMax->GetValue() : (width ? width->GetMax() : record.aoiWidth);
  const int64_t heightLimit = f.HeightMax ? f.HeightMax->GetValue() : (height ? height->GetMax() : record.aoiHeight);
  const int64_t h = std::min<int64_t>(record.aoiHeight, heightLimit - record.aoiY);
  const int64_t w = std::min<int64_t>(record.aoiWidth, widthLimit - record.aoiX);
  if (IsWritableNode(f.OffsetX) && f.OffsetX->GetValue() != record.aoiX) f.OffsetX->SetValue(0, true);
  if (IsWritableNode(f.OffsetY) && f.OffsetY->GetValue() != record.aoiY) f.OffsetY->SetValue(0, true);
  if (IsWritableNode(height) && h > 0 && height->GetValue() != h) height->SetValue(h, true);
  if (IsWritableNode(width) && w > 0 && width->GetValue() != w) width->SetValue(w, true);
  if (IsWritableNode(f.OffsetX) && f.OffsetX->GetValue() != record.aoiX) f.OffsetX->SetValue(record.aoiX, true);
  if (IsWritableNode(f.OffsetY) && f.OffsetY->GetValue() != record.aoiY) f.OffsetY->SetValue(record.aoiY, true);
}

void CTorvikFunc::WriteGains(const TorvikSensorSettings& record) {
  const CameraFeatureTable& f = cameraFeatures;
  // Without a selector the one gain is written as it is.
  if (gainSelectorValues.empty()) {
    if (IsWritableNode(f.Gain) && record.gain_dB[0] != appliedSettings.gain_dB[0]) f.Gain->SetValue(record.gain_dB[0], true);
    return;
  }
  for (size_t i = 0; i < gainSelectorValues.size() && i < record.gain_dB.size(); ++i) {
    if (IsWritableNode(f.GainSelector)) f.GainSelector->SetIntValue(gainSelectorValues[i], true);
    if (IsWritableNode(f.Gain) && record.gain_dB[i] != appliedSettings.gain_dB[i]) f.Gain->SetValue(record.gain_dB[i], true);
  }
}

void CTorvikFunc::WriteBlackLevel(const TorvikSensorSettings& record) {
  const CameraFeatureTable& f = cameraFeatures;
  const double scaled = (record.offset_pc - offsetOrigin) * offsetScale;
  if (IsWritableNode(f.BlackLevel)) {
    const double lo = f.BlackLevel->GetMin(), hi = f.BlackLevel->GetMax();
    f.BlackLevel->SetValue(std::clamp(lo + scaled, lo, hi), true);
  } else if (IsWritableNode(f.BlackLevelRaw)) {
    const int64_t lo = f.BlackLevelRaw->GetMin(), hi = f.BlackLevelRaw->GetMax();
    f.BlackLevelRaw->SetValue(std::clamp<int64_t>(lo + int64_t(scaled), lo, hi), true);
  }
}

void CTorvikFunc::WriteChunks(const TorvikSensorSettings& record) {
  const ChunkFeatures& c = m_chunkFeatures;
  if (!c.m_pChunkModeActive || !c.m_pChunkSelector || !c.m_pChunkEnable) return;
  if (record.chunkEnable == appliedSettings.chunkEnable) return;
  NodeList_t entries;
  c.m_pChunkSelector->GetEntries(entries);
  for (bool enable : {false, true}) {
    for (INode* node : entries) {
      CEnumEntryPtr entry(node);
      if (!IsReadableNode(entry)) continue;
      const int64_t v = entry->GetValue();
      if (v < 0 || v >= int64_t(TorvikSensorSettings::kChunkCount)) continue;
      if ((record.chunkEnable[size_t(v)] != 0) != enable) continue;
      if (IsWritableNode(c.m_pChunkSelector)) c.m_pChunkSelector->SetIntValue(v, true);
      if (IsWritableNode(c.m_pChunkEnable)) c.m_pChunkEnable->SetValue(enable, true);
    }
  }
  if (IsWritableNode(c.m_pChunkModeActive)) c.m_pChunkModeActive->SetValue(record.chunkModeActive != 0, true);
}

// -- drain waits, idle stop, abort and close ----------------------------------------------------------

bool CTorvikFunc::WaitForStreamsDrained(uint32_t timeout_ms) {
  {
    CCriticalSectionLocker lock(m_requestLock);
    if (!StreamsHoldBuffers()) return true;
    streamsDrainWaiting = true;
  }
  streamsDrainedEvent.waitFor(timeout_ms);
  CCriticalSectionLocker lock(m_requestLock);
  streamsDrainWaiting = false;
  return !StreamsHoldBuffers();
}

void CTorvikFunc::OnIdle(int32_t& idleTime_ms) {
  const char* function = "zo::CTorvikFunc::OnIdle";
  try {
    // Decided and stopped under the lock: a request queued in between is never flushed.
    CCriticalSectionLocker lock(m_requestLock);
    // Buffers queued for a trigger count too: such an acquisition is never stopped as idle.
    const bool pending = StreamsHoldBuffers();
    if (streamsDrainWaiting && !pending) {
      streamsDrainedEvent.set();
    } else if (!m_boUserControlledAcquisition.load() && idleTime_ms >= m_acquisitionIdleTimeMax_ms.load() &&
               (m_boAcquisitionRunning || IsAnyStreamGrabbing()) && !pending) {
      StopAcquisition(true, true, false);
    }
    if (idleTime_ms > m_acquisitionIdleTimeMax_ms.load()) idleTime_ms = 0;
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
  }
  ApplyTLParamsLock();
}

void CTorvikFunc::AbortPendingWaits() {
  bool wait = false;
  {
    CCriticalSectionLocker lock(m_requestLock);
    if (pendingRequestCount != 0) pendingDrainWaiting = wait = true;
    if (m_boWaitingForPendingRequests) m_pendingRequestsDrained.set();
  }
  // A request thread that waits for the streams goes on with its request.
  streamsDrainedEvent.set();
  if (!wait) return;
  requestsDrainedEvent.waitFor(kApplicationWaitBound_ms);
  CCriticalSectionLocker lock(m_requestLock);
  pendingDrainWaiting = false;
}

void CTorvikFunc::Close() {
  if (!m_closed) {
    m_closed = true;
    requestThread.requestStop();
    requestQueue.abortWait();
    streamsDrainedEvent.set();
    requestThread.end(kNoLimit);
    // Requests still queued go back, never lost.
    ReturnQueuedRequests();
  }
  CGenTLFunc::Close();
}

// -- the camera's values into a setting ----------------------------------------------------------------

void CTorvikFunc::UpdateSettingFromDevice(HOBJ setting) {
  const HOBJ camera = SlotOf(setting, 1);
  if (camera == ComponentRef::kNoObject) return;
  const CameraFeatureTable& f = cameraFeatures;
  const HOBJ aoi = SlotOf(camera, cslAoi);
  IInteger* width = m_mandatoryFeatures.m_pWidth.get();
  IInteger* height = m_mandatoryFeatures.m_pHeight.get();
  if (IsReadableNode(width)) WriteClampedIfDifferent(SlotOf(aoi, 2), width->GetValue());
  if (IsReadableNode(height)) WriteClampedIfDifferent(SlotOf(aoi, 3), height->GetValue());
  if (IsReadableNode(f.OffsetX)) WriteClampedIfDifferent(SlotOf(aoi, 0), f.OffsetX->GetValue());
  if (IsReadableNode(f.OffsetY)) WriteClampedIfDifferent(SlotOf(aoi, 1), f.OffsetY->GetValue());
  const HOBJ gain = SlotOf(camera, cslGain);
  if (gain != ComponentRef::kNoObject && IsReadableNode(f.Gain)) {
    ComponentRef g(gain);
    if (!f.GainSelector || gainSelectorValues.empty()) {
      const double v = f.Gain->GetValue();
      if (g.readF(0) != v) g.writeF(v, 0);
      appliedSettings.gain_dB[0] = v;
    } else {
      for (size_t i = 0; i < gainSelectorValues.size() && i < ValueCount(gain); ++i) {
        if (IsWritableNode(f.GainSelector)) f.GainSelector->SetIntValue(gainSelectorValues[i], true);
        const double v = f.Gain->GetValue();
        if (g.readF(int(i)) != v) g.writeF(v, int(i));
        if (i < appliedSettings.gain_dB.size()) appliedSettings.gain_dB[i] = v;
      }
    }
  }
  const HOBJ expose = SlotOf(camera, cslExpose);
  if (expose != ComponentRef::kNoObject && IsReadableNode(f.ExposureTime)) {
    const double v = std::clamp(f.ExposureTime->GetValue(), double(INT32_MIN), double(INT32_MAX));
    WriteClampedIfDifferent(expose, int64_t(v));
    appliedSettings.expose_us = ComponentRef(expose).readI();
  }
  const HOBJ clock = SlotOf(camera, cslPixelClock);
  if (clock != ComponentRef::kNoObject && IsReadableNode(f.PixelClock)) {
    const int32_t v = int32_t(f.PixelClock->GetIntValue());
    if (ComponentRef(clock).readI() != v) ComponentRef(clock).writeI(v);
    appliedSettings.pixelClock_kHz = v;
  }
  const HOBJ test = SlotOf(camera, cslTestMode);
  if (test != ComponentRef::kNoObject && IsReadableNode(f.TestImageSelector)) {
    const int32_t v = int32_t(f.TestImageSelector->GetIntValue());
    if (ComponentRef(test).readI() != v) ComponentRef(test).writeI(v);
    appliedSettings.testMode = v;
  }
  UpdateSettingFromDeviceCustom(setting);
}

}  // namespace zo
