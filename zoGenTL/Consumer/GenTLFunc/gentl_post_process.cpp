// zo::CGenTLFunc: the post-processing thread that takes filled buffers back from the producer.
#include <algorithm>
#include <chrono>
#include <thread>

#include "driver_framework/driver.h"
#include "driver_framework/request_lists.h"
#include "gentl_func.h"
#include "gentl_func_helpers.h"
#include "pixel_format_tables.h"
#include "proc_head_torvik.h"
#include "producer_adapter.h"
#include "stream_channel_data.h"
#include "support/exceptions.h"

namespace zo {

using namespace platform::genapi;

namespace {
constexpr const char kThreadName[] = "zo::CGenTLFunc::ThreadPostProcessBuffer";
}  // namespace

void CGenTLFunc::AddIdleTime(int32_t& idle_ms) {
  idle_ms += int32_t(kPostProcessWait_ms);
  OnIdle(idle_ms);
}

uint32_t CGenTLFunc::ThreadPostProcessBuffer(void* self) {
  auto* me = static_cast<CGenTLFunc*>(self);
  StreamChannelData* first = me->m_streams.empty() ? nullptr : me->m_streams.front();
  const size_t streamCount = me->m_streams.size();
  auto record = std::make_shared<GenTLBufferInfo>();
  int32_t idle_ms = 0;
  uint64_t frameCounter = 0;
  while (me->m_postProcessThread.isRunning()) {
    if (streamCount < 2) {
      *record = GenTLBufferInfo();
      const int32_t r = first ? first->WaitForFilledBuffer(kPostProcessWait_ms, *record) : GC_ERR_INVALID_HANDLE;
      if (r == GC_ERR_TIMEOUT || r == GC_ERR_NO_DATA) {
        me->AddIdleTime(idle_ms);
        me->DestroyIdleMarkedStreams();
        continue;
      }
      if (r != GC_ERR_SUCCESS) {
        // A closed or lost stream answers at once: pause for one wait period instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPostProcessWait_ms));
        me->DestroyIdleMarkedStreams();
        continue;
      }
    } else {
      GenTLBufferInfoPtr next;
      const int w = me->m_filledBufferQueue.waitForItem(kPostProcessWait_ms, &next);
      if (w != 1 || !next) {
        if (w == 2) me->AddIdleTime(idle_ms);
        me->DestroyIdleMarkedStreams();
        continue;
      }
      record = std::move(next);
    }
    idle_ms = 0;
    me->OnIdle(idle_ms);
    me->PostProcess(*record, frameCounter);
  }
  return 0;
}

// Stops a frame-limited acquisition once every stream delivered its frames.
void CGenTLFunc::HandleFrameLimit(const GenTLBufferInfo& info) {
  try {
    CCriticalSectionLocker lock(m_requestLock);
    ++m_framesDelivered;
    bool allStreamsDone = true;
    if (info.stream) {
      const size_t index = info.stream->streamIndex();
      if (m_framesDeliveredPerStream.size() <= index) m_framesDeliveredPerStream.resize(index + 1, 0);
      ++m_framesDeliveredPerStream[index];
      const bool thisStreamJustDone = int64_t(m_framesDeliveredPerStream[index]) == m_framesToDuzudav;
      allStreamsDone = thisStreamJustDone;
      for (uint64_t delivered : m_framesDeliveredPerStream)
        if (int64_t(delivered) < m_framesToDuzudav) allStreamsDone = false;
    } else {
      allStreamsDone = int64_t(m_framesDelivered) == m_framesToDuzudav;
    }
    const bool other = !m_pProducer->isOwnProducer();
    if (m_framesToDuzudav >= 2 && allStreamsDone && (m_boAcquisitionRunning || IsAnyStreamGrabbing())) {
      if (other) StopAfterFrameLimit();
      SetTLParamsLocked(false);
    } else if (m_framesToDuzudav == 1) {
      if (other) StopAfterFrameLimit();
      if (IsTLParamsLocked()) SetTLParamsLocked(false);
    }
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: Failed to modify 'TLParamsLocked'(%s(%d)).\n", kThreadName, e.message().c_str(),
                           e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), kThreadName, __LINE__, e);
  }
}

void CGenTLFunc::StopAfterFrameLimit() {
  if (IsSourceSelectorWritable())
    StopAcquisition_MultiSource(false);
  else
    StopAcquisition_Standard(false, false, false);
}

