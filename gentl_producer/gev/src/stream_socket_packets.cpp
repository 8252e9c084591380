// The GigE Vision socket stream's packets: the checks of a packet against its block, and its
// leader, trailer and payload into the buffer.
#include "stream_socket.h"

#include <algorithm>
#include <cstring>

#include "gvcp_protocol.h"
#include "support/log_writer.h"

namespace zo {

using Buffer = GenTLBufferGEV_Socket;

namespace {
constexpr const char* kName = "zo::DataStreamModuleGEV_Socket";
}  // namespace

// Checks a packet against the buffer before anything is recorded: a packet that fails here leaves
// the block's state as it was, so the real packet can still fill its place.
bool DataStreamModuleGEV_Socket::CheckPacket(Buffer* buffer, Packet* p) {
  const GVSPHeaderInfo& h = p->header;
  const bool extendedIds = m_version20 && (m_gvspConfiguration & 0x40000000u);
  if (h.extendedId != extendedIds) return false;
  p->payloadType = 0;
  if (!p->placedAt) GetGVSPPayloadType(p->data, p->size, h.extendedId, &p->payloadType);
  switch (h.packetFormat) {
    case GVSP_FORMAT_LEADER:
      return h.packetId == 0 && ParseGVSPLeader(p->data, p->size, h, buffer->Size(), &p->leader) == GVSPVerdict::kOk;
    case GVSP_FORMAT_ALL_IN: {
      if (ParseGVSPLeader(p->data, p->size, h, buffer->Size(), &p->leader) != GVSPVerdict::kOk) return false;
      p->trailerVerdict = ParseGVSPTrailer(p->data, p->size, h, p->leader.parts.size(), &p->trailer);
      return p->trailerVerdict == GVSPVerdict::kOk || p->trailerVerdict == GVSPVerdict::kTrailerMismatch;
    }
    case GVSP_FORMAT_PAYLOAD: {
      // A generic payload packet carries what the packet size leaves for payload, the last one of
      // a block perhaps less.
      const size_t header = PayloadHeaderLength(*p);
      return h.packetId != 0 && p->size > header &&
             (m_payloadPerPacket <= 0 || (p->size - header <= static_cast<size_t>(m_payloadPerPacket) &&
                                          PayloadSizeFits(buffer, h.packetId, p->size - header)));
    }
    case GVSP_FORMAT_TRAILER: {
      if (h.packetId == 0 ||
          ParseGVSPTrailer(p->data, p->size, h, buffer->parts.size(), &p->trailer) != GVSPVerdict::kOk)
        return false;
      // The short packet taken as the last one was not: its place waits for the real one.
      if (buffer->shortPacketId != 0 && buffer->shortPacketId != p->trailer.expectedPackets)
        RevokeShortPacket(buffer);
      return true;
    }
    case GVSP_FORMAT_MULTI_ZONE:
    case GVSP_FORMAT_MULTI_PART:
    case GVSP_FORMAT_GENDC:
      // A packet with no payload after its header carries nothing: it must not take the id of the
      // real packet.
      return h.packetId != 0 && p->size > PayloadHeaderLength(*p);
    default:
      return true;  // ProcessPacket judges the other formats
  }
}

// Only the last payload packet of a block may be shorter than the packet size: where the trailer or
// the leader's size tells which one is last, a short packet elsewhere (or of another length) goes;
// otherwise the highest short one is taken until a later packet or the trailer shows it was not.
bool DataStreamModuleGEV_Socket::PayloadSizeFits(Buffer* buffer, uint32_t packetId, uint64_t bytes) {
  const uint64_t perPacket = buffer->packetPayloadSize;
  if (perPacket == 0) return true;
  const uint64_t leaderLast = buffer->blockBytes ? (buffer->blockBytes + perPacket - 1) / perPacket : 0;
  if (leaderLast != 0 && packetId > leaderLast) return false;
  if (bytes == perPacket) {
    if (leaderLast == packetId && buffer->blockBytes % perPacket != 0) return false;
    if (buffer->shortPacketId != 0 && packetId >= buffer->shortPacketId) RevokeShortPacket(buffer);
    buffer->highestPayloadId = std::max(buffer->highestPayloadId, packetId);
    return true;
  }
  if (buffer->Flags() & bsfTrailerReceived) {
    if (packetId != buffer->packetsExpected) return false;
  } else if (packetId < buffer->highestPayloadId) {
    return false;
  }
  if (leaderLast == packetId && bytes != buffer->blockBytes - (leaderLast - 1) * perPacket) return false;
  if (buffer->shortPacketId != 0 && buffer->shortPacketId != packetId) {
    if (packetId < buffer->shortPacketId) return false;
    RevokeShortPacket(buffer);
  }
  buffer->highestPayloadId = std::max(buffer->highestPayloadId, packetId);
  buffer->shortPacketId = packetId;
  buffer->shortPacketBytes = bytes;
  return true;
}

// Takes back the short packet accepted as the last one: it no longer counts, and its id is missing again.
void DataStreamModuleGEV_Socket::RevokeShortPacket(Buffer* buffer) {
  const uint32_t id = buffer->shortPacketId;
  buffer->shortPacketId = 0;
  Drop();
  if (!buffer->resend.Seen(id)) return;
  buffer->resend.Revoke(id, m_sequence, m_settings.limits);
  if (buffer->packetsReceived > 0) --buffer->packetsReceived;
  buffer->SetSizeFilled(buffer->sizeFilled > buffer->shortPacketBytes ? buffer->sizeFilled - buffer->shortPacketBytes
                                                                       : 0);
  if (m_withResend) ++m_resendStatistics.packetsMissing;
}

// True for the first copy of a packet id in the block.
bool DataStreamModuleGEV_Socket::FirstCopy(Buffer* buffer, uint32_t packetId) {
  return buffer->resend.TakeFirstCopy(packetId);
}

// ---------------------------------------------------------------------------------------------
// Packets into the buffer
// ---------------------------------------------------------------------------------------------
bool DataStreamModuleGEV_Socket::ProcessPacket(Buffer* buffer, const Packet& p) {
  switch (p.header.packetFormat) {
    case GVSP_FORMAT_LEADER:
      SetLeaderData(buffer, p.header, p.leader);
      // An image with extended chunks (0x4001) carries its chunk data behind the image: only a plain
      // image's geometry gives the block's size.
      if (p.leader.payloadType == 1) buffer->blockBytes = GVSPImageBytes(p.leader);
      // An image's payload packets follow from id 1: the next read may put them into their places.
      if (p.leader.payloadType == 1 && buffer->packetsReceived == 0 && buffer->Base()) {
        m_placeTarget = buffer;
        m_placeNextId = 1;
      }
      return true;
    case GVSP_FORMAT_TRAILER:
      SetTrailerData(buffer, p.header, p.trailer);
      return true;
    case GVSP_FORMAT_ALL_IN:
      SetLeaderData(buffer, p.header, p.leader);
      // Its data would be taken from the wrong offset: the block goes without trailer, incomplete.
      if (p.trailerVerdict != GVSPVerdict::kOk) {
        LogWriter()->writeWarning("%s: All-in packet of block 0x%llx: %s.", kName,
                                  static_cast<unsigned long long>(p.header.blockId),
                                  GVSPVerdictToString(p.trailerVerdict));
        return true;
      }
      SetTrailerData(buffer, p.header, p.trailer);
      HandlePayload(buffer, p);
      return true;
    case GVSP_FORMAT_PAYLOAD:
    case GVSP_FORMAT_MULTI_ZONE:
    case GVSP_FORMAT_MULTI_PART:
    case GVSP_FORMAT_GENDC:
      return HandlePayload(buffer, p);
    default:
      LogWriter()->writeError("%s: Skipping block 0x%llx with unknown/unsupported packet format identifier 0x%02X.",
                              kName, static_cast<unsigned long long>(p.header.blockId), p.header.packetFormat);
      return false;
  }
}

size_t DataStreamModuleGEV_Socket::PayloadHeaderLength(const Packet& p) const {
  const uint8_t format = p.header.packetFormat;
  const uint16_t type = p.payloadType;
  if (!p.header.extendedId) {
    if (format != GVSP_FORMAT_ALL_IN) return 8;
    switch (type) {
      case 1: return 52;
      case 2: return 32;
      case 4: return 28;
      case 5: case 0x4001: return 60;
      default: return 8;
    }
  }
  if (format == GVSP_FORMAT_ALL_IN) {
    switch (type) {
      case 1: case 0x4006: case 0x4007: return 64;
      case 2: return 44;
      case 4: return 40;
      case 5: case 0x4001: return 72;
      case 6: case 7: case 8: return 56;
      default: return 8;
    }
  }
  if (format == GVSP_FORMAT_MULTI_ZONE || format == GVSP_FORMAT_MULTI_PART) return 28;
  if (format == GVSP_FORMAT_GENDC) return 36;
  return 20;
}

bool DataStreamModuleGEV_Socket::HandlePayload(Buffer* buffer, const Packet& p) {
  const size_t header = PayloadHeaderLength(p);
  if (p.size <= header) {
    LogWriter()->writeError("%s: Invalid payload packet received! Got %zu bytes while the header alone already "
                            "consumes %zu. Packet skipped.", kName, p.size, header);
    return false;
  }
  const uint64_t bytes = p.size - header;
  uint64_t offset = 0;
  switch (p.header.packetFormat) {
    case GVSP_FORMAT_PAYLOAD:
      // The packet size fixes the payload per packet; only without one does packet 1 tell it.
      if (p.header.packetId == 1 && buffer->packetPayloadSize == 0 && !(buffer->Flags() & bsfTrailerReceived)) {
        buffer->packetPayloadSize = bytes;
        buffer->packetsExpected = (buffer->Size() + bytes - 1) / bytes;
        buffer->GrowPacketBookkeeping(bytes);
      }
      offset = uint64_t{p.header.packetId - 1} * buffer->packetPayloadSize;
      break;
    case GVSP_FORMAT_MULTI_ZONE:
    case GVSP_FORMAT_MULTI_PART:
      if (p.size < 28) return false;
      offset = (uint64_t{zo::LoadBe16(p.data + 22)} << 32) | zo::LoadBe32(p.data + 24);
      break;
    case GVSP_FORMAT_GENDC:
      if (p.size < 32) return false;
      offset = (uint64_t{zo::LoadBe32(p.data + 24)} << 32) | zo::LoadBe32(p.data + 28);
      break;
    default:
      break;
  }
  if (offset >= buffer->Size()) {
    LogWriter()->writeError("%s: Unexpected packetId(0x%x) while expecting %lld payload packets. Packet skipped.", kName,
                            p.header.packetId, static_cast<long long>(buffer->packetsExpected));
    buffer->ModifyFlags(true, bsfDataLargerThanBuffer);
    return false;
  }
  if (!buffer->Base()) return false;
  if (p.placedAt) return AcceptPlaced(buffer, p, offset, bytes);
  const uint64_t copied = std::min<uint64_t>(bytes, buffer->Size() - offset);
  if (copied < bytes) {
    LogWriter()->writeWarning("%s: Internal error! Calculated offset(%d) plus byteCnt(%d) exceeds buffer "
                              "boundary(0x%p/%d).", kName, static_cast<int>(offset), static_cast<int>(bytes),
                              static_cast<void*>(buffer->Base()), static_cast<int>(buffer->Size()));
    buffer->ModifyFlags(true, bsfDataLargerThanBuffer);
  }
  std::memcpy(buffer->Base() + offset, p.data + header, copied);
  Accepted(buffer, p, copied);
  return true;
}

// A payload packet that the read put into its place: nothing to copy when the place is the one
// its id and block give.
bool DataStreamModuleGEV_Socket::AcceptPlaced(Buffer* buffer, const Packet& p, uint64_t offset, uint64_t bytes) {
  if (buffer != m_batchTarget || p.placedAt != buffer->Base() + offset) {
    Drop();
    return false;
  }
  Accepted(buffer, p, bytes);
  return true;
}

void DataStreamModuleGEV_Socket::Accepted(Buffer* buffer, const Packet& p, uint64_t bytes) {
  ++buffer->packetsReceived;
  buffer->SetSizeFilled(std::min<uint64_t>(buffer->sizeFilled + bytes, buffer->Size()));
  if (p.header.packetFormat != GVSP_FORMAT_PAYLOAD) return;
  const uint64_t next = uint64_t{p.header.packetId} + 1;
  if (buffer == m_placeTarget) {
    m_placeNextId = std::max(m_placeNextId, next);
    return;
  }
  // Late and resent packets of an older block leave the places with the newest block, whose packets
  // are the ones streaming in; after them the older block's next ids are mostly taken already.
  if (!m_inProgress.empty() && buffer != m_inProgress.back()) return;
  m_placeTarget = buffer;
  m_placeNextId = next;
}

}  // namespace zo
