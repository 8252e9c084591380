// The GigE Vision control protocol's byte-level vocabulary.
#include "gvcp_protocol.h"

#include <cstring>

#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo::GigEVision {


namespace {
// Reads the value's own bytes as big-endian: this reverses them on a little-endian host and
// changes nothing on a big-endian one.
uint16_t Swap16(uint16_t v) { return zo::LoadBe16(reinterpret_cast<const uint8_t*>(&v)); }
uint32_t Swap32(uint32_t v) { return zo::LoadBe32(reinterpret_cast<const uint8_t*>(&v)); }

struct CodeName {
  uint16_t code;
  const char* name;
};

// Acknowledges are their command's code plus one, a rule ClassifyAck relies on. PENDING_ACK
// (0x0089) stands apart, since it can answer different commands.
constexpr CodeName kCommands[] = {
    {0x0002, "cvDiscovery"},   {0x0003, "cvDiscoveryAck"},  {0x0004, "cvForceIP"},     {0x0005, "cvForceIPAck"},
    {0x0040, "cvPacketResend"}, {0x0041, "cvPacketResendAck"}, {0x0080, "cvReadReg"},   {0x0081, "cvReadRegAck"},
    {0x0082, "cvWriteReg"},    {0x0083, "cvWriteRegAck"},   {0x0084, "cvReadMem"},     {0x0085, "cvReadMemAck"},
    {0x0086, "cvWriteMem"},    {0x0087, "cvWriteMemAck"},   {0x0089, "cvPendingAck"},  {0x00C0, "cvEvent"},
    {0x00C1, "cvEventAck"},    {0x00C2, "cvEventData"},     {0x00C3, "cvEventDataAck"}, {0x0100, "cvAction"},
    {0x0101, "cvActionAck"},
};

constexpr CodeName kStatuses[] = {
    {0x0000, "GEV_STATUS_SUCCESS"},
    {0x0100, "GEV_STATUS_PACKET_RESEND"},
    {0x8001, "GEV_STATUS_NOT_IMPLEMENTED"},
    {0x8002, "GEV_STATUS_INVALID_PARAMETER"},
    {0x8003, "GEV_STATUS_INVALID_ADDRESS"},
    {0x8004, "GEV_STATUS_WRITE_PROTECT"},
    {0x8005, "GEV_STATUS_BAD_ALIGNMENT"},
    {0x8006, "GEV_STATUS_ACCESS_DENIED"},
    {0x8007, "GEV_STATUS_BUSY"},
    {0x8008, "GEV_STATUS_LOCAL_PROBLEM"},
    {0x8009, "GEV_STATUS_MSG_MISMATCH"},
    {0x800A, "GEV_STATUS_INVALID_PROTOCOL"},
    {0x800B, "GEV_STATUS_NO_MSG"},
    {0x800C, "GEV_STATUS_PACKET_UNAVAILABLE"},
    {0x800D, "GEV_STATUS_DATA_OVERRUN"},
    {0x800E, "GEV_STATUS_INVALID_HEADER"},
    {0x800F, "GEV_STATUS_WRONG_CONFIG"},
    {0x8010, "GEV_STATUS_PACKET_NOT_YET_AVAILABLE"},
    {0x8011, "GEV_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY"},
    {0x8012, "GEV_STATUS_PACKET_REMOVED_FROM_MEMORY"},
    {0x8013, "GEV_STATUS_NO_REF_TIME"},
    {0x8014, "GEV_STATUS_PACKET_TEMPORARILY_UNAVAILABLE"},
    {0x8015, "GEV_STATUS_OVERFLOW"},
    {0x8016, "GEV_STATUS_ACTION_LATE"},
    {0x8017, "GEV_STATUS_LEADER_TRAILER_OVERFLOW"},
    {0x8FFF, "GEV_STATUS_ERROR"},
    {0xC000, "GEV_STATUS_SYSTEM_PARAMETER_FILE_NOT_FOUND"},
    {0xC001, "GEV_STATUS_SYSTEM_PARAMETER_FILE_INCOMPLETE"},
    {0xC002, "GEV_STATUS_XML_DESCRIPTION_FILE_NOT_FOUND"},
    {0xC003, "GEV_STATUS_STREAMING_SERVER_NOT_RUNNING"},
    {0xC004, "GEV_STATUS_CAMCTRL_INIT_FAILED"},
    {0xC005, "GEV_STATUS_NEWER_FIRMWARE_REQUIRED"},
    {0xC006, "GEV_STATUS_FFC_GET_IMAGES_FAILED"},
    {0xC007, "GEV_STATUS_FFC_PARSE_DDR_FAILED"},
    {0xC008, "GEV_STATUS_FFC_INIT_FAILED"},
    {0xC009, "GEV_STATUS_FFC_SAVE_TO_FLASH_FAILED"},
    {0xC00A, "GEV_STATUS_FFC_AOI_NOT_FULL"},
};

// GenCP has its own tables because its numbers overlap with GVCP's or differ for the same
// operation: ReadMem is 0x0800 here and 0x0084 there, and status 0x800B has another name in each.
constexpr CodeName kGenCPCommands[] = {
    {0x0800, "cvReadMem"},          {0x0801, "cvReadMemAck"},          {0x0802, "cvWriteMem"},
    {0x0803, "cvWriteMemAck"},      {0x0805, "cvPendingAck"},          {0x0806, "cvReadMem_Stacked"},
    {0x0807, "cvReadMem_StackedAck"}, {0x0808, "cvWriteMem_Stacked"},  {0x0809, "cvWriteMem_StackedAck"},
    {0x0C00, "cvEvent"},            {0x0C01, "cvEventAck"},
};

constexpr CodeName kGenCPStatuses[] = {
    {0x0000, "GENCP_SUCCESS"},       {0x8001, "GENCP_NOT_IMPLEMENTED"}, {0x8002, "GENCP_INVALID_PARAMETER"},
    {0x8003, "GENCP_INVALID_ADDRESS"}, {0x8004, "GENCP_WRITE_PROTECT"}, {0x8005, "GENCP_BAD_ALIGNMENT"},
    {0x8006, "GENCP_ACCESS_DENIED"}, {0x8007, "GENCP_BUSY"},            {0x800B, "GENCP_MSG_TIMEOUT"},
    {0x800E, "GENCP_INVALID_HEADER"}, {0x800F, "GENCP_WRONG_CONFIG"},   {0x8FFF, "GENCP_ERROR"},
};

// Scans the table in order and returns the first match. The format must take exactly one integer:
// code 0x1234 missing from a command table gives "UNKNOWN COMMAND(0x1234)".
template <size_t N>
std::string Lookup(const CodeName (&table)[N], uint16_t code, const char* unknownFormat) {
  for (const CodeName& entry : table)
    if (entry.code == code) return entry.name;
  return FormatString(unknownFormat, code);
}
}  // namespace

