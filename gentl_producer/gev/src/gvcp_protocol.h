// The GigE Vision control protocol's byte-level vocabulary: headers, codes and their names, payload
// records, size limits, bootstrap register addresses and the checks every received datagram passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "support/byte_order.h"
#include "support/exceptions.h"

namespace zo {
class LogMsgWriter;

class EGigETooMuchData : public EGigEVision {
 public:
  EGigETooMuchData() : EGigEVision("Too much data requested") {}
  explicit EGigETooMuchData(const std::string& text) : EGigEVision(text) {}
};
class EGigEIncorrectAlignment : public EGigEVision {
 public:
  explicit EGigEIncorrectAlignment(const std::string& text) : EGigEVision(text) {}
};
class EGigEInvalidMemoryAddress : public EGigEVision {
 public:
  explicit EGigEInvalidMemoryAddress(const std::string& text) : EGigEVision(text) {}
};
class EGigEStream : public EGigEVision {
 public:
  explicit EGigEStream(const std::string& text) : EGigEVision(text) {}
};
}  // namespace zo

namespace zo::GigEVision {

inline constexpr uint16_t kGVCPPort = 3956;
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kMaxMessageSize = 548;
inline constexpr size_t kMaxPayloadSize = kMaxMessageSize - kHeaderSize;
inline constexpr size_t kMaxMemoryData = 536;
inline constexpr size_t kDiscoveryAckSize = 256;
inline constexpr uint8_t kKey = 0x42;

enum GVCPCommand : uint16_t {
  DISCOVERY_CMD = 0x0002, DISCOVERY_ACK = 0x0003, FORCEIP_CMD = 0x0004, FORCEIP_ACK = 0x0005,
  PACKETRESEND_CMD = 0x0040, PACKETRESEND_ACK = 0x0041,
  READREG_CMD = 0x0080, READREG_ACK = 0x0081, WRITEREG_CMD = 0x0082, WRITEREG_ACK = 0x0083,
  READMEM_CMD = 0x0084, READMEM_ACK = 0x0085, WRITEMEM_CMD = 0x0086, WRITEMEM_ACK = 0x0087,
  PENDING_ACK = 0x0089,
  EVENT_CMD = 0x00C0, EVENT_ACK = 0x00C1, EVENTDATA_CMD = 0x00C2, EVENTDATA_ACK = 0x00C3,
  ACTION_CMD = 0x0100, ACTION_ACK = 0x0101,
};

enum GVCPStatus : uint16_t {
  GEV_STATUS_SUCCESS = 0x0000, GEV_STATUS_PACKET_RESEND = 0x0100, GEV_STATUS_NOT_IMPLEMENTED = 0x8001,
  GEV_STATUS_INVALID_PARAMETER = 0x8002, GEV_STATUS_INVALID_ADDRESS = 0x8003, GEV_STATUS_WRITE_PROTECT = 0x8004,
  GEV_STATUS_BAD_ALIGNMENT = 0x8005, GEV_STATUS_ACCESS_DENIED = 0x8006, GEV_STATUS_BUSY = 0x8007,
  GEV_STATUS_LOCAL_PROBLEM = 0x8008, GEV_STATUS_MSG_MISMATCH = 0x8009, GEV_STATUS_INVALID_PROTOCOL = 0x800A,
  GEV_STATUS_NO_MSG = 0x800B, GEV_STATUS_PACKET_UNAVAILABLE = 0x800C, GEV_STATUS_DATA_OVERRUN = 0x800D,
  GEV_STATUS_INVALID_HEADER = 0x800E, GEV_STATUS_WRONG_CONFIG = 0x800F, GEV_STATUS_ERROR = 0x8FFF,
};

// Flag bits besides 0x01 (acknowledge required).
inline constexpr uint8_t kFlagAckRequired = 0x01;
inline constexpr uint8_t kFlagBroadcastAck = 0x10;   // DISCOVERY_CMD, FORCEIP_CMD
inline constexpr uint8_t kFlagExtendedIds = 0x10;    // PACKETRESEND_CMD, EVENT_CMD
inline constexpr uint8_t kFlagScheduledAction = 0x80;

// Command header as sent: built in host order, then written big-endian by WriteTo.
struct GVCPCommandHeader {
  uint8_t key = kKey;
  uint8_t flags = 0;
  uint16_t command = 0;
  uint16_t length = 0;  // payload bytes
  uint16_t req_id = 0;
  void WriteTo(uint8_t* buffer) const;
};

// Received acknowledge header, converted to host order in place.
struct GVCPAckHeader {
  uint16_t status;
  uint16_t answer;
  uint16_t length;
  uint16_t ack_id;
  void ToHostOrder();
};
static_assert(sizeof(GVCPAckHeader) == 8);

// The DISCOVERY_ACK record: the acknowledge header and the 248-byte payload.
struct __attribute__((packed)) DiscoveryAck {
  GVCPAckHeader header;
  uint16_t versionMajor;
  uint16_t versionMinor;
  uint32_t deviceMode;
  uint16_t reserved16;
  uint16_t macHigh;
  uint32_t macLow;
  uint32_t ipConfigOptions;
  uint32_t ipConfigCurrent;
  uint8_t reserved32[12];
  uint32_t currentIP;
  uint8_t reserved48[12];
  uint32_t currentSubnetMask;
  uint8_t reserved64[12];
  uint32_t defaultGateway;
  char manufacturerName[32];
  char modelName[32];
  char deviceVersion[32];
  char manufacturerSpecificInformation[48];
  char serialNumber[16];
  char userDefinedName[16];
  void ToHostOrder();
  uint64_t MAC() const { return (uint64_t(macHigh) << 32) | macLow; }
};
static_assert(sizeof(DiscoveryAck) == kDiscoveryAckSize);
static_assert(offsetof(DiscoveryAck, currentIP) == 44 && offsetof(DiscoveryAck, defaultGateway) == 76 &&
              offsetof(DiscoveryAck, serialNumber) == 224);

// A text field of the discovery record: up to its width or its first zero byte.
std::string FieldText(const char* field, size_t width);
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}

