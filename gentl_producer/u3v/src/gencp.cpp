// GenCP framing, names and the status-to-exception table.
#include "gencp.h"

#include <algorithm>
#include <cstring>

#include "support/exceptions.h"
#include "support/string_utils.h"

namespace u3v {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, static_cast<uint16_t>(v));
  PutLe16(p + 2, static_cast<uint16_t>(v >> 16));
}
void PutLe64(uint8_t* p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v));
  PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

namespace {
void header(uint8_t* out, uint16_t command, uint16_t length, uint16_t requestId) {
  PutLe32(out, kControlPrefix);
  PutLe16(out + 4, kFlagRequestAck);
  PutLe16(out + 6, command);
  PutLe16(out + 8, length);
  PutLe16(out + 10, requestId);
}
}  // namespace

size_t BuildReadMem(uint8_t* out, uint16_t requestId, uint64_t address, uint16_t length) {
  header(out, kReadMemCmd, 12, requestId);
  PutLe64(out + 12, address);
  PutLe16(out + 20, 0);
  PutLe16(out + 22, length);
  return 24;
}

size_t BuildWriteMem(uint8_t* out, uint16_t requestId, uint64_t address, const void* data, uint16_t n) {
  header(out, kWriteMemCmd, static_cast<uint16_t>(n + 8), requestId);
  PutLe64(out + 12, address);
  if (n) std::memcpy(out + 20, data, n);
  return kWriteMemOverhead + n;
}

size_t AckHeader::DataAvailable() const {
  return received <= kHeaderSize ? 0 : std::min<size_t>(length, received - kHeaderSize);
}

bool ParseAckHeader(const uint8_t* data, size_t received, AckHeader* h) {
  if (!data || received < kHeaderSize) return false;
  h->prefix = Le32(data);
  h->status = Le16(data + 4);
  h->command = Le16(data + 6);
  h->length = Le16(data + 8);
  h->requestId = Le16(data + 10);
  h->received = received;
  return true;
}

bool PendingAckTimeout(const AckHeader& h, const uint8_t* data, uint16_t* timeoutMs) {
  if (h.DataAvailable() < 4) return false;
  *timeoutMs = Le16(data + 14);
  return true;
}

std::vector<EventMessage> SplitEventPacket(const uint8_t* data, size_t received, bool multiEvent, EventProblem* problem) {
  std::vector<EventMessage> messages;
  *problem = EventProblem::None;
  if (!data || received < kHeaderSize) {
    *problem = EventProblem::Short;
    return messages;
  }
  if (Le32(data) != kEventPrefix) {
    *problem = EventProblem::BadPrefix;
    return messages;
  }
  if (Le16(data + 6) != kEventCmd) {
    *problem = EventProblem::BadCommand;
    return messages;
  }
  // The length the device claims, cut to what arrived.
  size_t length = Le16(data + 8);
  if (length > received - kHeaderSize) {
    length = received - kHeaderSize;
    *problem = EventProblem::Truncated;
  }
  if (length < kEventHeaderSize) {
    *problem = EventProblem::Short;
    return messages;
  }
  const uint8_t* events = data + kHeaderSize;
  auto message = [&](size_t offset, size_t bytes) {
    EventMessage m;
    m.bytes.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + kHeaderSize);
    m.bytes.insert(m.bytes.end(), reinterpret_cast<const char*>(events + offset),
                   reinterpret_cast<const char*>(events + offset + bytes));
    messages.push_back(std::move(m));
  };
  const size_t firstSize = Le16(events);
  if (!multiEvent || firstSize >= length) {
    message(0, length);
    return messages;
  }
  size_t offset = 0;
  while (offset < length) {
    const size_t remaining = length - offset;
    if (remaining < kEventHeaderSize) {
      *problem = EventProblem::WeirdSize;
      break;
    }
    const size_t eventSize = Le16(events + offset);
    size_t n = std::max(eventSize, kEventHeaderSize);
    if (n > remaining) {
      n = remaining;  // an event running past the packet is cut at its end
      *problem = EventProblem::Truncated;
    }
    message(offset, n);
    if (eventSize < kEventHeaderSize) {
      *problem = EventProblem::WeirdEventSize;
      break;
    }
    offset += n;
  }
  return messages;
}

