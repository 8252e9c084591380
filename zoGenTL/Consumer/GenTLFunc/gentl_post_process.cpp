// zo::CGenTLFunc: the post-processing thread that takes filled buffers back from the producer.
#include <algorithm>
#include <chrono>
#include <thread>

#include "driver_framework/driver.h"
#include "driver_framework/request_lists.h"
#include "genicam/genicam_adapter.h"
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
// Runs the thread that takes filled buffers back and turns each record into a finished request.
// With fewer than two streams it waits on the stream itself, otherwise on the queue the streams
// share. PostProcess then applies the frame limit, fits the image layout to what was delivered,
// works out the result, settles the buffer's announcement and passes the request to the next
// element or back to the driver. Between records the thread destroys streams marked for it. Stream
// and announcement state is changed under m_requestLock.
constexpr const char kThreadName[] = "zo::CGenTLFunc::ThreadPostProcessBuffer";
}  // namespace

// The total grows by one wait period per empty wait, so three empty waits in a row report one, two
// and three periods to OnIdle. The thread sets it back to 0 with the next record.
void CGenTLFunc::AddIdleTime(int32_t& idle_ms) {
  idle_ms += int32_t(kPostProcessWait_ms);
  OnIdle(idle_ms);
}

uint32_t CGenTLFunc::ThreadPostProcessBuffer(void* self) {
  auto* me = static_cast<CGenTLFunc*>(self);
  // The stream count and the first stream are read once. The streams must therefore exist before
  // the thread begins, as InitStreams arranges, and must not be deleted while it runs.
  StreamChannelData* first = me->m_streams.empty() ? nullptr : me->m_streams.front();
  const size_t streamCount = me->m_streams.size();
  auto record = std::make_shared<GenTLBufferInfo>();
  int32_t idle_ms = 0;
  // Numbers the requests from 0 for each run of the thread. A record that fails CheckRequest takes
  // no number.
  uint64_t frameCounter = 0;
  ChunkAdapterHolder chunks;
  if (me->m_pRemoteDeviceAdapter) {
    INodeMap* map = me->m_pRemoteDeviceAdapter->nodeMap()._Ptr();
    // One adapter is made for the whole run, picked by the GenTL version the producer supports.
    // Without a remote device adapter both stay null.
    if (me->m_pProducer->SupportsGenTLVersion(1, 3))
      chunks.generic = std::make_unique<CChunkAdapterGeneric>(map, -1);
    else
      chunks.gev = std::make_unique<CChunkAdapterGEV>(map, -1);
  }
  while (me->m_postProcessThread.isRunning()) {
    if (streamCount < 2) {
      *record = GenTLBufferInfo();
      // The record object is reused, so it is reset before the wait and nothing of the previous
      // buffer shows through. Having no stream at all is treated like a closed one and takes the
      // error branch below.
      const int32_t r = first ? first->WaitForFilledBuffer(kPostProcessWait_ms, *record) : GC_ERR_INVALID_HANDLE;
      // Both codes mean that nothing arrived. They count as idle time, while the errors below do
      // not.
      if (r == GC_ERR_TIMEOUT || r == GC_ERR_NO_DATA) {
        me->AddIdleTime(idle_ms);
        me->DestroyIdleMarkedStreams();
        continue;
      }
      if (r != GC_ERR_SUCCESS) {
        if (!me->m_postProcessThread.isRunning()) break;  // the close ended the wait
        // A closed or lost stream answers at once: pause for one wait period instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPostProcessWait_ms));
        me->DestroyIdleMarkedStreams();
        continue;
      }
    } else {
      GenTLBufferInfoPtr next;
      const int w = me->m_filledBufferQueue.waitForItem(kPostProcessWait_ms, &next);
      // Only a result of 2 counts as an idle period. Any other result without a record just goes
      // round again, which lets the loop notice that the thread is to end.
      if (w != 1 || !next) {
        if (w == 2) me->AddIdleTime(idle_ms);
        me->DestroyIdleMarkedStreams();
        continue;
      }
      record = std::move(next);
    }
    // The end of the idle time is reported before the record is worked on.
    idle_ms = 0;
    me->OnIdle(idle_ms);
    me->PostProcess(*record, frameCounter, chunks);
  }
  return 0;
}

