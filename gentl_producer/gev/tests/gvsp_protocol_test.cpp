// The GVSP packet layer: headers, leader and trailer layouts, and the checks that drop malformed
// packets before they reach a buffer.
#include "gvsp_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gvcp_protocol.h"

using namespace zo;

namespace {

// A packet of the given size with a standard or extended header.
std::vector<uint8_t> Packet(bool extended, uint8_t format, uint64_t blockId, uint32_t packetId, size_t size,
                            uint8_t partCount = 0) {
  // Everything starts at zero, so a test writes only the fields it is about and the rest read as
  // 0.
  std::vector<uint8_t> p(size, 0);
  if (extended) {
    // The top bit marks the extended header; the low byte carries the part count, which the
    // standard header built here does not have.
    zo::StoreBe32(p.data() + 4, 0x80000000u | (uint32_t{format} << 24) | partCount);
    zo::StoreBe32(p.data() + 8, static_cast<uint32_t>(blockId >> 32));
    zo::StoreBe32(p.data() + 12, static_cast<uint32_t>(blockId));
    zo::StoreBe32(p.data() + 16, packetId);
  } else {
    // The standard header has room for only 16 bits of block id and 24 bits of packet id; larger
    // values are cut off.
    zo::StoreBe16(p.data() + 2, static_cast<uint16_t>(blockId));
    zo::StoreBe32(p.data() + 4, (uint32_t{format} << 24) | (packetId & 0xFFFFFF));
  }
  return p;
}

// Parses the header again on every call, since the leader and trailer parsers take the packet and
// its parsed header separately. A header that does not parse is recorded as a failure, but the
// test goes on.
GVSPHeaderInfo Header(const std::vector<uint8_t>& p) {
  GVSPHeaderInfo h;
  EXPECT_EQ(ParseGVSPHeader(p.data(), p.size(), &h), GVSPVerdict::kOk);
  return h;
}

}  // namespace

TEST(GVSPHeader, StandardAndExtendedIds) {
  auto s = Packet(false, GVSP_FORMAT_PAYLOAD, 0xBEEF, 0x123456, 8);
  zo::StoreBe16(s.data(), 0x0100);
  GVSPHeaderInfo h = Header(s);
  EXPECT_FALSE(h.extendedId);
  EXPECT_EQ(h.status, 0x0100);
  EXPECT_EQ(h.blockId, 0xBEEFu);
  EXPECT_EQ(h.packetId, 0x123456u);
  EXPECT_EQ(h.packetFormat, GVSP_FORMAT_PAYLOAD);

  auto e = Packet(true, GVSP_FORMAT_LEADER, 0x0102030405060708ull, 0xFFFFFFFFu, 20);
  // In the extended header bytes 2 and 3 hold flags; in the standard one the same bytes are the
  // block id.
  zo::StoreBe16(e.data() + 2, 0x4000);
  h = Header(e);
  EXPECT_TRUE(h.extendedId);
  EXPECT_EQ(h.flags, 0x4000);
  EXPECT_EQ(h.blockId, 0x0102030405060708ull);
  // The extended packet id uses all 32 bits, so it must not be masked to 24 as the standard one
  // is.
  EXPECT_EQ(h.packetId, 0xFFFFFFFFu);
  EXPECT_EQ(h.HeaderSize(), 20u);
}

TEST(GVSPHeader, ShortPacketsAreRefused) {
  GVSPHeaderInfo h;
  auto s = Packet(false, 3, 1, 1, 8);
  EXPECT_EQ(ParseGVSPHeader(s.data(), 7, &h), GVSPVerdict::kTooShort);
  auto e = Packet(true, 3, 1, 1, 20);
  // 19 bytes would be plenty for a standard header. The extended bit in the first 8 bytes raises
  // the minimum to 20, so the parser has to look at it before it decides.
  EXPECT_EQ(ParseGVSPHeader(e.data(), 19, &h), GVSPVerdict::kTooShort);
  uint16_t type = 0;
  // The payload type lies after the header, at bytes 10 and 11, so a packet of only 8 bytes has
  // none.
  EXPECT_FALSE(GetGVSPPayloadType(s.data(), s.size(), false, &type));
}

