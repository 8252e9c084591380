// The GigE Vision capture-driver stream: every queued buffer is a read request with the capture
// driver, which reassembles one block straight into it; the engine thread collects them in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "filter_driver_adapter.h"
#include "rss_manager.h"
#include "stream_gev.h"
#include "support/queue.h"

namespace platform {
class Event;
}

namespace zo {

// A buffer with its capture request: header, area 1 (leader), area 2 (trailer and the stream
// statistics block), area 3 (one state byte per packet id).
class GenTLBufferGEV_NDIS : public GenTLBufferGEV {
 public:
  static constexpr uint64_t kArea1Offset = GigEVision::kCaptureRequestHeaderSize;                         // 80
  static constexpr uint64_t kArea2Offset = kArea1Offset + GigEVision::kLeaderAreaSize;                    // 8272
  static constexpr uint64_t kArea3Offset = kArea2Offset + GigEVision::kTrailerAreaSize;                   // 16592
  static constexpr uint64_t kMinimumRequestSize = kArea3Offset + 1;                                       // 16593

  GenTLBufferGEV_NDIS(void* memory, uint64_t size, void* userData, uint64_t timestampFrequency, LogMsgWriter* writer);
  ~GenTLBufferGEV_NDIS() override;

  // Throws EGigEInvalidInputData below 16593 bytes; keeps the memory when the size is unchanged.
  void AllocateCaptureRequest(uint64_t size);

  uint8_t* Header() const { return m_request.get(); }
  uint8_t* Area1() const { return m_request.get() + kArea1Offset; }
  uint8_t* Area2() const { return m_request.get() + kArea2Offset; }
  uint8_t* Area3() const { return m_request.get() + kArea3Offset; }
  uint64_t RequestSize() const { return m_requestSize; }
  uint64_t Area3Size() const { return m_requestSize ? m_requestSize - kArea3Offset : 0; }
  uint32_t HeaderU32(size_t offset) const;
  uint64_t HeaderU64(size_t offset) const;

  platform::devio::OVERLAPPED& Overlapped() { return m_overlapped; }
  platform::Event& CompletionEvent() { return *m_event; }
  // The driver refused the request: its error number (ERROR_SUCCESS once a request was accepted).
  uint32_t refusedError = 0;

 private:
  std::unique_ptr<platform::Event> m_event;
  platform::devio::OVERLAPPED m_overlapped;
  uint64_t m_requestSize = 0;
  std::unique_ptr<uint8_t[]> m_request;
};

// What a completed request tells about its block, before the leader and trailer go into the buffer.
struct CaptureRequestOutcome {
  bool headerValid = false;  // completed with the whole request written back
  uint32_t flags = 0;        // buffer flags when the header is not valid
  uint32_t status = 0;       // CaptureBlockStatus
  bool leaderValid = false, trailerValid = false, allIn = false;
  GVSPHeaderInfo leaderHeader, trailerHeader;
  GVSPLeaderInfo leader;
  GVSPTrailerInfo trailer;
  uint64_t boundBlockId = 0;  // the block the driver bound the request to; 0 when it does not say
};

// Reads the result (error number and byte count of the finished request) and, for a valid header,
// the counters it carries into the buffer (resends, recovered, payload per packet, received, size).
CaptureRequestOutcome ReadCaptureRequest(GenTLBufferGEV_NDIS& buffer, uint32_t error, size_t transferred);
// Flags of a block that is not complete (status bit 31 set or a low bit missing); 0 for a complete one.
uint32_t CaptureBlockFlags(uint32_t status);
// Packets expected for a block that was not complete.
uint64_t ExpectedCapturePackets(const GenTLBufferGEV_NDIS& buffer, const CaptureRequestOutcome& outcome,
                                uint32_t adapterPacketSize);

class DataStreamModuleGEV_NDIS;

// RSS data through the capture driver.
class RSSManager_NDIS : public RSSManager {
 public:
  explicit RSSManager_NDIS(const GigEVision::GigEVisionFilterDriverAdapter& adapter);
  uint8_t GetProcessorForHash(uint32_t hash) const override { return m_adapter.GetRSSProcessor(hash); }
  const uint8_t* GetHashKey() const override;

