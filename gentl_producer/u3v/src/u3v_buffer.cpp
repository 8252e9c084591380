// The GenTL buffer of a USB3 Vision stream and the completion of one block into it.
#include "u3v_buffer.h"

#include <algorithm>
#include <cstring>

#include "gencp.h"
#include "support/log_writer.h"

// Turns the pieces of one USB3 Vision block into a filled GenTL buffer. BeginBlock clears the
// state, the leader supplies payload type, frame ID and geometry, and payload transfers are merely
// counted because their bytes already lie in place. Final transfer 2 is copied in from scratch
// memory, and the trailer then settles the filled size. NoteArrived keeps m_contiguous and m_gap
// up to date between those steps, and the trailer measures the device's claim against them.
std::string GenTLBufferU3V::THandleTypeToString(int type) {
  switch (type) {
    case htLeader: return "htLeader";
    case htPayload: return "htPayload";
    case htFinalTransfer2: return "htFinalTransfer2";
    case htTrailer: return "htTrailer";
  }
  return "UNKNOWN GenTLBufferU3V::THandleType(" + std::to_string(type) + ")";
}

GenTLBufferU3V::GenTLBufferU3V(void* memory, uint64_t size, void* userData, uint64_t timestampFrequency,
                               zo::LogMsgWriter* logWriter, uint16_t maxPacketSize)
    : zo::GenTLBuffer(memory, size, userData, timestampFrequency, logWriter, 1),
      m_log(logWriter),
      m_maxPacketSize(maxPacketSize),
      m_leaderScratch(maxPacketSize),
      m_final2Scratch(maxPacketSize),
      m_trailerScratch(maxPacketSize) {}

// Resizing a vector may move its memory, so no transfer may still be writing into the old scratch
// buffers when this is called.
void GenTLBufferU3V::ResizeScratch(uint32_t leader, uint32_t finalTransfer2, uint32_t trailer) {
  m_leaderScratch.resize(leader);
  m_final2Scratch.resize(finalTransfer2);
  m_trailerScratch.resize(trailer);
}

void GenTLBufferU3V::ResetBufferInfo() {
  zo::GenTLBuffer::ResetBufferInfo();
  payloadType = 0;
  m_u3vPayloadType = 0;
  m_headerAllowance = 0;
}

void GenTLBufferU3V::BeginBlock(const u3v::StreamGeometry& geometry) {
  ResetBufferInfo();
  m_geometry = geometry;
  m_contiguous = 0;
  m_gap = false;
  m_blockIncomplete = false;
  // The leader and the trailer are counted in transfersPerBuffer but are no payload: 6 transfers
  // leave 4. The value must be at least 2, since the subtraction is unsigned.
  const uint32_t payloadTransfers = geometry.transfersPerBuffer - 2;
  packetsExpected = payloadTransfers;
  packetPayloadSize = geometry.transferSize;
}

void GenTLBufferU3V::ProcessLeader(const uint8_t* data, size_t received) {
  u3v::Leader leader;
  uint32_t prefix = 0;
  const u3v::HeaderProblem problem = u3v::ParseLeader(data, received, &leader, &prefix);
  if (problem == u3v::HeaderProblem::BadPrefix) {
    if (m_log)
      m_log->writeError("%s: Leader magic incorrect got 0x%08x while expecting 0x%08x.\n", "GenTLBufferU3V::ProcessLeader",
                        prefix, u3v::kLeaderPrefix);
    // A refused leader leaves m_u3vPayloadType at the 0 set by BeginBlock, and ProcessTrailer will
    // parse against that 0.
    return;
  }
  if (problem != u3v::HeaderProblem::None) {
    if (m_log)
      m_log->writeError("%s: Leader of %zu bytes refused: %s.\n", "GenTLBufferU3V::ProcessLeader", received,
                        u3v::HeaderProblemToString(problem));
    return;
  }
  ModifyFlags(true, zo::bsfLeaderReceived);
  m_u3vPayloadType = leader.payloadType;
  // Two notations of one type are kept: the raw U3V code steers the trailer handling, the GenTL
  // code is what payloadType reports.
  payloadType = static_cast<uint32_t>(u3v::GenTLPayloadType(leader.payloadType));
  m_headerAllowance = u3v::HeaderAllowance(leader.payloadType);
  frameID = leader.blockId;
  if (leader.hasImage) {
    ModifyFlags(true, zo::bsfImagePresent);
    SetImageGeometry(leader.offsetX, leader.offsetY, leader.sizeX, leader.sizeY);
    pixelFormat = leader.pixelFormat;
    xPadding = leader.paddingX;
    yPadding = 0;
    timestamp = leader.timestamp;
  } else if (leader.payloadType == u3v::kPayloadGenDC || leader.payloadType == u3v::kPayloadChunk) {
    timestamp = leader.timestamp;
  } else if (m_log) {
    m_log->writeError("%s: Unsupported payload type 0x%04x.\n", "GenTLBufferU3V::SetLeaderData", leader.payloadType);
  }
}

// Extends the gap-free prefix of the buffer. With transfers of 1000 bytes, a full first one gives
// 1000; a second one with 600 bytes still counts, giving 1600, but sets m_gap. The third, at
// offset 2000, then adds nothing however complete it is.
void GenTLBufferU3V::NoteArrived(uint64_t offset, uint64_t expected, uint64_t received) {
  if (!m_gap && offset == m_contiguous) m_contiguous += received;
  if (received < expected) m_gap = true;
}