// The 0x4000 bit cannot simply be masked off: 0x4002 maps like 2, but 0x4004 gives 0 where 4 gives
// 4. Types without a counterpart give 0 in both tables.
TEST(GVSPTypes, PayloadAndPartDataTypeMappings) {
  const struct {
    uint16_t gvsp;
    uint64_t gentl;
  } payloads[] = {{1, 1},   {9, 1},      {0x4001, 1}, {0x4009, 1}, {2, 2},   {0x4002, 2}, {3, 3},
                  {4, 4},   {5, 4},      {6, 5},      {0x4007, 6}, {8, 7},   {10, 10},    {0x400A, 10},
                  {11, 11}, {0x4004, 0}, {0x4005, 0}, {0x8001, 9}, {0x77, 0}};
  for (const auto& c : payloads) EXPECT_EQ(ConvertGVSPPayloadType(c.gvsp), c.gentl) << c.gvsp;
  const struct {
    uint16_t gvsp;
    uint64_t gentl;
  } parts[] = {{1, 1}, {9, 9}, {10, 1000}, {11, 10}, {12, 11}, {13, 0}, {0, 0}};
  for (const auto& c : parts) EXPECT_EQ(GVSPPartDataTypeToGenTL(c.gvsp), c.gentl) << c.gvsp;
}

TEST(GVSPLeader, ImageGeometryStandardAndExtended) {
  for (bool extended : {false, true}) {
    // Both header kinds are followed by the same leader layout, so every offset below is relative
    // to the header size.
    const size_t h = extended ? 20 : 8;
    auto p = Packet(extended, GVSP_FORMAT_LEADER, 7, 0, h + 36);
    zo::StoreBe16(p.data() + h + 2, 0x4001);
    zo::StoreBe32(p.data() + h + 4, 0x11);
    zo::StoreBe32(p.data() + h + 8, 0x22);
    zo::StoreBe32(p.data() + h + 12, 0x01080001);
    zo::StoreBe32(p.data() + h + 16, 640);
    zo::StoreBe32(p.data() + h + 20, 480);
    zo::StoreBe32(p.data() + h + 24, 4);
    zo::StoreBe32(p.data() + h + 28, 6);
    zo::StoreBe16(p.data() + h + 32, 2);
    zo::StoreBe16(p.data() + h + 34, 3);
    GVSPLeaderInfo l;
    ASSERT_EQ(ParseGVSPLeader(p.data(), p.size(), Header(p), 0, &l), GVSPVerdict::kOk) << extended;
    EXPECT_TRUE(l.imagePresent && l.hasGeometry);
    // The two halves are joined with the high word first: 0x11 and 0x22 give 0x1100000022.
    EXPECT_EQ(l.timestamp, 0x1100000022ull);
    EXPECT_EQ(l.pixelFormat, 0x01080001u);
    EXPECT_EQ(l.width, 640u);
    EXPECT_EQ(l.height, 480u);
    EXPECT_EQ(l.xOffset, 4u);
    EXPECT_EQ(l.yOffset, 6u);
    EXPECT_EQ(l.xPadding, 2);
    EXPECT_EQ(l.yPadding, 3);
    // The last field ends exactly at byte 36 after the header, so a single missing byte has to be
    // refused.
    EXPECT_EQ(ParseGVSPLeader(p.data(), p.size() - 1, Header(p), 0, &l), GVSPVerdict::kTooShort);
  }
}

TEST(GVSPLeader, ExtendedH264TimestampOnlyForChunkVariant) {
  auto p = Packet(true, GVSP_FORMAT_LEADER, 1, 0, 32);
  zo::StoreBe32(p.data() + 28, 5);
  GVSPLeaderInfo l;
  zo::StoreBe16(p.data() + 22, 8);
  ASSERT_EQ(ParseGVSPLeader(p.data(), p.size(), Header(p), 0, &l), GVSPVerdict::kOk);
  // The bytes hold 5, but payload type 8 does not report them as a timestamp; only the chunk
  // variant 0x4008 does.
  EXPECT_EQ(l.timestamp, 0u);
  zo::StoreBe16(p.data() + 22, 0x4008);
  ASSERT_EQ(ParseGVSPLeader(p.data(), p.size(), Header(p), 0, &l), GVSPVerdict::kOk);
  EXPECT_EQ(l.timestamp, 5u);
}

