// zo::StreamChannelData: one GenTL data stream of an open device, with its kit and other-vendor variants.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gentl/gentl.h"
#include "gentl_buffer_info.h"
#include "objmodel/objmodel.h"
#include "support/queue.h"
#include "support/sync.h"
#include "support/thread.h"

namespace zo {

class CGenTLFunc;
class GenICamAdapter;
class GenTLPort;
class GenTLProducerAdapter;
class LogMsgWriter;
class ProcHeadTorvikRemoteDriver;
class StreamChannelData;

// The requests whose buffers are queued at a producer: a handful, added and removed once per frame
// without allocating.
class QueuedRequests {
 public:
  void insert(ProcHeadTorvikRemoteDriver* request) {
    if (std::find(m_items.begin(), m_items.end(), request) == m_items.end()) m_items.push_back(request);
  }
  void erase(ProcHeadTorvikRemoteDriver* request) {
    const auto it = std::find(m_items.begin(), m_items.end(), request);
    if (it == m_items.end()) return;
    *it = m_items.back();
    m_items.pop_back();
  }
  // Moves every request into out and leaves this empty.
  void moveInto(std::set<ProcHeadTorvikRemoteDriver*>& out) {
    out.insert(m_items.begin(), m_items.end());
    m_items.clear();
  }

 private:
  std::vector<ProcHeadTorvikRemoteDriver*> m_items;
};

// One part of a multi-part buffer: the kit producers' BUFFER_PART_INFO_FULL answer.
using BufferPartRecord = ZO_BUFFER_PART_INFO_FULL;

// A part record as a new part array holds it: source 255, region and purpose 0xffff, 0 elsewhere.
BufferPartRecord MakeEmptyBufferPartRecord();

// The parts of a GenDC container of filled bytes (device data): false, with no parts, when an offset
// or size leads outside them.
bool ParseGenDCContainer(const uint8_t* container, size_t filled, std::vector<BufferPartRecord>& parts);

// Everything the producer knows about one filled buffer. info has exactly the layout of the kit
// producers' BUFFER_INFO_FULL answer, which the kit variant copies into it; what follows is ours.
struct BufferRecord {
  ZO_BUFFER_INFO_FULL info{};
  uint32_t partCount = 0;
  std::vector<BufferPartRecord> parts;  // reallocated only when the part count changes
  StreamChannelData* filledBy = nullptr;
  uint32_t chunkCount = 0;
  std::vector<SINGLE_CHUNK_DATA> chunks;  // reallocated only when the chunk count changes
  bool chunkLayoutChanged = true;
  bool timestampIsNs = false;

  ProcHeadTorvikRemoteDriver* request() const { return static_cast<ProcHeadTorvikRemoteDriver*>(info.pUserData); }
};


// The registered EVENT_NEW_BUFFER event of one stream; owned by the stream, guarded by its lock.
struct NewBufferEvent {
  EVENT_HANDLE m_hEvent = nullptr;  // null: the producer could not register it
  size_t m_dataBufferSize = 0;      // room a wait gives EventGetData
};

// What the engine reads of a buffer record.
void CopyBufferRecord(const BufferRecord& record, GenTLBufferInfo& info);

// Hands a filled buffer to the engine's queue. A full or stopped queue never loses it: its request
// goes to returnRequest (which completes it with an error result) and the result is false.
// Called on the reception thread without the stream lock.
bool DeliverFilledBuffer(CQueue<GenTLBufferInfoPtr>& queue, const GenTLBufferInfoPtr& info, LogMsgWriter* log,
                         const std::function<void(ProcHeadTorvikRemoteDriver*)>& returnRequest);

// One GenTL data stream of an open device. The engine creates one per stream the device reports
// and owns it. Thread-safe: the stream lock guards the members and every call on the stream handle
// except the blocking event wait; the reception thread and the engine's threads use one object.
class StreamChannelData {
 public:
  static constexpr uint32_t kReceptionWaitMs = 200;
  static constexpr size_t kReceptionStackSize = 0x20000;
  static constexpr size_t kDefaultEventBufferSize = 8192;

  StreamChannelData(GenTLProducerAdapter* adapter, LogMsgWriter* log, uint32_t streamIndex, CGenTLFunc* owner);
  StreamChannelData(const StreamChannelData&) = delete;
  StreamChannelData& operator=(const StreamChannelData&) = delete;
  // Destroy, then the event object, the feature adapter and the port. Never throws.
  virtual ~StreamChannelData();

  // Opens the stream (and starts the reception thread when asked). Throws zo::EInternalError
  // "Failed to create data stream %d(error code: %d, autoneg: %d)" when the producer refuses it.
  void Open(bool autoNegotiate, int32_t negotiationMode, DEV_HANDLE device, bool startThread);
  // The stream's feature list "Stream%d" below parent; its handle, or -1 when it could not be made.
  HOBJ CreateFeatureList(HOBJ parent);
  void InvalidateFeatures();
  // Announces the request's buffer when it has none yet, then queues it; the GenTL result.
  int32_t AnnounceAndQueueBuffer(ProcHeadTorvikRemoteDriver* request, int32_t value);
  // Revokes the request's buffer (when open) and clears its handle; -1006 when closed or no request.
  int32_t RevokeCaptureBuffer(ProcHeadTorvikRemoteDriver* request);
  // -1006 while closed.
  int32_t GetStreamInfo(STREAM_INFO_CMD command, void* value, size_t* size);
  uint64_t GetQueuedBufferCount();
  bool IsGrabbing();
  void ResetStreamStatistics();
  // Waits for the next EVENT_NEW_BUFFER; 0, GC_ERR_ABORT, GC_ERR_TIMEOUT, GC_ERR_NO_DATA or a logged
  // failure; `buffer` is the filled buffer of a successful wait. Thread-safe.
  int32_t WaitForNewBufferEvent(uint32_t timeoutMs, BUFFER_HANDLE& buffer);
  // Ends a wait for EVENT_NEW_BUFFER at once (EventKill); the next wait returns GC_ERR_ABORT when none
  // waits. Thread-safe.
  void AbortWait();
  // Waits and fills record from the buffer of the event; the wait result.
  int32_t WaitForFilledBuffer(uint32_t timeoutMs, BufferRecord& record);
  // The same for the engine's own record.
  int32_t WaitForFilledBuffer(uint32_t timeoutMs, GenTLBufferInfo& info);
  bool GetBufferInfo(BUFFER_HANDLE buffer, BufferRecord& record);
  // Stops the reception thread, returns what is left, closes the stream. Requests whose buffers the
  // producer never gave back (it lost the stream with its device) go to the owner with an error result,
  // unless returnLeftovers is false (the owner is going). Never throws.
  void Destroy(bool returnLeftovers = true);

