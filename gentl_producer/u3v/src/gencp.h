// GenCP on USB3 Vision: packet framing of commands, acknowledges and events, the names of
// commands and status codes, and the status-to-exception table. Pure functions: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace u3v {

inline constexpr uint32_t kControlPrefix = 0x43563355;  // "U3VC"
inline constexpr uint32_t kEventPrefix = 0x45563355;    // "U3VE"
inline constexpr uint16_t kFlagRequestAck = 0x4000;
inline constexpr uint16_t kReadMemCmd = 0x0800;
inline constexpr uint16_t kWriteMemCmd = 0x0802;
inline constexpr uint16_t kPendingAck = 0x0805;
inline constexpr uint16_t kEventCmd = 0x0C00;
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kWriteMemOverhead = 20;  // header + address
inline constexpr size_t kEventHeaderSize = 12;    // size, id, timestamp
// A device may ask for more time this often within one transaction; past that the command fails.
inline constexpr unsigned kMaxPendingAcks = 64;

uint16_t Le16(const uint8_t* p);
uint32_t Le32(const uint8_t* p);
uint64_t Le64(const uint8_t* p);
void PutLe16(uint8_t* p, uint16_t v);
void PutLe32(uint8_t* p, uint32_t v);
void PutLe64(uint8_t* p, uint64_t v);

// Writes READMEM_CMD into out (at least 24 bytes); returns the bytes to send.
size_t BuildReadMem(uint8_t* out, uint16_t requestId, uint64_t address, uint16_t length);
// Writes WRITEMEM_CMD (20 + n bytes) into out; returns the bytes to send.
size_t BuildWriteMem(uint8_t* out, uint16_t requestId, uint64_t address, const void* data, uint16_t n);

struct AckHeader {
  uint32_t prefix = 0;
  uint16_t status = 0;
  uint16_t command = 0;
  uint16_t length = 0;  // as the device claims it
  uint16_t requestId = 0;
  size_t received = 0;  // bytes that arrived, header included
  // Bytes of acknowledge data that really arrived: never more than the length field claims.
  size_t DataAvailable() const;
};
// False when fewer than 12 bytes arrived.
bool ParseAckHeader(const uint8_t* data, size_t received, AckHeader* header);
// The temporary time-out of a PENDING_ACK; false when its 4 data bytes did not arrive.
bool PendingAckTimeout(const AckHeader& header, const uint8_t* data, uint16_t* timeoutMs);

// The single events of one EVENT_CMD packet, each as a message of the packet's 12-byte header and
// one event. Nothing is read past the received bytes; what does not fit is reported in *problem.
struct EventMessage {
  std::vector<char> bytes;
};
enum class EventProblem { None, BadPrefix, BadCommand, Short, Truncated, WeirdSize, WeirdEventSize };
std::vector<EventMessage> SplitEventPacket(const uint8_t* data, size_t received, bool multiEvent, EventProblem* problem);

std::string GenCPCommandToString(uint16_t command);
std::string GenCPStatusToString(uint16_t status);
std::string U3VStatusToString(uint16_t status);
std::string ManifestEntryFileTypeToString(uint32_t fileFormat);

// Throws the zo::ETL exception of a device status with "Could not %s data %s 0x%llx(%d bytes). Device
// status: 0x%04x(%s), bytes received: %d".
[[noreturn]] void RaiseDeviceStatusError(uint16_t status, const char* verb, const char* preposition, uint64_t address,
                                         size_t size, size_t received);
[[noreturn]] void RaiseSystemError(uint32_t systemError, const char* verb, const char* preposition, uint64_t address,
                                   size_t size, size_t received);

}  // namespace u3v