// Writes exactly 8 bytes, which the buffer must have room for. The fields themselves stay in host
// order.
void GVCPCommandHeader::WriteTo(uint8_t* buffer) const {
  buffer[0] = key;
  buffer[1] = flags;
  zo::StoreBe16(buffer + 2, command);
  zo::StoreBe16(buffer + 4, length);
  zo::StoreBe16(buffer + 6, req_id);
}

// Call it once per received header: on a little-endian host a second call would turn the fields
// back to network order.
void GVCPAckHeader::ToHostOrder() {
  status = Swap16(status);
  answer = Swap16(answer);
  length = Swap16(length);
  ack_id = Swap16(ack_id);
}

// Converts the numeric fields only; the text fields are plain bytes and the reserved ones are left
// as received. MAC() gives the right value only after this call, since it combines macHigh and
// macLow as host numbers. Like the header's conversion, it must run just once.
void DiscoveryAck::ToHostOrder() {
  header.ToHostOrder();
  versionMajor = Swap16(versionMajor);
  versionMinor = Swap16(versionMinor);
  deviceMode = Swap32(deviceMode);
  macHigh = Swap16(macHigh);
  macLow = Swap32(macLow);
  ipConfigOptions = Swap32(ipConfigOptions);
  ipConfigCurrent = Swap32(ipConfigCurrent);
  currentIP = Swap32(currentIP);
  currentSubnetMask = Swap32(currentSubnetMask);
  defaultGateway = Swap32(defaultGateway);
}

std::string FieldText(const char* field, size_t width) {
  // The width is tested before the byte is read, so a field filled to its last character without a
  // terminating zero is not overrun.
  size_t n = 0;
  while (n < width && field[n]) ++n;
  return std::string(field, n);
}

