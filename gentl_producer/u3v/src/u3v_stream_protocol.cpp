// USB3 Vision stream protocol: geometry, leader and trailer parsing, payload types.
#include "u3v_stream_protocol.h"

#include <algorithm>
#include <limits>

#include "gencp.h"

namespace u3v {
namespace {

// Turns register values into the transfer layout of a block and decodes the leader and trailer
// around its payload. ComputeGeometry sizes the transfers. For each block ParseLeader goes first,
// because ParseTrailer needs the payload type it found to know how long the trailer must be and
// which fields it carries. Both parsers use CheckHeader, fill a local copy and write the caller's
// struct only on success. Apart from BlockLossCounter, which remembers the last block id, nothing
// here keeps state between calls.
constexpr size_t kCommonLeaderSize = 28;   // up to and including the timestamp
constexpr size_t kImageLeaderSize = 52;
constexpr size_t kCommonTrailerSize = 28;  // up to and including the valid payload size
constexpr size_t kImageTrailerSize = 32;
constexpr size_t kExtendedChunkTrailerSize = 36;

bool IsImageType(uint16_t type) { return type == kPayloadImage || type == kPayloadImageExtendedChunk; }

size_t LeaderSizeFor(uint16_t type) { return IsImageType(type) ? kImageLeaderSize : kCommonLeaderSize; }

size_t TrailerSizeFor(uint16_t type) {
  switch (type) {
    case kPayloadImage:
    case kPayloadChunk: return kImageTrailerSize;
    case kPayloadImageExtendedChunk: return kExtendedChunkTrailerSize;
    default: return kCommonTrailerSize;
  }
}

// A leader or trailer size: the alignment when the need fits in it, else rounded up to it.
bool RoundHeader(uint32_t required, uint32_t alignment, uint32_t* size) {
  // A requirement of 0 also lands here, so a header transfer is never smaller than one alignment
  // unit.
  if (required <= alignment) {
    *size = alignment;
    return true;
  }
  // The sum is done in 64 bits because adding alignment - 1 to a large requirement could wrap in
  // 32. With an alignment of 1024, a need of 1100 becomes 2123 / 1024 * 1024 = 2048.
  const uint64_t rounded = (uint64_t{required} + alignment - 1) / alignment * alignment;
  if (rounded > std::numeric_limits<uint32_t>::max()) return false;
  *size = static_cast<uint32_t>(rounded);
  return true;
}

// Checks prefix and size field of a leader or trailer; the first 8 bytes are common to both.
HeaderProblem CheckHeader(const uint8_t* data, size_t received, uint32_t expectedPrefix, size_t needed,
                          uint32_t* prefix, uint16_t* size) {
  // The size field ends at byte 8, so this test must precede every read below. The prefix is
  // handed out before it is compared, which lets the caller report the wrong value.
  if (received < 8) return HeaderProblem::Short;
  const uint32_t got = Le32(data);
  if (prefix) *prefix = got;
  if (got != expectedPrefix) return HeaderProblem::BadPrefix;
  *size = Le16(data + 6);
  // The size field may be smaller than what arrived but not larger. Together with the next test
  // this proves that needed bytes are present, which the parsers rely on for their fixed offsets.
  if (*size > received) return HeaderProblem::SizeBeyondReceived;
  if (*size < needed) return HeaderProblem::SizeTooSmall;
  return HeaderProblem::None;
}

}  // namespace

// Codes outside 0..2, negative ones included, get the larger limit of 0xF00000.
uint32_t MaxBulkTransferSize(int speedCode) {
  return speedCode >= 0 && speedCode <= 2 ? 0x200000u : 0xF00000u;
}

// Only bit 1 decides: capabilities 2 and 3 give 2, while 0 and 1 give 1.
uint32_t Configuration2For(uint32_t capability2) { return (capability2 & 2u) ? 2u : 1u; }

GeometryProblem ComputeGeometry(const GeometryInput& in, StreamGeometry* out) {
  StreamGeometry g;
  // Bits 24..29 hold the alignment as a power of two: 0x0A000000 gives 10, hence 1024 bytes. The
  // six bits can say up to 63, so exponents from 32 up are clamped to 2^31 to fit the 32-bit
  // field.
  const unsigned log2 = (in.siInfo >> 24) & 0x3F;
  const uint64_t alignment = log2 < 32 ? uint64_t{1} << log2 : uint64_t{1} << 31;
  g.alignment = static_cast<uint32_t>(std::max<uint64_t>(alignment, in.maxPacketSize));
  if (g.alignment == 0) g.alignment = 1;
  g.payloadSize = in.requiredPayloadSize / g.alignment * g.alignment;
  // The rest that rounding cut off travels in a transfer of a full alignment unit. 10,000,000
  // bytes at 1024 leave a payloadSize of 9,999,360 and a rest of 640, so final transfer 2 takes
  // 1024 and the buffer must hold more than the required payload.
  if (g.payloadSize != in.requiredPayloadSize) g.finalTransfer2Size = std::max<uint32_t>(g.alignment, in.maxPacketSize);
  const uint32_t maxBulk = in.maxBulkTransferSize ? in.maxBulkTransferSize : 0xF00000u;
  if (g.payloadSize == 0) {
    // nothing but leader, final 2 and trailer
  } else if (g.payloadSize <= maxBulk) {
    g.transferSize = static_cast<uint32_t>(g.payloadSize);
    g.transferCount = 1;
  } else {
    // With a limit of 0x200000, a payload of 0x500000 makes two full transfers and a final
    // transfer 1 of 0x100000. An exact multiple leaves that final size at 0, and it is then not
    // counted below.
    const uint64_t count = g.payloadSize / maxBulk;
    if (count > std::numeric_limits<uint32_t>::max()) return GeometryProblem::TooManyTransfers;
    g.transferSize = maxBulk;
    g.transferCount = static_cast<uint32_t>(count);
    g.finalTransfer1Size = static_cast<uint32_t>(g.payloadSize % maxBulk);
  }
  if (!RoundHeader(in.requiredLeaderSize, g.alignment, &g.leaderSize) ||
      !RoundHeader(in.requiredTrailerSize, g.alignment, &g.trailerSize))
    return GeometryProblem::HeaderTooLarge;
  // The 2 stands for leader and trailer. The sum is 64-bit because transferCount alone may already
  // be close to the 32-bit limit.
  const uint64_t transfers = uint64_t{2} + g.transferCount + (g.finalTransfer1Size != 0) + (g.finalTransfer2Size != 0);
  if (transfers > std::numeric_limits<uint32_t>::max()) return GeometryProblem::TooManyTransfers;
  g.transfersPerBuffer = static_cast<uint32_t>(transfers);
  *out = g;
  return GeometryProblem::None;
}

// Each value is the sum of the leader and trailer sizes defined above: 52 + 32 = 84 for images, 28
// + 28 = 56 for GenDC. Unknown types add nothing.
size_t HeaderAllowance(uint16_t payloadType) {
  switch (payloadType) {
    case kPayloadImage: return 84;
    case kPayloadGenDC:
    case kPayloadGenDC2: return 56;
    case kPayloadChunk: return 60;
    case kPayloadImageExtendedChunk: return 88;
    default: return 0;
  }
}

int32_t GenTLPayloadType(uint16_t payloadType) {
  switch (payloadType) {
    case kPayloadImage:
    case kPayloadImageExtendedChunk: return 1;  // PAYLOAD_TYPE_IMAGE
    case kPayloadGenDC:
    case kPayloadGenDC2: return 11;  // PAYLOAD_TYPE_GENDC
    case kPayloadChunk: return 4;    // PAYLOAD_TYPE_CHUNK_DATA
    default: return 0;               // PAYLOAD_TYPE_UNKNOWN
  }
}

HeaderProblem ParseLeader(const uint8_t* data, size_t received, Leader* leader, uint32_t* prefix) {
  Leader l;
  // The payload type decides how much the leader must hold, so it has to have arrived first.
  if (received < kCommonLeaderSize) {
    // Four bytes are enough to tell a foreign packet from a truncated leader, so a wrong prefix is
    // reported as such even when the data is short.
    if (received >= 4 && prefix) *prefix = Le32(data);
    if (received >= 4 && Le32(data) != kLeaderPrefix) return HeaderProblem::BadPrefix;
    return HeaderProblem::Short;
  }
  l.payloadType = Le16(data + 18);
  const HeaderProblem problem =
      CheckHeader(data, received, kLeaderPrefix, LeaderSizeFor(l.payloadType), prefix, &l.size);
  if (problem != HeaderProblem::None) return problem;
  l.blockId = Le64(data + 8);
  l.timestamp = Le64(data + 20);
  if (IsImageType(l.payloadType)) {
    l.hasImage = true;
    l.pixelFormat = Le32(data + 28);
    l.sizeX = Le32(data + 32);
    l.sizeY = Le32(data + 36);
    l.offsetX = Le32(data + 40);
    l.offsetY = Le32(data + 44);
    l.paddingX = Le16(data + 48);
  }
  *leader = l;
  return HeaderProblem::None;
}

HeaderProblem ParseTrailer(const uint8_t* data, size_t received, uint16_t payloadType, Trailer* trailer,
                           uint32_t* prefix) {
  Trailer t;
  // An unknown payload type asks for 28 bytes only, so the reads at offsets 28 and 32 below stay
  // limited to types whose minimum size covers them.
  const HeaderProblem problem =
      CheckHeader(data, received, kTrailerPrefix, TrailerSizeFor(payloadType), prefix, &t.size);
  if (problem != HeaderProblem::None) return problem;
  t.blockId = Le64(data + 8);
  t.status = Le16(data + 16);
  t.validPayloadSize = Le64(data + 20);
  if (payloadType == kPayloadImage || payloadType == kPayloadImageExtendedChunk) t.sizeY = Le32(data + 28);
  if (payloadType == kPayloadChunk) t.chunkLayoutId = Le32(data + 28);
  if (payloadType == kPayloadImageExtendedChunk) t.chunkLayoutId = Le32(data + 32);
  *trailer = t;
  return HeaderProblem::None;
}

void BlockLossCounter::Observe(uint64_t blockId) {
  // Going from id 5 to 8 adds 2. Repeated or lower ids add nothing, and testing for 0 first keeps
  // blockId - 1 from wrapping.
  if (blockId != 0 && m_last != 0 && m_last < blockId - 1) m_lost += blockId - m_last - 1;
  m_last = blockId;
}

const char* HeaderProblemToString(HeaderProblem problem) {
  switch (problem) {
    case HeaderProblem::None: return "no error";
    case HeaderProblem::Short: return "fewer bytes arrived than the header needs";
    case HeaderProblem::BadPrefix: return "wrong magic";
    case HeaderProblem::SizeBeyondReceived: return "size field larger than what arrived";
    case HeaderProblem::SizeTooSmall: return "size field smaller than the fields of its payload type";
  }
  return "unknown";
}

}  // namespace u3v