  virtual void ConfigureGEVAutoNegotiation(bool enable, int32_t mode, DEV_HANDLE device) = 0;
  virtual bool DoGetBufferInfo(BUFFER_HANDLE buffer, BufferRecord& record) = 0;
  virtual bool DoGetMultiPartBufferInfo(BUFFER_HANDLE buffer, uint32_t partIndex, BufferRecord& record) = 0;
  virtual bool HasPendingBuffers() = 0;

  uint32_t streamIndex() const { return m_streamIndex; }
  uint32_t openCount() const { return m_openCount; }
  bool definesPayloadSize() const { return m_definesPayloadSize; }
  uint32_t bufferAlignment() const { return m_bufferAlignment; }
  DS_HANDLE handle() const { return m_hStream; }
  bool isOpen() const { return m_hStream != nullptr; }
  uint64_t underruns() const { return m_underruns; }
  GenTLPort* port() const { return m_pPort.get(); }
  GenICamAdapter* featureAdapter() const { return m_pFeatureAdapter.get(); }
  GenTLProducerAdapter* adapter() const { return m_pAdapter; }
  bool isReceptionThreadRunning() const { return m_receptionThread.isRunning(); }

 protected:
  static uint32_t ReceptionThread(void* self);
  void ReceiveOneBuffer(BUFFER_HANDLE buffer);
  void DestroyEventObject();
  bool RegisterNewBufferEvent();
  void GetStreamID(std::string& id, DEV_HANDLE device);
  // Takes what the producer still delivers and revokes it; the requests go into drained.
  void DrainAndRevoke(std::set<ProcHeadTorvikRemoteDriver*>& drained);
  void ReadChunkData(BUFFER_HANDLE buffer, BufferRecord& record);
  bool ReadParts(BUFFER_HANDLE buffer, BufferRecord& record);
  void ReadGenDCParts(BufferRecord& record);
  void ReadJPEGPart(BufferRecord& record);
  void SetPortHandle();

  uint32_t m_streamIndex;
  uint32_t m_openCount = 0;
  CThread m_receptionThread;
  bool m_definesPayloadSize = false;
  uint32_t m_bufferAlignment = 1;
  DS_HANDLE m_hStream = nullptr;
  std::unique_ptr<GenTLPort> m_pPort;
  std::unique_ptr<GenICamAdapter> m_pFeatureAdapter;
  CGenTLFunc* m_pOwner;  // not owned; receives what the reception thread gets
  uint64_t m_queuedBuffers = 0;
  QueuedRequests m_queuedRequests;  // under m_lock: buffers queued at the producer
  uint64_t m_underruns = 0;
  // Set by Open and Destroy, taken by the thread that waits next.
  std::atomic<bool> m_registerEventOnNextWait{false};
  std::atomic<bool> m_unregisterEventOnNextWait{false};
  std::unique_ptr<NewBufferEvent> m_pNewBufferEvent;
  uint64_t m_lastChunkLayoutID = 0;
  uint32_t m_lastChunkPayloadSize = 0;
  GenTLProducerAdapter* m_pAdapter;
  LogMsgWriter* m_pLog;
  CCriticalSection m_lock;
  BufferRecord m_engineRecord;  // the engine's record of WaitForFilledBuffer
};

// For producers whose vendor kind is 0: the full-record queries and the vendor extensions.
class StreamChannelDataZO : public StreamChannelData {
 public:
  using StreamChannelData::StreamChannelData;
  ~StreamChannelDataZO() override;
  void ConfigureGEVAutoNegotiation(bool enable, int32_t mode, DEV_HANDLE device) override;
  bool DoGetBufferInfo(BUFFER_HANDLE buffer, BufferRecord& record) override;
  bool DoGetMultiPartBufferInfo(BUFFER_HANDLE buffer, uint32_t partIndex, BufferRecord& record) override;
  bool HasPendingBuffers() override;
};

// For every other producer: one query per value.
class StreamChannelData3rdParty : public StreamChannelData {
 public:
  using StreamChannelData::StreamChannelData;
  ~StreamChannelData3rdParty() override;
  void ConfigureGEVAutoNegotiation(bool enable, int32_t mode, DEV_HANDLE device) override;
  bool DoGetBufferInfo(BUFFER_HANDLE buffer, BufferRecord& record) override;
  bool DoGetMultiPartBufferInfo(BUFFER_HANDLE buffer, uint32_t partIndex, BufferRecord& record) override;
  bool HasPendingBuffers() override;
};

// The variant for the adapter's vendor kind.
std::unique_ptr<StreamChannelData> CreateStreamChannelData(GenTLProducerAdapter* adapter, LogMsgWriter* log,
                                                           uint32_t streamIndex, CGenTLFunc* owner);

}  // namespace zo
