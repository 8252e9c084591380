// USB3 Vision stream protocol: transfer geometry, leader and trailer bounded by what arrived,
// payload types and block-loss counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gencp.h"
#include "u3v_stream_protocol.h"

namespace {

using namespace u3v;

// Checks the stream protocol's pure functions against hand-worked values: the split of a payload
// into transfers, the parsing of leaders and trailers, the payload type tables and the count of
// lost blocks. Two helpers build a leader and a trailer with a claimed size that is independent of
// the bytes present, which is how the header tests reach each refusal.
struct GeometryCase {
  const char* name;
  GeometryInput in;
  StreamGeometry want;
};

// In the first case the top byte 10 asks for 1 << 10 = 1024 byte alignment. The payload is rounded
// down, 5000000 to 4882 x 1024 = 4999168, and split into 2 x 0x200000 and a final 1 of 804864. The
// remaining 832 bytes need a final 2 of one aligned unit, 1024. Leader and trailer are rounded up
// instead, 52 to 1024 and 1500 to 2048, which makes 1 + 2 + 1 + 1 + 1 = 6 transfers.
TEST(U3VStreamGeometry, SplitsPayloadIntoTransfers) {
  const GeometryCase cases[] = {
      {"unaligned payload, two full transfers, both finals",
       {10u << 24, 1024, 5000000, 52, 1500, 0x200000},
       {1024, 4999168, 0x200000, 2, 804864, 1024, 1024, 2048, 6}},
      {"one SuperSpeed transfer", {0, 1024, 0x400000, 52, 32, 0xF00000}, {1024, 0x400000, 0x400000, 1, 0, 0, 1024, 1024, 3}},
      {"alignment above the packet size", {12u << 24, 512, 8192, 4096, 4097, 0x200000},
       {4096, 8192, 8192, 1, 0, 0, 4096, 8192, 3}},
      {"no payload", {0, 1024, 0, 52, 32, 0x200000}, {1024, 0, 0, 0, 0, 0, 1024, 1024, 2}},
      {"payload beyond 4 GiB stays 64-bit", {0, 1024, 0x180000000ull, 52, 32, 0xF00000},
       {1024, 0x180000000ull, 0xF00000, 409, 0x900000, 0, 1024, 1024, 412}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamGeometry g;
    ASSERT_EQ(ComputeGeometry(c.in, &g), GeometryProblem::None);
    EXPECT_EQ(g.alignment, c.want.alignment);
    EXPECT_EQ(g.payloadSize, c.want.payloadSize);
    EXPECT_EQ(g.transferSize, c.want.transferSize);
    EXPECT_EQ(g.transferCount, c.want.transferCount);
    EXPECT_EQ(g.finalTransfer1Size, c.want.finalTransfer1Size);
    EXPECT_EQ(g.finalTransfer2Size, c.want.finalTransfer2Size);
    EXPECT_EQ(g.leaderSize, c.want.leaderSize);
    EXPECT_EQ(g.trailerSize, c.want.trailerSize);
    EXPECT_EQ(g.transfersPerBuffer, c.want.transfersPerBuffer);
    // Every payload byte has a place: the transfers add up to the aligned payload.
    EXPECT_EQ(uint64_t{g.transferSize} * g.transferCount + g.finalTransfer1Size, g.payloadSize);
  }
}

TEST(U3VStreamGeometry, RefusesWhatDoesNotFit) {
  StreamGeometry g;
  // With alignment and largest transfer both 1 byte, this payload would need 2^64 - 1 transfers.
  EXPECT_EQ(ComputeGeometry({0, 1, ~0ull, 0, 0, 1}, &g), GeometryProblem::TooManyTransfers);
  // The alignment is 2^31, so the leader size would round up to 2^32, one more than 32 bits hold.
  EXPECT_EQ(ComputeGeometry({31u << 24, 1024, 0, 0xFFFFFFFFu, 0, 0x200000}, &g), GeometryProblem::HeaderTooLarge);
  EXPECT_EQ(MaxBulkTransferSize(2), 0x200000u);
  EXPECT_EQ(MaxBulkTransferSize(3), 0xF00000u);
  // A value above 3 gets the same 15 MiB limit as 3.
  EXPECT_EQ(MaxBulkTransferSize(9), 0xF00000u);
  EXPECT_EQ(Configuration2For(2), 2u);
  EXPECT_EQ(Configuration2For(1), 1u);
}

std::vector<uint8_t> leader(uint16_t type, uint16_t size, size_t bytes) {
  // At least 52 bytes are allocated so that every field write stays inside the vector; the resize
  // at the end then cuts or extends the packet to the length wanted.
  std::vector<uint8_t> p(std::max<size_t>(bytes, 52), 0);
  PutLe32(p.data(), kLeaderPrefix);
  PutLe16(p.data() + 6, size);
  PutLe64(p.data() + 8, 0x1234);
  PutLe16(p.data() + 18, type);
  PutLe64(p.data() + 20, 777);
  {
    PutLe32(p.data() + 28, 0x01080001);
    PutLe32(p.data() + 32, 640);
    PutLe32(p.data() + 36, 480);
    PutLe32(p.data() + 40, 8);
    PutLe32(p.data() + 44, 4);
    PutLe16(p.data() + 48, 2);
  }
  p.resize(bytes);
  return p;
}

TEST(U3VStreamHeaders, LeaderFieldsOnlyInsideWhatArrived) {
  Leader l;
  auto image = leader(kPayloadImage, 52, 1024);
  ASSERT_EQ(ParseLeader(image.data(), image.size(), &l), HeaderProblem::None);
  EXPECT_EQ(l.blockId, 0x1234u);
  EXPECT_TRUE(l.hasImage);
  EXPECT_EQ(l.sizeX, 640u);
  EXPECT_EQ(l.sizeY, 480u);
  EXPECT_EQ(l.offsetX, 8u);
  EXPECT_EQ(l.offsetY, 4u);
  EXPECT_EQ(l.paddingX, 2u);
  EXPECT_EQ(l.pixelFormat, 0x01080001u);
  EXPECT_EQ(l.timestamp, 777u);

  auto chunk = leader(kPayloadChunk, 28, 28);
  ASSERT_EQ(ParseLeader(chunk.data(), chunk.size(), &l), HeaderProblem::None);
  // The same Leader still had its image flag set by the parse above, so parsing has to clear it
  // and not only set it.
  EXPECT_FALSE(l.hasImage);

  // The claimed size and the arrived count fail separately: 52 claimed with 40 arrived goes beyond
  // what was received, while 28 claimed with 1024 arrived is too small for the image fields, which
  // reach up to offset 50.
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
    HeaderProblem problem;
  } bad[] = {
      {"nothing", {}, HeaderProblem::Short},
      {"cut before the payload type", leader(kPayloadImage, 52, 20), HeaderProblem::Short},
      {"image leader cut after the timestamp", leader(kPayloadImage, 52, 40), HeaderProblem::SizeBeyondReceived},
      {"image leader claiming 28 bytes", leader(kPayloadImage, 28, 1024), HeaderProblem::SizeTooSmall},
      {"a trailer in the leader's place", [] { auto p = leader(kPayloadImage, 52, 52); PutLe32(p.data(), kTrailerPrefix); return p; }(),
       HeaderProblem::BadPrefix},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(ParseLeader(b.bytes.data(), b.bytes.size(), &l), b.problem);
  }
}

std::vector<uint8_t> trailer(uint16_t size, size_t bytes, uint16_t status = 0) {
  std::vector<uint8_t> p(std::max<size_t>(bytes, 36), 0);
  PutLe32(p.data(), kTrailerPrefix);
  PutLe16(p.data() + 6, size);
  PutLe64(p.data() + 8, 0x1234);
  PutLe16(p.data() + 16, status);
  // A value just past 32 bits shows that the valid payload size is read in full.
  PutLe64(p.data() + 20, 0x100000000ull);
  PutLe32(p.data() + 28, 480);
  PutLe32(p.data() + 32, 99);
  p.resize(bytes);
  return p;
}

TEST(U3VStreamHeaders, TrailerFieldsByPayloadType) {
  Trailer t;
  auto image = trailer(32, 1024, 0xA100);
  ASSERT_EQ(ParseTrailer(image.data(), image.size(), kPayloadImage, &t), HeaderProblem::None);
  EXPECT_EQ(t.status, 0xA100);
  EXPECT_EQ(t.validPayloadSize, 0x100000000ull);
  EXPECT_EQ(t.sizeY, 480u);
  auto extended = trailer(36, 36);
  ASSERT_EQ(ParseTrailer(extended.data(), extended.size(), kPayloadImageExtendedChunk, &t), HeaderProblem::None);
  EXPECT_EQ(t.chunkLayoutId, 99u);
  // The field at offset 28 depends on the payload type: the same bytes gave the height 480 above
  // and give the chunk layout id here. The extended chunk type has both, with its layout id at 32.
  ASSERT_EQ(ParseTrailer(image.data(), image.size(), kPayloadChunk, &t), HeaderProblem::None);
  EXPECT_EQ(t.chunkLayoutId, 480u);

  // 28 bytes end right after the valid payload size, which is enough for GenDC; an image trailer
  // also needs the 4-byte height.
  auto shortImage = trailer(28, 28);
  EXPECT_EQ(ParseTrailer(shortImage.data(), shortImage.size(), kPayloadGenDC, &t), HeaderProblem::None);
  EXPECT_EQ(ParseTrailer(shortImage.data(), shortImage.size(), kPayloadImage, &t), HeaderProblem::SizeTooSmall);
  auto cut = trailer(36, 32);
  EXPECT_EQ(ParseTrailer(cut.data(), cut.size(), kPayloadImageExtendedChunk, &t), HeaderProblem::SizeBeyondReceived);
  auto wrong = leader(kPayloadImage, 52, 52);
  uint32_t prefix = 0;
  EXPECT_EQ(ParseTrailer(wrong.data(), wrong.size(), kPayloadImage, &t, &prefix), HeaderProblem::BadPrefix);
  EXPECT_EQ(prefix, kLeaderPrefix);
  // The whole wrong prefix is inside these 7 bytes, yet the length is judged first.
  EXPECT_EQ(ParseTrailer(wrong.data(), 7, kPayloadImage, &t), HeaderProblem::Short);
}

TEST(U3VStreamTypes, PayloadTypesAndAllowances) {
  struct {
    uint16_t type;
    int32_t genTL;
    size_t allowance;
  } table[] = {{0x0001, 1, 84}, {0x4001, 1, 88}, {0x4000, 4, 60}, {0x1001, 11, 56}, {0x1002, 11, 56}, {0x7777, 0, 0}};
  // The allowance matches the unaligned leader plus trailer, such as 52 + 32 = 84 for 0x0001 and
  // 52 + 36 = 88 for 0x4001. An unknown type gives 0 in both columns.
  for (const auto& row : table) {
    EXPECT_EQ(GenTLPayloadType(row.type), row.genTL) << row.type;
    EXPECT_EQ(HeaderAllowance(row.type), row.allowance) << row.type;
  }
}

TEST(U3VStreamTypes, LostBlocksBetweenIds) {
  BlockLossCounter c;
  for (uint64_t id : {5, 9}) c.Observe(id);
  // Going from 5 to 9 skips 6, 7 and 8.
  EXPECT_EQ(c.Lost(), 3u);
  // The step to 20 adds nothing either, although ten ids lie between 9 and 20: an id of 0 also
  // breaks the comparison with the block before it.
  for (uint64_t id : {0, 20, 21, 21}) c.Observe(id);  // 0 is not compared; repeats lose nothing
  EXPECT_EQ(c.Lost(), 3u);
}

}  // namespace
