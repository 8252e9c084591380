// The GigE Vision data stream shared by the receivers: the stream-channel data read back from the
// device, the stream socket with its binding and multicast membership, the leader and trailer
// hand-over into the buffer, the vendor information, and multi-core reception's port choice.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "buffer.h"
#include "data_stream.h"
#include "gvsp_protocol.h"
#include "udp_socket.h"

class DeviceModuleGEV;

namespace zo::GigEVision {
class GigEVisionClient;
class TrafficSimulator;
}  // namespace zo::GigEVision

namespace zo {

class RSSManager;

// The buffer of a GigE Vision stream.
class GenTLBufferGEV : public GenTLBuffer {
 public:
  using GenTLBuffer::GenTLBuffer;
  std::string GetTLType() const override { return "GEV"; }
  void ConvertChunkTag(uint8_t* tag) override;
  uint64_t GetPixelFormatNamespace() const override { return PIXELFORMAT_NAMESPACE_PFNC_32BIT; }
  uint64_t GetTransferSize() const override;
  void ResetBufferInfo() override;
  bool IsLeaderExpected() const override { return true; }
  bool IsTrailerExpected() const override { return true; }

  int16_t leaderFieldInfo = 0;
  bool extendedId = false;
};

// Whether a block's geometry (its image, each image part) lies inside the payload that arrived and
// the buffer: a block delivered complete must never make a consumer read past either.
bool GeometryFitsPayload(const GenTLBuffer& buffer);

// The leader's part descriptors replace the buffer's part list; the trailer completes them.
void SetLeaderDataMultiPart(GenTLBuffer* buffer, const std::vector<GVSPPartRecord>& parts);
void SetTrailerDataMultiPart(GenTLBuffer* buffer, const GVSPTrailerInfo& trailer, bool chunk, uint64_t blockId,
                             LogMsgWriter* writer);

class DataStreamModuleGEV : public DataStreamModule {
 public:
  // Reads SCPS; throws ETLIOError when it cannot.
  DataStreamModuleGEV(GigEVision::GigEVisionClient* client, uint16_t channel, uint32_t gvcpCapability);
  ~DataStreamModuleGEV() override;

  std::string GetTLType() const override { return "GEV"; }
  void OnAcquisitionStartStop(int mode) override;
  void GetInfo(int32_t command, void* buffer, size_t* size) override;
  INFO_DATATYPE GetInfoType(int32_t command) override;
  // Called on the engine thread from PushToResultQueue: the loops end on their own.
  void OnAcquisitionLimitReached() override { SetAcquisitionRunning(false); }
  uint32_t ConvertPayloadType(uint32_t transportCode) const override {
    return static_cast<uint32_t>(ConvertGVSPPayloadType(static_cast<uint16_t>(transportCode)));
  }

  // The receivers' part.
  virtual void CustomInitThreadData(uint16_t hostPort, uint32_t interfaceIndex) = 0;
  virtual void AdjustResendMode(bool /*portsWritten*/) {}
  virtual uint32_t GetDefaultMaximumGapSize() const { return 20; }
  // Whether the receiver accepts this stream-channel configuration bit.
  virtual bool SupportsStreamChannelOption(uint32_t bit) const = 0;

  // Set by DeviceModuleGEV::CreateStream before the stream is registered.
  // The parent is the DeviceModuleGEV of the stream.
  void OnSetParent(TransportLayerLibInternalPort* parent) override;
  void SetStreamCapability(uint32_t capability) { m_streamCapability = capability; }
  void SetTrafficSimulator(GigEVision::TrafficSimulator* simulator) { m_trafficSimulator = simulator; }
  // The device wrote stream-channel registers: read them again at the next start.
  void SetRefreshNeeded() { m_refreshNeeded = true; }

  // GenDC flow mapping table and prefetch descriptor of GigE Vision 2.2 devices (stream_gendc_caches.cpp):
  // read from the device on query, kept unchanged while acquisition runs.
  void UpdateFlowTableCache() override;
  void RefreshFlowTable() override;
  void UpdateGenDCPrefetchDescriptor() override;

