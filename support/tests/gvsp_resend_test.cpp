// Tests of the resend arithmetic both GVSP receive paths share.
#include "support/gvsp_resend.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace zo::gvsp_resend;

TEST(GvspResend, RequestLastIdStaysInTheIdSpace) {
  struct Case {
    uint32_t first, count;
    bool extended;
    uint32_t last;
  };
  const Case cases[] = {
      {5, 1, false, 5},
      {5, 3, true, 7},
      {0, kOpenEnded, false, 0x00FFFFFF},
      {0, kOpenEnded, true, 0xFFFFFFFF},
      {7, 0, false, 0x00FFFFFF},              // no count: to the end
      {0x00FFFFF0, 0x20, false, 0x00FFFFFF},  // would run past the 24-bit ids
      {0xFFFFFFF0, 0x20, true, 0xFFFFFFFF},   // would wrap the 32-bit ids
      {0x00FFFFFF, 1, false, 0x00FFFFFF},
      {0x00FFFFFF, 1, true, 0x00FFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RequestLastId(c.first, c.count, c.extended), c.last) << c.first << " +" << c.count;
}

TEST(GvspResend, GapsAndTheirLimit) {
  EXPECT_EQ(GapBefore(10, 10), 0u);
  EXPECT_EQ(GapBefore(10, 3), 0u);  // a late packet skipped nothing
  EXPECT_EQ(GapBefore(10, 11), 1u);
  EXPECT_EQ(GapBefore(0, 0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_FALSE(GapTooLarge(20, 20));
  EXPECT_TRUE(GapTooLarge(21, 20));
}

// A missing packet is due once more than the threshold of places passed, and the limit form the
// capture core scans below says the same.
TEST(GvspResend, ThresholdOfLaterPackets) {
  struct Case {
    uint64_t position, markedAt;
    uint32_t threshold;
    bool past;
  };
  const Case cases[] = {
      {10, 5, 4, true}, {10, 5, 5, false}, {10, 6, 4, false}, {3, 0, 16, false},
      {3, 0, 0, true},  {3, 3, 0, false},  {0, 0, 0, false},  {uint64_t{1} << 40, 1, 0xFFFFFFFF, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PastThreshold(c.position, c.markedAt, c.threshold), c.past) << c.position << " " << c.markedAt;
    EXPECT_EQ(
        static_cast<int64_t>(c.markedAt) < ThresholdLimit(static_cast<int64_t>(c.position), c.threshold),
        c.past);
  }
  EXPECT_EQ(ThresholdLimit(3, 16), -13);  // a small position leaves nothing due
}

TEST(GvspResend, ImageBytesOfALeader) {
  constexpr uint32_t kMono8 = 0x01080001, kMono16 = 0x01100007, kMono12Packed = 0x010C0047;
  EXPECT_EQ(ImageBytes(kMono8, 640, 480, 0, 0), 640u * 480u);
  EXPECT_EQ(ImageBytes(kMono16, 4, 2, 3, 5), (8u + 3u) * 2u + 5u);
  EXPECT_EQ(ImageBytes(kMono12Packed, 3, 1, 0, 0), 5u);  // 36 bits round up to whole bytes
  EXPECT_EQ(ImageBytes(0, 7, 1, 0, 0), 1u);              // no pixel size: one bit per pixel
  EXPECT_EQ(ImageBytes(kMono8, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0), 0xFFFFFFFFull * 0xFFFFFFFFull);  // fits
  EXPECT_EQ(ImageBytes(kMono8, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF), UINT64_MAX);           // does not
}

}  // namespace