// Fills the first totalSize bytes of buffer with a command header. Raises zo::EGigEPacketTooLarge
// above 548 bytes; logs and returns false below 8.
bool PrepareGVCPHeader(uint16_t command, LogMsgWriter* writer, uint8_t flags, uint16_t requestId, uint8_t* buffer,
                       uint16_t totalSize);

std::string GVCPCommandToString(uint16_t code);
std::string GVCPStatusToString(uint16_t status);
std::string GenCPCommandToString(uint16_t code);
std::string GenCPStatusToString(uint16_t status);
std::string ManifestEntryFileTypeToString(const uint8_t* entry);

// The request id after id: 0 is never used.
constexpr uint16_t NextRequestId(uint16_t id) { return id == 0xFFFF ? 1 : static_cast<uint16_t>(id + 1); }

// What a datagram received while waiting for an acknowledge is.
enum class AckVerdict {
  kTooShort,      // below a header: dropped
  kBadLength,     // the header's length field claims more than arrived: dropped
  kStale,         // another request's id: dropped
  kPending,       // PENDING_ACK for this request: *pendingMs holds the time to completion
  kUnexpected,    // this request's id, wrong answer code
  kAnswer,        // the answer to this request; the header in host order
};
// Checks a datagram against the request (command code and id); fills header when the datagram holds one.
AckVerdict ClassifyAck(const uint8_t* data, size_t received, uint16_t command, uint16_t requestId,
                       GVCPAckHeader* header, uint32_t* pendingMs);

// Splits a received EVENT_CMD into one message per event item: each is the 8-byte header (its
// length field set to the item size) followed by one item. Returns false when a remainder shorter
// than an item was left over. Datagrams of at most one item are delivered whole.
bool SplitEventMessage(const uint8_t* data, size_t length,
                       const std::function<void(const uint8_t* message, size_t bytes)>& deliver);