// Stops a frame-limited acquisition once every stream delivered its frames. The streams' lost-buffer
// count is taken in the same hold: this thread updates it in WaitForFilledBuffer before it gets here.
void CGenTLFunc::HandleFrameLimit(const GenTLBufferInfo& info) {
  // A failed stop, start or unlock that throws one of the two caught types is logged here, and
  // PostProcess still goes on with the record.
  try {
    CCriticalSectionLocker lock(m_requestLock);
    uint64_t lost = 0;
    for (StreamChannelData* stream : m_streams) lost += stream->underruns();
    m_lostBufferCount.store(lost);
    ++m_framesDelivered;
    bool allStreamsDone = true;
    // With a known stream the limit applies to each stream separately; without one, the total over
    // all records is compared.
    if (info.stream) {
      const size_t index = info.stream->streamIndex();
      // The vector grows on demand with zero counts, so a stream that has an entry but has
      // delivered nothing holds back the end.
      if (m_framesDeliveredPerStream.size() <= index) m_framesDeliveredPerStream.resize(index + 1, 0);
      ++m_framesDeliveredPerStream[index];
      // Equality makes the end fire once. With a limit of 3 and counts of 3 and 2, the next buffer
      // of the second stream gives 3 and 3 and ends the acquisition; a surplus buffer giving 4 and
      // 3 does not end it again.
      const bool thisStreamJustDone = int64_t(m_framesDeliveredPerStream[index]) == m_framesToDuzudav;
      allStreamsDone = thisStreamJustDone;
      for (uint64_t delivered : m_framesDeliveredPerStream)
        if (int64_t(delivered) < m_framesToDuzudav) allStreamsDone = false;
    } else {
      allStreamsDone = int64_t(m_framesDelivered) == m_framesToDuzudav;
    }
    const bool other = !m_pProducer->isOwnProducer();
    // A limit below 1 matches neither branch, so the acquisition runs on.
    if (m_framesToDuzudav >= 2 && allStreamsDone && (m_boAcquisitionRunning || IsAnyStreamGrabbing())) {
      // For the own producer no stop is sent from here; only the parameter lock is lifted.
      if (other) StopAfterFrameLimit();
      SetTLParamsLocked(false);
    } else if (m_framesToDuzudav == 1) {
      // The stop has to come before the next start, because StartNextSingleFrame does nothing
      // while an acquisition is active.
      if (other) StopAfterFrameLimit();
      if (IsTLParamsLocked()) SetTLParamsLocked(false);
      StartNextSingleFrame(info);
    }
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s: Failed to modify 'TLParamsLocked'(%s(%d)).\n", kThreadName, e.message().c_str(),
                           e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), kThreadName, __LINE__, e);
  }
}

// ProcessRequest starts the acquisition only when none is active, so a request queued while a
// single frame was running has started nothing. This call picks such requests up once that frame
// is back. It runs under the m_requestLock hold of HandleFrameLimit.
void CGenTLFunc::StartNextSingleFrame(const GenTLBufferInfo& info) {
  // A flushed buffer means a stop; the multi-source start serves one source at a time.
  if (info.noNewData || m_deviceLost.load() || m_boUserControlledAcquisition.load() || IsSourceSelectorWritable())
    return;
  // A start needs at least one buffer that can be filled: queued at a stream that is open and not
  // about to be destroyed.
  const bool waiting = std::any_of(m_streams.begin(), m_streams.end(), [this](StreamChannelData* stream) {
    return stream->isOpen() && !IsMarkedForDestruction(stream) && stream->GetQueuedBufferCount() > 0;
  });
  if (!waiting || IsAcquisitionActive()) return;
  if (const int r = StartAcquisition(); r != 0 && GetLog())
    GetLog()->writeError("%s: Failed to start the next single frame for the requests still queued: %d.\n", kThreadName,
                         r);
}

// Picks the stop that belongs to the start used: a writable source selector means the multi-source
// kind.
void CGenTLFunc::StopAfterFrameLimit() {
  if (IsSourceSelectorWritable())
    StopAcquisition_MultiSource(false);
  else
    StopAcquisition_Standard(false, false, false);
}

// Fills in only what the record left unknown, marked by -1 or kUnknown64, from the current device
// features. A failing read ends the sequence: if the pixel format throws, the height is kept and
// the width stays unknown.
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
  // Each test relies on the one before it having found a pointer. The later steps use the request
  // and its layout without asking again, so they may run only after this returned true.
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