TEST(GVSPLeader, MultiPartCountsAndLengthsAreChecked) {
  // The count goes into the header while the descriptors determine the packet's size, so the two
  // can be made to disagree. 32 is the 20-byte header plus 12 bytes before the first 48-byte
  // descriptor.
  auto make = [](uint8_t count, size_t descriptors, uint64_t length) {
    auto p = Packet(true, GVSP_FORMAT_LEADER, 1, 0, 32 + descriptors * 48, count);
    zo::StoreBe16(p.data() + 22, 10);
    for (size_t i = 0; i < descriptors; ++i) {
      uint8_t* d = p.data() + 32 + i * 48;
      zo::StoreBe16(d, i == 0 ? 1 : 11);
      // The part length is a 48-bit field, stored as 16 high and 32 low bits.
      zo::StoreBe16(d + 2, static_cast<uint16_t>(length >> 32));
      zo::StoreBe32(d + 4, static_cast<uint32_t>(length));
      zo::StoreBe32(d + 8, 0x01080001);
      zo::StoreBe32(d + 24, 100);
      zo::StoreBe32(d + 28, 10);
      zo::StoreBe32(d + 36, 0x1234);
    }
    return p;
  };
  GVSPLeaderInfo l;
  auto good = make(2, 2, 1000);
  // Two parts of 1000 bytes fill the 2000-byte buffer exactly, which is still accepted.
  ASSERT_EQ(ParseGVSPLeader(good.data(), good.size(), Header(good), 2000, &l), GVSPVerdict::kOk);
  ASSERT_EQ(l.parts.size(), 2u);
  EXPECT_EQ(l.parts[0].width, 100u);
  EXPECT_EQ(l.parts[0].dataFormatNamespace, 4u);
  // Parts lie one after another, so an offset is the sum of the lengths before it.
  EXPECT_EQ(l.parts[1].offset, 1000u);
  EXPECT_EQ(l.parts[1].dataType, 10u);  // JPEG
  EXPECT_EQ(l.parts[1].dataFormat, 0x1234u);
  // Both descriptors were filled with the same bytes, width 100 included. The part's type decides
  // which fields are read, and a JPEG part reports no width.
  EXPECT_EQ(l.parts[1].width, 0u);

  // 1999 is one byte less than the two parts need. The largest 48-bit length must fail the same
  // way, even when two of them are added up.
  const struct {
    uint8_t count;
    size_t descriptors;
    uint64_t length;
    uint64_t buffer;
    GVSPVerdict verdict;
  } cases[] = {
      {3, 2, 1000, 4000, GVSPVerdict::kBadPartCount},  // more parts than descriptors
      {255, 1, 1000, 4000, GVSPVerdict::kBadPartCount},
      {0, 1, 1000, 4000, GVSPVerdict::kBadPartCount},
      {2, 2, 1000, 1999, GVSPVerdict::kPartsExceedBuffer},
      {2, 2, 0xFFFFFFFFFFFFull, 4000, GVSPVerdict::kPartsExceedBuffer},
      {2, 2, 0, 4000, GVSPVerdict::kZeroPayload},
  };
  for (const auto& c : cases) {
    auto p = make(c.count, c.descriptors, c.length);
    EXPECT_EQ(ParseGVSPLeader(p.data(), p.size(), Header(p), c.buffer, &l), c.verdict)
        << int{c.count} << " parts, length " << c.length;
  }
}

TEST(GVSPLeader, GenDCDataSizeMustBePositiveAndFit) {
  auto p = Packet(true, GVSP_FORMAT_LEADER, 1, 0, 40);
  zo::StoreBe16(p.data() + 22, 11);
  GVSPLeaderInfo l;
  // A size of zero is refused before the buffer matters. Then 4096 bytes fit a buffer of 4096
  // exactly, while 4095 is one too few.
  EXPECT_EQ(ParseGVSPLeader(p.data(), p.size(), Header(p), 0, &l), GVSPVerdict::kZeroPayload);
  zo::StoreBe32(p.data() + 36, 4096);
  ASSERT_EQ(ParseGVSPLeader(p.data(), p.size(), Header(p), 4096, &l), GVSPVerdict::kOk);
  EXPECT_EQ(l.dataSize, 4096u);
  EXPECT_EQ(ParseGVSPLeader(p.data(), p.size(), Header(p), 4095, &l), GVSPVerdict::kPartsExceedBuffer);
}

