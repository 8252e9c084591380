// Tests of the vector Bayer kernels: bit equality with their scalar twins and the pixel and block rules.
#include "filters/bayer_kernels_simd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bayer_test_support.h"

namespace zo::test {
namespace {

// Compares the SSE2 and MMX kernels with their scalar twins over random mosaics, crossing
// parities, sizes and gains, and then checks chosen pixels against known values. Two rounding
// rules are at work: single pixels are scaled before the halving, vector blocks after it, so a
// twin matches only when it places its blocks at the same columns. The buffers start filled with
// guard bytes, which show both stray writes and where blocks ran.
struct GainSet {
  float r, g, b;
};
const GainSet kGains[] = {{1.0f, 1.0f, 1.0f}, {1.5f, 1.25f, 2.0f}, {0.5f, 3.3f, 7.9f}, {0.04f, 1.0f, 8.1f}};
const int kWidths[] = {6, 7, 22, 23, 40, 41, 57};
// Height 2 has only border lines, which use the pixel rule; height 3 adds a single interior line.
const int kHeights[] = {2, 3, 9};

TEST(BayerSimdKernels, RgbxVectorEqualsScalarBitForBit) {
  unsigned seed = 1;
  for (int parity = 0; parity < 4; ++parity)
    for (int w : kWidths)
      for (int h : kHeights)
        for (const GainSet& g : kGains) {
          SCOPED_TRACE(testing::Message() << "parity " << parity << " " << w << "x" << h << " gains " << g.r
                                          << "," << g.g << "," << g.b);
          // The seed advances with each case, so the mosaics differ between cases but repeat from
          // run to run.
          const Plane src = RandomMosaic(w, h, 1, 256, seed++);
          Plane sse(w, h, 4), sseRef(w, h, 4), mmx(w, h, 4), mmxRef(w, h, 4);
          DemosaicToRgbxSse2(parity, g.r, g.g, g.b, w, h, src.data(), src.pitch, sse.data(), sse.pitch);
          // The closing arguments differ for the two twins, 4 and 16 here against 3 and 4 for MMX,
          // because each has to reproduce its own vector kernel byte for byte.
          DemosaicToRgbxScalar(parity, g.r, g.g, g.b, w, h, src.data(), src.pitch, sseRef.data(),
                               sseRef.pitch, 4, 16);
          DemosaicToRgbxMmx(parity, g.r, g.g, g.b, w, h, src.data(), src.pitch, mmx.data(), mmx.pitch);
          DemosaicToRgbxScalar(parity, g.r, g.g, g.b, w, h, src.data(), src.pitch, mmxRef.data(),
                               mmxRef.pitch, 3, 4);
          ASSERT_EQ(sse.mem, sseRef.mem);
          ASSERT_EQ(mmx.mem, mmxRef.mem);
          // Equality alone would miss an overrun that both kernels share, so the bytes beyond the
          // 4 * w used ones are checked as well.
          ASSERT_EQ(sse.Trampled(4 * w), 0);
        }
}

TEST(BayerSimdKernels, YuvVectorEqualsScalarBitForBit) {
  unsigned seed = 100;
  const float scales[][2] = {{1.0f, 1.0f}, {0.5f, 1.7f}};
  for (int parity = 0; parity < 4; ++parity)
    for (int w : kWidths)
      for (int h : kHeights)
        for (const GainSet& g : kGains)
          for (const auto& s : scales)
            for (bool sharpen : {false, true}) {
              SCOPED_TRACE(testing::Message()
                           << "parity " << parity << " " << w << "x" << h << " gains " << g.r << "," << g.g
                           << "," << g.b << " scales " << s[0] << "," << s[1] << " sharpen " << sharpen);
              const Plane src = RandomMosaic(w, h, 1, 256, seed++);
              Plane sse(w, h, 2), sseRef(w, h, 2), mmx(w, h, 2), mmxRef(w, h, 2);
              DemosaicToYuv422Sse2(parity, g.r, g.g, g.b, s[0], s[1], sharpen, w, h, src.data(), src.pitch,
                                   sse.data(), sse.pitch);
              DemosaicToYuv422Scalar(parity, g.r, g.g, g.b, s[0], s[1], sharpen, w, h, src.data(), src.pitch,
                                     sseRef.data(), sseRef.pitch, 16);
              DemosaicToYuv422Mmx(parity, g.r, g.g, g.b, s[0], s[1], sharpen, w, h, src.data(), src.pitch,
                                  mmx.data(), mmx.pitch);
              DemosaicToYuv422Scalar(parity, g.r, g.g, g.b, s[0], s[1], sharpen, w, h, src.data(), src.pitch,
                                     mmxRef.data(), mmxRef.pitch, 4);
              ASSERT_EQ(sse.mem, sseRef.mem);
              // Compared byte by byte so that a failure names the first differing position.
              for (size_t i = 0; i < mmx.mem.size(); ++i)
                ASSERT_EQ(mmx.mem[i], mmxRef.mem[i]) << "byte " << int(i) - 64 << " pitch " << mmx.pitch;
              ASSERT_EQ(sse.Trampled(2 * w), 0);
            }
}

TEST(BayerSimdKernels, GreyVectorEqualsScalarBitForBit) {
  unsigned seed = 500;
  // The red gains -1 and 200 check that both kernels treat extreme factors alike.
  const GainSet gains[] = {{1.0f, 1.0f, 1.0f}, {2.5f, 0.7f, 4.0f}, {-1.0f, 1.0f, 1.0f}, {200.0f, 1.0f, 1.0f}};
  for (int parity = 0; parity < 4; ++parity)
    for (int w : {3, 9, 10, 17, 41})
      for (int h : kHeights)
        for (const GainSet& g : gains) {
          SCOPED_TRACE(testing::Message() << "parity " << parity << " " << w << "x" << h << " gain " << g.r);
          const Plane src = RandomMosaic(w, h, 1, 256, seed++);
          Plane vec(w, h, 1), ref(w, h, 1);
          DemosaicToGreyMmx(parity, g.r, g.g, g.b, w, h, src.data(), src.pitch, vec.data(), vec.pitch);
          DemosaicToGreyScalar(parity, g.r, g.g, g.b, w, h, src.data(), src.pitch, ref.data(), ref.pitch);
          ASSERT_EQ(vec.mem, ref.mem);
          ASSERT_EQ(vec.Trampled(w), 0);
        }
}

TEST(BayerSimdKernels, UnitGainsFollowTheBilinearRules) {
  for (int parity = 0; parity < 4; ++parity) {
    const Plane src = RandomMosaic(41, 6, 1, 256, unsigned(parity + 50));
    Plane sse(41, 6, 4), mmx(41, 6, 4);
    DemosaicToRgbxSse2(parity, 1.0f, 1.0f, 1.0f, 41, 6, src.data(), src.pitch, sse.data(), sse.pitch);
    DemosaicToRgbxMmx(parity, 1.0f, 1.0f, 1.0f, 41, 6, src.data(), src.pitch, mmx.data(), mmx.pitch);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 41; ++x) {
        // This reference knows no blocks. It fits both rules only because the gains are 1: for a
        // sum of 3, (3 x 32) >> 6 and ((3 >> 1) x 32) >> 5 both give 1.
        const Bgr ref = LinearReference(src, parity, x, y);
        ASSERT_EQ((Bgr{sse.at(x, y, 0), sse.at(x, y, 1), sse.at(x, y, 2)}), ref) << x << "," << y;
        ASSERT_EQ((Bgr{mmx.at(x, y, 0), mmx.at(x, y, 1), mmx.at(x, y, 2)}), ref) << x << "," << y;
      }
  }
}

TEST(BayerSimdKernels, BlocksRoundBeforeScaling) {
  // Parity 0, line 2 is a red line; green sites at even columns take red from left and right.
  Plane src = Plane::Source(40, 5, 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 40; ++x) src.at(x, y) = 0;
  // Columns 1 and 3 enclose pixel 2, columns 5 and 7 enclose pixel 6. Both pairs add up to the odd
  // sum 3, so halving first loses the remainder and the two rules give different results.
  for (int x : {1, 5}) src.at(x, 2) = 1;
  for (int x : {3, 7}) src.at(x, 2) = 2;
  Plane dst(40, 5, 4);
  DemosaicToRgbxSse2(0, 1.5f, 1.25f, 2.0f, 40, 5, src.data(), src.pitch, dst.data(), dst.pitch);
  EXPECT_EQ(dst.at(2, 2, 2), 2) << "pixel rule: (3 x 48) >> 6";
  EXPECT_EQ(dst.at(6, 2, 2), 1) << "block rule: (1 x 48) >> 5";
}

// Columns whose fourth byte the kernel wrote (vector blocks write 0 there).
std::vector<int> BlockColumns(int parity, int w, int line) {
  const Plane src = RandomMosaic(w, 4, 1, 256, 3);
  // The pixel rule leaves the fourth byte at its guard value, so this byte tells the rules apart
  // whatever the colours are.
  Plane dst(w, 4, 4);
  DemosaicToRgbxSse2(parity, 1.0f, 1.0f, 1.0f, w, 4, src.data(), src.pitch, dst.data(), dst.pitch);
  std::vector<int> cols;
  for (int x = 0; x < w; ++x)
    if (dst.at(x, line, 3) != kGuardByte) cols.push_back(x);
  return cols;
}

// Both ends are included: Range(5, 20) holds 16 columns.
std::vector<int> Range(int first, int last) {
  std::vector<int> v;
  for (int x = first; x <= last; ++x) v.push_back(x);
  return v;
}

TEST(BayerSimdKernels, VectorBlocksLieWhereTheRulesSay) {
  EXPECT_EQ(BlockColumns(0, 40, 1), Range(5, 36));
  EXPECT_EQ(BlockColumns(1, 40, 2), Range(4, 35));
  // One block covers columns 5 to 20 and leaves 21 and 22 to the pixel rule. At width 22 only
  // column 21 would remain after it, and no block runs.
  EXPECT_EQ(BlockColumns(0, 23, 1), Range(5, 20));
  EXPECT_TRUE(BlockColumns(0, 22, 1).empty());
  EXPECT_TRUE(BlockColumns(1, 40, 0).empty()) << "first line uses the pixel rule";
  EXPECT_TRUE(BlockColumns(1, 40, 3).empty()) << "last line uses the pixel rule";
}

TEST(BayerSimdKernels, YuvOfPureCyan) {
  // Parity 1: R G / G B; red 0, green and blue 255 give cyan everywhere.
  Plane src = Plane::Source(8, 4, 1);
  // Phase 1 marks the red sites, the only ones set to 0.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) src.at(x, y) = PhaseOf(1, x, y) == 1 ? 0 : 255;
  Plane dst(8, 4, 2);
  DemosaicToYuv422Sse2(1, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, false, 8, 4, src.data(), src.pitch, dst.data(),
                       dst.pitch);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      // The first byte is the pixel's own luma. The second alternates between the two chroma
      // values, so two neighbouring pixels share one pair.
      EXPECT_EQ(dst.at(x, y, 0), 178);
      EXPECT_EQ(dst.at(x, y, 1), (x & 1) ? 0 : 165);
    }
}

