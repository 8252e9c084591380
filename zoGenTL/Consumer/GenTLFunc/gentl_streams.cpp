// zo::CGenTLFunc: the data streams and how a request becomes a buffer queued at the producer.
#include <algorithm>
#include <cctype>

#include "device_torvik.h"
#include "driver_framework/driver.h"
#include "driver_framework/mem_mgr.h"
#include "driver_framework/request_lists.h"
#include "genicam/genicam_adapter.h"
#include "gentl_func.h"
#include "gentl_func_helpers.h"
#include "gentl_port_remote_device.h"
#include "gentl_value_names.h"
#include "pixel_format_tables.h"
#include "proc_head_torvik.h"
#include "producer_adapter.h"
#include "stream_channel_data.h"
#include "support/exceptions.h"
#include "virtual_buffer.h"

namespace zo {

using namespace platform::genapi;

namespace {

// Opens the producer's data streams and turns requests into buffers queued on them. Prepare counts
// a request as pending and notes its stream; ProcessRequest then lays out its memory, announces
// and queues it, and starts the acquisition if none is active. An announcement is kept between
// requests while memory and stream stay the same, and is revoked otherwise. The post-processing
// thread shares the streams and announcements, and m_requestLock orders the two sides.
// CheckBuffersBeforeCommand uses the pending count to wait for a request still on its way.
constexpr int kModeTrial = 3;
constexpr int kModeUpdateBufferLayout = 4;
constexpr unsigned kInfoCaptureBufferAlignment = 6;
constexpr unsigned kSystemRequestCount = 1;
constexpr unsigned kRequestControlRequestQueue = 3;
constexpr int32_t kStreamInfoNumAnnounceMax = 1002;

// A request without a mode, or one whose mode cannot be read, gets 0 and is handled as an ordinary
// capture.
int RequestMode(CProcHead* request) {
  const HOBJ mode = request->GetModeHandle();
  try {
    return mode == -1 ? 0 : ComponentRef(mode).readI();
  } catch (const Ezo&) {
    return 0;
  }
}

}  // namespace

// -- streams -----------------------------------------------------------------------------------

HOBJ CGenTLFunc::CreateStreams(bool reinitialiseNodes) {
  const char* function = "zo::CGenTLFunc::CreateStreams";
  uint32_t count = 0;
  // If the producer cannot tell its stream count, the code goes on with none. InitStreams then
  // starts no thread unless streams exist already.
  if (const int32_t r = m_pProducer->pDevGetNumDataStreams_(m_pDevice->deviceHandle(), &count)) {
    std::string text;
    m_pProducer->GetLastError(&text);
    if (GetLog())
      GetLog()->writeError("%s: ERROR while calling %s%s: %s(Last error from producer '%s': %s).\n", function,
                           "pDevGetNumDataStreams_", "( m_pDeviceTorvik->GetDeviceHandle(), &streamChannelCount )",
                           GCErrorToString(r), m_pProducer->fileName().c_str(), text.c_str());
    count = 0;
  }
  const HOBJ entry = m_pDevice->entryList();
  // Negotiating the packet size is asked for only if the setting is on and the device port is open
  // for both reading and writing.
  const bool autoNegotiate = ReadEntryI(entry, dtsAutoNegotiatePacketSize, 0) != 0 && m_pRemoteDevicePort &&
                             m_pRemoteDevicePort->GetAccessMode() == RW;
  const int32_t negotiationMode = ReadEntryI(entry, dtsAutoNegotiatePacketSizeMode, 0);
  // Index -1 addresses the property's maximum, as in the request count read below. Prepare uses
  // the queue number as an index into m_streams, so three streams allow queue 2 at most.
  if (count >= 2) {
    const HOBJ control = FindChildByName(m_pCDriver->GetInternalList(), "ImageRequestCtrl");
    if (const HOBJ queue = SlotOf(control, kRequestControlRequestQueue); queue != -1)
      ComponentRef(queue).writeI(int32_t(count - 1), -1);
  }
  const HOBJ requestCount = SlotOf(m_pCDriver->GetSystemBaseList(), kSystemRequestCount);
  const int32_t requestCountMax = requestCount == -1 ? 0 : ComponentRef(requestCount).readI(-1);
  int64_t announceSum = 0;
  uint32_t alignment = 1;
  for (uint32_t i = 0; i < count; ++i) {
    // Stream objects from an earlier call are reused and only missing ones are created. m_streams
    // owns the released pointers until DeleteStreams.
    if (m_streams.size() <= i)
      m_streams.push_back(CreateStreamChannelData(m_pProducer, GetLog(), i, this).release());
    StreamChannelData* stream = m_streams[i];
    // A stream opened again must leave the marked set, or the post-processing thread would destroy
    // it once it is idle.
    m_markedForDestruction.erase(stream);
    m_anyMarkedForDestruction.store(!m_markedForDestruction.empty());
    stream->Open(autoNegotiate, negotiationMode, m_pDevice->deviceHandle(), count >= 2);
    if (reinitialiseNodes) stream->InvalidateFeatures();
    // The limits are added up only until they cover the allowed request count; beyond that the sum
    // changes nothing.
    if (m_pProducer->isOwnProducer() && announceSum < requestCountMax) {
      uint64_t announceMax = 0;
      size_t size = sizeof(announceMax);
      if (stream->GetStreamInfo(kStreamInfoNumAnnounceMax, &announceMax, &size) == GC_ERR_SUCCESS)
        announceSum += int64_t(announceMax);
    }
    // All streams share the driver's capture memory settings, so the strictest alignment is used:
    // 64 and 4096 give 4096.
    alignment = std::max(alignment, stream->bufferAlignment());
  }
  // The allowed request count is lowered to what can be announced: two streams of 16 buffers each
  // turn a maximum of 100 into 32. A sum of 0 means that no stream gave a limit, and the maximum
  // stays.
  if (announceSum != 0 && announceSum < requestCountMax && requestCount != -1)
    ComponentRef(requestCount).writeI(int32_t(announceSum), -1);
  m_pCDriver->SetBufferAlignment(kMemoryModeHeap, int32_t(alignment));
  m_pCDriver->SetBufferAlignment(kMemoryModePool, int32_t(alignment));
  const HOBJ alignmentProperty = SlotOf(m_pCDriver->GetInfoList(), kInfoCaptureBufferAlignment);
  // Published in the info list too, where UpdateBufferLayout reads it for its own buffer.
  if (alignmentProperty != -1) ComponentRef(alignmentProperty).writeI(int32_t(alignment));
  return alignmentProperty;
}

// The streams come first, because the thread reads their number once when it starts and chooses
// its way of waiting from it.
void CGenTLFunc::InitStreams() {
  CreateStreams(false);
  if (m_streams.empty()) return;
  m_postProcessThread.begin(&CGenTLFunc::ThreadPostProcessBuffer, this);
  m_postProcessThread.setPriority(5);
}

// The post-processing thread holds plain pointers to these objects and must have ended before.
// Idle requests may still name a deleted stream, which is why ForgetAnnouncedBuffer looks for it
// in m_streams before using it.
void CGenTLFunc::DeleteStreams() {
  for (StreamChannelData*& stream : m_streams) {
    delete stream;
    stream = nullptr;
  }
  m_streams.clear();
  m_markedForDestruction.clear();
  m_anyMarkedForDestruction.store(false);
}

bool CGenTLFunc::AnyStreamHasPendingBuffers() {
  for (StreamChannelData* stream : m_streams)
    if (stream->HasPendingBuffers()) return true;
  return false;
}

bool CGenTLFunc::IsAnyStreamGrabbing() {
  for (StreamChannelData* stream : m_streams)
    if (stream->IsGrabbing()) return true;
  return false;
}

void CGenTLFunc::ResetStreamStatistics() {
  for (StreamChannelData* stream : m_streams) stream->ResetStreamStatistics();
}

uint32_t CGenTLFunc::GetBufferSize(int streamIndex) {
  try {
    StreamChannelData* stream =
        streamIndex >= 0 && size_t(streamIndex) < m_streams.size() ? m_streams[size_t(streamIndex)] : nullptr;
    // Only a stream that defines its own payload size is asked; otherwise the size comes from
    // GetPayloadSize.
    if (stream && stream->definesPayloadSize()) {
      // The epoch is read before the producer is asked. If it moves on during the query, the value
      // is stored under the old epoch and is not used again.
      const uint64_t epoch = m_payloadSizeEpoch.load(std::memory_order_acquire);
      const auto index = size_t(streamIndex);
      if (m_boAcquisitionRunning && index < m_streamPayloadSizes.size() &&
          m_streamPayloadSizes[index].epoch == epoch)
        return m_streamPayloadSizes[index].bytes;
      // A SIZET value: the full width, or the producer refuses the buffer as too small.
      size_t payload = 0;
      size_t size = sizeof(payload);
      if (stream->GetStreamInfo(STREAM_INFO_PAYLOAD_SIZE, &payload, &size) == GC_ERR_SUCCESS) {
        const uint32_t bytes = uint32_t(payload & 0xFFFFFFFFu);
        // Sizes are remembered only while the acquisition runs; outside of it each call asks
        // afresh.
        if (m_boAcquisitionRunning) {
          if (m_streamPayloadSizes.size() <= index) m_streamPayloadSizes.resize(index + 1);
          m_streamPayloadSizes[index] = {epoch, bytes};
        }
        return bytes;
      }
    }
    return uint32_t(uint64_t(GetPayloadSize(streamIndex)) & 0xFFFFFFFFu);
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), "zo::CGenTLFunc::GetBufferSize", __LINE__, e);
    // A failed read gives 1 instead of an exception. PrepareBuffer then sees a payload no larger
    // than its image and sizes the memory by the image alone.
    return 1;
  }
}

