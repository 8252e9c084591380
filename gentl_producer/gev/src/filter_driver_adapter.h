// The user-mode side of the capture drivers streamtap6 and streamtap5: the control codes, the
// records they carry, and the adapter that binds one stream slot and issues its read requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "capcore/request_layout.h"
#include "platform/devio.h"
#include "support/exceptions.h"

namespace zo {
class LogMsgWriter;
}

namespace zo::GigEVision {

// Network device type 0x12, buffered transfer, any access.
constexpr uint32_t GvcapControlCode(uint32_t function) { return 0x120000u + 4u * function; }

inline constexpr uint32_t IOCTL_GVCAP_LIST_ADAPTERS = 0x120804;
inline constexpr uint32_t IOCTL_GVCAP_BIND_NEW_STREAM = 0x120808;
inline constexpr uint32_t IOCTL_GVCAP_RESET_IPV4_STATISTICS = 0x120818;
inline constexpr uint32_t IOCTL_GVCAP_SET_STREAM_PORT = 0x120840;
inline constexpr uint32_t IOCTL_GVCAP_SET_STREAM_MODE = 0x120844;
inline constexpr uint32_t IOCTL_GVCAP_SET_DEVICE_IP = 0x120848;
inline constexpr uint32_t IOCTL_GVCAP_SET_PACKET_SIZE = 0x120850;
inline constexpr uint32_t IOCTL_GVCAP_BIND_FIRST_STREAM = 0x120854;
inline constexpr uint32_t IOCTL_GVCAP_GET_FILTER_STATISTICS = 0x120870;
inline constexpr uint32_t IOCTL_GVCAP_RESET_FILTER_STATISTICS = 0x120874;
inline constexpr uint32_t IOCTL_GVCAP_READ_BLOCK = 0x120878;
inline constexpr uint32_t IOCTL_GVCAP_GET_CAPABILITIES = 0x12087C;
inline constexpr uint32_t IOCTL_GVCAP_SET_HOST_PORT = 0x120884;
inline constexpr uint32_t IOCTL_GVCAP_SET_HOST_IP = 0x12088C;
inline constexpr uint32_t IOCTL_GVCAP_SET_RESEND_PARAMS = 0x120894;
inline constexpr uint32_t IOCTL_GVCAP_GET_RESEND_PARAMS = 0x120898;
inline constexpr uint32_t IOCTL_GVCAP_SET_STREAM_CHANNEL = 0x1208A0;
inline constexpr uint32_t IOCTL_GVCAP_GET_RESEND_STATISTICS = 0x1208AC;
inline constexpr uint32_t IOCTL_GVCAP_RESET_RESEND_STATISTICS = 0x1208B0;
inline constexpr uint32_t IOCTL_GVCAP_CANCEL_READS = 0x1208C0;
inline constexpr uint32_t IOCTL_GVCAP_GET_STATISTICS2 = 0x1208C4;
inline constexpr uint32_t IOCTL_GVCAP_RESET_STATISTICS2 = 0x1208C8;
inline constexpr uint32_t IOCTL_GVCAP_SET_DEVICE_MAC = 0x1208CC;
inline constexpr uint32_t IOCTL_GVCAP_RESET_BLOCK_STATISTICS = 0x1208D4;
inline constexpr uint32_t IOCTL_GVCAP_GET_INFO_BLOCK = 0x1208DC;

// DriverCapabilities bits the transport reads.
enum DriverCapabilities : uint32_t {
  dcReadBlockIoctl = 0x1,
  dcPacketStateAreaFromBufferSize = 0x4,
  dcResendParameters = 0x8,
  dcResendBatching = 0x10,
  dcResendMaximumGapSize = 0x20,
  dcResendThreshold = 0x40,
  dcResendRequestMax = 0x80,
  dcResendResponseTimeout = 0x100,
  dcResendMode = 0x400,
  dcCancelReadsIoctl = 0x4000,
  dcResendModeBit20 = 0x20000,
  dcStreamStatisticsBlock = 0x80000,
  dcRSSInformation = 0x200000,
  dcStreamChannelOption = 0x800000,
};

// CaptureBlockStatus bits, written by the driver at 76 of the request header.
enum CaptureBlockStatus : uint32_t {
  cbsLeaderSeen = 0x1,
  cbsTrailerSeen = 0x2,
  cbsLeaderStored = 0x4,
  cbsTrailerStored = 0x8,
  cbsBlockComplete = 0x10,
  cbsCompleteMask = 0x1F,
  cbsImageBufferNotMappable = 0x2000,
  cbsStreamNotRunning = 0x4000,
  cbsPacketIdBeyondStateArea = 0x10000,
  cbsPayloadBeyondImageBuffer = 0x20000,
  cbsLeaderTooLong = 0x40000,
  cbsTrailerTooLong = 0x80000,
  cbsTimedOut = 0x100000,
  cbsImageBufferInvalid = 0x200000,
  cbsPacketCopyIncomplete = 0x400000,
  cbsPayloadPacketIdZero = 0x800000,
  cbsEndedByTrailer = 0x08000000,
  cbsError = 0x80000000u,
};

inline constexpr uint32_t kCaptureRequestSignature = 0x5A4F600E;
inline constexpr uint32_t kCaptureRequestHeaderSize = 80;
inline constexpr uint32_t kLeaderAreaSize = 8192;
inline constexpr uint32_t kTrailerBytes = gvcap_layout::kTrailerBytes;
inline constexpr uint32_t kStreamStatisticsBlockSize = gvcap_layout::kStatisticsCopyBytes;
inline constexpr uint32_t kTrailerAreaSize = kTrailerBytes + kStreamStatisticsBlockSize;  // 8320

// The stream's statistics that the driver writes behind the trailer bytes of area 2 of every completed
// request: little-endian u32 fields at their byte offsets (4 blocks lost, 12..40 and 52 dropped packets),
// and at 56 the u64 id of the block the request was bound to (0 when none).
struct StreamStatisticsBlock {
  uint8_t bytes[kStreamStatisticsBlockSize];
};

// Field offsets of the 80-byte CaptureRequestHeader (little-endian).
namespace CaptureRequestHeader {
inline constexpr size_t signature = 0, headerSize = 4, imageAddress = 8, imageSize = 16, blockTimeout = 24,
                        area1Size = 28, area1Offset = 32, area2Size = 36, area2Offset = 40, area3Size = 44,
                        area3Offset = 48, payloadBytes = 52, resendCommandsIssued = 60, packetsRecovered = 64,
                        payloadPerPacket = 68, packetsReceived = 72, blockStatus = 76;
}  // namespace CaptureRequestHeader

// 36 bytes of little-endian u32 fields.
struct ResendParameterBlock {
  uint32_t size = 36;
  uint32_t resendEnabled = 0;
  uint32_t resendMode = 0;
  uint32_t maximumGapSize = 0;
  uint32_t batchingEnabled = 0;
  uint32_t resendThreshold = 0;
  uint32_t creditsPerBuffer = 0;
  uint32_t responseTimeoutMs = 0;
  uint32_t reserved = 0;
};
static_assert(sizeof(ResendParameterBlock) == 36);

inline constexpr size_t kResendStatisticsSize = 96;
inline constexpr size_t kFilterStatisticsSize = 152;
inline constexpr size_t kFilterStatistics2Size = 196;

// What ReadStatistics fills: the caller's resend parameters, then the three driver blocks.
struct DriverStatisticsRecord {
  uint8_t bytes[480] = {};
  static constexpr size_t kResend = 36, kFilter = 132, kFilter2 = 284;
  uint32_t Resend(size_t offset) const { return Field(kResend + offset); }
  uint32_t Filter(size_t offset) const { return Field(kFilter + offset); }
  uint32_t Filter2(size_t offset) const { return Field(kFilter2 + offset); }
  uint32_t Field(size_t at) const;
};

// The adapter's receive-side-scaling parameters as the driver reports them: the NDIS receive-scale
// parameters followed by the indirection table and the hash key. Table and key are used only
// where they lie inside the stored bytes.
class RSSParameterBlock {
 public:
  static constexpr size_t kMinimumSize = 28, kMaximumSize = 8192;