  void RefreshStreamData();
  // Engine thread, acquisition start. Throws ETLIOError when the socket cannot be bound.
  void InitThreadData();
  void LeaveAJoinedMulticastGroup();
  bool IsLAGLinkSpeed(uint32_t mbps) const;
  void SetLeaderData(GenTLBufferGEV* buffer, const GVSPHeaderInfo& header, const GVSPLeaderInfo& leader);
  void SetTrailerData(GenTLBufferGEV* buffer, const GVSPHeaderInfo& header, const GVSPTrailerInfo& trailer);
  void SetStreamingConfigurationBit(bool on);
  uint32_t ReadPacketSize();
  void RefreshPacketSize();

  // Multi-core reception.
  void ApplyRSSManager(uint32_t rssMaximumPorts);
  bool ConfigureRSSPorts();
  void UpdateMultiCoreSettings();
  const std::vector<uint16_t>& RSSSourcePorts() const { return m_rssSourcePorts; }

  uint32_t PacketSize() const { return m_packetSize; }
  int32_t PayloadPerPacket() const { return m_payloadPerPacket; }
  uint16_t HostPort() const { return m_hostPort; }
  uint16_t DeviceSourcePort() const { return m_deviceSourcePort; }
  // Once per start: an incomplete block while resend is off says so, and how to switch it on.
  void NoteIncompleteBlock(bool resendActive);
  uint32_t DestinationAddress() const { return m_destinationAddress; }

 protected:
  uint32_t StreamRegister(uint32_t offset) const { return 0x0D00 + 0x40u * ChannelIndex() + offset; }
  bool ReadStreamRegister(uint32_t address, uint32_t* value, uint16_t* status) const;

  // Resend statistics, counted by the receivers.
  // Written by the engine thread, read by the information queries.
  struct ResendStatistics {
    std::atomic<uint64_t> requestsIssued{0};
    std::atomic<uint64_t> packetsMissing{0};
    std::atomic<uint64_t> recoveredAfterRequest{0};
    std::atomic<uint64_t> duplicates{0};
    std::atomic<uint64_t> arrivedBeforeRequest{0};
  };

  std::unique_ptr<RSSManager> m_rssManager;
  bool m_symmetricHash = false;
  // Written by the engine at start and by RefreshPacketSize on a port writer's thread.
  std::atomic<uint32_t> m_packetSize{0};
  std::atomic<int32_t> m_payloadPerPacket{0};
  uint64_t m_lastBlockId = 0;
  std::unique_ptr<GigEVision::UdpSocket> m_socket;
  uint16_t m_hostPort = 0;
  uint32_t m_interfaceIndex = 0;
  uint32_t m_destinationAddress = 0;
  uint16_t m_deviceSourcePort = 0;
  std::vector<uint16_t> m_rssSourcePorts;
  uint32_t m_gvspConfiguration = 0;
  GigEVision::GigEVisionClient* m_client;
  ::DeviceModuleGEV* m_device = nullptr;
  bool m_resendHintGiven = false;  // since the start (engine thread)
  bool m_refreshNeeded = true;
  bool m_multicastJoined = false;
  bool m_packetResend;
  bool m_concatenation;
  bool m_linkSpeedRegister;
  bool m_version20 = false;
  uint32_t m_streamCapability = 0;
  GigEVision::TrafficSimulator* m_trafficSimulator = nullptr;
  ResendStatistics m_resendStatistics;
  uint32_t m_extendedBootstrapAddress = 0;
  uint32_t m_flowTableAddress = 0;
  uint32_t m_prefetchDescriptorAddress = 0;
  uint32_t m_bufferLayoutTableAddress = 0;
  bool m_flowTableConsistent = false;

 private:
  void ReadStreamChannelRegistersOneByOne();
  // The size register at extended bootstrap + sizeOffset, then that many bytes from address; false (logged).
  bool ReadGenDCBlock(uint32_t sizeOffset, uint32_t address, const char* sizeWhat, const char* blockWhat,
                      std::vector<uint8_t>* bytes);
  void BindStreamSocket();
};

}  // namespace zo