bool PrepareGVCPHeader(uint16_t command, LogMsgWriter* writer, uint8_t flags, uint16_t requestId, uint8_t* buffer,
                       uint16_t totalSize) {
  if (totalSize > kMaxMessageSize) {
    throw EGigEPacketTooLarge(FormatString("Too much data. Allowed: %d, given: %d", static_cast<int>(kMaxMessageSize),
                                           static_cast<int>(totalSize)));
  }
  if (totalSize < kHeaderSize) {
    if (writer) {
      writer->writeError("%s: ERROR: Not enough data. Given: %u, need at least(for header %d)\n",
                         "zo::GigEVision::PrepareGVCPHeader", unsigned(totalSize), static_cast<int>(kHeaderSize));
    }
    return false;
  }
  // Clears the payload area too, so reserved fields go out as zero. Callers must therefore write
  // their payload after this call, not before.
  std::memset(buffer, 0, totalSize);
  GVCPCommandHeader header;
  header.flags = flags;
  header.command = command;
  // The length field counts the payload alone: a totalSize of 12 gives 4. The size check above
  // keeps the subtraction from wrapping.
  header.length = static_cast<uint16_t>(totalSize - kHeaderSize);
  header.req_id = requestId;
  header.WriteTo(buffer);
  return true;
}

std::string GVCPCommandToString(uint16_t code) { return Lookup(kCommands, code, "UNKNOWN COMMAND(0x%04x)"); }
std::string GVCPStatusToString(uint16_t status) { return Lookup(kStatuses, status, "UNKNOWN STATUS(0x%04x)"); }
std::string GenCPCommandToString(uint16_t code) { return Lookup(kGenCPCommands, code, "UNKNOWN COMMAND(0x%04x)"); }
std::string GenCPStatusToString(uint16_t status) { return Lookup(kGenCPStatuses, status, "UNKNOWN STATUS(0x%04x)"); }

std::string ManifestEntryFileTypeToString(const uint8_t* entry) {
  uint16_t field;
  std::memcpy(&field, entry + 4, 2);
  const unsigned type = field >> 10;
  if (type == 0) return "xml";
  if (type == 1) return "zip";
  return "UNKNOWN FILE TYPE";
}

AckVerdict ClassifyAck(const uint8_t* data, size_t received, uint16_t command, uint16_t requestId,
                       GVCPAckHeader* header, uint32_t* pendingMs) {
  // Must come first: it protects both the header copy and the subtraction in the length check.
  // Here *header is left untouched; every later verdict has filled it.
  if (received < kHeaderSize) return AckVerdict::kTooShort;
  GVCPAckHeader h{};
  std::memcpy(&h, data, kHeaderSize);
  h.ToHostOrder();
  *header = h;
  // Only a claim larger than what arrived is refused; extra bytes after the claimed payload are
  // accepted.
  if (h.length > received - kHeaderSize) return AckVerdict::kBadLength;
  // Tested before PENDING_ACK, so a late PENDING_ACK for an earlier request cannot prolong the
  // current one.
  if (h.ack_id != requestId) return AckVerdict::kStale;
  if (h.answer == PENDING_ACK) {
    // The time is the 16-bit value at bytes 10 and 11, after two bytes that are skipped, so the
    // datagram needs at least 12 bytes.
    if (received < 12) return AckVerdict::kBadLength;
    *pendingMs = zo::LoadBe16(data + 10);
    return AckVerdict::kPending;
  }
  if (h.answer != static_cast<uint16_t>(command + 1)) return AckVerdict::kUnexpected;
  // The status is not looked at: an acknowledge that reports an error is still the answer, and the
  // caller has to check header->status.
  return AckVerdict::kAnswer;
}

bool SplitEventMessage(const uint8_t* data, size_t length,
                       const std::function<void(const uint8_t* message, size_t bytes)>& deliver) {
  if (length < kHeaderSize) return false;
  // Extended ids make each event item 24 bytes long instead of 16.
  const size_t item = (data[1] & kFlagExtendedIds) ? 24 : 16;
  if (length <= kHeaderSize + item) {
    deliver(data, length);
    return true;
  }
  // One buffer serves every item, and its header is copied once. Each delivery overwrites the
  // previous item, so deliver must copy whatever it wants to keep.
  uint8_t message[kHeaderSize + 24];
  std::memcpy(message, data, kHeaderSize);
  zo::StoreBe16(message + 4, static_cast<uint16_t>(item));
  size_t offset = kHeaderSize;
  // With 16-byte items and a length of 48, items at offsets 8 and 24 are delivered. The offset is
  // then 40, the 8 bytes left are too few for an item, and the result is false.
  while (length - offset >= item) {
    std::memcpy(message + kHeaderSize, data + offset, item);
    deliver(message, kHeaderSize + item);
    offset += item;
  }
  return offset == length;
}

namespace {
// Interface 0 has its own address in the low register block; the others lie 0x80 apart. For the
// MAC high register, n = 0 gives 0x0008 and n = 1 gives 0x0600 + 0x80 = 0x0680.
uint32_t PerInterface(uint32_t n, uint32_t first, uint32_t later) { return n == 0 ? first : later + 0x80 * n; }
}  // namespace