// Bootstrap registers.
uint32_t GevRegMACHigh(uint32_t n);
uint32_t GevRegMACLow(uint32_t n);
uint32_t GevRegNICCapability(uint32_t n);
uint32_t GevRegNICConfiguration(uint32_t n);
uint32_t GevRegCurrentIP(uint32_t n);
uint32_t GevRegCurrentSubnetMask(uint32_t n);
uint32_t GevRegCurrentGateway(uint32_t n);
uint32_t GevRegPersistentIP(uint32_t n);
uint32_t GevRegPersistentSubnetMask(uint32_t n);
uint32_t GevRegPersistentGateway(uint32_t n);
uint32_t GevRegStreamChannel(uint32_t index, uint32_t base);
inline uint32_t GevRegSCP(uint32_t i) { return GevRegStreamChannel(i, 0x0D00); }
inline uint32_t GevRegSCPS(uint32_t i) { return GevRegStreamChannel(i, 0x0D04); }
inline uint32_t GevRegSCDA(uint32_t i) { return GevRegStreamChannel(i, 0x0D18); }
inline uint32_t GevRegSCSP(uint32_t i) { return GevRegStreamChannel(i, 0x0D1C); }
inline uint32_t GevRegSCC(uint32_t i) { return GevRegStreamChannel(i, 0x0D20); }
inline uint32_t GevRegSCCFG(uint32_t i) { return GevRegStreamChannel(i, 0x0D24); }
inline uint32_t GevRegSCEBA(uint32_t i) { return GevRegStreamChannel(i, 0x0D3C); }
bool GevDecodeStreamChannelRegister(uint32_t address, uint32_t* channel, uint32_t* ordinal);
void GevSplitManifestVersion(uint32_t word, uint32_t* xmlMajor, uint32_t* xmlMinor, uint32_t* xmlSubminor,
                             uint32_t* schemaMajor, uint32_t* schemaMinor);
uint32_t PFNCBytesPerPixel(uint32_t pixelFormat);

namespace Bootstrap {
inline constexpr uint32_t Version = 0x0000;
inline constexpr uint32_t DeviceMode = 0x0004;
inline constexpr uint32_t ManufacturerName = 0x0048;
inline constexpr uint32_t ModelName = 0x0068;
inline constexpr uint32_t DeviceVersion = 0x0088;
inline constexpr uint32_t ManufacturerInfo = 0x00A8;
inline constexpr uint32_t SerialNumber = 0x00D8;
inline constexpr uint32_t UserDefinedName = 0x00E8;
inline constexpr uint32_t FirstURL = 0x0200;
inline constexpr uint32_t SecondURL = 0x0400;
inline constexpr uint32_t NumberOfNetworkInterfaces = 0x0600;
inline constexpr uint32_t NumberOfMessageChannels = 0x0900;
inline constexpr uint32_t NumberOfStreamChannels = 0x0904;
inline constexpr uint32_t GVSPCapability = 0x092C;
inline constexpr uint32_t MessageChannelCapability = 0x0930;
inline constexpr uint32_t GVCPCapability = 0x0934;
inline constexpr uint32_t HeartbeatTimeout = 0x0938;
inline constexpr uint32_t GVCPConfiguration = 0x0954;
inline constexpr uint32_t PendingTimeout = 0x0958;
inline constexpr uint32_t CCP = 0x0A00;
inline constexpr uint32_t PrimaryApplicationPort = 0x0A04;
inline constexpr uint32_t PrimaryApplicationIP = 0x0A14;
inline constexpr uint32_t MCP = 0x0B00;
inline constexpr uint32_t MCDA = 0x0B10;
inline constexpr uint32_t MCTT = 0x0B14;
inline constexpr uint32_t MCRC = 0x0B18;
inline constexpr uint32_t MCSP = 0x0B1C;
inline constexpr uint32_t ManifestHeader = 0x9000;
}  // namespace Bootstrap

}  // namespace zo::GigEVision