TEST(BayerSimdKernels, LumaSharpening) {
  std::vector<std::uint8_t> flat = {100, 1, 100, 2, 100, 3, 100, 4};
  const std::vector<std::uint8_t> before = flat;
  SharpenLumaLine(flat.data(), 4);
  EXPECT_EQ(flat, before);
  std::vector<std::uint8_t> spike = {100, 9, 100, 9, 200, 9, 100, 9, 100, 9};
  SharpenLumaLine(spike.data(), 5);
  // Only the luma bytes change, and the two end pixels keep theirs. Both neighbours of the peak
  // drop to the same 50, so the right one is computed from the original 200 although the line is
  // sharpened in place.
  EXPECT_EQ(spike, (std::vector<std::uint8_t>{100, 9, 50, 9, 255, 9, 50, 9, 100, 9}));
}

TEST(BayerSimdKernels, GreyWeightsAndEdges) {
  const Plane uniform = UniformMosaic(7, 5, 1, 100);
  Plane out(7, 5, 1);
  DemosaicToGreyMmx(2, 1.0f, 1.0f, 1.0f, 7, 5, uniform.data(), uniform.pitch, out.data(), out.pitch);
  // The weights add up to 1022 of 1024, so 100 becomes 102200 >> 10 = 99.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(out.at(x, y), 99) << x << "," << y;
  EXPECT_EQ(out.Trampled(7), 0);

  const Plane src = RandomMosaic(7, 5, 1, 256, 77);
  DemosaicToGreyMmx(1, 1.0f, 1.0f, 1.0f, 7, 5, src.data(), src.pitch, out.data(), out.pitch);
  auto S = [&](int x, int y) { return int(src.at(x, y)); };
  // Red site on the top line (parity 1, column 2).
  const int top = 306 * S(2, 0) + 150 * (S(1, 0) + S(3, 0) + 2 * S(2, 1)) + 58 * (S(1, 1) + S(3, 1));
  EXPECT_EQ(out.at(2, 0), top >> 10);
  // Interior green site on a red line (phase 0 at column 3, line 2).
  const int inner = 300 * S(3, 2) + 75 * (S(2, 1) + S(4, 1) + S(2, 3) + S(4, 3)) + 153 * (S(2, 2) + S(4, 2)) +
                    58 * (S(3, 1) + S(3, 3));
  EXPECT_EQ(out.at(3, 2), inner >> 10);
}

}  // namespace
}  // namespace zo::test