 private:
  const GigEVision::GigEVisionFilterDriverAdapter& m_adapter;
};

class DataStreamModuleGEV_NDIS : public DataStreamModuleGEV {
 public:
  static constexpr uint32_t kDefaultResendResponseTimeoutMs = 10;
  static constexpr uint32_t kEngineWaitMs = 200;
  static constexpr uint64_t kFixedRequestSize = 17616;  // without a packet state area sized from the buffer

  // Takes ownership of the adapter.
  DataStreamModuleGEV_NDIS(GigEVision::GigEVisionClient* client,
                           std::unique_ptr<GigEVision::GigEVisionFilterDriverAdapter> adapter, uint16_t channel,
                           uint32_t gvcpCapability, uint32_t hostAddress, uint32_t linkSpeedMbps, uint64_t deviceMAC,
                           bool customRSSRegisters, uint32_t rssMaximumPorts);
  ~DataStreamModuleGEV_NDIS() override;

  void OnWrite(uint64_t address, uint64_t bytesWritten) override;
  uint32_t Listen() override;
  GenTLBuffer* CreateBuffer(void* memory, uint64_t size, void* userData) override;
  // Application threads (and the engine when it re-queues); under the buffer-map lock.
  void QueueBuffer(GenTLBuffer* buffer) override;
  void ResetStatistics() override { ResetNDISFilterDriverStatistics(); }
  std::string StreamDriverTechnology() const override { return "Filter Driver"; }
  // Buffers with the driver and, before the start, those waiting for it.
  uint64_t NumQueued() const override { return m_kernelQueue.itemCount() + m_pendingQueue.itemCount(); }
  void AdjustResendMode(bool multiCore) override;
  void CustomInitThreadData(uint16_t hostPort, uint32_t interfaceIndex) override;
  uint32_t GetDefaultMaximumGapSize() const override { return m_defaultMaximumGapSize; }
  bool SupportsStreamChannelOption(uint32_t /*bit*/) const override {
    return (m_adapter->Capabilities() & GigEVision::dcStreamChannelOption) != 0;
  }

  // The request size for a buffer of this many bytes at the stream's packet size.
  uint64_t CaptureRequestSize(uint64_t bufferSize) const;
  void QueueBufferInKernel(GenTLBufferGEV_NDIS* buffer);
  void ProcessBuffer(GenTLBufferGEV_NDIS* buffer);
  void LogNDISFilterDriverStatistics();
  void ResetNDISFilterDriverStatistics();
  bool PushResendParameters();
  void ApplyLinkResendDefaults(bool singleLink);
  void DrainKernelQueue(uint32_t argument, std::vector<GenTLBufferGEV_NDIS*>* kept);
  const GigEVision::GigEVisionFilterDriverAdapter& Adapter() const { return *m_adapter; }

 private:
  enum class Handled { kNone, kStart, kStop, kFlush };
  void ReadDeviceAddressAndLinkSpeed(uint32_t interfaceIndex);
  void DropSocketDatagrams();
  void RunAcquisition();
  Handled HandleCommand(GenTLBufferGEV_NDIS** current);
  bool TakeKernelBuffer(GenTLBufferGEV_NDIS** buffer);
  void StopIssuing();
  void ReportAdapterLost();
  void WaitForRequest(GenTLBufferGEV_NDIS* buffer);
  void LogStopStatistics();
  uint32_t Feature(uint64_t address) const { return Registers().U32(address); }
  void SetFeature(uint64_t address, uint32_t value) { Registers().SetU32(address, value); }

  std::string m_driverErrorText;  // of the last refused read request
  std::unique_ptr<GigEVision::GigEVisionFilterDriverAdapter> m_adapter;
  CQueue<AcquisitionEngineCommand> m_pendingQueue;
  CQueue<AcquisitionEngineCommand> m_kernelQueue;
  // Whether queued buffers go to the driver at once; switched together with the pending queue's
  // hand-over at the start and at the stop.
  std::mutex m_issueLock;  // guards m_issuing and the order of pending and kernel pushes
  bool m_issuing = false;
  bool m_adapterLostReported = false;  // since the start (m_issueLock)
  bool m_statisticsBlockPresent = false;
  GigEVision::StreamStatisticsBlock m_statistics{};  // engine thread
  uint32_t m_defaultMaximumGapSize = 30;
  uint32_t m_deviceAddress = 0;
  bool m_stopSeen = false;  // the last command handled in a pass was a stop
};

}  // namespace zo
