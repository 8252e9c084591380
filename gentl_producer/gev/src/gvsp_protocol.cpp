#include "gvsp_protocol.h"

#include <algorithm>

#include "gvcp_protocol.h"
#include "support/gvsp_resend.h"

namespace zo {
namespace {


bool IsImageLayout(uint16_t p) { return p == 1 || p == 5 || p == 0x4001; }
bool IsMultiZone(uint16_t p) { return p == 9 || p == 0x4009; }
bool IsMultiPart(uint16_t p) { return p == 10 || p == 0x400A; }
bool IsJPEG(uint16_t p) { return p == 6 || p == 7 || p == 0x4006 || p == 0x4007; }

bool TimestampValidExtended(uint16_t p) {
  return (p >= 1 && p <= 7) || (p >= 9 && p <= 11) || (p >= 0x4000 && p <= 0x4003) ||
         (p >= 0x4006 && p <= 0x400A);
}

uint64_t Length48(const uint8_t* p) { return (uint64_t{zo::LoadBe16(p)} << 32) | zo::LoadBe32(p + 2); }

// Bytes of the leader data after the header for the payload type (at least the 12 common bytes).
size_t LeaderDataSize(uint16_t p, bool extended, size_t partCount) {
  if (IsImageLayout(p)) return 36;
  if (!extended) return 12;
  if (IsMultiZone(p)) return 40;
  if (IsMultiPart(p)) return 12 + partCount * kGVSPPartDescriptorSize;
  if (p == 11) return 20;
  if (IsJPEG(p)) return 32;
  return 12;
}

}  // namespace

const char* GVSPVerdictToString(GVSPVerdict verdict) {
  switch (verdict) {
    case GVSPVerdict::kOk:
      return "ok";
    case GVSPVerdict::kTooShort:
      return "packet too short for its layout";
    case GVSPVerdict::kBadPartCount:
      return "part count does not fit the packet";
    case GVSPVerdict::kPartsExceedBuffer:
      return "part lengths exceed the buffer";
    case GVSPVerdict::kZeroPayload:
      return "leader announces no payload";
    case GVSPVerdict::kBadPacketId:
      return "trailer packet id 0";
    case GVSPVerdict::kTrailerMismatch:
      return "all-in trailer part of another payload type";
    case GVSPVerdict::kUnsupported:
      return "packet format not supported";
  }
  return "unknown";
}

GVSPVerdict ParseGVSPHeader(const uint8_t* packet, size_t size, GVSPHeaderInfo* header) {
  if (size < kGVSPHeaderSize) return GVSPVerdict::kTooShort;
  GVSPHeaderInfo h;
  h.status = zo::LoadBe16(packet);
  const uint32_t word = zo::LoadBe32(packet + 4);
  h.extendedId = (word & 0x80000000u) != 0;
  if (h.extendedId) {
    if (size < kGVSPExtendedHeaderSize) return GVSPVerdict::kTooShort;
    h.flags = zo::LoadBe16(packet + 2);
    h.packetFormat = static_cast<uint8_t>((word >> 24) & 0x0F);
    h.blockId = (uint64_t{zo::LoadBe32(packet + 8)} << 32) | zo::LoadBe32(packet + 12);
    h.packetId = zo::LoadBe32(packet + 16);
    if (size >= 24) {
      const uint16_t payloadType = zo::LoadBe16(packet + 22);
      if (payloadType == 10 || payloadType == 0x400A) h.partCount = static_cast<uint8_t>(word & 0xFF);
    }
  } else {
    h.packetFormat = static_cast<uint8_t>(word >> 24);
    h.blockId = zo::LoadBe16(packet + 2);
    h.packetId = word & 0x00FFFFFFu;
  }
  *header = h;
  return GVSPVerdict::kOk;
}

bool GetGVSPPayloadType(const uint8_t* packet, size_t size, bool extendedId, uint16_t* payloadType) {
  const size_t offset = extendedId ? 22 : 10;
  if (size < offset + 2) return false;
  *payloadType = zo::LoadBe16(packet + offset);
  return true;
}

uint64_t ConvertGVSPPayloadType(uint16_t p) {
  switch (p) {
    case 1:
    case 9:
    case 0x4001:
    case 0x4009:
      return 1;
    case 2:
    case 0x4002:
      return 2;
    case 3:
    case 0x4003:
      return 3;
    case 4:
    case 5:
      return 4;
    case 6:
    case 0x4006:
      return 5;
    case 7:
    case 0x4007:
      return 6;
    case 8:
    case 0x4008:
      return 7;
    case 10:
    case 0x400A:
      return 10;
    case 11:
      return 11;
    default:
      return (p & 0x8000) ? 9 : 0;
  }
}

uint64_t GVSPPartDataTypeToGenTL(uint16_t t) {
  if (t >= 1 && t <= 9) return t;
  if (t == 10) return 1000;
  if (t == 11) return 10;
  if (t == 12) return 11;
  return 0;
}

GVSPVerdict ParseGVSPLeader(const uint8_t* packet, size_t size, const GVSPHeaderInfo& header,
                            uint64_t bufferSize, GVSPLeaderInfo* leader) {
  if (header.packetFormat != GVSP_FORMAT_LEADER && header.packetFormat != GVSP_FORMAT_ALL_IN)
    return GVSPVerdict::kUnsupported;
  const size_t h = header.HeaderSize();
  if (size < h + 12) return GVSPVerdict::kTooShort;
  GVSPLeaderInfo l;
  l.fieldInfo = zo::LoadBe16(packet + h);
  l.payloadType = zo::LoadBe16(packet + h + 2);
  const uint16_t p = l.payloadType;
  l.genTLPayloadType = ConvertGVSPPayloadType(p);
  const bool extended = header.extendedId;
  if (extended && IsMultiPart(p) && header.partCount == 0) return GVSPVerdict::kBadPartCount;
  // A part count the packet cannot hold is a bad count rather than a short packet.
  if (extended && IsMultiPart(p) && size < h + 12 + size_t{header.partCount} * kGVSPPartDescriptorSize)
    return GVSPVerdict::kBadPartCount;
  l.size = LeaderDataSize(p, extended, header.partCount);
  if (size < h + l.size) return GVSPVerdict::kTooShort;
  const uint8_t* d = packet + h;

  l.imagePresent = p == 1 || p == 9 || p == 0x4001 || p == 0x4009 || (p == 5 && (l.fieldInfo & 1));
  if (!extended || TimestampValidExtended(p)) l.timestamp = (uint64_t{zo::LoadBe32(d + 4)} << 32) | zo::LoadBe32(d + 8);

  if (IsImageLayout(p)) {
    l.hasGeometry = true;
    l.pixelFormat = zo::LoadBe32(d + 12);
    l.width = zo::LoadBe32(d + 16);
    l.height = zo::LoadBe32(d + 20);
    l.xOffset = zo::LoadBe32(d + 24);
    l.yOffset = zo::LoadBe32(d + 28);
    l.xPadding = zo::LoadBe16(d + 32);
    l.yPadding = zo::LoadBe16(d + 34);
  } else if (extended && IsMultiZone(p)) {
    l.hasGeometry = true;
    l.pixelFormat = zo::LoadBe32(d + 16);
    l.width = zo::LoadBe32(d + 20);
    l.height = zo::LoadBe32(d + 24);
    l.xOffset = zo::LoadBe32(d + 28);
    l.yOffset = zo::LoadBe32(d + 32);
    l.xPadding = zo::LoadBe16(d + 36);
    l.yPadding = zo::LoadBe16(d + 38);
  } else if (extended && IsMultiPart(p)) {
    uint64_t offset = 0;
    for (size_t i = 0; i < header.partCount; ++i) {
      const uint8_t* desc = d + 12 + i * kGVSPPartDescriptorSize;
      GVSPPartRecord part;
      part.offset = offset;
      part.dataSize = Length48(desc + 2);
      // 48-bit lengths cannot wrap a 64-bit sum over at most 255 parts.
      offset += part.dataSize;
      if (bufferSize != 0 && offset > bufferSize) return GVSPVerdict::kPartsExceedBuffer;
      part.gvspDataType = zo::LoadBe16(desc);
      part.dataType = GVSPPartDataTypeToGenTL(part.gvspDataType);
      part.sourceId = desc[14];
      part.dataPurposeId = zo::LoadBe16(desc + 20);
      part.regionId = zo::LoadBe16(desc + 22);
      if (part.gvspDataType >= 1 && part.gvspDataType <= 9) {
        part.dataFormatNamespace = 4;
        part.dataFormat = zo::LoadBe32(desc + 8);
        part.width = zo::LoadBe32(desc + 24);
        part.height = zo::LoadBe32(desc + 28);
        part.xOffset = zo::LoadBe32(desc + 32);
        part.yOffset = zo::LoadBe32(desc + 36);
        part.xPadding = zo::LoadBe16(desc + 46);
      } else if ((part.gvspDataType == 11 || part.gvspDataType == 12) && !(zo::LoadBe32(desc + 24) & 0x01000000u)) {
        part.dataFormatNamespace = 4;
        part.dataFormat = zo::LoadBe32(desc + 36);
      }
      l.parts.push_back(part);
    }
    if (offset == 0) return GVSPVerdict::kZeroPayload;
  } else if (extended && p == 11) {
    l.hasDataSize = true;
    l.dataSize = (uint64_t{zo::LoadBe32(d + 12)} << 32) | zo::LoadBe32(d + 16);
    if (l.dataSize == 0) return GVSPVerdict::kZeroPayload;
    if (bufferSize != 0 && l.dataSize > bufferSize) return GVSPVerdict::kPartsExceedBuffer;
  } else if (extended && IsJPEG(p) && !(l.fieldInfo & 1)) {
    l.hasDataFormat = true;
    l.dataFormat = zo::LoadBe32(d + 28);
  }
  if (l.hasGeometry && bufferSize != 0 && GVSPImageBytes(l) > bufferSize) return GVSPVerdict::kPartsExceedBuffer;
  *leader = std::move(l);
  return GVSPVerdict::kOk;
}

uint64_t GVSPImageBytes(const GVSPLeaderInfo& leader) {
  if (!leader.hasGeometry) return 0;
  return gvsp_resend::ImageBytes(leader.pixelFormat, leader.width, leader.height, leader.xPadding,
                                 leader.yPadding);
}

size_t GVSPTrailerDataOffset(const GVSPHeaderInfo& header, uint16_t p) {
  const size_t h = header.HeaderSize();
  if (header.packetFormat != GVSP_FORMAT_ALL_IN) return h + 4;
  if (p == 4) return h + 16;
  if (header.extendedId && (p == 0x4006 || p == 0x4007)) return h + 36;
  return h + 40;
}

GVSPVerdict ParseGVSPTrailer(const uint8_t* packet, size_t size, const GVSPHeaderInfo& header,
                             size_t leaderParts, GVSPTrailerInfo* trailer) {
  if (header.packetFormat != GVSP_FORMAT_TRAILER && header.packetFormat != GVSP_FORMAT_ALL_IN)
    return GVSPVerdict::kUnsupported;
  const size_t h = header.HeaderSize();
  if (size < h + 4) return GVSPVerdict::kTooShort;
  GVSPTrailerInfo t;
  t.payloadType = zo::LoadBe16(packet + h + 2);
  const uint16_t p = t.payloadType;
  const bool extended = header.extendedId;
  const size_t at = GVSPTrailerDataOffset(header, p);
  auto need = [&](size_t bytes) { return size >= at + bytes; };
  // An all-in packet's trailer part repeats the leader's payload type: a packet without it would
  // have its data taken from the wrong offset.
  if (header.packetFormat == GVSP_FORMAT_ALL_IN && (!need(0) || zo::LoadBe16(packet + at - 2) != p))
    return GVSPVerdict::kTrailerMismatch;

  if (p == 1 || p == 9) {
    if (!need(4)) return GVSPVerdict::kTooShort;
    t.hasSizeY = true;
    t.sizeY = zo::LoadBe32(packet + at);
  } else if (p == 4) {
    if (!need(4)) return GVSPVerdict::kTooShort;
    t.hasChunk = true;
    t.chunkPayloadLength = zo::LoadBe32(packet + at);
  } else if (p == 5) {
    if (!need(12)) return GVSPVerdict::kTooShort;
    t.hasChunk = t.hasSizeY = t.hasChunkLayoutId = true;
    t.chunkPayloadLength = zo::LoadBe32(packet + at);
    t.sizeY = zo::LoadBe32(packet + at + 4);
    t.chunkLayoutId = zo::LoadBe32(packet + at + 8);
  } else if (p == 0x4001 || p == 0x4009) {
    if (!need(12)) return GVSPVerdict::kTooShort;
    t.hasChunk = t.hasSizeY = t.hasChunkLayoutId = true;
    t.sizeY = zo::LoadBe32(packet + at);
    t.chunkPayloadLength = zo::LoadBe32(packet + at + 4);
    t.chunkLayoutId = zo::LoadBe32(packet + at + 8);
  } else if (extended && (p == 0x4006 || p == 0x4007)) {
    if (!need(8)) return GVSPVerdict::kTooShort;
    t.hasChunk = t.hasChunkLayoutId = true;
    t.chunkPayloadLength = zo::LoadBe32(packet + at);
    t.chunkLayoutId = zo::LoadBe32(packet + at + 4);
  } else if (extended && IsMultiPart(p)) {
    // The trailer carries one entry per part the leader announced, no more and no fewer.
    if (leaderParts == 0) return GVSPVerdict::kBadPartCount;
    const size_t entries = leaderParts * kGVSPTrailerPartEntrySize;
    const size_t chunk = p == 0x400A ? 8 : 0;
    if (size < 24 + entries + chunk) return GVSPVerdict::kBadPartCount;
    for (size_t i = 0; i < leaderParts; ++i) {
      const uint8_t* e = packet + 24 + i * kGVSPTrailerPartEntrySize;
      GVSPTrailerPart part;
      part.dataType = GVSPPartDataTypeToGenTL(zo::LoadBe16(e));
      part.dataSize = Length48(e + 2);
      part.sizeY = zo::LoadBe32(e + 8);
      t.parts.push_back(part);
    }
    if (chunk) {
      t.hasChunk = t.hasChunkLayoutId = true;
      t.chunkPayloadLength = zo::LoadBe32(packet + 24 + entries);
      t.chunkLayoutId = zo::LoadBe32(packet + 24 + entries + 4);
    }
  }
  if (header.packetFormat == GVSP_FORMAT_TRAILER) {
    // The trailer follows the last payload packet: id 0 would make the count wrap.
    if (header.packetId == 0) return GVSPVerdict::kBadPacketId;
    t.expectedPackets = header.packetId - 1;
  }
  *trailer = std::move(t);
  return GVSPVerdict::kOk;
}

uint64_t TrimToJPEGEnd(const uint8_t* data, uint64_t size) {
  for (uint64_t i = size; i-- > 3;)
    if (data[i - 1] == 0xFF && data[i] == 0xD9) return i + 1;
  return size;
}

}  // namespace zo