  // False (and nothing kept) outside [28, 8192] bytes.
  bool Assign(const uint8_t* bytes, size_t length);
  bool Empty() const { return m_bytes.empty(); }
  size_t Size() const { return m_bytes.size(); }
  uint8_t Revision() const { return m_bytes.empty() ? 0 : m_bytes[1]; }
  // The processor numbers the indirection table names; empty when the table is unusable.
  std::set<uint8_t> Processors() const;
  uint8_t ProcessorForHash(uint32_t hash) const;
  // Null without a block or when the key does not lie inside it.
  const uint8_t* HashKey() const;
  size_t HashKeySize() const;

 private:
  // The table's offset and size when it lies inside the block and its entry count is a power of two.
  bool Table(size_t* offset, size_t* size, size_t* entries) const;
  uint32_t U32(size_t at) const;
  uint16_t U16(size_t at) const;

  std::vector<uint8_t> m_bytes;
};

class EGigEVisionFiltDrv : public Ezo {
 public:
  EGigEVisionFiltDrv(const std::string& message, int code) : Ezo(message, code) {}
};

class EGigEVisionFiltDrvOpen : public EGigEVisionFiltDrv {
 public:
  EGigEVisionFiltDrvOpen() : EGigEVisionFiltDrv("Cannot open device Driver", -1) {}
};

// The control devices, in the order they are tried.
inline constexpr const char* kCaptureDriverDevices[] = {"\\\\.\\streamtap6", "\\\\.\\streamtap5",
                                                        "\\\\.\\Globals\\streamtap5"};

// Opens a capture driver and binds the handle to a stream slot of the adapter device name
// ("\DEVICE\" + adapter name); null when no driver opens or the bind fails.
std::unique_ptr<platform::devio::Handle> GevUOpenDriver(const std::string& deviceName, bool bindNew);

// Writes the request header (the kit's 52 bytes) and issues the read; true when it completed at once
// or is pending. Zeroes the whole request first. The sizes must leave area 3 at least one byte.
bool GevUReadPacket(platform::devio::Handle& handle, uint8_t* request, uint64_t requestSize, uint64_t imageAddress,
                    uint64_t imageSize, platform::devio::OVERLAPPED* ov, uint32_t area1Size, uint32_t area2Size,
                    uint32_t blockTimeoutMs, bool useIoctl, std::string* errorText);

// One capture-driver stream slot. No lock of its own: the driver serialises the control codes and
// every read request has its own OVERLAPPED.
class GigEVisionFilterDriverAdapter {
 public:
  // Opens and binds a driver for the network adapter; throws EGigEVisionFiltDrvOpen when it cannot.
  GigEVisionFilterDriverAdapter(const std::string& adapterName, LogMsgWriter* logWriter);
  // Over a handle that is open and bound already.
  GigEVisionFilterDriverAdapter(std::unique_ptr<platform::devio::Handle> handle, const std::string& adapterName,
                                LogMsgWriter* logWriter);
  ~GigEVisionFilterDriverAdapter();
  GigEVisionFilterDriverAdapter(const GigEVisionFilterDriverAdapter&) = delete;
  GigEVisionFilterDriverAdapter& operator=(const GigEVisionFilterDriverAdapter&) = delete;

