// zo::StreamChannelData: opening, buffer announcement, new-buffer events, reception thread and closing.
#include "stream_channel_data.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "genicam/genicam_adapter.h"
#include "driver_framework/driver.h"
#include "driver_framework/request_lists.h"
#include "gentl_func.h"
#include "gentl_helpers.h"
#include "gentl_value_names.h"
#include "module_feature_lists.h"
#include "proc_head_torvik.h"
#include "producer_adapter.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

// Runs the life of one GenTL data stream: opening it, announcing and queueing request buffers,
// receiving filled ones and returning everything on close. Filled buffers arrive by one of two
// routes: the caller waits in WaitForFilledBuffer, or a reception thread started by Open pushes
// them into the owner's queue. Both go through WaitForNewBufferEvent and GetBufferInfo, and the
// record is then flattened into a GenTLBufferInfo by the copy function here. The request travels
// with its buffer as the user pointer, which is how a filled buffer finds its request again.
// m_lock guards the stream handle, the event object and the queue bookkeeping; it is taken
// repeatedly by the same thread and is not held while waiting for an event.
void CopyBufferRecord(const BufferRecord& record, GenTLBufferInfo& out) {
  const ZO_BUFFER_INFO_FULL& in = record.info;
  out.isIncomplete = in.boIsIncomplete != 0;
  // Keeps the low 32 bits only; 5368709120 bytes would show up here as 1073741824. The full value
  // is in sizeFilled64.
  out.sizeFilled = uint32_t(in.iSizeFilled);
  out.sizeFilled64 = in.iSizeFilled;
  out.noNewData = in.boIsAborted != 0;
  out.timedOut = in.boIsTimedOut != 0;
  out.frameID = in.iFrameID;
  out.missingPackets = in.iPacketsMissing;
  out.packetsRecovered = in.iPacketsRecovered;
  out.resendRequestsIssued = in.iResendRequests;
  out.packetPayloadSize = in.iPacketPayloadSize;
  out.pixelFormatNamespace = in.iPixelFormatNamespace;
  out.pixelFormat = in.iPixelFormat;
  out.timestamp = in.iTimestamp;
  out.payloadType = int32_t(in.iPayloadType);
  out.xOffset = int32_t(in.iXOffset);
  out.yOffset = int32_t(in.iYOffset);
  // All bits set is the record's mark for an unknown size and becomes -1; other values are
  // narrowed to 32 bits.
  out.width = in.iWidth == ~size_t(0) ? -1 : int32_t(in.iWidth);
  out.height = in.iHeight == ~size_t(0) ? -1 : int32_t(in.iHeight);
  out.xPadding = int32_t(in.iXPadding);
  // The pointer that AnnounceAndQueueBuffer gave to the producer, coming back unchanged. It is
  // null if the producer reported none.
  out.request = static_cast<ProcHeadTorvikRemoteDriver*>(in.pUserData);
  out.isCorrupt = in.boIsCorrupt != 0;
  out.chunkPayloadSize = in.iChunkPayloadSize;
  out.producerInternalError = in.boRequestFailed != 0;
  out.containsChunkData = in.boContainsChunkData != 0;
  out.imagePresent = in.boImagePresent != 0;
  out.timestampIsNanoseconds = record.timestampIsNs;
  out.stream = record.filledBy;
  out.base = in.pBase;
  // Count and vector are kept separately in a reused record, so the smaller of both limits the
  // copy. The entries are copied, but the addresses within them still lead to the buffer's memory.
  out.parts.assign(record.parts.begin(), record.parts.begin() + std::min<size_t>(record.partCount, record.parts.size()));
  out.chunks.assign(record.chunks.begin(),
                    record.chunks.begin() + std::min<size_t>(record.chunkCount, record.chunks.size()));
  out.chunkLayoutChanged = record.chunkLayoutChanged;
}