// -- requests ----------------------------------------------------------------------------------

bool CGenTLFunc::IsDeviceGone() const { return m_deviceLost.load() || (m_pDevice && m_pDevice->IsAbsent()); }

// Layout updates pass even when the device is gone, and are not counted, because they queue
// nothing at the producer.
int CGenTLFunc::Prepare(CProcHead* request) {
  const int mode = RequestMode(request);
  if (mode != kModeUpdateBufferLayout && IsDeviceGone()) {
    // Counted as the others are: the driver discards the refused request, and the discard counts it down.
    m_pendingRequestCount.fetch_add(1);
    ReportFailure("zo::CGenTLFunc::Prepare", __LINE__, kDMR_DEV_ACCESS_DENIED, "Device has been removed");
    return kDMR_DEV_ACCESS_DENIED;
  }
  auto* data = dynamic_cast<CGenICamDeviceData*>(GetData(request->GetNumber()));
  // Changed settings can change the payload size, so the remembered sizes are dropped before the
  // request data is read again.
  if (request->IsSettingChanged()) {
    ForgetStreamPayloadSizes();
    PrepareRequestData(request);
    if (data) data->m_requestDataRead = true;
  }
  // The matching decrement is RequestNoLongerPending, called from ProcessRequest or, for a
  // discarded request, from OnRequestDiscarded.
  if (mode != kModeUpdateBufferLayout) m_pendingRequestCount.fetch_add(1);
  if (data) {
    data->m_streamIndex = request->GetRequestQueue();
    data->m_preparedMode = mode;
    // What the elements behind the device decide from (the destination converter among them): the
    // format the capture is laid out in.
    if (data->m_pixelFormat >= 0) request->GetFormatState().currentPixelFormat = data->m_pixelFormat;
  }
  // ProcessRequest reads this watch, so the queue time runs from here.
  request->GetStopWatch(0).restart();
  return 0;
}

