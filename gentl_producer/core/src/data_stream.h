// The data stream base with its acquisition engine contract.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "buffer.h"
#include "gentl_queue.h"
#include "module.h"
#include "support/instance_count.h"
#include "support/queue.h"
#include "support/thread.h"

namespace zo {

// Completion of one engine command: set by the engine once it has carried the command out, or
// once it found that it cannot (with a GenTL code and text for the caller).
class EngineCompletion {
 public:
  void Complete();
  void Fail(int code, const std::string& text);
  // True when completed (or failed) within the time.
  bool Wait(uint32_t timeoutMs);
  // After Wait: true when the command was carried out; else its code and text.
  bool Succeeded(int* code, std::string* text);

 private:
  std::mutex m_lock;  // guards the fields below
  std::condition_variable m_done;
  bool m_completed = false;
  int m_failureCode = 0;
  std::string m_failureText;
};

// A command for the acquisition engine. Type 3 marks a queued buffer in the transports' own input
// queues, which use the same record.
struct AcquisitionEngineCommand {
  enum : uint32_t { kStart = 0, kStop = 1, kFlush = 2, kQueuedBuffer = 3 };
  uint32_t type = kStart;
  std::shared_ptr<EngineCompletion> completion;
  GenTLBuffer* buffer = nullptr;
  uint32_t parameter = 0;
};

class DataStreamModule : public TransportLayerLibInternalPort {
 public:
  // The bound of every wait for the engine (no wait without limit while the
  // exports hold the global lock).
  static constexpr uint32_t kDefaultEngineTimeoutMs = 10000;

  DataStreamModule(uint16_t channelIndex, LogMsgWriter* logWriter);
  ~DataStreamModule() override;

  std::string GetModuleName() const override { return "TLDataStream"; }
  std::string GetPortID() const override;
  std::string GetPortName() const override { return "StreamPort"; }
  void Read(uint64_t address, void* buffer, uint64_t* size) override;

  // Operations of the transports.
  virtual uint32_t Listen() = 0;
  virtual void OnBeforeCreateBuffer(void* /*memory*/, uint64_t /*size*/, void* /*userData*/) {}
  virtual GenTLBuffer* CreateBuffer(void* memory, uint64_t size, void* userData) = 0;
  // Puts the buffer into the transport's input queue. Called without the buffer-map lock, once the
  // buffer counts as outstanding (it cannot be revoked or queued again until it is delivered).
  virtual void QueueBuffer(GenTLBuffer* buffer) = 0;
  // Runs before a buffer the consumer queues is taken; throws to refuse it (a device that is gone).
  virtual void CheckQueueAllowed() const {}
  virtual void OnAcquisitionStartStop(int /*mode*/) {}
  virtual void RefreshFlowTable();
  virtual void GetFlowInfo(uint32_t flow, int32_t command, void* buffer, size_t* size);
  virtual INFO_DATATYPE GetFlowInfoType(int32_t command);
  virtual void GetInfo(int32_t command, void* buffer, size_t* size);
  virtual INFO_DATATYPE GetInfoType(int32_t command);
  virtual int GetEnginePriority() const { return 6; }
  virtual void OnAcquisitionLimitReached() = 0;
  virtual void ResetStatistics() {}
  virtual void SetInfo(int32_t command, const void* buffer, size_t size);
  virtual void UpdateFlowTableCache() {}
  virtual void UpdateGenDCPrefetchDescriptor();
  virtual uint32_t ConvertPayloadType(uint32_t transportCode) const = 0;
  virtual uint64_t GetBufferAlignment() const { return 1; }
  virtual std::string StreamDriverTechnology() const = 0;
  virtual uint64_t NumQueued() const = 0;

  // For the transports and the exports.
  void StartAcquisitionEngine(const std::string& streamID);
  void InitStreamInfo(uint32_t streamType, uint32_t implementedBits, uint32_t announceMaximum);
  void RequeueBuffer(GenTLBuffer* buffer, bool alreadyPending);
  void PushToResultQueue(GenTLBuffer* buffer, uint32_t flags);
  uint64_t CountAcquiringBuffers() const;
  uint64_t GetAnnouncedCount() const;
  GenTLBuffer* AnnounceBufferChecked(void* memory, uint64_t size, void* userData, BUFFER_HANDLE* phBuffer);
  GenTLBuffer* AnnounceBuffer(void* memory, uint64_t size, void* userData);
  void RevokeBuffer(GenTLBuffer* buffer, void** ppBuffer, void** ppPrivate);
  void QueueAnnouncedBuffer(GenTLBuffer* buffer);
  GenTLBuffer* FindBuffer(const void* handle) const;
  GenTLBuffer* GetBufferByIndex(uint32_t index) const;
  // Calls visit for each announced buffer until it returns true, and returns that buffer. No buffer
  // is revoked meanwhile; visit may use the stream's own look-ups (the buffer-map lock is free).
  GenTLBuffer* VisitAnnounced(const std::function<bool(GenTLBuffer*)>& visit) const;
  void StartAcquisition(uint64_t numToAcquire);
  void StopAcquisition(uint32_t flags);
  void Shutdown();
  void FlushInputToOutput();
  void DiscardAll();
  void DiscardOutputQueue();
  void RequeueUnqueuedBuffers();
  // 1 buffer (its handle and user data), 2 time-out, 0 abandoned. The buffer is handed over here:
  // bsfQueued cleared and the outstanding count released, so that the caller never touches it again
  // (it may be revoked as soon as this returns).
  int WaitForNewBuffer(uint64_t timeoutMs, bool countDelivery, BUFFER_HANDLE* buffer, void** userData);
  void RegisterNewBufferEvent();
  void UnregisterNewBufferEvent();
  bool IsNewBufferEventRegistered() const;
  void QueryInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size);
  void QueryFlowInfo(uint32_t flow, int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size);
  uint32_t GetNumFlows();
  void SetParam(int32_t command, INFO_DATATYPE* type, const void* buffer, size_t size);

