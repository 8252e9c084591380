// USB3 Vision stream protocol: the streaming interface registers, the transfer geometry of a
// block, leader and trailer parsing bounded by what arrived, payload types and block-loss counting.
// Pure functions: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace u3v {

inline constexpr uint32_t kLeaderPrefix = 0x4C563355;   // "U3VL"
inline constexpr uint32_t kTrailerPrefix = 0x54563355;  // "U3VT"

// Offsets inside one channel's SIRM block.
namespace Sirm {
inline constexpr uint64_t Info = 0x00;
inline constexpr uint64_t Control = 0x04;
inline constexpr uint64_t RequiredPayloadSize = 0x08;  // u64
inline constexpr uint64_t RequiredLeaderSize = 0x10;
inline constexpr uint64_t RequiredTrailerSize = 0x14;
inline constexpr uint64_t MaximumLeaderSize = 0x18;
inline constexpr uint64_t PayloadTransferSize = 0x1C;
inline constexpr uint64_t PayloadTransferCount = 0x20;
inline constexpr uint64_t PayloadFinalTransfer1Size = 0x24;
inline constexpr uint64_t PayloadFinalTransfer2Size = 0x28;
inline constexpr uint64_t MaximumTrailerSize = 0x2C;
inline constexpr uint64_t Capability2 = 0x30;
inline constexpr uint64_t Configuration2 = 0x34;
}  // namespace Sirm

// U3V payload types.
inline constexpr uint16_t kPayloadImage = 0x0001;
inline constexpr uint16_t kPayloadImageExtendedChunk = 0x4001;
inline constexpr uint16_t kPayloadChunk = 0x4000;
inline constexpr uint16_t kPayloadGenDC = 0x1001;
inline constexpr uint16_t kPayloadGenDC2 = 0x1002;

// Largest single payload transfer for a USB speed code (0..2 up to high speed, 3 and 4 SuperSpeed).
uint32_t MaxBulkTransferSize(int speedCode);
// The value written to SIRM 0x34 for what SIRM 0x30 answered.
uint32_t Configuration2For(uint32_t capability2);

struct GeometryInput {
  uint32_t siInfo = 0;
  uint16_t maxPacketSize = 0;
  uint64_t requiredPayloadSize = 0;
  uint32_t requiredLeaderSize = 0;
  uint32_t requiredTrailerSize = 0;
  uint32_t maxBulkTransferSize = 0;
};

// How one block travels: leader, count transfers of transferSize, final 1, final 2, trailer.
struct StreamGeometry {
  uint32_t alignment = 0;
  uint64_t payloadSize = 0;  // the required payload size rounded down to the alignment
  uint32_t transferSize = 0;
  uint32_t transferCount = 0;
  uint32_t finalTransfer1Size = 0;
  uint32_t finalTransfer2Size = 0;
  uint32_t leaderSize = 0;
  uint32_t trailerSize = 0;
  uint32_t transfersPerBuffer = 0;
  // Bytes a buffer must hold: the payload transfers plus what final transfer 2 may add.
  uint64_t BufferBytes() const { return payloadSize + finalTransfer2Size; }
};

enum class GeometryProblem { None, TooManyTransfers, HeaderTooLarge };
// Payload sizes stay 64-bit; a payload that would need more than 2^32-1 transfers or a leader or
// trailer that cannot be rounded up within 32 bits is refused.
GeometryProblem ComputeGeometry(const GeometryInput& in, StreamGeometry* out);

// Bytes of leader and trailer that belong to a payload type (the delivered data size adds them).
size_t HeaderAllowance(uint16_t payloadType);
// The GenTL payload type of a U3V payload type.
int32_t GenTLPayloadType(uint16_t payloadType);

enum class HeaderProblem { None, Short, BadPrefix, SizeBeyondReceived, SizeTooSmall };

struct Leader {
  uint16_t size = 0;
  uint64_t blockId = 0;
  uint16_t payloadType = 0;
  uint64_t timestamp = 0;
  bool hasImage = false;  // image types: the fields below are set
  uint32_t pixelFormat = 0;
  uint32_t sizeX = 0, sizeY = 0, offsetX = 0, offsetY = 0;
  uint16_t paddingX = 0;
};
// Reads a leader of received bytes; fields are read only inside both the received bytes and the
// leader's own size field, which must hold every field of its payload type.
HeaderProblem ParseLeader(const uint8_t* data, size_t received, Leader* leader, uint32_t* prefix = nullptr);

struct Trailer {
  uint16_t size = 0;
  uint64_t blockId = 0;
  uint16_t status = 0;
  uint64_t validPayloadSize = 0;
  uint32_t sizeY = 0;          // image types
  uint32_t chunkLayoutId = 0;  // chunk types
};
// Reads a trailer for the leader's payload type (unknown types: the common fields only).
HeaderProblem ParseTrailer(const uint8_t* data, size_t received, uint16_t payloadType, Trailer* trailer,
                           uint32_t* prefix = nullptr);

// Lost blocks between consecutive block ids; an id of 0 is not counted and resets the comparison.
class BlockLossCounter {
 public:
  void Observe(uint64_t blockId);
  uint64_t Lost() const { return m_lost; }
  void Reset() { m_last = 0; m_lost = 0; }

 private:
  uint64_t m_last = 0;
  uint64_t m_lost = 0;
};

const char* HeaderProblemToString(HeaderProblem problem);

}  // namespace u3v