// True only if the data was read at least once and the last Prepare ran in the mode the request
// has now. A request switched from capture to trial mode is therefore not unchanged.
bool CGenTLFunc::RequestDataUnchanged(CProcHead& request) {
  const auto* data = dynamic_cast<CGenICamDeviceData*>(GetData(request.GetNumber()));
  return data && data->m_requestDataRead && data->m_preparedMode == RequestMode(&request);
}

// ProcessRequest calls this while it already holds m_requestLock, so the lock has to be
// re-entrant.
void CGenTLFunc::RequestNoLongerPending() {
  CCriticalSectionLocker lock(m_requestLock);
  // Held at 0, so an unmatched call cannot wrap the count.
  if (m_pendingRequestCount > 0) --m_pendingRequestCount;
  // Any request that stops being pending wakes the waiter, not only the last one, since one queued
  // buffer is enough for it.
  if (m_boWaitingForPendingRequests) m_pendingRequestsDrained.set();
}

void CGenTLFunc::ReturnRequest(CProcHead* request, int result, bool countsAsError) {
  if (!request) return;
  // The buffer is released before the request is queued for return, because afterwards it may
  // already be in other hands.
  if (CImageLayout2D* layout = request->GetImageLayout()) layout->ReleaseBuffer();
  m_pCDriver->QueueRequestReturn(result, request, countsAsError);
}