int CGenTLFunc::HandleImageDataDescribedByLayoutPointer(CProcHead* request, CImageLayout2D* layout, int partIndex,
                                                        uint64_t size, uint64_t formatNamespace, uint64_t dataFormat,
                                                        int64_t xOffset, int64_t yOffset, int64_t width,
                                                        int64_t height, uint64_t dataOffset, uint64_t offsetFromBase) {
  const char* function = "zo::CGenTLFunc::HandleImageDataDescribedByLayoutPointer";
  CBuffer* buffer = layout->GetBuffer();
  const size_t allocated = buffer ? buffer->GetAllocatedSize() : 0;
  // An impossible size leaves the geometry of the layout alone, but the offsets and the part
  // selection below are still applied.
  if (size > allocated) {
    if (GetLog())
      GetLog()->writeError("%s(%d): Reported captured buffer(%p) of procHead %d size(%zu) exceeds allocated buffer "
                           "size(%zu).\n",
                           function, __LINE__, static_cast<void*>(layout->GetDataPointer()), request->GetNumber(),
                           size_t(size), allocated);
  } else {
    const int64_t ns = formatNamespace == GenTLBufferInfo::kUnknown64 ? PixelFormatNamespace() : int64_t(formatNamespace);
    // What the producer did not report, or what has no raw format, is taken from the present
    // layout. A record with width 0 and height 480 on a 640x512 layout gives 640x480.
    int32_t format = GetRawFormatFromPixelFormat(ns, uint32_t(dataFormat));
    if (format <= 0) format = layout->GetPixelFormat();
    const int32_t w = width > 0 ? int32_t(width) : layout->GetWidth();
    const int32_t h = height > 0 ? int32_t(height) : layout->GetHeight();
    if (w != layout->GetWidth() || h != layout->GetHeight() || format != layout->GetPixelFormat()) {
      // If the reported geometry does not fit the buffer, the one the request was prepared with is
      // tried, provided it has a format and differs from the present layout. The last argument
      // only tells the two attempts apart in the log.
      if (!ResizeImageLayout(request, layout, format, w, h, size_t(offsetFromBase), 0)) {
        auto* data = dynamic_cast<CGenICamDeviceData*>(GetData(request->GetNumber()));
        if (data && data->m_pixelFormat > 0 &&
            (data->m_pixelFormat != layout->GetPixelFormat() || data->m_width != layout->GetWidth() ||
             data->m_height != layout->GetHeight()))
          ResizeImageLayout(request, layout, data->m_pixelFormat, data->m_width, data->m_height,
                            size_t(offsetFromBase), 1);
      }
    }
    // Parts that do not start where their layout does are described by the buffer's header offset only.
    if (dataOffset != 0 && GetLog())
      GetLog()->writeWarning("%s: A data offset of %zu bytes inside a part is not applied.\n", function,
                             size_t(dataOffset));
  }
  layout->SetAttribute(kLayoutAttrOffsetX, int32_t(xOffset));
  layout->SetAttribute(kLayoutAttrOffsetY, int32_t(yOffset));
  // The part index is selected and returned whether or not the layout could be adapted.
  request->SetSelectedBufferPart(partIndex);
  return partIndex;
}

bool CGenTLFunc::ResizeImageLayout(CProcHead* request, CImageLayout2D* layout, int format, int width, int height,
                                   size_t offset, unsigned pass) {
  CBuffer* buffer = layout->GetBuffer();
  const size_t allocated = buffer ? buffer->GetAllocatedSize() : 0;
  // Format 0 needs no bytes and skips the size test.
  const size_t needed = format != 0 ? size_t(CImageLayout2D::CalculateImageSize(format, width, height)) : 0;
  // The image has to fit behind its offset: 640x480 at one byte per pixel needs 307200 bytes, and
  // at offset 1024 it needs 308224. The refusal comes before any change, so the caller finds the
  // layout as it was and can try another geometry.
  if (format != 0 && allocated < offset + needed) {
    if (GetLog())
      GetLog()->writeError("%s: Invalid buffer parameters(%s(%dx%d)). These parameters would need a larger buffer(%zu "
                           "bytes) than currently allocated(%zu bytes)(pass %u).\n",
                           "zo::CGenTLFunc::ResizeImageLayout", CImageLayout2D::GetPixelFormatAsString(format), width,
                           height, offset + needed, allocated, pass);
    return false;
  }
  // This offset stays on the buffer; PrepareBuffer sets it back to 0 before the memory is queued
  // again.
  if (buffer && layout->GetDataPointer()) buffer->SetDataOffset(offset);
  // The image now fills the buffer it was delivered in: no trailing bytes beyond it are asked for.
  layout->SetFooterSize(0);
  layout->Allocate(format, width, height);
  (void)request;
  return true;
}