TEST(GVSPTrailer, LayoutsByPayloadType) {
  GVSPTrailerInfo t;
  auto image = Packet(false, GVSP_FORMAT_TRAILER, 3, 101, 16);
  zo::StoreBe16(image.data() + 10, 1);
  zo::StoreBe32(image.data() + 12, 479);
  ASSERT_EQ(ParseGVSPTrailer(image.data(), image.size(), Header(image), 0, &t), GVSPVerdict::kOk);
  EXPECT_EQ(t.sizeY, 479u);
  // The leader is packet 0 and the trailer is packet 101, so packets 1 to 100 carry the data.
  EXPECT_EQ(t.expectedPackets, 100u);
  EXPECT_EQ(ParseGVSPTrailer(image.data(), 15, Header(image), 0, &t), GVSPVerdict::kTooShort);

  auto chunk = Packet(true, GVSP_FORMAT_TRAILER, 3, 2, 36);
  zo::StoreBe16(chunk.data() + 22, 0x4001);
  zo::StoreBe32(chunk.data() + 24, 480);
  zo::StoreBe32(chunk.data() + 28, 64);
  zo::StoreBe32(chunk.data() + 32, 9);
  ASSERT_EQ(ParseGVSPTrailer(chunk.data(), chunk.size(), Header(chunk), 0, &t), GVSPVerdict::kOk);
  EXPECT_EQ(t.sizeY, 480u);
  EXPECT_EQ(t.chunkPayloadLength, 64u);
  EXPECT_EQ(t.chunkLayoutId, 9u);

  // One packet holds leader and trailer together: 8 bytes of header, 36 of leader and 8 of trailer
  // make 52. The trailer part begins at 44, which puts its type at 46 and its line count at 48.
  auto allIn = Packet(false, GVSP_FORMAT_ALL_IN, 3, 0, 52);
  zo::StoreBe16(allIn.data() + 10, 1);
  zo::StoreBe16(allIn.data() + 46, 1);  // the trailer part's payload type
  zo::StoreBe32(allIn.data() + 48, 12);
  ASSERT_EQ(ParseGVSPTrailer(allIn.data(), allIn.size(), Header(allIn), 0, &t), GVSPVerdict::kOk);
  EXPECT_EQ(t.sizeY, 12u);
  // Without its trailer part the image data would be read as one.
  zo::StoreBe16(allIn.data() + 46, 0x2122);
  EXPECT_EQ(ParseGVSPTrailer(allIn.data(), allIn.size(), Header(allIn), 0, &t), GVSPVerdict::kTrailerMismatch);
}

TEST(GVSPTrailer, PacketIdZeroAndPartMismatchAreRefused) {
  GVSPTrailerInfo t;
  auto image = Packet(false, GVSP_FORMAT_TRAILER, 3, 0, 16);
  zo::StoreBe16(image.data() + 10, 1);
  // The number of data packets is the trailer's id minus one. For id 0 that would wrap around to
  // 0xFFFFFFFF, and packet 0 is the leader's place anyway.
  EXPECT_EQ(ParseGVSPTrailer(image.data(), image.size(), Header(image), 0, &t), GVSPVerdict::kBadPacketId);

  // 24 bytes up to the first entry, two part entries of 16 bytes and 8 bytes of chunk fields. The
  // chunk length therefore sits at 24 + 32, behind the last part.
  auto multi = Packet(true, GVSP_FORMAT_TRAILER, 3, 5, 24 + 2 * 16 + 8);
  zo::StoreBe16(multi.data() + 22, 0x400A);
  zo::StoreBe32(multi.data() + 24 + 4, 1000);
  zo::StoreBe32(multi.data() + 24 + 8, 10);
  zo::StoreBe32(multi.data() + 24 + 32, 77);
  ASSERT_EQ(ParseGVSPTrailer(multi.data(), multi.size(), Header(multi), 2, &t), GVSPVerdict::kOk);
  EXPECT_EQ(t.parts[0].dataSize, 1000u);
  EXPECT_EQ(t.parts[0].sizeY, 10u);
  EXPECT_EQ(t.chunkPayloadLength, 77u);
  // The caller supplies the number of parts; the header's own count is left at 0 here. Three
  // entries would not fit this packet, and a multi-part trailer with zero parts is refused too.
  EXPECT_EQ(ParseGVSPTrailer(multi.data(), multi.size(), Header(multi), 3, &t), GVSPVerdict::kBadPartCount);
  EXPECT_EQ(ParseGVSPTrailer(multi.data(), multi.size(), Header(multi), 0, &t), GVSPVerdict::kBadPartCount);
}

TEST(GVSPJPEG, LengthEndsAfterTheLastEndMarker) {
  const std::vector<uint8_t> padded = {0xFF, 0xD8, 1, 2, 0xFF, 0xD9, 0, 0, 0};
  // The end marker occupies bytes 4 and 5, so the length is 6 and the three padding bytes are
  // dropped.
  EXPECT_EQ(TrimToJPEGEnd(padded.data(), padded.size()), 6u);
  const std::vector<uint8_t> exact = {0xFF, 0xD8, 1, 2, 0xFF, 0xD9};
  EXPECT_EQ(TrimToJPEGEnd(exact.data(), exact.size()), 6u);
  // There is an end marker but no start marker FF D8, so the data is not taken for a JPEG and
  // keeps its full length of 4.
  const std::vector<uint8_t> none = {0xFF, 0xD9, 0, 0};
  EXPECT_EQ(TrimToJPEGEnd(none.data(), none.size()), 4u);
  EXPECT_EQ(TrimToJPEGEnd(nullptr, 0), 0u);
}