std::string GenCPCommandToString(uint16_t command) {
  switch (command) {
    case 0x0800: return "cvReadMem";
    case 0x0801: return "cvReadMemAck";
    case 0x0802: return "cvWriteMem";
    case 0x0803: return "cvWriteMemAck";
    case 0x0805: return "cvPendingAck";
    case 0x0806: return "cvReadMem_Stacked";
    case 0x0807: return "cvReadMem_StackedAck";
    case 0x0808: return "cvWriteMem_Stacked";
    case 0x0809: return "cvWriteMem_StackedAck";
    case 0x0C00: return "cvEvent";
    case 0x0C01: return "cvEventAck";
    default: return zo::FormatString("UNKNOWN COMMAND(0x%04x)", command);
  }
}

std::string GenCPStatusToString(uint16_t status) {
  switch (status) {
    case 0x0000: return "GENCP_SUCCESS";
    case 0x8001: return "GENCP_NOT_IMPLEMENTED";
    case 0x8002: return "GENCP_INVALID_PARAMETER";
    case 0x8003: return "GENCP_INVALID_ADDRESS";
    case 0x8004: return "GENCP_WRITE_PROTECT";
    case 0x8005: return "GENCP_BAD_ALIGNMENT";
    case 0x8006: return "GENCP_ACCESS_DENIED";
    case 0x8007: return "GENCP_BUSY";
    case 0x800B: return "GENCP_MSG_TIMEOUT";
    case 0x800E: return "GENCP_INVALID_HEADER";
    case 0x800F: return "GENCP_WRONG_CONFIG";
    case 0x8FFF: return "GENCP_ERROR";
    default: return zo::FormatString("UNKNOWN STATUS(0x%04x)", status);
  }
}

std::string U3VStatusToString(uint16_t status) {
  switch (status) {
    case 0xA001: return "U3V_STATUS_RESEND_NOT_SUPPORTED";
    case 0xA002: return "U3V_STATUS_DSI_ENDPOINT_HALTED";
    case 0xA003: return "U3V_STATUS_SI_PAYLOAD_SIZE_NOT_ALIGNED";
    case 0xA004: return "U3V_STATUS_SI_REGISTERS_INCONSISTENT";
    case 0xA100: return "U3V_STATUS_DATA_DISCARDED";
    case 0xA101: return "U3V_STATUS_DATA_OVERRUN";
    default: return GenCPStatusToString(status);
  }
}

std::string ManifestEntryFileTypeToString(uint32_t fileFormat) {
  if ((fileFormat & 0xFFFF) < 1024) return "xml";
  if (((fileFormat >> 10) & 0x3F) == 1) return "zip";
  return "UNKNOWN FILE TYPE";
}

void RaiseDeviceStatusError(uint16_t status, const char* verb, const char* preposition, uint64_t address, size_t size,
                            size_t received) {
  const std::string text = zo::FormatString(
      "Could not %s data %s 0x%llx(%d bytes). Device status: 0x%04x(%s), bytes received: %d", verb, preposition,
      static_cast<unsigned long long>(address), static_cast<int>(size), status, U3VStatusToString(status).c_str(),
      static_cast<int>(received));
  switch (status) {
    case 0x8001: throw zo::ETLNotImplemented(text);
    case 0x8002: case 0x800E: case 0x800F: throw zo::ETLInvalidParameter(text);
    case 0x8003: case 0x8005: throw zo::ETLInvalidAddress(text);
    case 0x8004: case 0x8006: throw zo::ETLAccessDenied(text);
    case 0x8007: throw zo::ETLBusy(text);
    case 0x800B: throw zo::ETLTimeout(text);
    default: throw zo::ETLIOError(text);
  }
}

void RaiseSystemError(uint32_t systemError, const char* verb, const char* preposition, uint64_t address, size_t size,
                      size_t received) {
  throw zo::ETLIOError(zo::FormatString("Could not %s data %s 0x%llx(%d bytes). System error: 0x%08x, bytes received: %d",
                                        verb, preposition, static_cast<unsigned long long>(address),
                                        static_cast<int>(size), systemError, static_cast<int>(received)));
}

}  // namespace u3v