void GenTLBufferU3V::ProcessPayloadTransfer(uint32_t index, size_t received) {
  const bool final1 = index == m_geometry.transferCount;
  const uint64_t expected = final1 ? m_geometry.finalTransfer1Size : m_geometry.transferSize;
  // The index is widened first, so the offset is computed in 64 bits and cannot wrap for large
  // buffers.
  NoteArrived(uint64_t{index} * m_geometry.transferSize, expected, received);
  sizeFilled += received;
  ++packetsReceived;
}

void GenTLBufferU3V::ProcessFinalTransfer2(const uint8_t* data, size_t received) {
  ++packetsReceived;
  // Behind the payload transfers, whatever came short before it: its bytes have one place only.
  const uint64_t offset = m_geometry.payloadSize;
  // Nothing can be stored here, so the contiguous count stays as it is and a trailer that claims
  // these bytes marks the block incomplete.
  if (offset >= Size()) {
    if (m_log)
      m_log->writeError("%s: No more buffer space available to copy data into. Received so far: %zu, capture buffer size: %zu.\n",
                        "GenTLBufferU3V::ProcessFinalTransfer2", static_cast<size_t>(sizeFilled), static_cast<size_t>(Size()));
    return;
  }
  const uint64_t space = Size() - offset;
  if (received > space && m_log)
    m_log->writeError(
        "%s: Received more data than can be copied into the current buffer. Received so far: %zu, capture buffer size: %zu, got now: %u.\n",
        "GenTLBufferU3V::ProcessFinalTransfer2", static_cast<size_t>(sizeFilled), static_cast<size_t>(Size()),
        static_cast<unsigned>(received));
  const uint64_t n = std::min<uint64_t>(received, space);
  if (n) std::memcpy(Base() + offset, data, n);
  // The clamped size is passed as both expected and received, so this call cannot set m_gap.
  // Missing or cut-off bytes show up later, when the trailer claims more than m_contiguous.
  NoteArrived(offset, n, n);
  sizeFilled += n;
}

void GenTLBufferU3V::ProcessTrailer(const uint8_t* data, size_t received) {
  u3v::Trailer trailer;
  uint32_t prefix = 0;
  // The payload type from the leader is an input of the parse, so the leader has to be processed
  // before the trailer.
  const u3v::HeaderProblem problem = u3v::ParseTrailer(data, received, m_u3vPayloadType, &trailer, &prefix);
  if (problem == u3v::HeaderProblem::BadPrefix) {
    if (m_log)
      m_log->writeError("%s: Trailer magic incorrect got 0x%08x while expecting 0x%08x.\n",
                        "GenTLBufferU3V::ProcessTrailer", prefix, u3v::kTrailerPrefix);
    return;
  }
  if (problem != u3v::HeaderProblem::None) {
    if (m_log)
      m_log->writeError("%s: Trailer of %zu bytes refused: %s.\n", "GenTLBufferU3V::ProcessTrailer", received,
                        u3v::HeaderProblemToString(problem));
    return;
  }
  ModifyFlags(true, zo::bsfTrailerReceived);
  if (trailer.blockId != frameID) {
    if (m_log)
      m_log->writeError("%s: Block ID mismatch. Leader says 0x%llx, Trailer says 0x%llx.\n", "GenTLBufferU3V::SetTrailerData",
                        static_cast<unsigned long long>(frameID), static_cast<unsigned long long>(trailer.blockId));
    // A foreign block ID marks the buffer corrupt, yet processing goes on so that size and height
    // are still filled in.
    ModifyFlags(true, zo::bsfCorrupt);
  }
  if (trailer.status != 0) {
    if (m_log)
      m_log->writeError("%s: Trailer for block 0x%llx reported an error: 0x%04x(%s).\n", "GenTLBufferU3V::SetTrailerData",
                        static_cast<unsigned long long>(trailer.blockId), trailer.status,
                        u3v::U3VStatusToString(trailer.status).c_str());
    ModifyFlags(true, zo::bsfCorrupt);
    // With an error status the trailer's sizes are not used: sizeFilled stays the sum of the
    // received transfers and height stays the leader's.
    return;
  }
  // The device's count stands only as far as bytes really arrived without a gap.
  if (trailer.validPayloadSize > m_contiguous || m_gap) {
    if (m_log && trailer.validPayloadSize > m_contiguous)
      m_log->writeError("%s: Trailer for block 0x%llx claims %llu valid payload bytes, %llu arrived.\n",
                        "GenTLBufferU3V::SetTrailerData", static_cast<unsigned long long>(trailer.blockId),
                        static_cast<unsigned long long>(trailer.validPayloadSize),
                        static_cast<unsigned long long>(m_contiguous));
    // A transfer that came short leaves the block incomplete even when the trailer agrees with it.
    m_blockIncomplete = true;
  }
  // If 4096 bytes are claimed and 3000 arrived, 3000 are reported and the block is incomplete. If
  // 2000 are claimed and 3000 arrived without a gap, 2000 are reported and the block is complete.
  sizeFilled = std::min(trailer.validPayloadSize, m_contiguous);
  switch (m_u3vPayloadType) {
    // The leader announced a height before the image was sent; the trailer's sizeY replaces it
    // with the lines delivered.
    case u3v::kPayloadImage: height = trailer.sizeY; break;
    case u3v::kPayloadGenDC: break;
    case u3v::kPayloadChunk: chunkLayoutID = trailer.chunkLayoutId; chunkPayloadSize = sizeFilled; break;
    case u3v::kPayloadImageExtendedChunk:
      height = trailer.sizeY;
      chunkLayoutID = trailer.chunkLayoutId;
      chunkPayloadSize = sizeFilled;
      break;
    default:
      if (m_log)
        m_log->writeError("%s: Unsupported payload type 0x%04x.\n", "GenTLBufferU3V::SetTrailerData", m_u3vPayloadType);
  }
}