void CGenTLFunc::ProcessRequest(CGenICamDeviceData* data, CProcHead* request) {
  const char* function = "zo::CGenTLFunc::ProcessRequest";
  request->m_queueTime = request->GetStopWatch(0).elapsedAndRestart();
  if (!data) {
    ReturnRequest(request, rrUnprocessibleRequest);
    RequestNoLongerPending();
    return;
  }
  // A trial request never reaches the producer. It gets memory of its own and goes straight down
  // the chain. The lock covers only the installation, so the chain runs without holding up the
  // post-processing thread.
  if (RequestMode(request) == kModeTrial) {
    if (!m_pSucc) return;
    {
      CCriticalSectionLocker lock(m_requestLock);
      InstallRequestBuffer(request, data, data->m_pLayout.get());
    }
    m_pSucc->Execute(request);
    RequestNoLongerPending();
    return;
  }
  bool lostNow = false;
  {
    // Looking up the stream, preparing, queueing and starting happen in one hold. The
    // post-processing thread therefore cannot destroy the stream or judge a single-frame restart
    // in between.
    CCriticalSectionLocker lock(m_requestLock);
    auto* gentlRequest = dynamic_cast<ProcHeadTorvikRemoteDriver*>(request);
    // A queue number outside the open streams gives null, and the request is returned further
    // down.
    StreamChannelData* stream = data->m_streamIndex >= 0 && size_t(data->m_streamIndex) < m_streams.size()
                                    ? m_streams[size_t(data->m_streamIndex)]
                                    : nullptr;
    if (m_streams.empty()) {
      ReturnRequest(request, rrDataAcquisitionNotSupported);
    } else if (gentlRequest && stream && stream->isOpen() && !IsMarkedForDestruction(stream) &&
               PrepareBuffer(gentlRequest, data)) {
      if (stream->AnnounceAndQueueBuffer(gentlRequest, data->m_imageRequestTimeout_ms) != GC_ERR_SUCCESS) {
        // The return may free the memory: it must not stay announced.
        ForgetAnnouncedBuffer(gentlRequest);
        // A queue refused because the device went away: the request was lost with the device, and
        // so are the next ones until it is back.
        lostNow = !m_deviceLost.load() && ProducerReportsDeviceUnreachable();
        // The flag is set at once so that this request and those after it already report
        // rrDeviceAccessLost. The rest of the disconnect waits until the lock is released.
        if (lostNow) m_deviceLost.store(true);
        ReturnRequest(request, m_deviceLost.load() ? rrDeviceAccessLost : rrUnprocessibleRequest);
      } else if (!m_boUserControlledAcquisition.load() && !IsAcquisitionActive()) {
        // A failed start is only logged; the request stays queued at the producer.
        if (const int r = StartAcquisition(); r != 0 && GetLog())
          GetLog()->writeError("%s: Failed to start acquisition engine: %d.\n", function, r);
      }
    } else {
      ReturnRequest(request, m_deviceLost.load() ? rrDeviceAccessLost : rrUnprocessibleRequest);
    }
    RequestNoLongerPending();
  }
  // Outside the request lock: the entry's state is an object-model write.
  if (lostNow) DisconnectLostDevice(function, __LINE__, "The producer refused a buffer of a device it cannot reach");
}

