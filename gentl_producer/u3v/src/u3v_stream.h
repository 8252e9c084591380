// The USB3 Vision data stream: SIRM set-up, the acquisition-engine commands, the wait thread that
// completes queued buffers in submission order, leader/final-transfer/trailer processing, lost
// blocks, stop, flush and requeue. The transfers themselves are the libusbK subclass's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "data_stream.h"
#include "u3v_buffer.h"
#include "u3v_stream_protocol.h"

class DeviceModuleU3V;
struct EndpointData;

namespace zo {

class DataStreamModuleU3V : public DataStreamModule {
 public:
  DataStreamModuleU3V(uint16_t index, const EndpointData& pipe, ::DeviceModuleU3V* device);
  ~DataStreamModuleU3V() override;

  std::string GetTLType() const override { return "U3V"; }
  uint32_t Listen() override;
  // Called by the core under its buffer-map lock: only the input queue and the wake-up are touched.
  void QueueBuffer(GenTLBuffer* buffer) override;
  void GetInfo(int32_t command, void* buffer, size_t* size) override;
  INFO_DATATYPE GetInfoType(int32_t command) override;
  // Called by the core while it delivers (its locks held): the stop itself runs on the wait thread.
  void OnAcquisitionLimitReached() override { m_limitReached.store(true); }
  uint32_t ConvertPayloadType(uint32_t transportCode) const override;
  uint64_t NumQueued() const override;

  void EnableStream(bool enable);
  void SetMaxBulkTransferSize();
  // Ends the engine and the wait thread and leaves the pipe idle; safe to call more than once.
  void StopThreads();
  u3v::StreamGeometry Geometry() const;
  uint32_t MaxBulkTransferSize() const { return m_maxBulkTransferSize; }
  uint64_t TransfersInKernel() const;

 protected:
  // The transfer operations (libusbK).
  virtual void AbortBufferTransfers(GenTLBufferU3V* buffer, uint32_t* flags) = 0;
  virtual bool QueueBufferInKernel(uint8_t* memory, uint32_t size, GenTLBufferU3V* buffer, int type, uint32_t index) = 0;
  virtual bool DuzudavOvlHandle(GenTLBufferU3V* buffer, int type, uint32_t index) = 0;
  virtual bool HasFreeTransferHandles() const = 0;
  virtual void AbortAndResetStreamPipe() = 0;
  // True when the buffer was delivered; false when it returned early because the wait thread ends.
  virtual bool CompleteBufferTransfers(GenTLBufferU3V* buffer, uint32_t* flags, bool* leaderFailed) = 0;
  virtual void ReleaseBufferTransfers(GenTLBufferU3V* buffer) = 0;

  void StartWaitThread();
  void ProcessLeaderPacket(GenTLBufferU3V* buffer, size_t received);
  void ProcessPayloadPacket(GenTLBufferU3V* buffer, uint32_t index, size_t received);
  void ProcessFinalTransfer2Packet(GenTLBufferU3V* buffer, size_t received);
  void ProcessTrailerPacket(GenTLBufferU3V* buffer, size_t received);
  // Under the stream lock.
  void PushKernelBufferToResultQueue(GenTLBufferU3V* buffer, uint32_t flags);
  void UpdateUsedKernelBufferCount();
  void QueueBuffersInKernel();
  void RequeueOutstandingBuffers();
  void AddTransfersInKernel(int64_t count);

  bool StopPending() const { return m_stopRequested.load(); }
  bool WaitThreadRunning() const { return m_waitThread.isRunning(); }
  bool Started() const { return m_started.load(); }
  // The device vanished under the stream (a transfer said so): nothing more is submitted.
  void NoteDeviceGone();
  bool DeviceGone() const { return m_deviceGone.load(); }
  void WakeWaitThread();
  ::DeviceModuleU3V* Device() const { return m_device; }
  uint8_t EndpointAddress() const { return m_endpointAddress; }
  uint16_t MaxPacketSize() const { return m_maxPacketSize; }

  std::recursive_mutex m_streamLock;  // flags, geometry, transfer counter and the in-kernel queue

 private:
  static uint32_t WaitThreadRoutine(void* self);
  void WaitForStreamData();
  void HandleCommand(const AcquisitionEngineCommand& command);
  void PrepareCapture();
  void StopStreaming();
  void DrainKernelQueue(GenTLBufferU3V* current, uint32_t flags);
  void FlushQueue(uint32_t mode);
  void StopAtCountReached();
  // accepted: one entry per part of the block (leader, payload transfers, final 2 when used, trailer).
  void LogQueueBufferError(const std::vector<bool>& accepted, bool final2Used);
  bool TakeInput(GenTLBufferU3V** buffer);
  bool ReadSirm(uint64_t offset, void* value, size_t size);
  bool WriteSirm(uint64_t offset, uint32_t value);
  void QueueOneBuffer(GenTLBufferU3V* buffer);

  ::DeviceModuleU3V* m_device;
  uint8_t m_endpointAddress;
  uint16_t m_maxPacketSize;
  uint32_t m_maxBulkTransferSize = 0xF00000;
  u3v::StreamGeometry m_geometry;  // guarded by the stream lock
  int64_t m_transfersInKernel = 0;  // guarded by the stream lock
  uint64_t m_lastBlockId = 0;       // guarded by the stream lock
  std::deque<GenTLBufferU3V*> m_kernelQueue;  // guarded by the stream lock
  mutable std::mutex m_inputLock;  // the input queue; taken under the core's buffer-map lock, so leaf
  std::deque<GenTLBufferU3V*> m_input;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_limitReached{false};
  std::atomic<bool> m_deviceGone{false};
  uint32_t m_stopValue = 0;  // guarded by the stream lock
  std::mutex m_wakeLock;  // leaf: the two flags below
  std::condition_variable m_wake;
  bool m_wakePending = false;
  bool m_stopDone = false;
  CThread m_waitThread;
  bool m_threadsStopped = false;
};

}  // namespace zo
