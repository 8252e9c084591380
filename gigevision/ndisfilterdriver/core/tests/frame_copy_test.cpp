// Payload copies out of a frame's buffer chain, plain and with streamed stores: every byte lands,
// nothing beside the destination is touched, and an unmappable segment ends the copy.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "capcore/capture_adapter.h"

namespace gvcap {
namespace {

// Checks the core's checksum sum and payload copy on patterned buffers cut into chains of
// segments. The checksum test compares each result with a plain word-by-word reference; the copy
// tests compare the copied bytes with the source and look at the bytes around the destination. The
// segments only point into the source vector, which must outlive the FrameView made from them.
// Streamed stores are switched by a flag on the adapter, and a fence follows the copies.
struct Split {
  std::vector<uint32_t> lengths;  // segment lengths; the last takes the rest
  bool unmappableSecond = false;  // the second segment has no address
};

// The Internet checksum sum of a range is the same however the frame is split into segments and
// wherever the range starts: the sum of its big-endian 16-bit words, a last odd byte as a high byte.
TEST(FrameChecksumSum, AddsTheWordsOfARangeAcrossAnySplit) {
  std::vector<uint8_t> source(9100);
  // Since 131 is odd, the pattern passes through all 256 byte values before it repeats, and
  // neighbouring bytes differ, so a swapped or skipped byte tends to change the sum.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 131 + 17);
  // For offset 0 and length 3 the bytes are 0x11, 0x94 and 0x17, which gives 0x1194 + 0x1700 =
  // 0x2894. Carries above 16 bits are folded back into the low word until none is left.
  auto reference = [&](uint32_t offset, uint32_t length) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < length; i += 2)
      sum += uint32_t(source[offset + i]) << 8 | (i + 1 < length ? source[offset + i + 1] : 0);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
  };
  // Odd lengths make 16-bit words straddle segment borders, and one-byte segments hold only half a
  // word. The longest range ends at 35 + 8972 = 9007, still inside the 9100 bytes.
  const std::vector<std::vector<uint32_t>> splits = {{}, {37}, {1, 1, 130}, {42, 7, 1001, 3}};
  for (const auto& split : splits)
    for (const uint32_t offset : {0u, 34u, 35u})
      for (const uint32_t length : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 1000u, 1001u, 8972u}) {
        SCOPED_TRACE(::testing::Message() << "segments " << split.size() + 1 << " offset " << offset
                                          << " length " << length);
        std::vector<FrameSegment> segments;
        uint32_t at = 0;
        for (uint32_t l : split) {
          segments.push_back({source.data() + at, l});
          at += l;
        }
        segments.push_back({source.data() + at, uint32_t(source.size()) - at});
        const FrameView frame{segments.data(), uint32_t(segments.size())};
        // The result may still hold carries above 16 bits, so it is folded like the reference
        // before the two are compared.
        uint64_t sum = FrameChecksumSum(frame, offset, length);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        EXPECT_EQ(sum, reference(offset, length));
      }
}

TEST(FramePayloadCopy, CopiesEveryByteAtAnyAlignmentAndSplit) {
  auto adapter = std::make_unique<CaptureAdapter>();
  std::vector<uint8_t> source(12000);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 3);
  const Split splits[] = {{{}}, {{37}}, {{64, 1000}}, {{1, 1, 130}}};
  // Several lengths sit on either side of a multiple of 64. The longest copy ends at 50 + 8964 =
  // 9014, inside the source, so every copy must return its full length.
  const uint32_t lengths[] = {0, 1, 63, 64, 127, 128, 191, 192, 200, 1364, 8964};
  const uint32_t offsets[] = {0, 42, 50};
  for (const bool streamed : {false, true}) {
    adapter->streamedStores = streamed;
    for (const Split& split : splits)
      for (const uint32_t length : lengths)
        for (const uint32_t offset : offsets)
          for (uint32_t align = 0; align < 72; align += 7) {
            SCOPED_TRACE(::testing::Message()
                         << "streamed " << streamed << " segments " << split.lengths.size() + 1 << " length "
                         << length << " offset " << offset << " align " << align);
            std::vector<FrameSegment> segments;
            uint32_t at = 0;
            for (uint32_t l : split.lengths) {
              segments.push_back({source.data() + at, l});
              at += l;
            }
            segments.push_back({source.data() + at, static_cast<uint32_t>(source.size()) - at});
            const FrameView frame{segments.data(), static_cast<uint32_t>(segments.size())};
            // The 64-byte alignment makes the destination's offset within a 64-byte line depend on
            // align alone. At least 64 guard bytes lie in front, and with align 70 and length 8964
            // another 3158 remain behind.
            alignas(64) static uint8_t out[12000 + 256];
            std::memset(out, 0xEE, sizeof out);
            uint8_t* destination = out + 64 + align;
            EXPECT_EQ(CopyPayloadFromFrame(*adapter, frame, offset, destination, length), length);
            // After the fence nothing may be pending, whether the copy was streamed, plain or
            // empty.
            FenceStreamedStores(*adapter);
            EXPECT_FALSE(adapter->pendingStreamedStores);
            EXPECT_EQ(std::memcmp(destination, source.data() + offset, length), 0);
            // ASSERT ends the test at the first stray byte, where EXPECT would report each one.
            for (uint8_t* p = out; p < destination; ++p) ASSERT_EQ(*p, 0xEE);
            for (uint8_t* p = destination + length; p < out + sizeof out; ++p) ASSERT_EQ(*p, 0xEE);
          }
  }
}

TEST(FramePayloadCopy, StopsAtAnUnmappableSegmentAndAtTheFrameEnd) {
  auto adapter = std::make_unique<CaptureAdapter>();
  adapter->streamedStores = true;
  std::vector<uint8_t> source(4000, 0x5A);
  std::vector<uint8_t> out(8000, 0);
  const FrameSegment holed[] = {{source.data(), 1500}, {nullptr, 1000}, {source.data() + 2500, 1500}};
  // The first segment has 1500 - 42 = 1458 bytes to give. The copy must end at the hole and not go
  // on with the third segment, although that one is mapped.
  EXPECT_EQ(CopyPayloadFromFrame(*adapter, FrameView{holed, 3}, 42, out.data() + 3, 3000), 1458u);
  EXPECT_EQ(out[3 + 1457], 0x5A);
  EXPECT_EQ(out[3 + 1458], 0);
  const FrameSegment whole[] = {{source.data(), 4000}};
  // The frame holds only 4000 - 1000 = 3000 bytes behind the offset, fewer than the 5000 asked
  // for. An offset equal to the frame length, as in the next case, copies nothing.
  EXPECT_EQ(CopyPayloadFromFrame(*adapter, FrameView{whole, 1}, 1000, out.data(), 5000), 3000u);
  EXPECT_EQ(CopyPayloadFromFrame(*adapter, FrameView{whole, 1}, 4000, out.data(), 10), 0u);
  FenceStreamedStores(*adapter);
}

}  // namespace
}  // namespace gvcap