bool CGenTLFunc::PrepareBuffer(ProcHeadTorvikRemoteDriver* request, CGenICamDeviceData* data) {
  const char* function = "zo::CGenTLFunc::PrepareBuffer";
  try {
    const uint32_t bufferSize = GetBufferSize(data->m_streamIndex);
    // The capture memory stays with the request's data object between requests, so that its
    // announcement at the producer stays too; it is given back with the data object.
    constexpr uint8_t deletionMode = 0;
    // Unset values are negative and count as 0, which gives an image without bytes.
    const unsigned imageSize = CImageLayout2D::CalculateImageSize(std::max(data->m_pixelFormat, 0),
                                                                  std::max(data->m_width, 0),
                                                                  std::max(data->m_height, 0));
    // Whatever the payload has beyond the image becomes trailing space: 308224 bytes for a 640x480
    // image of one byte per pixel leave 1024 for chunks or padding.
    const int trailing = bufferSize > imageSize ? int(bufferSize - imageSize) : 0;
    CImageLayout2D* layout = data->m_pLayout.get();
    // A part laid out at an offset of the last buffer must not move the address the producer fills.
    if (layout->GetBuffer()) layout->GetBuffer()->SetDataOffset(0);
    // Read after the offset reset and before the installation, so a changed address shows that the
    // memory itself moved.
    const void* before = layout->GetDataPointer();
    const bool allocated = m_pCDriver->InstallBuffer(*request, layout, std::max(data->m_pixelFormat, 0),
                                                     std::max(data->m_width, 0), std::max(data->m_height, 0),
                                                     deletionMode, kMemoryModeHeap, 0, trailing);
    // The buffer must hold the whole payload the stream may write, even where the image
    // calculation gave less. As this may move the memory, the comparison comes after it.
    if (layout->GetBuffer()) layout->GetBuffer()->EnsureSize(size_t(bufferSize) + layout->GetBuffer()->GetDataOffset());
    StreamChannelData* stream = m_streams[size_t(data->m_streamIndex)];
    // An announcement stays good only for the same address, length, stream and opening of that
    // stream. A stream that was closed and opened again has another open count, and its old buffer
    // handle must not be queued.
    if (allocated || layout->GetDataPointer() != before || request->m_pAnnouncedData != layout->GetDataPointer() ||
        request->m_announcedBytes != layout->GetDataSize() + layout->GetFooterSize() || request->m_pStream != stream ||
        request->m_streamGeneration != stream->openCount()) {
      ForgetAnnouncedBuffer(request);
    }
    // Made current before the Bayer attribute is set, because that call works on the request's
    // layout.
    request->SetCurrentImageLayout(layout);
    TransferFormatMemo& memo = m_transferFormatMemo;
    const int64_t ns = PixelFormatNamespace();
    // The conversion depends on these three values alone, so its last result is reused until one
    // of them changes.
    if (!memo.valid || memo.ns != ns || memo.raw != data->m_pixelFormat ||
        memo.parity != data->m_bayerParity) {
      memo.code = GetPixelFormatFromRawFormat(ns, data->m_pixelFormat, data->m_bayerParity);
      memo.ns = ns;
      memo.raw = data->m_pixelFormat;
      memo.parity = data->m_bayerParity;
      memo.valid = true;
    }
    SetBufferBayerAttribute(request, memo.code);
    return true;
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: ERROR: %s(%d)\n", function, e.message().c_str(), e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
  }
  return false;
}