// This variant serves buffers with chunk data. A readable chunk feature describes the very image
// it came with and so wins over the record's value, field by field.
void CGenTLFunc::ResizeImageLayout(CProcHead* request, const GenTLBufferInfo& info) {
  CImageLayout2D* layout = request->GetImageLayout();
  const int64_t ns = info.pixelFormatNamespace == GenTLBufferInfo::kUnknown64 ? PixelFormatNamespace()
                                                                               : int64_t(info.pixelFormatNamespace);
  uint64_t pixelFormat = info.pixelFormat;
  if (IsReadableNode(m_chunkFeatures.m_pChunkPixelFormat)) pixelFormat = uint64_t(m_chunkFeatures.m_pChunkPixelFormat->GetValue());
  const int32_t format = GetRawFormatFromPixelFormat(ns, uint32_t(pixelFormat));
  int32_t width = IsReadableNode(m_chunkFeatures.m_pChunkWidth) ? int32_t(m_chunkFeatures.m_pChunkWidth->GetValue())
                                                                : info.width;
  // A missing size is taken from the layout only if an image is present. Without one it becomes 0
  // further down, so -1 never reaches the size calculation.
  if (width <= 0 && info.imagePresent) width = layout->GetWidth();
  int32_t height = IsReadableNode(m_chunkFeatures.m_pChunkHeight) ? int32_t(m_chunkFeatures.m_pChunkHeight->GetValue())
                                                                  : info.height;
  if (height <= 0 && info.imagePresent) height = layout->GetHeight();
  layout->SetAttribute(kLayoutAttrOffsetX, IsReadableNode(m_chunkFeatures.m_pChunkOffsetX)
                                               ? int32_t(m_chunkFeatures.m_pChunkOffsetX->GetValue())
                                               : info.xOffset);
  layout->SetAttribute(kLayoutAttrOffsetY, IsReadableNode(m_chunkFeatures.m_pChunkOffsetY)
                                               ? int32_t(m_chunkFeatures.m_pChunkOffsetY->GetValue())
                                               : info.yOffset);
  width = std::max(width, 0);
  height = std::max(height, 0);
  const size_t needed = CImageLayout2D::CalculateImageSize(format, width, height);
  CBuffer* buffer = layout->GetBuffer();
  const size_t allocated = buffer ? buffer->GetAllocatedSize() : 0;
  // A known payload smaller than the image cannot hold it, so the layout is emptied to 0x0: 64
  // bytes against 307200 needed, for example. The buffer is kept at its allocated size. A payload
  // size of 0 means unknown and is not compared.
  if (info.chunkPayloadSize != 0 && info.chunkPayloadSize < needed) {
    layout->SetFooterSize(0);
    layout->Allocate(format, 0, 0);
    if (buffer && allocated >= info.chunkPayloadSize) buffer->EnsureSize(allocated);
  } else if (format != layout->GetPixelFormat() || width != layout->GetWidth() || height != layout->GetHeight()) {
    // Here the layout keeps its old geometry, since the new one would reach beyond the memory.
    if (allocated < needed) {
      if (GetLog())
        GetLog()->writeError("%s: Invalid buffer parameters(%s(%dx%d)) while dealing with chunk data. These parameters "
                             "would need a larger buffer(%zu bytes) than currently allocated(%zu bytes)\n",
                             "zo::CGenTLFunc::ResizeImageLayout", CImageLayout2D::GetPixelFormatAsString(format), width,
                             height, needed, allocated);
    } else {
      layout->SetFooterSize(0);
      layout->Allocate(format, width, height);
    }
  }
  // Pitches are worked out from the layout's width and format, so the padding has to follow the
  // reshaping.
  SetLinePitchPadding(info.xPadding, request);
}