namespace {

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// Zeroes everything except the three IDs, whose defaults survive when a producer can't supply them
// or when the payload has no such notion.
BufferPartRecord MakeEmptyBufferPartRecord() {
  BufferPartRecord part{};
  part.iSourceID = 255;
  part.iRegionID = 0xffff;
  part.iDataPurposeID = 0xffff;
  return part;
}

// ---------------------------------------------------------------------------------------------
// Construction and opening

StreamChannelData::StreamChannelData(GenTLProducerAdapter* adapter, LogMsgWriter* log, uint32_t streamIndex,
                                     CGenTLFunc* owner)
    : m_streamIndex(streamIndex),
      m_pPort(std::make_unique<GenTLPort>(adapter, nullptr)),
      m_pOwner(owner),
      m_pAdapter(adapter),
      m_pLog(log) {
  // The port exists before the stream does; without a handle it must not offer access.
  // SetPortHandle changes this on opening.
  m_pPort->setAccessMode(platform::genapi::NA);
}

StreamChannelData::~StreamChannelData() {
  try {
    // False, because during destruction no requests are handed back to the owner.
    Destroy(false);
    // Also covers an event object that Destroy did not reach, as it handles events only while a
    // stream handle exists.
    DestroyEventObject();
  } catch (...) {
    // Nothing may leave a destructor; Destroy logs what failed.
  }
}

std::unique_ptr<StreamChannelData> CreateStreamChannelData(GenTLProducerAdapter* adapter, LogMsgWriter* log,
                                                           uint32_t streamIndex, CGenTLFunc* owner) {
  // Decides for the object's whole life between the vendor commands and plain standard queries.
  if (adapter->isOwnProducer()) return std::make_unique<StreamChannelDataZO>(adapter, log, streamIndex, owner);
  return std::make_unique<StreamChannelData3rdParty>(adapter, log, streamIndex, owner);
}

// Asks for the length first and then for the text. On any failure the error is logged and id stays
// empty; there is no return value to check.
void StreamChannelData::GetStreamID(std::string& id, DEV_HANDLE device) {
  id.clear();
  size_t size = 0;
  int32_t result = m_pAdapter->pDevGetDataStreamID_(device, m_streamIndex, nullptr, &size);
  if (result != GC_ERR_SUCCESS) {
    if (m_pLog)
      m_pLog->writeError("%s(%d): ERROR during call to DevGetDataStreamID( %p, %d, 0, %p ): %s.\n",
                         "zo::StreamChannelData::GetStreamID", __LINE__, device, m_streamIndex,
                         static_cast<void*>(&size), GCErrorToString(result));
    return;
  }
  // The length comes from the producer, so it is limited before memory is allocated for it.
  if (!IsAcceptableTextSize(size)) {
    if (m_pLog)
      m_pLog->writeError("%s(%d): ERROR during call to DevGetDataStreamID( %p, %d, 0, %p ): The producer reported a "
                         "size of %zu bytes, more than the %zu bytes accepted.\n",
                         "zo::StreamChannelData::GetStreamID", __LINE__, device, m_streamIndex,
                         static_cast<void*>(&size), size, kMaxProducerTextSize);
    return;
  }
  // One byte more than reported, so the text ends with a zero even if the producer writes none.
  std::string buffer(size + 1, '\0');
  result = m_pAdapter->pDevGetDataStreamID_(device, m_streamIndex, buffer.data(), &size);
  if (result != GC_ERR_SUCCESS) {
    if (m_pLog)
      m_pLog->writeError("%s(%d): ERROR during call to DevGetDataStreamID( %p, %d, %p, %p ): %s.\n",
                         "zo::StreamChannelData::GetStreamID", __LINE__, device, m_streamIndex,
                         static_cast<void*>(buffer.data()), static_cast<void*>(&size), GCErrorToString(result));
    return;
  }
  id.assign(buffer.c_str());
}

// Has to follow each change of m_hStream, so that the port never offers access through a closed
// handle.
void StreamChannelData::SetPortHandle() {
  m_pPort->setHandle(m_hStream);
  m_pPort->setAccessMode(m_hStream ? platform::genapi::RW : platform::genapi::NA);
}

// Configures packet size negotiation, opens the stream, reads its properties and optionally starts
// the reception thread. Throws EInternalError if the producer refuses the stream; m_hStream has
// not been assigned by then.
void StreamChannelData::Open(bool autoNegotiate, int32_t negotiationMode, DEV_HANDLE device, bool startThread) {
  ConfigureGEVAutoNegotiation(autoNegotiate, negotiationMode, device);
  std::string id;
  GetStreamID(id, device);
  {
    CCriticalSectionLocker guard(m_lock);
    DS_HANDLE stream = nullptr;
    const int32_t result = m_pAdapter->pDevOpenDataStream_(device, id.c_str(), &stream);
    if (result != GC_ERR_SUCCESS)
      throw EInternalError(FormatString("Failed to create data stream %d(error code: %d, autoneg: %d)",
                                        int(m_streamIndex), int(result), int(autoNegotiate)));
    m_hStream = stream;
    SetPortHandle();
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    // If the query fails, m_definesPayloadSize keeps its previous value.
    bool8_t defines = 0;
    size_t size = sizeof(defines);
    if (m_pAdapter->pDSGetInfo_(m_hStream, STREAM_INFO_DEFINES_PAYLOADSIZE, &type, &defines, &size) ==
        GC_ERR_SUCCESS)
      m_definesPayloadSize = defines != 0;
    // A size_t in the standard; a producer that answers with 4 bytes fills the low half.
    size_t alignment = 0;
    size = sizeof(alignment);
    // A failed query, 0 and anything above 0x80000000 become 1, meaning no particular alignment.
    // The upper limit also guarantees that the cast to 32 bits loses nothing: 4096 stays 4096,
    // while 0x100000000 would otherwise turn into 0.
    if (m_pAdapter->pDSGetInfo_(m_hStream, STREAM_INFO_BUF_ALIGNMENT, &type, &alignment, &size) != GC_ERR_SUCCESS ||
        alignment == 0 || alignment > 0x80000000u)
      alignment = 1;
    m_bufferAlignment = uint32_t(alignment);
    // The event isn't registered here but by the first thread that waits. Clearing the second flag
    // keeps a request left over from an earlier close from removing the new event.
    m_registerEventOnNextWait = true;
    m_unregisterEventOnNextWait = false;
  }
  // Without the thread, somebody has to call WaitForFilledBuffer, or filled buffers stay with the
  // producer.
  if (startThread) {
    m_receptionThread.setPriority(6);
    if (!m_receptionThread.beginEx(&StreamChannelData::ReceptionThread, kReceptionStackSize, this) && m_pLog)
      m_pLog->writeWarning("%s: The reception thread of stream %u runs without its priority.\n",
                           "zo::StreamChannelData::Open", m_streamIndex);
  }
  CCriticalSectionLocker guard(m_lock);
  // Serves as the generation number that AnnounceAndQueueBuffer stamps on requests, telling one
  // opening of this object from the next.
  ++m_openCount;
}

// Builds the feature list of the stream module from the producer's XML and keeps the adapter
// behind it. Calling it again replaces the previous adapter.
HOBJ StreamChannelData::CreateFeatureList(HOBJ parent) {
  CCriticalSectionLocker guard(m_lock);
  std::unique_ptr<GenICamAdapterTLI> adapter;
  m_pFeatureAdapter.reset();  // it reads through the port that is replaced
  // Callbacks are taken from the driver's own list if there is a driver, otherwise from the parent
  // list.
  const HOBJ methods = m_pOwner && m_pOwner->GetCDriver() ? m_pOwner->GetCDriver()->GetCallbacksList() : parent;
  const HOBJ list = CreateFeaturesFromXML(m_pLog, m_pAdapter, m_hStream, m_pPort, adapter, methods, "Stream",
                                          FormatString("Stream%u", m_streamIndex), OBJMODEL_REGISTER_FIRST_FREE, parent,
                                          OBJMODEL_REGISTER_FIRST_FREE);
  // Stays empty if no adapter was created, which InvalidateFeatures allows for.
  if (adapter) m_pFeatureAdapter = std::move(adapter);
  return list;
}

void StreamChannelData::InvalidateFeatures() {
  CCriticalSectionLocker guard(m_lock);
  if (m_pFeatureAdapter) m_pFeatureAdapter->InvalidateNodes();
}

// ---------------------------------------------------------------------------------------------
// Buffers

int32_t StreamChannelData::AnnounceAndQueueBuffer(ProcHeadTorvikRemoteDriver* request, int32_t value) {
  // The first call for a request announces its memory to the producer and queues it; later calls
  // find m_hBuffer set and only queue. Returns a GenTL error code, and a failure leaves the queue
  // count unchanged.
  if (!request) return GC_ERR_INVALID_PARAMETER;
  CCriticalSectionLocker guard(m_lock);
  if (!m_hStream) return GC_ERR_INVALID_HANDLE;
  if (!request->m_hBuffer) {
    CImageLayout2D* layout = request->GetImageLayout();
    void* address = layout ? layout->GetDataPointer() : nullptr;
    // The footer behind the image data belongs to the announced memory, so the producer may fill
    // it too.
    const size_t size = layout ? layout->GetDataSize() + layout->GetFooterSize() : 0;
    if (!address || size == 0) return GC_ERR_INVALID_BUFFER;
    // Records which stream, which opening and which memory the announcement belongs to, before the
    // producer learns of the request.
    request->m_pStream = this;
    request->m_streamGeneration = m_openCount;
    request->m_pAnnouncedData = address;
    request->m_announcedBytes = size;
    BUFFER_HANDLE buffer = nullptr;
    // The request itself is passed as user pointer. It must therefore stay alive until the buffer
    // is revoked or the stream is closed.
    const int32_t result = m_pAdapter->pDSAnnounceBuffer_(m_hStream, address, size, request, &buffer);
    if (result != GC_ERR_SUCCESS) {
      if (m_pLog)
        m_pLog->writeError("%s: ERROR during call to DSAnnounceBuffer( %p, %p, %d, %p, %p ): %s \n",
                           "zo::StreamChannelData::AnnounceAndQueueBuffer", m_hStream, address, int(size),
                           static_cast<void*>(request), static_cast<void*>(&buffer), GCErrorToString(result));
      return result;
    }
    request->m_hBuffer = buffer;
  }
  int32_t result;
  // The optional extended call is the only one that can carry value; with the standard call it is
  // dropped.
  if (m_pAdapter->pTLIZO_DSQueueBufferEx_) {
    result = m_pAdapter->pTLIZO_DSQueueBufferEx_(m_hStream, request->m_hBuffer, value);
    if (result != GC_ERR_SUCCESS && m_pLog)
      m_pLog->writeError("%s: ERROR during call to TLIZO_DSQueueBufferEx( %p, %p, %d ): %s\n",
                         "zo::StreamChannelData::AnnounceAndQueueBuffer", m_hStream, request->m_hBuffer, value,
                         GCErrorToString(result));
  } else {
    result = m_pAdapter->pDSQueueBuffer_(m_hStream, request->m_hBuffer);
    if (result != GC_ERR_SUCCESS && m_pLog)
      m_pLog->writeError("%s: ERROR during call to DSQueueBuffer( %p, %p ): %s\n",
                         "zo::StreamChannelData::AnnounceAndQueueBuffer", m_hStream, request->m_hBuffer,
                         GCErrorToString(result));
  }
  if (result == GC_ERR_SUCCESS) {
    // Counted only after success and with the lock still held, so a thread that receives this very
    // buffer can't lower the count before it was raised.
    ++m_queuedBuffers;
    m_queuedRequests.insert(request);
  }
  return result;
}

// Takes the buffer back from the producer. The request leaves the set of queued ones even if the
// producer refuses or the stream is already closed.
int32_t StreamChannelData::RevokeCaptureBuffer(ProcHeadTorvikRemoteDriver* request) {
  if (!request) {
    if (m_pLog) m_pLog->writeError("%s: ERROR! Invalid CProcHead pointer.\n", "zo::StreamChannelData::RevokeCaptureBuffer");
    return GC_ERR_INVALID_HANDLE;
  }
  CCriticalSectionLocker guard(m_lock);
  m_queuedRequests.erase(request);
  int32_t result = GC_ERR_INVALID_HANDLE;
  if (m_hStream) {
    result = m_pAdapter->pDSRevokeBuffer_(m_hStream, request->m_hBuffer, nullptr, nullptr);
    if (result != GC_ERR_SUCCESS && m_pLog)
      m_pLog->writeError("%s: ERROR during call to DSRevokeBuffer( %p, %p, 0, 0 ): %s.\n",
                         "zo::StreamChannelData::RevokeCaptureBuffer", m_hStream, request->m_hBuffer,
                         GCErrorToString(result));
  }
  // Cleared whatever the result, so the next AnnounceAndQueueBuffer announces the memory anew
  // instead of using a stale handle.
  request->m_hBuffer = nullptr;
  return result;
}

// General access to stream values under the lock. size is in/out as in GenTL: room on entry, bytes
// written on return.
int32_t StreamChannelData::GetStreamInfo(STREAM_INFO_CMD command, void* value, size_t* size) {
  CCriticalSectionLocker guard(m_lock);
  if (!m_hStream) return GC_ERR_INVALID_HANDLE;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  const int32_t result = m_pAdapter->pDSGetInfo_(m_hStream, command, &type, value, size);
  if (result != GC_ERR_SUCCESS && m_pLog)
    m_pLog->writeError("%s: ERROR during call to DSGetInfo( %p, %s, %s, %p, %p ): %s.\n",
                       "zo::StreamChannelData::GetStreamInfo", m_hStream, StreamInfoCmdToString(command),
                       InfoDataTypeToString(type), value, static_cast<void*>(size), GCErrorToString(result));
  return result;
}

uint64_t StreamChannelData::GetQueuedBufferCount() {
  CCriticalSectionLocker guard(m_lock);
  return m_queuedBuffers;
}

// A closed stream or a failed query counts as not grabbing.
bool StreamChannelData::IsGrabbing() {
  bool8_t grabbing = 0;
  size_t size = sizeof(grabbing);
  return GetStreamInfo(STREAM_INFO_IS_GRABBING, &grabbing, &size) == GC_ERR_SUCCESS && grabbing != 0;
}

// Does nothing if the producer lacks the optional setter or the stream is closed.
void StreamChannelData::ResetStreamStatistics() {
  if (!m_pAdapter->pTLIZO_DSSetStreamParam_) return;
  CCriticalSectionLocker guard(m_lock);
  if (!m_hStream) return;
  bool8_t on = 1;
  INFO_DATATYPE type = INFO_DATATYPE_BOOL8;
  const int32_t result = m_pAdapter->pTLIZO_DSSetStreamParam_(m_hStream, STREAM_INFO_CMD(STREAM_INFO_DO_RESET_STATISTICS),
                                                              &type, &on, sizeof(on));
  if (result != GC_ERR_SUCCESS)
    m_pAdapter->ReportFailure("zo::StreamChannelData::ResetStreamStatistics", "pTLIZO_DSSetStreamParam_",
                              "( hStream_, STREAM_INFO_DO_RESET_STATISTICS, INFO_DATATYPE_BOOL8, &on, 1 )", result);
}

// ---------------------------------------------------------------------------------------------
// New-buffer events

void StreamChannelData::DestroyEventObject() {
  // Takes the lock itself although RegisterNewBufferEvent already holds it, which again needs a
  // re-entrant lock.
  CCriticalSectionLocker guard(m_lock);
  if (!m_pNewBufferEvent) return;
  // The event is unregistered only while the stream handle is valid; without one, just the local
  // object is dropped.
  if (m_hStream && m_pNewBufferEvent->m_hEvent) {
    const int32_t result = m_pAdapter->pGCUnregisterEvent_(m_hStream, EVENT_NEW_BUFFER);
    if (result != GC_ERR_SUCCESS && m_pLog)
      m_pLog->writeError("%s: ERROR during call to GCUnregisterEvent( %p, %s, %p ): %s.\n",
                         "zo::StreamChannelData::DestroyEventObject", m_hStream, EventTypeToString(EVENT_NEW_BUFFER),
                         m_pNewBufferEvent->m_hEvent, GCErrorToString(result));
  }
  m_pNewBufferEvent.reset();
}

// Replaces any existing event by a new one and returns whether a usable handle exists.
bool StreamChannelData::RegisterNewBufferEvent() {
  // Called with the stream lock held.
  DestroyEventObject();
  if (!m_hStream) return false;
  auto event = std::make_unique<NewBufferEvent>();
  EVENT_HANDLE handle = nullptr;
  const int32_t result = m_pAdapter->pGCRegisterEvent_(m_hStream, EVENT_NEW_BUFFER, &handle);
  // Neither an unsupported event nor a failed registration throws. An event object without a
  // handle is stored, and waits then fall back to sleeping.
  if (result == GC_ERR_NOT_IMPLEMENTED) {
    if (m_pLog)
      m_pLog->writeWarning("%s: Event of type %s could not be registered as it is not supported.\n",
                           "zo::StreamChannelData::WaitForNewBufferEvent", EventTypeToString(EVENT_NEW_BUFFER));
  } else if (result != GC_ERR_SUCCESS) {
    if (m_pLog)
      m_pLog->writeError("%s: ERROR during call to GCRegisterEvent( %p, %s, %p ): %s.\n",
                         "zo::StreamChannelData::WaitForNewBufferEvent", m_hStream,
                         EventTypeToString(EVENT_NEW_BUFFER), static_cast<void*>(&handle), GCErrorToString(result));
  } else {
    event->m_hEvent = handle;
    size_t bufferSize = kDefaultEventBufferSize;
    // The size query is used from GenTL 1.2 on; older producers, a failed query or an answer of 0
    // lead to the default size.
    if (m_pAdapter->SupportsGenTLVersion(1, 2)) {
      INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
      size_t maxSize = 0;
      size_t size = sizeof(maxSize);
      const int32_t info = m_pAdapter->pEventGetInfo_(handle, EVENT_SIZE_MAX, &type, &maxSize, &size);
      if (info != GC_ERR_SUCCESS || maxSize == 0) {
        if (info != GC_ERR_SUCCESS && m_pLog)
          m_pLog->writeWarning("%s(%d): ERROR during call to EventGetInfo( %p, EVENT_SIZE_MAX, 0, %p, %p ): %s. "
                               "Using default event buffer size of %zu bytes.\n",
                               "zo::StreamChannelData::WaitForNewBufferEvent", __LINE__, handle,
                               static_cast<void*>(&maxSize), static_cast<void*>(&size), GCErrorToString(info),
                               kDefaultEventBufferSize);
      } else {
        bufferSize = maxSize;
      }
    }
    // Room for at least the buffer handle and user pointer, whatever the producer reports.
    event->m_dataBufferSize = std::max(bufferSize, sizeof(EVENT_NEW_BUFFER_DATA));
  }
  m_pNewBufferEvent = std::move(event);
  return m_pNewBufferEvent->m_hEvent != nullptr;
}

// Wakes a thread blocked in EventGetData, which then returns GC_ERR_ABORT. Without a registered
// event there is no such wait to end.
void StreamChannelData::AbortWait() {
  CCriticalSectionLocker guard(m_lock);
  if (m_pNewBufferEvent && m_pNewBufferEvent->m_hEvent) m_pAdapter->pEventKill_(m_pNewBufferEvent->m_hEvent);
}

// Waits for one new-buffer event and returns the GenTL code; buffer is non-null only after
// success. Pending requests to drop or register the event are carried out first, on the waiting
// thread.
int32_t StreamChannelData::WaitForNewBufferEvent(uint32_t timeoutMs, BUFFER_HANDLE& buffer) {
  buffer = nullptr;
  // exchange reads and clears the flag in one step, so a request is carried out once even if
  // several threads come here.
  if (m_unregisterEventOnNextWait.exchange(false)) DestroyEventObject();
  EVENT_HANDLE handle = nullptr;
  size_t dataSize = 0;
  {
    // Held only to register the event and copy its handle and size. The wait below runs without
    // the lock, otherwise nobody could queue or revoke buffers in the meantime.
    CCriticalSectionLocker guard(m_lock);
    if (m_registerEventOnNextWait.exchange(false)) RegisterNewBufferEvent();
    if (m_pNewBufferEvent && m_pNewBufferEvent->m_hEvent) {
      handle = m_pNewBufferEvent->m_hEvent;
      dataSize = m_pNewBufferEvent->m_dataBufferSize;
    }
  }
  if (!handle) {
    // Sleeping for the timeout keeps callers that loop, such as ReceptionThread, from spinning
    // while there is no event. A timeout of 0 returns at once.
    SleepMs(timeoutMs);
    return GC_ERR_INVALID_HANDLE;
  }
  // Each thread waits with its own room: a closing stream drains the event while the engine's thread
  // still waits on it.
  thread_local std::vector<unsigned char> data;
  data.assign(dataSize, 0);
  size_t size = dataSize;
  const int32_t result = m_pAdapter->pEventGetData_(handle, data.data(), &size, timeoutMs);
  switch (result) {
    case GC_ERR_SUCCESS:
      // The buffer handle is the first member of EVENT_NEW_BUFFER_DATA; copying bytes avoids
      // assuming any alignment of the vector's memory.
      std::memcpy(&buffer, data.data(), sizeof(buffer));
      return result;
    // Ordinary outcomes of a wait, passed on without a log entry.
    case GC_ERR_ABORT:
    case GC_ERR_TIMEOUT:
    case GC_ERR_NO_DATA:
      return result;
    default: {
      std::string lastError;
      m_pAdapter->GetLastError(&lastError);
      if (m_pLog)
        m_pLog->writeError(
            "%s(%d): ERROR! Unexpected wait result during call to EventGetData( %p, %p, %p )(type: "
            "%s): %s(%s).\n",
            "zo::StreamChannelData::WaitForNewBufferEvent", __LINE__, handle, static_cast<void*>(data.data()),
            static_cast<void*>(&size), EventTypeToString(EVENT_NEW_BUFFER), GCErrorToString(result), lastError.c_str());
      // A short pause, since an error that returns immediately would otherwise make a waiting loop
      // run at full speed and flood the log.
      SleepMs(10);
      return result;
    }
  }
}

// The variant for the engine; info is written only after a successful wait and stays untouched on
// a timeout or an error.
int32_t StreamChannelData::WaitForFilledBuffer(uint32_t timeoutMs, GenTLBufferInfo& info) {
  // One record for every wait keeps the chunk layout of the last buffer (one caller at a time).
  BufferRecord& record = m_engineRecord;
  const int32_t result = WaitForFilledBuffer(timeoutMs, record);
  if (result == GC_ERR_SUCCESS) CopyBufferRecord(record, info);
  return result;
}

// The result is that of the wait alone. Problems while reading the buffer's details do not show in
// it, only in the record.
int32_t StreamChannelData::WaitForFilledBuffer(uint32_t timeoutMs, BufferRecord& record) {
  BUFFER_HANDLE buffer = nullptr;
  const int32_t result = WaitForNewBufferEvent(timeoutMs, buffer);
  if (result != GC_ERR_SUCCESS) return result;
  CCriticalSectionLocker guard(m_lock);
  // Destroy sets the count to 0, so the test keeps a late buffer from wrapping the unsigned
  // number.
  if (m_queuedBuffers > 0) --m_queuedBuffers;
  record.filledBy = this;
  GetBufferInfo(buffer, record);
  // Must come after GetBufferInfo, because the request is known only once the record has been
  // read.
  m_queuedRequests.erase(record.request());
  // Refreshes the underrun count with each buffer; if the query fails, the last known number
  // remains.
  if (m_hStream) {
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    uint64_t underruns = 0;
    size_t size = sizeof(underruns);
    if (m_pAdapter->pDSGetInfo_(m_hStream, STREAM_INFO_NUM_UNDERRUN, &type, &underruns, &size) == GC_ERR_SUCCESS)
      m_underruns = underruns;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Reception thread

uint32_t StreamChannelData::ReceptionThread(void* self) {
  auto* stream = static_cast<StreamChannelData*>(self);
  // The stop request is noticed between waits, so ending the thread may take up to about
  // kReceptionWaitMs unless the wait ends sooner.
  while (stream->m_receptionThread.isRunning()) {
    BUFFER_HANDLE buffer = nullptr;
    if (stream->WaitForNewBufferEvent(kReceptionWaitMs, buffer) == GC_ERR_SUCCESS) stream->ReceiveOneBuffer(buffer);
  }
  return 0;
}

void StreamChannelData::ReceiveOneBuffer(BUFFER_HANDLE buffer) {
  // Each buffer gets its own record here. It starts without chunks, so GetBufferInfo reads the
  // chunk list whenever there is one, even for an unchanged layout.
  auto record = std::make_shared<BufferRecord>();
  {
    CCriticalSectionLocker guard(m_lock);
    if (m_queuedBuffers > 0) --m_queuedBuffers;
    record->filledBy = this;
    GetBufferInfo(buffer, *record);
    m_queuedRequests.erase(record->request());
  }
  // The stream lock is released before the engine's queue lock is taken.
  if (!m_pOwner) return;
  auto info = std::make_shared<GenTLBufferInfo>();
  // From here on only the copy is used; the queue shares ownership of it and the record ends with
  // this function.
  CopyBufferRecord(*record, *info);
  CGenTLFunc* owner = m_pOwner;
  DeliverFilledBuffer(owner->GetFilledBufferQueue(), info, m_pLog,
                      [owner](ProcHeadTorvikRemoteDriver* request) { owner->ReturnRequest(request, rrError, true); });
}

// Returns true if the queue took the buffer. Otherwise the request, if there is one, goes back
// through returnRequest and false is returned; the two never both happen.
bool DeliverFilledBuffer(CQueue<GenTLBufferInfoPtr>& queue, const GenTLBufferInfoPtr& info, LogMsgWriter* log,
                         const std::function<void(ProcHeadTorvikRemoteDriver*)>& returnRequest) {
  // 0 means accepted and -1 a full queue; any other value is logged as stopped.
  const int pushed = queue.push(info);
  if (pushed == 0) return true;
  // A full or stopped queue must not lose the buffer: its request goes back with an error result.
  if (log)
    log->writeWarning("%s: The filled-buffer queue refused the buffer of request %p (%s).\n",
                      "zo::StreamChannelData::ReceptionThread", static_cast<void*>(info->request),
                      pushed == -1 ? "full" : "stopped");
  if (info->request) returnRequest(info->request);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Closing

void StreamChannelData::DrainAndRevoke(std::set<ProcHeadTorvikRemoteDriver*>& drained) {
  BUFFER_HANDLE buffer = nullptr;
  // A timeout of 0 collects what is already filled and ends at the first wait without a buffer.
  while (WaitForNewBufferEvent(0, buffer) == GC_ERR_SUCCESS) {
    ProcHeadTorvikRemoteDriver* request = nullptr;
    {
      CCriticalSectionLocker guard(m_lock);
      if (m_queuedBuffers > 0) --m_queuedBuffers;
      if (!m_hStream) return;
      INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
      // Remains null if the query fails, which ends the drain below. Only the user pointer is
      // asked for, as the image itself is no longer of interest.
      void* user = nullptr;
      size_t size = sizeof(user);
      const int32_t result =
          m_pAdapter->pDSGetBufferInfo_(m_hStream, buffer, BUFFER_INFO_USER_PTR, &type, &user, &size);
      if (result != GC_ERR_SUCCESS)
        m_pAdapter->ReportFailure("zo::StreamChannelData::Destroy", "pDSGetBufferInfo_",
                                  "( hStream_, hBuffer, BUFFER_INFO_USER_PTR, &type, &pUser, &size )", result);
      request = static_cast<ProcHeadTorvikRemoteDriver*>(user);
      m_queuedRequests.erase(request);
    }
    // Noted before the revoke, so the request is still handled by Destroy if the producer refuses
    // to take the buffer back.
    if (request) drained.insert(request);
    if (!request) {
      if (m_pLog) m_pLog->writeError("%s: ERROR! Invalid CProcHead pointer.\n", "zo::StreamChannelData::Destroy");
      return;
    }
    // The lock was released at the end of the block above; revoking takes it again by itself. A
    // first failure ends the drain, and the requests not reached stay in m_queuedRequests.
    if (RevokeCaptureBuffer(request) != GC_ERR_SUCCESS) return;
  }
}

// Closes the stream and, if asked, returns each request that was still on it to the owner with an
// error. Without a stream it still ends the thread and clears the bookkeeping, so a repeated call
// does no harm to the handle.
void StreamChannelData::Destroy(bool returnLeftovers) {
  std::set<ProcHeadTorvikRemoteDriver*> drained, leftovers;
  try {
    // The thread has to be gone first, so that it doesn't compete with the drain for the same
    // events.
    m_receptionThread.end(INFINITE);
    // Draining needs the registered event and the open handle, so it comes before both are given
    // up.
    if (m_hStream) DrainAndRevoke(drained);
    m_unregisterEventOnNextWait = true;
    // Ends with the try block, so the requests below are returned without holding the stream lock.
    CCriticalSectionLocker guard(m_lock);
    if (m_hStream) {
      // The event is registered on the stream handle and therefore has to be unregistered before
      // DSClose.
      DestroyEventObject();
      const int32_t result = m_pAdapter->pDSClose_(m_hStream);
      if (result != GC_ERR_SUCCESS && m_pLog)
        m_pLog->writeError("%s: ERROR: during call to DSClose( %p ).\n", "zo::StreamChannelData::Destroy", m_hStream);
      m_hStream = nullptr;
      SetPortHandle();
    }
    m_queuedBuffers = 0;
    // Takes the remaining requests out of the shared set; they were queued but never came back as
    // filled.
    m_queuedRequests.moveInto(leftovers);
  } catch (const std::exception& e) {
    // An exception is logged and not passed on, so the requests collected so far are still dealt
    // with below.
    if (m_pLog) m_pLog->writeError("%s: ERROR! %s\n", "zo::StreamChannelData::Destroy", e.what());
  }
  // Nobody is to receive the requests here, so only the image memory of the drained ones is
  // released.
  if (!returnLeftovers || !m_pOwner) {
    for (ProcHeadTorvikRemoteDriver* request : drained)
      if (CImageLayout2D* layout = request->GetImageLayout()) layout->ReleaseBuffer();
    return;
  }
  // Merging into a set ensures that a request is returned once, even if it was found in both
  // groups.
  leftovers.insert(drained.begin(), drained.end());
  // Buffers taken back here, and those the producer forgot with the stream: their requests would otherwise
  // never come back.
  for (ProcHeadTorvikRemoteDriver* request : leftovers) {
    if (m_pLog)
      m_pLog->writeWarning("%s: Request %p was still on stream %u; it is returned with an error.\n",
                           "zo::StreamChannelData::Destroy", static_cast<void*>(request), m_streamIndex);
    // Done before the return, because the GenTL state of the request refers to the stream that was
    // just closed.
    request->ClearGenTLState();
    // A lost device gives rrDeviceAccessLost, so the receiver can tell it from an ordinary close,
    // which gives rrError.
    m_pOwner->ReturnRequest(request, m_pOwner->IsDeviceLost() ? rrDeviceAccessLost : rrError, true);
  }
}

}  // namespace zo