// The request's buffer is revoked from the stream it was announced on, while that stream is still
// the same open generation; otherwise the producer has already forgotten it.
void CGenTLFunc::ForgetAnnouncedBuffer(ProcHeadTorvikRemoteDriver* request) {
  // Idle requests keep their announcement: after DeleteStreams their stream pointer is stale.
  const bool streamExists =
      request->m_pStream && std::find(m_streams.begin(), m_streams.end(), request->m_pStream) != m_streams.end();
  if (request->m_hBuffer && streamExists && request->m_pStream->isOpen() &&
      request->m_streamGeneration == request->m_pStream->openCount())
    request->m_pStream->RevokeCaptureBuffer(request);
  // Cleared in either case, so the next PrepareBuffer finds no announced memory and nothing refers
  // to the old handle.
  request->ClearGenTLState();
}

bool CGenTLFunc::KeepsAnnouncedBuffer(ProcHeadTorvikRemoteDriver* request) {
  if (!request->m_hBuffer || !request->m_pAnnouncedData) return false;
  const auto* data = dynamic_cast<CGenICamDeviceData*>(GetData(request->GetNumber()));
  const CBuffer* buffer = data && data->m_pLayout ? data->m_pLayout->GetBuffer() : nullptr;
  // Only memory that the buffer owns and keeps between requests qualifies. Memory from elsewhere
  // could be freed while the producer still knows it.
  if (!buffer || !buffer->OwnsMemory() || buffer->GetDeletionMode() != 0 || !buffer->GetMemory()) return false;
  const auto* begin = static_cast<const uint8_t*>(buffer->GetMemory());
  const auto* announced = static_cast<const uint8_t*>(request->m_pAnnouncedData);
  // The announced range must lie wholly inside the present memory. At an offset of 256 in 4096
  // bytes, 3840 announced bytes just fit and 3841 do not. The address is compared first, as a
  // range starting before the memory would turn into a huge unsigned offset.
  return announced >= begin && size_t(announced - begin) + request->m_announcedBytes <= buffer->GetAllocatedSize();
}

// Serves requests that are not queued at the producer: trial requests and layout updates. It sets
// image geometry, offsets and Bayer parity from the request's data as a capture would show them.
void CGenTLFunc::InstallRequestBuffer(CProcHead* request, CGenICamDeviceData* data, CImageLayout2D* layout) {
  const uint8_t deletionMode = m_pCDriver->GetImageProcessingOptimization() == 1 ? 1 : 0;
  m_pCDriver->InstallBuffer(layout, std::max(data->m_pixelFormat, 0), std::max(data->m_width, 0),
                            std::max(data->m_height, 0), deletionMode, kMemoryModeHeap, 0, 0, false);
  if (layout->GetBuffer())
    layout->GetBuffer()->EnsureSize(size_t(GetBufferSize(data->m_streamIndex)) + layout->GetBuffer()->GetDataOffset());
  const int32_t type = m_pDevice->familyCode();
  if (type == 0x30001 || type == 0x30002 || type == 0x30003) {
    // For these device families a pitch that is no multiple of 32 is replaced by the first
    // channel's pitch rounded up, such as 650 to 672. Channels already on a multiple keep theirs.
    const int pitch = (layout->GetLinePitch(0) + 31) / 32 * 32;
    for (int c = 0; c < layout->GetChannelCountOfLayout(); ++c)
      if (layout->GetLinePitch(c) % 32 != 0) layout->SetLinePitch(pitch, c);
  }
  request->SetCurrentImageLayout(layout);
  // A negative parity means no Bayer pattern. The layout is reused, so an attribute from an
  // earlier format has to be taken off.
  if (data->m_bayerParity < 0)
    layout->RemoveAttribute(kLayoutAttrBayerParity);
  else
    layout->SetAttribute(kLayoutAttrBayerParity, data->m_bayerParity);
  layout->SetAttribute(kLayoutAttrOffsetX, data->m_aoiX);
  layout->SetAttribute(kLayoutAttrOffsetY, data->m_aoiY);
}