void CGenTLFunc::HandImageData(GenTLBufferInfo& info, ProcHeadTorvikRemoteDriver* request) {
  CImageLayout2D* layout = request->GetImageLayout();
  // An Ezo thrown while the layout is adapted is logged and does not alter the request's result.
  try {
    switch (info.payloadType) {
      case PAYLOAD_TYPE_IMAGE:
        request->ResizeBufferPartList(0);
        // A flushed buffer brought no image, so the layout stays as it is and only the Bayer
        // attribute is brought in line.
        if (!info.noNewData) {
          HandleImageDataDescribedByLayoutPointer(request, layout, 0, info.sizeFilled64, info.pixelFormatNamespace,
                                                  info.pixelFormat, info.xOffset, info.yOffset, info.width,
                                                  info.height, 0, 0);
          SetLinePitchPadding(info.xPadding, request);
        }
        SetBufferBayerAttribute(request, int64_t(info.pixelFormat));
        break;
      case PAYLOAD_TYPE_MULTI_PART:
        HandleBufferParts(request, layout, info, true);
        break;
      case PAYLOAD_TYPE_GENDC:
        // The old image description is cleared first, so nothing of the last buffer remains if the
        // parts do not replace it.
        layout->SetAttributes({});
        layout->SetFooterSize(0);
        layout->Allocate(0, 0, 0);
        HandleBufferParts(request, layout, info, false);
        break;
      case PAYLOAD_TYPE_JPEG:
      case PAYLOAD_TYPE_JPEG2000:
        HandleBufferParts(request, layout, info, false);
        break;
      // Chunk payloads end here as well; HandChunkData has dealt with them before this call.
      default:
        request->ResizeBufferPartList(0);
        SetBufferBayerAttribute(request, int64_t(info.pixelFormat));
        break;
    }
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: ERROR: %s(%d)\n", kThreadName, e.message().c_str(), e.code());
  }
}

// The inconsistent-chunk-data flag; a buffer without chunks hides the request's chunk list.
bool CGenTLFunc::HandChunkData(GenTLBufferInfo& info, ProcHeadTorvikRemoteDriver* request, ChunkAdapterHolder& chunks) {
  // These two payload types carry chunks by definition. For other types the record's own flag
  // counts, but only from GenTL 1.4 on.
  const bool chunkPayload = info.payloadType == PAYLOAD_TYPE_CHUNK_DATA || info.payloadType == PAYLOAD_TYPE_CHUNK_ONLY;
  if (chunkPayload || (m_pProducer->SupportsGenTLVersion(1, 4) && info.containsChunkData))
    return HandleChunkData(request, info, request->GetImageLayout(), chunks);
  if (const HOBJ list = GetRequestChunkListHandle(request); list != -1) ComponentRef(list).setFlag(true, cfInvisible);
  return false;
}

// The first match wins, so the order is a ranking: a record that is incomplete and also has
// inconsistent chunks is reported as rrFrameIncomplete. The last three results do not depend on
// the device being lost.
int CGenTLFunc::ResultOf(const GenTLBufferInfo& info, bool inconsistentChunkData) const {
  // A device that went away leaves its last buffers flagged corrupt (a USB3 unplug cuts the transfer):
  // they were lost with the device, so the lost flag is asked first.
  const bool lost = m_deviceLost.load();
  if (info.isCorrupt) return lost ? rrDeviceAccessLost : rrFrameCorrupt;
  if (info.producerInternalError) return lost ? rrDeviceAccessLost : rrUnprocessibleRequest;
  if (info.timedOut) return lost ? rrDeviceAccessLost : rrTimeout;
  if (info.noNewData) return lost ? rrDeviceAccessLost : rrRequestAborted;
  if (info.isIncomplete || info.missingPackets != 0) return rrFrameIncomplete;
  if (inconsistentChunkData) return rrInconsistentBufferContent;
  return rrOK;
}

void CGenTLFunc::UpdateRequestInformation(const GenTLBufferInfo& info, ProcHeadTorvikRemoteDriver* request,
                                          uint64_t& frameCounter, int result) {
  // The setters are called only for a changed value, which saves writes on every frame.
  if (request->GetFrameNr() != int64_t(frameCounter)) request->SetFrameNr(int64_t(frameCounter));
  ++frameCounter;
  if (request->GetFrameID() != int64_t(info.frameID)) request->SetFrameID(int64_t(info.frameID));
  // Without a known tick rate the timestamp is taken as nanoseconds, 1000 ticks per microsecond.
  const double ticks = m_timestampTicksPerMicrosecond > 0.0 ? m_timestampTicksPerMicrosecond : 1000.0;
  // The result is in microseconds: 8000000 ticks at 8 per microsecond give 1000000. Values flagged
  // as nanoseconds by another producer are divided as integers, which keeps large timestamps free
  // of rounding in a double.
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
    // The lost share of the buffer in percent: 10 packets of 1440 bytes out of 1440000 bytes are
    // 1.0. With no buffer size to compare against, an incomplete frame counts as wholly missing.
    missing = size > 0.0 ? 100.0 * double(info.missingPackets) * double(info.packetPayloadSize) / size : 100.0;
    missing = std::clamp(missing, 0.0, 100.0);
  }
  request->SetMissingData_pc(missing);
}