void CGenTLFunc::CompleteRecordFromDevice(GenTLBufferInfo& info) {
  try {
    if (info.height == -1 && IsReadableNode(m_mandatoryFeatures.m_pHeight))
      info.height = int32_t(m_mandatoryFeatures.m_pHeight->GetValue());
    if (info.pixelFormat == GenTLBufferInfo::kUnknown64 && IsReadableNode(m_mandatoryFeatures.m_pPixelFormat))
      info.pixelFormat = uint64_t(m_mandatoryFeatures.m_pPixelFormat->GetIntValue());
    if (info.width == -1 && IsReadableNode(m_mandatoryFeatures.m_pWidth))
      info.width = int32_t(m_mandatoryFeatures.m_pWidth->GetValue());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), kThreadName, __LINE__, e);
  }
}

// False (logged, requests dumped) when the record's request or its image cannot be used.
bool CGenTLFunc::CheckRequest(GenTLBufferInfo& info) {
  ProcHeadTorvikRemoteDriver* request = info.request;
  LogMsgWriter* log = GetLog();
  if (!request) {
    if (log) log->writeError("%s: Driver BUG!!! Invalid procHead detected!.\n", kThreadName);
  } else if (!request->GetImageLayout()) {
    if (log)
      log->writeError("%s: Driver BUG!!! Invalid image layout pointer detected at procHead %p!.\n", kThreadName,
                      static_cast<void*>(request));
  } else if (!request->GetImageLayout()->GetDataPointer()) {
    if (log)
      log->writeError("%s: Driver BUG!!! Invalid data pointer detected at image layout pointer %p attached to procHead "
                      "%p!.\n",
                      kThreadName, static_cast<void*>(request->GetImageLayout()), static_cast<void*>(request));
  } else {
    return true;
  }
  m_pCDriver->DumpRequestsToLogFile();
  return false;
}

// Lays the delivered image out in the request's buffer; a geometry the buffer cannot hold keeps the layout.
void CGenTLFunc::LayOutImage(const GenTLBufferInfo& info, ProcHeadTorvikRemoteDriver* request) {
  CImageLayout2D* layout = request->GetImageLayout();
  const int64_t ns = info.pixelFormatNamespace == GenTLBufferInfo::kUnknown64 ? PixelFormatNamespace()
                                                                               : int64_t(info.pixelFormatNamespace);
  int32_t format = GetRawFormatFromPixelFormat(ns, uint32_t(info.pixelFormat));
  if (format <= 0) format = layout->GetPixelFormat();
  const int32_t width = info.width > 0 ? info.width : layout->GetWidth();
  const int32_t height = info.height > 0 ? info.height : layout->GetHeight();
  CBuffer* buffer = layout->GetBuffer();
  const size_t capacity = buffer && buffer->GetAllocatedSize() > buffer->GetDataOffset()
                              ? buffer->GetAllocatedSize() - buffer->GetDataOffset()
                              : 0;
  const size_t needed = CImageLayout2D::CalculateImageSize(format, width, height);
  if (format != layout->GetPixelFormat() || width != layout->GetWidth() || height != layout->GetHeight()) {
    if (needed > capacity) {
      if (GetLog())
        GetLog()->writeError("%s: Invalid buffer parameters(%s(%dx%d)). These parameters would need a larger buffer(%zu "
                             "bytes) than currently allocated(%zu bytes)(pass %u).\n",
                             "zo::CGenTLFunc::ResizeImageLayout", CImageLayout2D::GetPixelFormatAsString(format),
                             width, height, needed, capacity, 0u);
    } else {
      layout->SetFooterSize(0);
      layout->Allocate(format, width, height);
    }
  }
  layout->SetAttribute(kLayoutAttrOffsetX, info.xOffset);
  layout->SetAttribute(kLayoutAttrOffsetY, info.yOffset);
  SetLinePitchPadding(info.xPadding, request);
}

void CGenTLFunc::HandImageData(GenTLBufferInfo& info, ProcHeadTorvikRemoteDriver* request) {
  const bool image = info.payloadType == PAYLOAD_TYPE_IMAGE || info.payloadType == PAYLOAD_TYPE_CHUNK_DATA;
  request->ResizeBufferPartList(0);
  if (image && !info.noNewData) {
    try {
      LayOutImage(info, request);
    } catch (const Ezo& e) {
      if (GetLog()) GetLog()->writeError("%s: ERROR: %s(%d)\n", kThreadName, e.message().c_str(), e.code());
    }
  }
  SetBufferBayerAttribute(request, int64_t(info.pixelFormat));
  if (const HOBJ chunks = GetRequestChunkListHandle(request); chunks != -1)
    ComponentRef(chunks).setFlag(true, cfInvisible);
}