int CGenTLFunc::UpdateBufferLayout(CProcHead* request) {
  auto* data = dynamic_cast<CGenICamDeviceData*>(GetData(request->GetNumber()));
  if (!data) return kDMR_INTERNAL_ERROR;
  // A separate layout is used, so the capture memory and its announcement are not touched by the
  // update.
  CImageLayout2D* layout = data->m_pLayoutChunk.get();
  // The virtual buffer is attached on the first call and reused later.
  if (!layout->GetBuffer()) {
    const int32_t alignment = ReadEntryI(m_pCDriver->GetInfoList(), kInfoCaptureBufferAlignment, 1);
    layout->AttachBuffer(std::make_unique<CVirtualBuffer>(alignment, 0));
  }
  InstallRequestBuffer(request, data, layout);
  return m_pSucc ? m_pSucc->UpdateBufferLayout(request) : 0;
}

// The pitch is built from the default each time, not from the present one, so repeated calls do
// not add up and a padding of 0 restores the default. A width of 640 at one byte per pixel with 8
// bytes of padding gives 648. Returns the number of channels, or 0 without a layout.
int CGenTLFunc::SetLinePitchPadding(int padding, CProcHead* request) {
  CImageLayout2D* layout = request->GetImageLayout();
  if (!layout) return 0;
  const int channels = layout->GetChannelCountOfLayout();
  for (int c = 0; c < channels; ++c) {
    const int pitch = CImageLayout2D::GetDefaultLinePitch(layout->GetPixelFormat(), layout->GetWidth(), c) + padding;
    if (layout->GetLinePitch(c) != pitch) layout->SetLinePitch(pitch, c);
  }
  return channels;
}

void CGenTLFunc::SetBufferBayerAttribute(CProcHead* request, int64_t pixelFormat) {
  const char* function = "zo::CGenTLFunc::SetBufferBayerAttribute";
  CImageLayout2D* layout = request ? request->GetImageLayout() : nullptr;
  if (!layout) {
    if (GetLog()) GetLog()->writeError("%s: ERROR! Invalid image layout pointer.\n", function);
    return;
  }
  const int64_t ns = PixelFormatNamespace();
  // A Bayer format with a parity outside 0 to 3 is logged and leaves the attribute as it was. For
  // other formats it is removed, since a reused layout may still carry the parity of its last
  // image.
  if (IsBayerPixelFormat(ns, uint32_t(pixelFormat))) {
    const int32_t parity = GetBayerParityFromPixelFormat(ns, uint32_t(pixelFormat));
    if (parity >= 0 && parity <= 3)
      layout->SetAttribute(kLayoutAttrBayerParity, parity);
    else if (GetLog())
      GetLog()->writeError("%s: ERROR! Unhandled Bayer parity(%d).\n", function, parity);
  } else {
    int32_t ignored = 0;
    if (layout->GetAttribute(kLayoutAttrBayerParity, ignored)) layout->RemoveAttribute(kLayoutAttrBayerParity);
  }
}