void CGenTLFunc::PostProcess(GenTLBufferInfo& info, uint64_t& frameCounter, ChunkAdapterHolder& chunks) {
  // The limit counts every record, even flushed ones and those refused below, so it comes before
  // the checks.
  HandleFrameLimit(info);
  CompleteRecordFromDevice(info);
  ProcHeadTorvikRemoteDriver* request = info.request;
  if (!CheckRequest(info)) {
    // Nothing of it is used; a request we know goes back so that it is not lost.
    if (request) m_pCDriver->QueueRequestReturn(rrError, request, true);
    DestroyIdleMarkedStreams();
    return;
  }
  const bool inconsistentChunkData = HandChunkData(info, request, chunks);
  HandImageData(info, request);
  // A buffer that failed because the device went away is lost with the device, as are those behind it.
  // (One only returned by a stop or a flush says nothing of the device: the status is not asked then.)
  const bool failed = info.isCorrupt || info.producerInternalError;
  if (failed && !m_deviceLost.load() && ProducerReportsDeviceUnreachable())
    DisconnectLostDevice(kThreadName, __LINE__, "The producer handed back a buffer of a device it cannot reach");
  // Taken after the reachability check, because ResultOf reads the lost flag afresh.
  const int result = ResultOf(info, inconsistentChunkData);
  UpdateRequestInformation(info, request, frameCounter, result);
  RevokeDeliveredBuffer(request, !info.noNewData);
  // Incomplete frames and those with inconsistent chunks still hold usable data and go down the
  // chain like good ones. The rest skip it.
  if (result == rrOK || result == rrFrameIncomplete || result == rrInconsistentBufferContent) {
    OnRequestCaptured(request);
    if (m_pSucc)
      m_pSucc->Execute(request);
    else
      m_pCDriver->QueueRequestReturn(result, request, false);
  } else {
    // An aborted request comes from a stop or a flush and is not counted as an error.
    // ReturnRequest also releases the layout's buffer, which the direct return above leaves in
    // place for the image.
    ReturnRequest(request, result, result != rrRequestAborted);
  }
  DestroyIdleMarkedStreams();
}

// A filled buffer in the capture memory the request keeps stays announced for the request's next
// queue. Any other buffer the producer handed back is revoked before the request is handed on: memory
// the chain may free (an application's buffer) must not stay announced and be given to another request.
void CGenTLFunc::RevokeDeliveredBuffer(ProcHeadTorvikRemoteDriver* request, bool filled) {
  CCriticalSectionLocker lock(m_requestLock);
  // A marked stream is going away, so its buffer is revoked even where it could have stayed
  // announced.
  if (request->m_pStream && IsMarkedForDestruction(request->m_pStream)) {
    request->m_pStream->RevokeCaptureBuffer(request);
    request->ClearGenTLState();
  } else if (!filled || !KeepsAnnouncedBuffer(request)) {
    ForgetAnnouncedBuffer(request);
  }
}

// Every marked stream without buffers at the producer is destroyed once no record waits for this thread.
void CGenTLFunc::DestroyIdleMarkedStreams() {
  // The atomic flag keeps the usual pass, with nothing marked, from taking the lock.
  if (!m_anyMarkedForDestruction.load()) return;
  CCriticalSectionLocker lock(m_requestLock);
  // A waiting record still points to its stream, and HandleFrameLimit reads that stream, so
  // nothing is destroyed before the queue is empty.
  if (m_markedForDestruction.empty() || m_filledBufferQueue.itemCount() != 0) return;
  for (auto it = m_markedForDestruction.begin(); it != m_markedForDestruction.end();) {
    if ((*it)->GetQueuedBufferCount() == 0) {
      (*it)->Destroy();
      // The stream leaves the marked set but its object stays in m_streams, where CreateStreams
      // can open it again and DeleteStreams frees it.
      it = m_markedForDestruction.erase(it);
    } else {
      ++it;
    }
  }
  // Brought in line with the set in the same lock hold, so streams that still have queued buffers
  // are looked at again next time.
  m_anyMarkedForDestruction.store(!m_markedForDestruction.empty());
}

}  // namespace zo