  bool SetHostPort(uint16_t port);
  bool SetHostIPAddress(uint32_t address);
  bool SetStreamChannel(uint16_t channel);
  bool SetDeviceMACAddress(uint64_t mac);
  bool SetStreamPort(uint16_t port);
  bool SetStreamMode(uint16_t mode);
  bool SetPacketSize(uint32_t bytes);
  bool SetDeviceIPAddress(uint32_t address);
  // Sends the block only when it differs from the cache.
  bool SetResendParameters(const ResendParameterBlock* block);
  bool ResetBlockStatistics();
  bool ResetStatistics();
  // The first 36 bytes hold the caller's copy of the resend parameters already.
  bool ReadStatistics(DriverStatisticsRecord* record);
  bool QueueReadRequest(uint8_t* request, uint64_t requestSize, uint64_t imageAddress, uint64_t imageSize,
                        platform::devio::OVERLAPPED* ov, uint32_t area1Size, uint32_t area2Size,
                        uint32_t blockTimeoutMs, std::string* errorText);
  // Without waiting: ERROR_SUCCESS with the byte count, else the request's error number.
  uint32_t GetRequestResult(platform::devio::OVERLAPPED* ov, size_t* bytes);
  void CancelPendingReads();
  const uint8_t* GetRSSHashKey() const { return m_rss.HashKey(); }
  uint8_t GetRSSProcessor(uint32_t hash) const { return m_rss.ProcessorForHash(hash); }

  uint32_t Capabilities() const { return m_capabilities; }
  uint32_t PacketSize() const { return m_packetSize; }
  uint16_t StreamPort() const { return m_streamPort; }
  uint32_t StreamMode() const { return m_streamMode; }
  const std::set<uint8_t>& ProcessorSet() const { return m_processors; }
  const ResendParameterBlock& CachedResendParameters() const { return m_resendParameters; }
  const std::string& AdapterName() const { return m_adapterName; }
  // Whether the driver still lists an adapter of this name (a binding switched off or a detach
  // takes it out); true when the list cannot be read.
  bool AdapterListed() const;
  const std::string& DevicePath() const { return m_handle->path(); }

 private:
  void ReadDriverState();
  void LogDriverVersions();
  void ReadRSSParameters();

  std::string m_adapterName;
  std::unique_ptr<platform::devio::Handle> m_handle;
  LogMsgWriter* m_logWriter;  // not owned
  uint16_t m_streamPort = 0;
  uint32_t m_streamMode = 0;
  uint32_t m_packetSize = 1400;
  uint32_t m_capabilities = 0;
  ResendParameterBlock m_resendParameters;
  RSSParameterBlock m_rss;
  std::set<uint8_t> m_processors;
};

}  // namespace zo::GigEVision