int CGenTLFunc::GetRawFormatFromGenICamPixelFormat(bool tryName) {
  const char* function = "zo::CGenTLFunc::GetRawFormatFromGenICamPixelFormat";
  try {
    IEnumeration* pixelFormat = m_mandatoryFeatures.m_pPixelFormat;
    if (!IsReadableNode(pixelFormat)) return 0;
    if (tryName) {
      // The name is searched in lower case and the first table row found in it decides: BayerRG8
      // gives 2 and YCbCr8 gives 5. A name without a match is logged, and the numeric value is
      // tried next.
      std::string name = pixelFormat->ToString();
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      static const std::pair<const char*, int> kNames[] = {{"mono", 1}, {"coord", 1}, {"confidence", 1}, {"bayer", 2},
                                                           {"scf", 2},  {"rgb", 4},   {"bgr", 4},          {"yuv", 5},
                                                           {"uyv", 5},  {"ycbcr", 5}};
      for (const auto& [part, format] : kNames)
        if (name.find(part) != std::string::npos) return format;
      if (GetLog()) GetLog()->writeError("%s: Unhandled pixel format detected: '%s'.\n", function, name.c_str());
    }
    const int64_t ns = PixelFormatNamespace();
    const auto value = uint32_t(pixelFormat->GetIntValue());
    if (IsBayerPixelFormat(ns, value)) return 2;
    if (IsYUVPixelFormat(ns, value)) return 5;
    if (IsRGBPixelFormat(ns, value)) return 4;
    if (IsMonoPixelFormat(ns, value)) return 1;
    if (GetLog()) GetLog()->writeError("%s: Unhandled pixel format detected: 0x%x.\n", function, value);
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: %s(%d).\n", function, e.message().c_str(), e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
  }
  // 0 stands for an unreadable feature, an unknown format or a failed read.
  return 0;
}

HOBJ CGenTLFunc::GetRequestChunkListHandle(CProcHead* request) {
  const HOBJ info = SlotOf(request->GetList(), 4);
  return SlotOf(info, 10);
}

// -- hooks around requests ---------------------------------------------------------------------

void CGenTLFunc::OnRequestUnlocked(CProcHead* request) {
  auto* gentlRequest = dynamic_cast<ProcHeadTorvikRemoteDriver*>(request);
  // The application owns the request now: no other thread writes its GenTL state, so the check
  // needs no lock, and a kept buffer costs no wait for the threads that queue and deliver.
  if (!gentlRequest || !gentlRequest->m_hBuffer || KeepsAnnouncedBuffer(gentlRequest)) return;
  CCriticalSectionLocker lock(m_requestLock);
  ForgetAnnouncedBuffer(gentlRequest);
}

// Balances the count Prepare added for a request that never gets to ProcessRequest.
void CGenTLFunc::OnRequestDiscarded(CProcHead* /*request*/) { RequestNoLongerPending(); }

// Its data object and memory go with it: the producer must not keep the announcement.
void CGenTLFunc::OnRequestRemoved(CProcHead* request) {
  auto* gentlRequest = dynamic_cast<ProcHeadTorvikRemoteDriver*>(request);
  if (!gentlRequest || !gentlRequest->m_hBuffer) return;
  CCriticalSectionLocker lock(m_requestLock);
  ForgetAnnouncedBuffer(gentlRequest);
}

// Lets a command that needs a queued buffer wait for a request on its way. It returns 0 when a
// buffer is queued, and also after the wait, whether or not a request came. The error is given
// only when nothing is queued and nothing is pending.
int CGenTLFunc::CheckBuffersBeforeCommand() {
  {
    // The scope ends the hold before the wait. ProcessRequest needs the same lock to queue its
    // buffer and to signal the event.
    CCriticalSectionLocker lock(m_requestLock);
    for (StreamChannelData* stream : m_streams)
      if (stream->GetQueuedBufferCount() > 0) return 0;
    if (m_pendingRequestCount == 0) return kDMR_DEV_REQUEST_QUEUE_EMPTY;
    // Set in the same hold that found pending requests, so a request finishing right afterwards
    // sees the flag and signals.
    m_boWaitingForPendingRequests = true;
  }
  // Bounded: a request on its way that never arrives must not hold the caller for ever.
  const int woken = m_pendingRequestsDrained.waitFor(kApplicationWaitBound_ms);
  CCriticalSectionLocker lock(m_requestLock);
  m_boWaitingForPendingRequests = false;
  if (woken != 1 && GetLog())
    GetLog()->writeWarning("%s: No request arrived within %u ms; the command is sent without a queued buffer.\n",
                           "zo::CGenTLFunc::CheckBuffersBeforeCommand", kApplicationWaitBound_ms);
  return 0;
}

}  // namespace zo