  GenTLQueue<GenTLBuffer*>& OutputQueue() { return m_outputQueue; }
  uint64_t EventsFired() const { return m_eventsFired.load(); }
  bool AcquisitionRunning() const { return m_acquisitionRunning.load(); }
  uint16_t ChannelIndex() const { return m_channelIndex; }
  uint64_t NumToAcquire() const;
  LogMsgWriter* LogWriter() const { return m_logWriter; }
  void SetEngineTimeout(uint32_t ms) { m_engineTimeoutMs = ms; }
  uint32_t PixelEndianness() const { return m_pixelEndianness; }

 protected:
  // The engine side of the contract.
  bool EngineRunning() const { return m_engineThread.isRunning(); }
  // Waits up to timeoutMs for a command; true with the command.
  bool WaitForCommand(uint32_t timeoutMs, AcquisitionEngineCommand* command);
  static void CompleteCommand(const AcquisitionEngineCommand& command);
  // Completes the command as failed: the thread that issued it throws e's GenTL code and text.
  static void FailCommand(const AcquisitionEngineCommand& command, const Ezo& e);
  void SetAcquisitionRunning(bool running) { m_acquisitionRunning.store(running); }
  void AddLostFrames(uint64_t count);
  void SetFlowTable(const std::vector<uint8_t>& table);
  void SetPrefetchDescriptor(const std::vector<uint8_t>& descriptor);
  // Forgets a table that could not be read (or made no sense): the next query reads it again.
  void ClearFlowTable();
  // A cache read while acquisition runs stays as it is until the stop marks it for reading again.
  bool FlowTableFrozen();
  bool PrefetchDescriptorFrozen();
  void SetPixelEndianness(uint32_t endianness) { m_pixelEndianness = endianness; }
  // The engine's wake-up event: a transport's own input queue may signal it too.
  CQueueEvent<AcquisitionEngineCommand>& EngineWakeUp() { return m_engineWakeUp; }

 private:
  static uint32_t EngineRoutine(void* self);
  // Posts a command, calls OnAcquisitionStartStop and waits for the engine (bounded).
  void RunEngineCommand(uint32_t type, uint32_t parameter, int mode, const char* what);
  uint64_t Statistic(uint64_t address) const;

  GenTLQueue<GenTLBuffer*> m_outputQueue;
  bool m_newBufferRegistered = false;
  mutable std::mutex m_deliveryLock;   // delivery bookkeeping and the flag above
  CThread m_engineThread;
  uint64_t m_numToAcquire = ~0ULL;
  uint64_t m_deliveredSinceStart = 0;
  uint32_t m_pixelEndianness = PIXELENDIANNESS_LITTLE;
  std::atomic<bool> m_acquisitionRunning{false};
  LogMsgWriter* m_logWriter;
  uint16_t m_channelIndex;
  CQueueEvent<AcquisitionEngineCommand> m_engineWakeUp;
  CQueue<AcquisitionEngineCommand> m_commandQueue;
  std::atomic<uint64_t> m_eventsFired{0};
  uint64_t m_pendingCount = 0;
  mutable std::mutex m_bufferMapLock;  // the buffer set and the pending count
  mutable std::shared_mutex m_revokeLock;  // held shared by a visit, exclusive by a revoke; before m_bufferMapLock
  std::set<GenTLBuffer*> m_buffers;    // owned, ordered by handle value
  std::mutex m_flowLock;
  bool m_flowTableValid = false;
  std::vector<uint8_t> m_flowTable;
  bool m_prefetchValid = false;
  std::vector<uint8_t> m_prefetchDescriptor;
  uint32_t m_engineTimeoutMs = kDefaultEngineTimeoutMs;
  InstanceCounter m_instanceCounter{"DataStreamModule"};
};

}  // namespace zo