uint32_t GevRegMACHigh(uint32_t n) { return PerInterface(n, 0x0008, 0x0600); }
uint32_t GevRegMACLow(uint32_t n) { return PerInterface(n, 0x000C, 0x0604); }
uint32_t GevRegNICCapability(uint32_t n) { return PerInterface(n, 0x0010, 0x0608); }
uint32_t GevRegNICConfiguration(uint32_t n) { return PerInterface(n, 0x0014, 0x060C); }
uint32_t GevRegCurrentIP(uint32_t n) { return PerInterface(n, 0x0024, 0x061C); }
uint32_t GevRegCurrentSubnetMask(uint32_t n) { return PerInterface(n, 0x0034, 0x062C); }
uint32_t GevRegCurrentGateway(uint32_t n) { return PerInterface(n, 0x0044, 0x063C); }
// The persistent settings follow the same 0x80 spacing from interface 0 on, so they need no
// special case: n = 0 gives 0x064C and n = 1 gives 0x06CC.
uint32_t GevRegPersistentIP(uint32_t n) { return 0x064C + 0x80 * n; }
uint32_t GevRegPersistentSubnetMask(uint32_t n) { return 0x065C + 0x80 * n; }
uint32_t GevRegPersistentGateway(uint32_t n) { return 0x066C + 0x80 * n; }

uint32_t GevRegStreamChannel(uint32_t index, uint32_t base) {
  if (index >= 512) {
    throw EGigEInvalidMemoryAddress(FormatString(
        "Invalid channel index(%d). This index is not defined in the GigE Vision standard(max. value: %d)",
        static_cast<int>(index), 512));
  }
  // Each channel takes 0x40 bytes: base 0x0D04 with index 2 gives 0x0D84. The highest index, 511,
  // with base 0x0D3C gives 0x8CFC, still inside the range that GevDecodeStreamChannelRegister
  // accepts.
  return base + 0x40 * index;
}

// The reverse of GevRegStreamChannel. The ordinal is the register's position in kOffsets, not its
// byte offset: 0x0D5C is 0x5C into the block, so channel 1, offset 0x1C, ordinal 4. Both outputs
// may be null.
bool GevDecodeStreamChannelRegister(uint32_t address, uint32_t* channel, uint32_t* ordinal) {
  if (address < 0x0D00 || address > 0x8CFF) return false;
  const uint32_t offset = address - 0x0D00;
  if (channel) *channel = offset / 64;
  static constexpr uint32_t kOffsets[] = {0x00, 0x04, 0x08, 0x18, 0x1C, 0x20, 0x24,
                                          0x28, 0x2C, 0x30, 0x34, 0x38, 0x3C};
  const uint32_t within = offset % 64;
  for (uint32_t i = 0; i < sizeof(kOffsets) / sizeof(kOffsets[0]); ++i) {
    if (kOffsets[i] == within) {
      if (ordinal) *ordinal = i;
      return true;
    }
  }
  // The address lies in a channel's block but on no listed register, such as offset 0x0C or an
  // unaligned one. *channel has been set by now; outside the block neither output is written.
  if (ordinal) *ordinal = 0;
  return false;
}

void GevSplitManifestVersion(uint32_t word, uint32_t* xmlMajor, uint32_t* xmlMinor, uint32_t* xmlSubminor,
                             uint32_t* schemaMajor, uint32_t* schemaMinor) {
  // The word holds five 6-bit fields from the top down, and its lowest two bits are ignored.
  // 0x0420C104 splits into XML version 1.2.3 and schema version 1.1. Any output may be null.
  if (xmlMajor) *xmlMajor = word >> 26;
  if (xmlMinor) *xmlMinor = (word >> 20) & 0x3F;
  if (xmlSubminor) *xmlSubminor = (word >> 14) & 0x3F;
  if (schemaMajor) *schemaMajor = (word >> 8) & 0x3F;
  if (schemaMinor) *schemaMinor = (word >> 2) & 0x3F;
}

// Bits 16 to 23 of the format code hold the bits per pixel, rounded up here to whole bytes:
// 0x010C0006 has 0x0C = 12 bits, and (12 + 7) / 8 gives 2. For packed formats the result is thus
// larger than the space a pixel really takes.
uint32_t PFNCBytesPerPixel(uint32_t pixelFormat) { return (((pixelFormat >> 16) & 0xFF) + 7) / 8; }

}  // namespace zo::GigEVision
