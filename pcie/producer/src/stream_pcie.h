// The data stream of a PCIe camera: buffers armed in pcikmd as DMA targets, the trailer page turned
// into frame information and an info chunk by the camera core, lost frames counted from the frame ids.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camcore/streaming_manager.h"
#include "data_stream.h"
#include "pcie/driver_access.h"

class DeviceModulePCIE;

namespace zo {

// Addresses of revoked buffers whose page lists the driver may still keep: they are dropped in the
// driver before anything is queued again, so that a buffer announced later at a freed address is
// never armed with the pages of the one before. Shared by the stream and its buffers.
struct RevokedKeptBuffers {
  std::mutex lock;
  std::vector<uint64_t> addresses;
  std::atomic<bool> pending{false};
  void Add(uint64_t address);
  std::vector<uint64_t> Take();
};

class GenTLBufferPCIE : public GenTLBuffer {
 public:
  using GenTLBuffer::GenTLBuffer;
  ~GenTLBufferPCIE() override;
  std::string GetTLType() const override { return "PCI"; }
  void ConvertChunkTag(uint8_t* /*tag*/) override {}
  uint64_t GetPixelFormatNamespace() const override { return PIXELFORMAT_NAMESPACE_PFNC_32BIT; }
  void ResetBufferInfo() override;
  bool IsLeaderExpected() const override { return false; }
  bool IsTrailerExpected() const override { return false; }

  bool inKernel = false;  // guarded by the stream lock
  // Queued with its page list kept in the driver: revoking the buffer drops it there.
  std::atomic<bool> kept{false};
  std::shared_ptr<RevokedKeptBuffers> revokedKept;
};

class DataStreamModulePCIE : public DataStreamModule {
 public:
  static constexpr uint32_t kKernelMaximum = 1024;
  static constexpr uint64_t kKernelBytesMaximum = 268435456;
  static constexpr uint32_t kImageChunkId = 0x11223344;

  DataStreamModulePCIE(uint16_t channel, DeviceModulePCIE* device);
  ~DataStreamModulePCIE() override;

  std::string GetTLType() const override { return "PCI"; }
  void Read(uint64_t address, void* buffer, uint64_t* size) override;
  uint32_t Listen() override;
  GenTLBuffer* CreateBuffer(void* memory, uint64_t size, void* userData) override;
  void QueueBuffer(GenTLBuffer* buffer) override;
  // Refuses buffers once the camera went away: they would only come back at once, without data.
  void CheckQueueAllowed() const override;
  void OnAcquisitionStartStop(int mode) override;
  void GetInfo(int32_t command, void* buffer, size_t* size) override;
  INFO_DATATYPE GetInfoType(int32_t command) override;
  void OnAcquisitionLimitReached() override { SetAcquisitionRunning(false); }
  uint32_t ConvertPayloadType(uint32_t transportCode) const override { return transportCode; }
  uint64_t GetBufferAlignment() const override;
  std::string StreamDriverTechnology() const override { return "PCIeKernelStreaming"; }
  uint64_t NumQueued() const override;

  // Closes the driver handle (a reset); later driver calls fail until a stop or flush opens it again.
  void CloseDriver();

 private:
  bool OpenDriver();
  bool HasKernelRoom() const;
  void RecomputeKernelMaximum();
  void FeedKernel();
  // generation: the flush count when the buffer left the outer queue; flushed: refused by a flush.
  bool QueueRawBufferInKernel(GenTLBufferPCIE* buffer, uint64_t generation, bool* flushed);
  GenTLBufferPCIE* DeQueueRawBufferFromKernel(uint32_t* resultFlags, bool* deliver);
  // transfer: the byte count the buffer was armed with.
  uint64_t ExtractAdditionalInfo(GenTLBufferPCIE* buffer, uint64_t bytesDone, uint64_t transfer);
  void FlushKernelBufferQueue();
  void FlushOuterBufferQueue();
  void Flush();
  void DeliverEmpty(GenTLBuffer* buffer, uint32_t flags);
  // After a failed driver request: when the camera is gone, what the stream holds goes back to the
  // consumer (once). Called on the feeder or engine thread without a lock of the stream held.
  void NoticeDeviceGone();
  void FeederThread();
  void ReleaseKernelSlot();
  // Drops in the driver the page lists of revoked buffers; caller holds m_feedLock.
  void DropRevokedPageLists();
  struct InKernel {
    KernelBufferRequest request;
    GenTLBufferPCIE* buffer;  // looked up again before it is touched: it may have been revoked
  };
  // Wakes the engine with a command; the buffer just armed joins the driver's queue in the same step.
  void PushPipeCommand(uint8_t command, const InKernel& armed);
  // The first announced buffer that matches, or null; match may act on each buffer in turn.
  GenTLBufferPCIE* FindAnnounced(const std::function<bool(GenTLBufferPCIE*)>& match) const;
  bool IsAnnounced(GenTLBuffer* buffer) const;
  // Called with m_streamLock held: the buffer is announced and still armed in the driver. A buffer a
  // flush on another thread delivered may have been revoked (and freed) by the consumer since, so the
  // engine never reads the one it waits for before this look-up, which holds a revoke off.
  bool IsStillInKernel(GenTLBufferPCIE* buffer) const;

  DeviceModulePCIE* m_device;
  DriverAccess m_driver;
  mutable std::recursive_mutex m_streamLock;  // queue requests, post-wait handling, flushes, the driver handle
  std::mutex m_queueLock;                     // the outer queue and the kernel count
  // The in-kernel queue and the pipe: the feeder's hand-over to the engine does not wait for the
  // consumer's queueing, nor the other way.
  std::mutex m_pipeLock;
  // Held by the feeder across a queue request, so that the engine's waits and deliveries need not
  // wait for the driver's page walk; a flush takes it after m_streamLock (never the other way).
  std::mutex m_feedLock;
  // Held by the engine while it holds a buffer it took from the kernel queue: a stop or flush waits
  // for it, so that no buffer it handed back can be revoked (and deleted) under the engine.
  std::mutex m_dequeueLock;
  std::condition_variable m_queueChanged;     // the feeder's: outer queue push, kernel slot freed, shutdown
  std::condition_variable m_pipeChanged;      // the engine's: pipe push (with m_pipeLock)
  std::deque<GenTLBufferPCIE*> m_outerQueue;
  std::deque<InKernel> m_inKernelQueue;
  std::deque<uint8_t> m_pipe;
  uint32_t m_kernelCount = 0;
  std::atomic<uint64_t> m_flushGeneration{0};  // counted up under m_queueLock
  uint32_t m_kernelMaximum = kKernelMaximum;
  std::atomic<bool> m_flushing{false};
  std::atomic<bool> m_endedByRemoval{false};
  std::atomic<bool> m_feederRun{true};
  uint64_t m_lastFrameId = 0;
  ChunkSummary m_summary{};
  std::shared_ptr<RevokedKeptBuffers> m_revokedKept = std::make_shared<RevokedKeptBuffers>();
  std::thread m_feeder;
};

}  // namespace zo
