// The GigE Vision stream protocol's packet layer: the header, the leader and trailer layouts of
// every payload type, multi-part part descriptors and the GVSP-to-GenTL type mappings. Every
// parser checks the packet's length before it reads a field; nothing here touches a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zo {

inline constexpr size_t kGVSPHeaderSize = 8;
inline constexpr size_t kGVSPExtendedHeaderSize = 20;
inline constexpr size_t kGVSPPartDescriptorSize = 48;
inline constexpr size_t kGVSPTrailerPartEntrySize = 16;

enum GVSPPacketFormat : uint8_t {
  GVSP_FORMAT_LEADER = 1,
  GVSP_FORMAT_TRAILER = 2,
  GVSP_FORMAT_PAYLOAD = 3,
  GVSP_FORMAT_ALL_IN = 4,
  GVSP_FORMAT_H264 = 5,
  GVSP_FORMAT_MULTI_ZONE = 6,
  GVSP_FORMAT_MULTI_PART = 7,
  GVSP_FORMAT_GENDC = 8,
};

// Result of a packet layer check; anything but kOk means the packet is dropped and counted.
enum class GVSPVerdict {
  kOk,
  kTooShort,           // the packet ends before a field its layout needs
  kBadPartCount,       // no parts, or more descriptors/entries than the packet holds
  kPartsExceedBuffer,  // part lengths (or an image's geometry) add up beyond the buffer
  kZeroPayload,        // a leader that announces no payload at all
  kBadPacketId,        // a trailer with packet id 0 (the expected packet count would wrap)
  kUnsupported,        // a packet format this receiver does not take
  kTrailerMismatch,    // an all-in packet whose trailer part is not of the leader's payload type
};
const char* GVSPVerdictToString(GVSPVerdict verdict);

struct GVSPHeaderInfo {
  uint16_t status = 0;
  uint16_t flags = 0;
  bool extendedId = false;
  uint8_t packetFormat = 0;
  uint8_t partCount = 0;
  uint32_t packetId = 0;
  uint64_t blockId = 0;
  size_t HeaderSize() const { return extendedId ? kGVSPExtendedHeaderSize : kGVSPHeaderSize; }
};

// Header of a received packet; false (kTooShort) when shorter than its header.
GVSPVerdict ParseGVSPHeader(const uint8_t* packet, size_t size, GVSPHeaderInfo* header);
// The 16-bit payload type of a leader or trailer (offset 22 extended, 10 standard); false when short.
bool GetGVSPPayloadType(const uint8_t* packet, size_t size, bool extendedId, uint16_t* payloadType);

// GVSP payload type to GenTL PAYLOADTYPE_INFO_ID; part data type to GenTL part data type.
uint64_t ConvertGVSPPayloadType(uint16_t payloadType);
uint64_t GVSPPartDataTypeToGenTL(uint16_t dataType);

// One part of a multi-part block as the leader announces it (offset relative to the buffer base).
struct GVSPPartRecord {
  uint64_t offset = 0;
  uint64_t dataSize = 0;
  uint64_t dataType = 0;      // GenTL part data type
  uint16_t gvspDataType = 0;  // as on the wire
  uint64_t dataFormat = 0;
  uint64_t dataFormatNamespace = 0;
  uint64_t width = 0, height = 0, xOffset = 0, yOffset = 0, xPadding = 0;
  uint64_t sourceId = 0, deliveredHeight = 0, regionId = 0, dataPurposeId = 0;
};

struct GVSPLeaderInfo {
  uint16_t fieldInfo = 0;
  uint16_t payloadType = 0;
  uint64_t genTLPayloadType = 0;
  uint64_t timestamp = 0;
  bool imagePresent = false;
  bool hasGeometry = false;
  uint32_t pixelFormat = 0, width = 0, height = 0, xOffset = 0, yOffset = 0;
  uint16_t xPadding = 0, yPadding = 0;
  bool hasDataSize = false;  // GenDC
  uint64_t dataSize = 0;
  bool hasDataFormat = false;  // JPEG, JPEG 2000
  uint32_t dataFormat = 0;
  std::vector<GVSPPartRecord> parts;  // multi-part
  size_t size = 0;                    // bytes of the leader from the header on (for all-in packets)
};

// Leader of a format 1 or 4 packet. bufferSize bounds the multi-part lengths and the image a
// geometry describes (0: not checked).
GVSPVerdict ParseGVSPLeader(const uint8_t* packet, size_t size, const GVSPHeaderInfo& header,
                            uint64_t bufferSize, GVSPLeaderInfo* leader);

// Bytes of the image a leader's geometry describes (lines with their padding, then the padding after
// them), saturated at UINT64_MAX; 0 without geometry. A format without a pixel size counts 1 bit.
uint64_t GVSPImageBytes(const GVSPLeaderInfo& leader);

struct GVSPTrailerPart {
  uint64_t dataType = 0;  // GenTL part data type
  uint64_t dataSize = 0;
  uint32_t sizeY = 0;
};

struct GVSPTrailerInfo {
  uint16_t payloadType = 0;
  bool hasSizeY = false;
  uint32_t sizeY = 0;
  bool hasChunk = false;
  uint32_t chunkPayloadLength = 0;
  bool hasChunkLayoutId = false;
  uint32_t chunkLayoutId = 0;
  std::vector<GVSPTrailerPart> parts;
  uint32_t expectedPackets = 0;  // payload packets between leader and trailer
};

// Trailer of a format 2 or 4 packet; leaderParts is the part count the leader announced (multi-part).
GVSPVerdict ParseGVSPTrailer(const uint8_t* packet, size_t size, const GVSPHeaderInfo& header,
                             size_t leaderParts, GVSPTrailerInfo* trailer);

// Offset of the trailer data in a packet: format 2 at header + 4, all-in after the leader.
size_t GVSPTrailerDataOffset(const GVSPHeaderInfo& header, uint16_t payloadType);

// End of a JPEG stream in [data, data + size): the length up to and including the last 0xFF 0xD9
// found at offset 3 or later, or size when there is none.
uint64_t TrimToJPEGEnd(const uint8_t* data, uint64_t size);

}  // namespace zo
