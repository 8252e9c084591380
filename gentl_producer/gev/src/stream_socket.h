// The GigE Vision socket stream: GVSP over a UDP socket bound to the local address chosen for the
// device, filled on the stream's engine thread with PACKETRESEND for gaps.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "buffer.h"
#include "data_stream.h"
#include "gvsp_protocol.h"

class DeviceModuleGEV;

namespace zo {

class GenTLBufferGEV : public GenTLBuffer {
 public:
  using GenTLBuffer::GenTLBuffer;
  std::string GetTLType() const override { return "GEV"; }
  void ConvertChunkTag(uint8_t* tag) override;
  uint64_t GetPixelFormatNamespace() const override { return PIXELFORMAT_NAMESPACE_PFNC_32BIT; }
  bool IsLeaderExpected() const override { return true; }
  bool IsTrailerExpected() const override { return true; }
};

class DataStreamModuleGEV_Socket : public DataStreamModule {
 public:
  DataStreamModuleGEV_Socket(::DeviceModuleGEV* device, uint16_t channel);
  ~DataStreamModuleGEV_Socket() override;

  std::string GetTLType() const override { return "GEV"; }
  uint32_t Listen() override;
  GenTLBuffer* CreateBuffer(void* memory, uint64_t size, void* userData) override;
  void QueueBuffer(GenTLBuffer* buffer) override;
  void OnAcquisitionLimitReached() override { m_limitReached.store(true); }
  uint32_t ConvertPayloadType(uint32_t transportCode) const override {
    return static_cast<uint32_t>(ConvertGVSPPayloadType(static_cast<uint16_t>(transportCode)));
  }
  std::string StreamDriverTechnology() const override { return "Socket"; }
  uint64_t NumQueued() const override;

  // Packets dropped by the checks (foreign senders, malformed, ids outside the block).
  uint64_t DroppedPackets() const { return m_dropped.load(); }

 private:
  bool PrepareStart();
  void CloseSocket();
  void HandleCommand(const AcquisitionEngineCommand& command);
  void Receive();
  void OnPacket(const uint8_t* packet, size_t size);
  void BeginBlock(const GVSPHeaderInfo& header);
  void RequestMissing(bool all);
  void Deliver();
  void PushAllAborted();
  uint32_t StreamRegister(uint32_t offset) const { return 0x0D00 + 0x40u * ChannelIndex() + offset; }

  ::DeviceModuleGEV* m_device;
  mutable std::mutex m_inputLock;
  std::deque<GenTLBuffer*> m_input;
  std::atomic<bool> m_limitReached{false};
  std::atomic<uint64_t> m_dropped{0};
  int m_fd = -1;
  uint32_t m_deviceAddress = 0;
  uint16_t m_devicePort = 0;  // SCSP; 0 accepts any port of the device
  bool m_extended = false;
  uint32_t m_payloadPerPacket = 0;

  // The block being filled.
  GenTLBuffer* m_buffer = nullptr;
  uint64_t m_blockId = 0;
  bool m_haveBlock = false;
  std::vector<uint8_t> m_received;  // by packet id; ids beyond it are dropped
  uint32_t m_trailerId = 0;         // 0 until the trailer came
  uint64_t m_leaderParts = 0;
  uint32_t m_resendRounds = 0;
  std::chrono::steady_clock::time_point m_resendDue;
};

}  // namespace zo
