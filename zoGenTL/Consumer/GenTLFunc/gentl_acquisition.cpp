// zo::CGenTLFunc: starting and stopping the acquisition engine, and the device controls.
#include <algorithm>

#include "device_torvik.h"
#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "genicam/genicam_adapter.h"
#include "gentl_errors.h"
#include "gentl_event.h"
#include "gentl_func.h"
#include "gentl_func_helpers.h"
#include "gentl_port_remote_device.h"
#include "gentl_value_names.h"
#include "producer_adapter.h"
#include "stream_channel_data.h"
#include "support/exceptions.h"

namespace zo {

using namespace platform::genapi;

namespace {
// Starts and stops image acquisition on the device and its data streams, and reacts to the device
// arriving, being removed or aborting. A start opens the host side first, with one
// DSStartAcquisition per stream, and then runs the device's start command; a stop runs the device
// command first and then stops the streams. When SourceSelector is writable, both act on the
// selected source's stream alone, otherwise on all open streams. Driver calls report failures as
// return codes, while GenTL stream errors are only logged. The control handlers share
// m_requestLock and call AbortPendingWaits without holding it. At the end, AcquisitionMode is
// mirrored as a driver property.
constexpr const char kNotAllFeatures[] = "This device does not support all the features needed to start an acquisition";
// Frame count handed to DSStartAcquisition for an unlimited run. The code itself marks unlimited
// with a negative number, so -1 becomes this value just before the call.
constexpr uint64_t kInfiniteFrames = ~uint64_t(0);

// Gives a name to codes that DeviceControl does not handle too, so that its log can name them.
// Null means the code is unknown, and the caller must then build its own text.
const char* DeviceControlName(int code) {
  switch (code) {
    case dcUNDEFINED: return "dcUNDEFINED";
    case dcArrival: return "dcArrival";
    case dcRemoval: return "dcRemoval";
    case dcUpdateSystemSetting: return "dcUpdateSystemSetting";
    case dcAbort: return "dcAbort";
    default: return nullptr;
  }
}
}  // namespace

// The selector is tested anew at each call, so start and stop each choose their path from its
// state at that moment.
int CGenTLFunc::StartAcquisition() {
  return IsSourceSelectorWritable() ? StartAcquisition_MultiSource() : StartAcquisition_Standard();
}

// The multi-source path takes only flush; releaseLock and force have no effect there.
int CGenTLFunc::StopAcquisition(bool releaseLock, bool flush, bool force) {
  return IsSourceSelectorWritable() ? StopAcquisition_MultiSource(flush)
                                    : StopAcquisition_Standard(releaseLock, flush, force);
}

// The mode must be readable because both start paths read its value without a further test. The
// start command only has to exist: CallAcquisitionCommand copes with one that is not writable at
// the moment.
bool CGenTLFunc::HasStartFeatures() const {
  return IsReadableNode(m_mandatoryFeatures.m_pAcquisitionMode) && m_mandatoryFeatures.m_pAcquisitionStart;
}

// A negative framesPerStream means no limit. The per-stream list is rebuilt to the current number
// of streams, so it must run again before counting if m_streams changes.
void CGenTLFunc::ResetFrameCounts(int64_t framesPerStream) {
  m_framesToDuzudav = framesPerStream;
  m_framesDelivered = 0;
  m_framesDeliveredPerStream.assign(m_streams.size(), 0);
}

// Starts all open streams with the same frame count and then the device. Only runs of other than
// one frame set m_boAcquisitionRunning; a single frame ends by itself and needs no stop.
int CGenTLFunc::StartAcquisition_Standard() {
  const char* function = "zo::CGenTLFunc::StartAcquisition_Standard";
  try {
    if (m_boAcquisitionRunning) return kDMR_ACQUISITION_ENGINE_BUSY;
    if (!HasStartFeatures()) {
      ReportFailure(function, __LINE__, kDMR_FEATURE_NOT_AVAILABLE, kNotAllFeatures);
      return kDMR_FEATURE_NOT_AVAILABLE;
    }
    // Frame counts apply per stream: each stream acquires AcquisitionFrameCount frames.
    int64_t frames = 1;
    // The mode's value is compared with the device's own enumeration entries, as their numbers
    // differ between devices. An entry the device lacks is null and is skipped. A mode that
    // matches none keeps the count of 1.
    const int64_t mode = m_mandatoryFeatures.m_pAcquisitionMode->GetIntValue();
    if (m_mandatoryFeatures.m_pAcquisitionModeContinuous &&
        mode == m_mandatoryFeatures.m_pAcquisitionModeContinuous->GetValue()) {
      // Unlimited: the run lasts until a stop.
      frames = -1;
    } else if (m_pAcquisitionModeSingleFrame && mode == m_pAcquisitionModeSingleFrame->GetValue()) {
      // A single-frame start leaves m_boAcquisitionRunning false, so the test at the top cannot
      // see an earlier one still under way. The streams themselves are asked instead.
      if (IsAnyStreamGrabbing()) return kDMR_ACQUISITION_ENGINE_BUSY;
    } else if (m_pAcquisitionModeMultiFrame && mode == m_pAcquisitionModeMultiFrame->GetValue()) {
      // Without a readable frame count the stream runs unlimited and the device decides how many
      // frames it sends.
      frames = IsReadableNode(m_pAcquisitionFrameCount) ? m_pAcquisitionFrameCount->GetValue() : -1;
    }
    ResetFrameCounts(frames);
    // A single frame with a writable start command leaves the transport layer parameters unlocked.
    // Any other count, or a start command that is not writable, locks them before the streams
    // start.
    if (m_framesToDuzudav != 1 || !IsWritableNode(m_mandatoryFeatures.m_pAcquisitionStart)) SetTLParamsLocked(true);
    for (StreamChannelData* stream : m_streams) {
      if (!stream->isOpen()) continue;
      if (m_framesToDuzudav == 0) {
        if (GetLog())
          GetLog()->writeError("%s: ERROR during call to DSStartAcquisition( %p ), requested the acquisition of 0 "
                               "frames!\n",
                               function, stream->handle());
        continue;
      }
      // The sign is tested before the cast. For example, -1 gives kInfiniteFrames and 5 gives 5.
      const uint64_t count = m_framesToDuzudav < 0 ? kInfiniteFrames : uint64_t(m_framesToDuzudav);
      // A stream that fails to start is logged and the loop goes on, so the other streams and the
      // device are still started.
      if (const int32_t r = m_pProducer->pDSStartAcquisition_(stream->handle(), ACQ_START_FLAGS_DEFAULT, count);
          r != GC_ERR_SUCCESS && GetLog())
        GetLog()->writeError("%s: ERROR during call to DSStartAcquisition( %p, ACQ_START_FLAGS_DEFAULT, %lld ) for "
                             "stream %d: %s.\n",
                             function, stream->handle(), static_cast<long long>(m_framesToDuzudav),
                             int(stream->streamIndex()), GCErrorToString(r));
    }
    // Comes after the streams, so that they are ready to receive when the device sends its first
    // frame.
    const int result = CallAcquisitionCommand(m_mandatoryFeatures.m_pAcquisitionStart);
    if (result != 0) {
      // m_boAcquisitionRunning is still false here and force is false, so the standard stop sends
      // no stop command. It only stops and flushes the streams started above. The caller gets the
      // code of the failed start, not that of this stop.
      StopAcquisition(true, true, false);
      return result;
    }
    ForgetStreamPayloadSizes();
    // Set last, after the device accepted the start, so a failed start does not make the next one
    // return busy.
    if (m_framesToDuzudav != 1) m_boAcquisitionRunning = true;
    return 0;
  } catch (const Ezo& e) {
    ReportFailure(function, __LINE__, e.code(),
                  FormatString("Failed to start the acquisition (%s(%d))", e.message().c_str(), e.code()));
    return e.code();
  } catch (const GenericException& e) {
    ReportFailure(function, __LINE__, kDMR_INTERNAL_ERROR, e.GetDescription());
    return kDMR_INTERNAL_ERROR;
  }
}

// The stream of the current SourceSelector value; null (reported) when there is none.
StreamChannelData* CGenTLFunc::SelectedSourceStream(const char* function) {
  // The selector value serves directly as the index into m_streams. The cast to unsigned lets one
  // comparison reject negative values too: -1 becomes 4294967295. With two streams, 0 and 1 pass
  // and 2 is reported.
  const auto source = uint32_t(m_pSourceSelector->GetIntValue());
  if (source >= m_streams.size()) {
    ReportFailure(function, __LINE__, kDMR_INTERNAL_ERROR,
                  FormatString("The current value of 'SourceSelector'(%u) does not correspond to a stream channel "
                               "index (0 - %u)! Don't know which stream to start!",
                               source, unsigned(m_streams.empty() ? 0 : m_streams.size() - 1)));
    return nullptr;
  }
  return m_streams[source];
}

// Starts one source while others may already be running. Busy is therefore judged by the selected
// stream itself, and m_boAcquisitionRunning is neither read nor set.
int CGenTLFunc::StartAcquisition_MultiSource() {
  const char* function = "zo::CGenTLFunc::StartAcquisition_MultiSource";
  try {
    if (!HasStartFeatures()) {
      ReportFailure(function, __LINE__, kDMR_FEATURE_NOT_AVAILABLE, kNotAllFeatures);
      return kDMR_FEATURE_NOT_AVAILABLE;
    }
    // SelectedSourceStream has already reported the reason when it returns null, so nothing more
    // is logged here.
    StreamChannelData* stream = SelectedSourceStream(function);
    if (!stream) return kDMR_INTERNAL_ERROR;
    if (stream->IsGrabbing()) {
      ReportFailure(function, __LINE__, kDMR_ACQUISITION_ENGINE_BUSY,
                    FormatString("Acquisition for stream %u is already running", stream->streamIndex()));
      return kDMR_ACQUISITION_ENGINE_BUSY;
    }
    // The shared limit is set to unlimited because the sources are started one by one; the limit
    // for this stream goes to the producer through the local count below.
    ResetFrameCounts(-1);
    int64_t frames = 1;
    const int64_t mode = m_mandatoryFeatures.m_pAcquisitionMode->GetIntValue();
    if (m_mandatoryFeatures.m_pAcquisitionModeContinuous &&
        mode == m_mandatoryFeatures.m_pAcquisitionModeContinuous->GetValue())
      frames = -1;
    else if (m_pAcquisitionModeMultiFrame && mode == m_pAcquisitionModeMultiFrame->GetValue())
      frames = IsReadableNode(m_pAcquisitionFrameCount) ? m_pAcquisitionFrameCount->GetValue() : -1;
    if (frames == 0) {
      if (GetLog())
        GetLog()->writeError("%s: ERROR during call to DSStartAcquisition( %p ), requested the acquisition of 0 "
                             "frames!\n",
                             function, stream->handle());
      return 0;
    }
    const uint64_t count = frames < 0 ? kInfiniteFrames : uint64_t(frames);
    if (const int32_t r = m_pProducer->pDSStartAcquisition_(stream->handle(), ACQ_START_FLAGS_DEFAULT, count);
        r != GC_ERR_SUCCESS) {
      if (GetLog())
        GetLog()->writeError("%s: ERROR during call to DSStartAcquisition( %p, ACQ_START_FLAGS_DEFAULT, %lld ) for "
                             "stream %u: %s.\n",
                             function, stream->handle(), static_cast<long long>(frames), stream->streamIndex(),
                             GCErrorToString(r));
      return 0;
    }
    // Acts on the source that SourceSelector names, so the selector must not change between the
    // stream lookup above and this call.
    const int result = CallAcquisitionCommand(m_mandatoryFeatures.m_pAcquisitionStart);
    if (result != 0) StopAcquisition(true, true, false);
    return result;
  } catch (const Ezo& e) {
    ReportFailure(function, __LINE__, e.code(),
                  FormatString("Failed to start the acquisition (%s(%d))", e.message().c_str(), e.code()));
    return e.code();
  } catch (const GenericException& e) {
    ReportFailure(function, __LINE__, kDMR_INTERNAL_ERROR, e.GetDescription());
    return kDMR_INTERNAL_ERROR;
  }
}

// Stops one stream and, if asked, flushes it. Errors are only logged, so a caller looping over the
// streams reaches all of them.
void CGenTLFunc::StopStream(StreamChannelData* stream, bool flush, const char* function) {
  if (!stream->isOpen()) return;
  // With another producer the stop is sent whatever IsGrabbing says; with our own, only while the
  // stream is grabbing.
  if (!m_pProducer->isOwnProducer() || stream->IsGrabbing()) {
    if (const int32_t r = m_pProducer->pDSStopAcquisition_(stream->handle(), ACQ_STOP_FLAGS_DEFAULT);
        r != GC_ERR_SUCCESS && GetLog())
      GetLog()->writeError("%s: ERROR during call to DSStopAcquisition( %p, ACQ_STOP_FLAGS_DEFAULT ) for stream %d: "
                           "%s.\n",
                           function, stream->handle(), int(stream->streamIndex()), GCErrorToString(r));
  }
  // Comes after the stop and also runs when no stop was needed, so buffers still queued on an idle
  // stream are moved out as well.
  if (flush) CallDSFlushQueue(stream->handle(), int(stream->streamIndex()));
}

// Stops the device, then every open stream. It may be called when nothing is running: the device
// command is then left out unless force is set, but the streams are still stopped and flushed.
int CGenTLFunc::StopAcquisition_Standard(bool releaseLock, bool flush, bool force) {
  const char* function = "zo::CGenTLFunc::StopAcquisition_Standard";
  try {
    // CallAcquisitionCommand returns errors instead of throwing them, so the streams below are
    // stopped even if the device refuses the command or is already gone.
    const int result =
        (m_boAcquisitionRunning || force) ? CallAcquisitionCommand(m_mandatoryFeatures.m_pAcquisitionStop) : 0;
    for (StreamChannelData* stream : m_streams) StopStream(stream, flush, function);
    ForgetStreamPayloadSizes();
    if (m_boAcquisitionRunning) {
      m_boAcquisitionRunning = false;
      if (releaseLock) SetTLParamsLocked(false);
    }
    return result;
  } catch (const Ezo& e) {
    // Cleared on failure as well, otherwise every later standard start would return busy.
    m_boAcquisitionRunning = false;
    ReportFailure(function, __LINE__, kDMR_INTERNAL_ERROR,
                  FormatString("Failed to stop the acquisition(%s(%d))", e.message().c_str(), e.code()));
    return GCErrorToDriverError(e.code());
  } catch (const GenericException& e) {
    m_boAcquisitionRunning = false;
    ReportFailure(function, __LINE__, kDMR_INTERNAL_ERROR, e.GetDescription());
    return kDMR_INTERNAL_ERROR;
  }
}

// Stops only the stream that SourceSelector names now. To stop a source, the caller must select
// the same value that was used to start it.
int CGenTLFunc::StopAcquisition_MultiSource(bool flush) {
  const char* function = "zo::CGenTLFunc::StopAcquisition_MultiSource";
  try {
    StreamChannelData* stream = SelectedSourceStream(function);
    if (!stream) return kDMR_INTERNAL_ERROR;
    const int result = CallAcquisitionCommand(m_mandatoryFeatures.m_pAcquisitionStop);
    StopStream(stream, flush, function);
    return result;
  } catch (const Ezo& e) {
    ReportFailure(function, __LINE__, kDMR_INTERNAL_ERROR,
                  FormatString("Failed to stop the acquisition(%s(%d))", e.message().c_str(), e.code()));
    return GCErrorToDriverError(e.code());
  } catch (const GenericException& e) {
    ReportFailure(function, __LINE__, kDMR_INTERNAL_ERROR, e.GetDescription());
    return kDMR_INTERNAL_ERROR;
  }
}

// Runs a start or stop command and turns exceptions into driver error codes. A missing command is
// an error, but one that is present and not writable is skipped and counts as success.
int CGenTLFunc::CallAcquisitionCommand(ICommand* command) {
  const char* function = "zo::CGenTLFunc::CallAcquisitionCommand";
  if (!command) return kDMR_INTERNAL_ERROR;
  try {
    if (IsWritableNode(command)) command->Execute(true);
    return 0;
  } catch (const Ezo& e) {
    const int converted = GCErrorToDriverError(e.code());
    ReportFailure(function, __LINE__, converted,
                  FormatString("Failed to call '%s' (%s(%d), converted error that will be returned: %d)",
                               command->GetNode()->GetName().c_str(), e.message().c_str(), e.code(), converted));
    return converted;
  } catch (const GenericException& e) {
    ReportFailure(function, __LINE__, kDMR_INTERNAL_ERROR, e.GetDescription());
    return kDMR_INTERNAL_ERROR;
  }
}

// Moves the buffers that wait to be filled into the output queue, from where they can be collected
// like delivered ones. Without this, requests queued on a stopped stream would not come back.
void CGenTLFunc::CallDSFlushQueue(DS_HANDLE stream, int streamIndex) {
  if (const int32_t r = m_pProducer->pDSFlushQueue_(stream, ACQ_QUEUE_INPUT_TO_OUTPUT); r != GC_ERR_SUCCESS && GetLog())
    GetLog()->writeError("%s: ERROR during call to DSFlushQueue( %p, %s ) for stream %d: %s.\n",
                         "zo::CGenTLFunc::CallDSFlushQueue", stream, "ACQ_QUEUE_INPUT_TO_OUTPUT", streamIndex,
                         GCErrorToString(r));
}

// -- device controls ---------------------------------------------------------------------------

int CGenTLFunc::DeviceControl(int code, void* /*data*/, int /*flag*/) {
  // The handlers return nothing, so 0 means that the control is supported, not that every step
  // inside it worked.
  switch (code) {
    case dcArrival:
      OnArrival();
      return 0;
    case dcRemoval:
      OnRemoval();
      return 0;
    case dcAbort:
      OnAbort();
      return 0;
    default: {
      const char* name = DeviceControlName(code);
      // Known but unsupported codes are logged by name, others as hexadecimal: 26 gives UNKNOWN
      // DEVICE CONTROL(0x001a).
      const std::string text = name ? name : FormatString("UNKNOWN DEVICE CONTROL(0x%04x)", code);
      if (GetLog()) GetLog()->writeError("%s: Unsupported device control: %s.\n", "zo::CGenTLFunc::DeviceControl",
                                         text.c_str());
      return -1;
    }
  }
}

void CGenTLFunc::OnArrival() {
  const char* function = "zo::CGenTLFunc::DeviceControl";
  CCriticalSectionLocker lock(m_requestLock);
  // A stream the removal left open still holds requests of the connection that went: its buffers went
  // with that connection, so they are given back now, as lost, before the stream opens on the new one.
  // Opened over them, the requests would never come back (and a reset would wait for them for good).
  for (StreamChannelData* stream : m_streams) {
    if (!stream->isOpen()) continue;
    // Taken out of the set before Destroy, so that the stream is not destroyed a second time as a
    // marked one.
    m_markedForDestruction.erase(stream);
    stream->Destroy();
  }
  m_anyMarkedForDestruction.store(!m_markedForDestruction.empty());
  m_deviceLost.store(false);
  try {
    // The port and the cached node values belong to the previous connection. Both are renewed
    // before the calls below that may read features.
    if (m_pRemoteDevicePort) m_pRemoteDevicePort->setHandle(m_pDevice->portHandle());
    if (m_pRemoteDeviceAdapter) m_pRemoteDeviceAdapter->InvalidateNodes();
    OnDeviceArriving();
    StartRemoteDeviceEventListener();
    OnDeviceArrived();
    CreateStreams(true);
    EnableErrorEventListener(true);
    OnFeaturePollingParamsChanged();
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: Failed to process 'dcArrival' request: %s(%d).\n", function, e.message().c_str(),
                           e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
  }
}

// Takes the lock twice and releases it in between for AbortPendingWaits. Streams that still have
// work are only marked here and destroyed later.
void CGenTLFunc::OnRemoval() {
  // Set before waiting for the lock, so threads that check the flag see the loss at once.
  m_deviceLost.store(true);
  {
    CCriticalSectionLocker lock(m_requestLock);
    // A queued record holds a plain pointer to its stream. The queue is shared, so a single
    // waiting record keeps all open streams alive, not just its own.
    const bool recordsWaiting = m_filledBufferQueue.itemCount() != 0;
    for (StreamChannelData* stream : m_streams) {
      if (!stream->isOpen()) continue;
      if (recordsWaiting || stream->HasPendingBuffers()) {
        m_markedForDestruction.insert(stream);
        m_anyMarkedForDestruction.store(true);
      } else
        stream->Destroy();
    }
  }
  // Outside the lock: a layout's request thread needs it to give its requests back.
  AbortPendingWaits();
  {
    CCriticalSectionLocker lock(m_requestLock);
    StopAcquisition(true, true, false);
  }
  // The listener thread is ended before its event object is deleted, as it could otherwise still
  // be using it.
  m_eventListenerThread.end(0xFFFFFFFFu);
  delete m_pRemoteDeviceEvent;
  m_pRemoteDeviceEvent = nullptr;
}

// Ends pending waits first, before taking the lock, for the same reason as in OnRemoval.
void CGenTLFunc::OnAbort() {
  AbortPendingWaits();
  CCriticalSectionLocker lock(m_requestLock);
  // When the user controls the acquisition, an abort only gives back the queued buffers and leaves
  // device and streams running.
  if (m_boUserControlledAcquisition.load()) {
    for (StreamChannelData* stream : m_streams)
      if (stream->isOpen()) CallDSFlushQueue(stream->handle(), int(stream->streamIndex()));
  } else {
    StopAcquisition(true, true, false);
  }
}

// -- AcquisitionMode property ------------------------------------------------------------------

void CGenTLFunc::RegisterAcquisitionModeProperty(HOBJ list, int index, HOBJ* out) {
  IEnumeration* mode = m_mandatoryFeatures.m_pAcquisitionMode;
  if (!IsImplementedNode(mode) || !m_pRemoteDeviceAdapter) {
    if (GetLog())
      GetLog()->writeWarning("%s: WARNING: The 'AcquisitionMode' feature is currently unsupported by this device. A "
                             "firmware update will fix this.\n",
                             "zo::CGenTLFunc::RegisterAcquisitionModeProperty");
    return;
  }
  const int flags = m_pRemoteDeviceAdapter->GetComponentFlags(mode->GetNode()) | cfFixedSize;
  ComponentRef property = ComponentRef(list).registerProperty("AcquisitionMode", vtInt, flags, 1, "", index);
  RegisterTranslationTableFromEnumeration(property.handle(), mode, false);
  // The initial value is Continuous where the device offers it.
  if (m_mandatoryFeatures.m_pAcquisitionModeContinuous)
    property.writeI(int32_t(m_mandatoryFeatures.m_pAcquisitionModeContinuous->GetValue()));
  if (out) *out = property.handle();
}

void CGenTLFunc::RegisterTranslationTableFromEnumeration(HOBJ property, IEnumeration* enumeration,
                                                         bool numericText) {
  if (!IsImplementedNode(enumeration)) return;
  StringList_t symbolics;
  enumeration->GetSymbolics(symbolics);
  ComponentRef target(property);
  for (const std::string& symbolic : symbolics) {
    IEnumEntry* entry = enumeration->GetEntryByName(symbolic);
    if (!entry) continue;
    const int64_t value = entry->GetValue();
    // With numericText the number itself becomes the text, so an entry of value 2 appears as "2".
    // The property stores 32 bits, so only the low 32 bits of the value are kept.
    target.addTranslationEntry(numericText ? std::to_string(value) : symbolic, int32_t(value));
  }
}

}  // namespace zo