int CGenTLFunc::ResultOf(const GenTLBufferInfo& info, bool inconsistentChunkData) const {
  if (info.isCorrupt) return rrFrameCorrupt;
  if (info.producerInternalError) return rrUnprocessibleRequest;
  if (info.timedOut) return rrTimeout;
  if (info.noNewData) return rrRequestAborted;
  if (info.isIncomplete || info.missingPackets != 0) return rrFrameIncomplete;
  if (inconsistentChunkData) return rrInconsistentBufferContent;
  return rrOK;
}

void CGenTLFunc::UpdateRequestInformation(const GenTLBufferInfo& info, ProcHeadTorvikRemoteDriver* request,
                                          uint64_t& frameCounter, int result) {
  if (request->GetFrameNr() != int64_t(frameCounter)) request->SetFrameNr(int64_t(frameCounter));
  ++frameCounter;
  if (request->GetFrameID() != int64_t(info.frameID)) request->SetFrameID(int64_t(info.frameID));
  const double ticks = m_timestampTicksPerMicrosecond > 0.0 ? m_timestampTicksPerMicrosecond : 1000.0;
  const int64_t stamp = (!m_pProducer->isOwnProducer() && info.timestampIsNanoseconds)
                            ? int64_t(info.timestamp / 1000)
                            : int64_t(double(info.timestamp) / ticks);
  if (request->GetTimeStamp_us() != stamp) request->SetTimeStamp_us(stamp);
  request->m_packetsRecovered = info.packetsRecovered;
  request->m_resendRequestsIssued = info.resendRequestsIssued;
  request->m_sizeFilled64 = info.sizeFilled64;
  request->SetRequestResult(result);
  double missing = 0.0;
  if (info.isIncomplete || info.missingPackets != 0) {
    const CBuffer* buffer = request->GetImageLayout()->GetBuffer();
    const double size = buffer ? double(buffer->GetAllocatedSize()) : 0.0;
    missing = size > 0.0 ? 100.0 * double(info.missingPackets) * double(info.packetPayloadSize) / size : 100.0;
    missing = std::clamp(missing, 0.0, 100.0);
  }
  request->SetMissingData_pc(missing);
}

void CGenTLFunc::PostProcess(GenTLBufferInfo& info, uint64_t& frameCounter) {
  HandleFrameLimit(info);
  CompleteRecordFromDevice(info);
  ProcHeadTorvikRemoteDriver* request = info.request;
  if (!CheckRequest(info)) {
    // Nothing of it is used; a request we know goes back so that it is not lost.
    if (request) m_pCDriver->QueueRequestReturn(rrError, request, true);
    DestroyIdleMarkedStreams();
    return;
  }
  HandImageData(info, request);
  {
    CCriticalSectionLocker lock(m_requestLock);
    uint64_t lost = 0;
    for (StreamChannelData* stream : m_streams) lost += stream->underruns();
    m_lostBufferCount.store(lost);
  }
  const int result = ResultOf(info, false);
  UpdateRequestInformation(info, request, frameCounter, result);
  RevokeFromMarkedStream(request);
  if (result == rrOK || result == rrFrameIncomplete || result == rrInconsistentBufferContent) {
    OnRequestCaptured(request);
    if (m_pSucc)
      m_pSucc->Execute(request);
    else
      m_pCDriver->QueueRequestReturn(result, request, false);
  } else {
    ReturnRequest(request, result, result != rrRequestAborted);
  }
  DestroyIdleMarkedStreams();
}

// A buffer that came back from a stream a removal marked is revoked from the stream it was queued on,
// before the request is handed on.
void CGenTLFunc::RevokeFromMarkedStream(ProcHeadTorvikRemoteDriver* request) {
  CCriticalSectionLocker lock(m_requestLock);
  if (request->m_pStream && IsMarkedForDestruction(request->m_pStream)) {
    request->m_pStream->RevokeCaptureBuffer(request);
    request->ClearGenTLState();
  }
}

// Every marked stream without buffers at the producer is destroyed once no record waits for this thread.
void CGenTLFunc::DestroyIdleMarkedStreams() {
  CCriticalSectionLocker lock(m_requestLock);
  if (m_markedForDestruction.empty() || m_filledBufferQueue.itemCount() != 0) return;
  for (auto it = m_markedForDestruction.begin(); it != m_markedForDestruction.end();) {
    if ((*it)->GetQueuedBufferCount() == 0) {
      (*it)->Destroy();
      it = m_markedForDestruction.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace zo
