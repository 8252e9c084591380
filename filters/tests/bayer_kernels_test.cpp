// Tests of the Bayer engine and its portable, half-height and adaptive kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "bayer_test_support.h"
#include "filters/bayer_engine.h"
#include "filters/bayer_kernels_adaptive.h"
#include "filters/bayer_kernels_half.h"
#include "filters/bayer_kernels_linear.h"
#include "filters/bayer_kernels_simd.h"
#include "support/exceptions.h"

namespace zo::test {
namespace {

// Runs the conversion engine and the kernels beneath it on small synthetic mosaics and compares
// the pixels with a reference, hand-computed values or the output of another kernel. Most tests
// follow one path: fill a Plane, wrap it as a TIMAGE when the engine is called, convert, then read
// pixels back as blue, green, red. The engine keeps parity, gains and sharpening tables between
// calls, so these are set before a conversion and stay in force until set again. Guard bytes
// around the pixels reveal writes outside the image.
struct Size2 {
  int w, h;
};
// From the smallest complete colour cell upwards, with odd and even widths and heights, so that
// the mirrored borders are met at either phase.
const Size2 kSizes[] = {{2, 2}, {3, 2}, {2, 3}, {5, 3}, {7, 6}, {9, 9}};

// Blue is the first sample of a pixel and red the third, here and in the 16-bit reader below.
Bgr Out8(const Plane& d, int x, int y) { return {d.at(x, y, 0), d.at(x, y, 1), d.at(x, y, 2)}; }
Bgr Out16(const Plane& d, int x, int y) { return {d.get16(x, y, 0), d.get16(x, y, 1), d.get16(x, y, 2)}; }

// The result points into p and owns nothing, so p must outlive it. The pixel pitch comes from the
// plane and not from bitsPerPixel: a 36-bit image of three 16-bit samples still steps 6 bytes.
TIMAGE ImageOf(Plane& p, int bitsPerPixel, int channels) {
  TIMAGE t;
  t.pData = p.data();
  t.linePitch = p.pitch;
  t.width = p.w;
  t.height = p.h;
  t.pixelPitch = p.bpp;
  t.bitsPerPixel = std::int16_t(bitsPerPixel);
  t.channelCount = std::int16_t(channels);
  return t;
}

// The small sizes run on the calling thread; 517 x 513 is large enough for the thread team, whose
// blocks of lines must cover every line once.
TEST(BayerLinearKernels, MatchTheBilinearRulesForEveryParityAndSize) {
  std::vector<Size2> sizes(std::begin(kSizes), std::end(kSizes));
  sizes.push_back({517, 513});
  for (int parity = 0; parity < 4; ++parity)
    for (const Size2 s : sizes) {
      SCOPED_TRACE(testing::Message() << "parity " << parity << " size " << s.w << "x" << s.h);
      const Plane src8 = RandomMosaic(s.w, s.h, 1, 256, unsigned(parity * 100 + s.w));
      // Samples stay below 4096, which is 12 bits in a 16-bit word.
      const Plane src16 = RandomMosaic(s.w, s.h, 2, 4096, unsigned(parity * 100 + s.h));
      Plane d3(s.w, s.h, 3), d4(s.w, s.h, 4), d16(s.w, s.h, 6);
      DemosaicLinear8(parity, s.w, s.h, src8.data(), src8.pitch, d3.data(), d3.pitch, 3);
      DemosaicLinear8(parity, s.w, s.h, src8.data(), src8.pitch, d4.data(), d4.pitch, 4);
      // The last argument counts samples, not bytes: 3 for a pixel of 6 bytes.
      DemosaicLinear16(parity, s.w, s.h, src16.data16(), src16.pitch, d16.data16(), d16.pitch, 3);
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
          ASSERT_EQ(Out8(d3, x, y), LinearReference(src8, parity, x, y)) << x << "," << y;
          ASSERT_EQ(Out8(d4, x, y), LinearReference(src8, parity, x, y)) << x << "," << y;
          // This kernel leaves the fourth byte alone, whereas the SSE2 blocks write 0 there.
          ASSERT_EQ(d4.at(x, y, 3), kGuardByte) << "fourth byte written";
          ASSERT_EQ(Out16(d16, x, y), LinearReference(src16, parity, x, y)) << x << "," << y;
        }
      EXPECT_EQ(d3.Trampled(3 * s.w), 0);
      EXPECT_EQ(d4.Trampled(4 * s.w), 0);
      EXPECT_EQ(d16.Trampled(6 * s.w), 0);
    }
}

TEST(BayerLinearKernels, TwoByTwoCellGivesOneColourEverywhere) {
  Plane src = Plane::Source(2, 2, 1);
  src.at(0, 0) = 100;
  src.at(1, 0) = 200;
  src.at(0, 1) = 50;
  src.at(1, 1) = 120;
  Plane dst(2, 2, 3);
  DemosaicLinear8(0, 2, 2, src.data(), src.pitch, dst.data(), dst.pitch, 3);
  // Every missing neighbour mirrors back into the one cell, so red is 200 and blue 50 at all four
  // pixels. Green is (100 + 120) / 2 = 110 even at the green sites, because a site's own sample
  // makes up only half of its green.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(Out8(dst, x, y), (Bgr{50, 110, 200}));
}

TEST(BayerEngine, GainTablesHoldGainOffsetAndClip) {
  BayerMosaicConversion e(0, 1);
  e.SetGainsAndOffsets(2.0, 0.0, 2.0, 0.0, 2.0, 0.0, 8);
  ASSERT_EQ(e.GainTableEntries(0), 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(e.GainTable(1)[i], std::min(255, 2 * i));
  e.SetGainsAndOffsets(2.0, -50.0, 2.0, -50.0, 2.0, -50.0, 8);
  // 2 * 25 - 50 is exactly 0 and lower inputs would be negative, so they are clipped. Input 26 is
  // the first to give a positive entry, 2.
  for (int i = 0; i <= 25; ++i) EXPECT_EQ(e.GainTable(2)[i], 0);
  EXPECT_EQ(e.GainTable(2)[26], 2);
  // Changing the depth rebuilds the tables from the gains and offsets already set.
  e.SetBitDepth(12);
  ASSERT_EQ(e.GainTableEntries(0), 4096);
  EXPECT_EQ(e.GainTable(0)[4095], 4095);
  EXPECT_EQ(e.GainTable(0)[2100], 4095);
  // 2 * 1000 - 50 = 1950: the offset counts output steps and is not scaled with the bit depth. The
  // entry for 2100 would be 4150 and is clipped to 4095.
  EXPECT_EQ(e.GainTable(0)[1000], 1950);

  Plane src = UniformMosaic(6, 5, 1, 200), dst(6, 5, 3);
  e.SetGainsAndOffsets(2.0, 0.0, 2.0, 0.0, 2.0, 0.0, 8);
  // The gain is applied through the tables, with 256 as their entry count. The sample 200 doubles
  // to 400 and comes out as 255.
  DemosaicLinear8Gain(1, e.GainTable(0), e.GainTable(1), e.GainTable(2), 6, 5, src.data(), src.pitch,
                      dst.data(), dst.pitch, 3, 256);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(Out8(dst, x, y), (Bgr{255, 255, 255}));
}

TEST(BayerEngine, SharpenTableHasThresholdAndIntegerPercent) {
  BayerMosaicConversion e(0, 1);
  e.SetSharpenParameters(10, 10.0, 8);
  ASSERT_EQ(e.SharpenTableEntries(), 512);
  const std::int32_t* t = e.SharpenTable();
  // The table starts at difference -255, so the 512 entries reach up to 256.
  auto at = [&](int difference) { return t[difference + 255]; };
  // The threshold itself still counts as no difference; sharpening starts at 11.
  for (int d = -10; d <= 10; ++d) EXPECT_EQ(at(d), 0) << d;
  EXPECT_EQ(at(100), 10);
  EXPECT_EQ(at(-100), -10);
  // Ten percent of 15 is 1.5. The fraction is dropped toward zero, on the negative side as well:
  // -255 gives -25, not -26.
  EXPECT_EQ(at(15), 1);
  EXPECT_EQ(at(-255), -25);
  EXPECT_EQ(at(256), 25);
  e.SetSharpenParameters(10, 10.0, 12);
  // Two entries for each of the 4096 sample values of 12 bits, as 512 is twice 256.
  EXPECT_EQ(e.SharpenTableEntries(), 8192);
}

TEST(BayerEngine, OffsetReachesLinearOutputOnlyWithGains) {
  BayerMosaicConversion e(0, 1);
  Plane src = UniformMosaic(7, 5, 1, 100), dst(7, 5, 3);
  TIMAGE s = ImageOf(src, 8, 1), d = ImageOf(dst, 24, 3);
  // With all three gains at 1 the conversion takes the path without tables, so the offset of 20
  // has no effect and 100 stays 100.
  e.SetGainsAndOffsets(1.0, 20.0, 1.0, 20.0, 1.0, 20.0, 8);
  e.ConvertLinear8To3(s, d);
  EXPECT_EQ(Out8(dst, 3, 2), (Bgr{100, 100, 100}));
  // One gain other than 1 is enough to switch all channels to the tables. Red becomes 100.1 + 20,
  // stored as 120, and green and blue gain their offset too although their own gains are still 1.
  e.SetGainsAndOffsets(1.001, 20.0, 1.0, 20.0, 1.0, 20.0, 8);
  e.ConvertLinear8To3(s, d);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(Out8(dst, x, y), (Bgr{120, 120, 120}));
}

TEST(BayerEngine, SmallerDestinationConvertsOnlyTheCommonPart) {
  BayerMosaicConversion e(0, 1);
  Plane src = RandomMosaic(8, 6, 1, 256, 5), dst(5, 4, 3, 0);
  TIMAGE s = ImageOf(src, 8, 1), d = ImageOf(dst, 24, 3);
  e.SetBayerParity(2);
  e.ConvertLinear8To3(s, d);
  EXPECT_EQ(dst.Trampled(15), 0);
  // Borders of the work area mirror inside the 5 x 4 region.
  Plane cut(5, 4, 1);
  // Copies the converted region so that the reference mirrors at its edges. The right neighbour of
  // column 4 must be column 3 again, not column 5 of the larger source.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) cut.at(x, y) = src.at(x, y);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) ASSERT_EQ(Out8(dst, x, y), LinearReference(cut, 2, x, y));
}

TEST(BayerEngine, LinearRgbxPicksVectorKernelOnlyWithFewProcessors) {
  const float g[3] = {1.5f, 1.25f, 2.0f};
  Plane src = RandomMosaic(40, 7, 1, 256, 9);
  Plane few(40, 7, 4), many(40, 7, 4), vector(40, 7, 4), tables(40, 7, 4);
  // Both engines report the same instruction sets and differ only in the processor count, 2
  // against 8, so the count alone decides which kernel runs.
  BayerMosaicConversion small(BayerMosaicConversion::kCpuSse2 | BayerMosaicConversion::kCpuMmx, 2);
  BayerMosaicConversion big(BayerMosaicConversion::kCpuSse2 | BayerMosaicConversion::kCpuMmx, 8);
  for (BayerMosaicConversion* e : {&small, &big}) {
    // Gains other than 1 are needed here: they make the block rounding of the vector kernel differ
    // from the table lookup, so the outputs can tell which path ran.
    e->SetGainsAndOffsets(g[0], 0, g[1], 0, g[2], 0, 8);
    e->SetBayerParity(3);
  }
  TIMAGE s = ImageOf(src, 8, 1), d1 = ImageOf(few, 32, 4), d2 = ImageOf(many, 32, 4);
  small.ConvertLinear8To4(s, d1);
  big.ConvertLinear8To4(s, d2);
  DemosaicToRgbxSse2(3, g[0], g[1], g[2], 40, 7, src.data(), src.pitch, vector.data(), vector.pitch);
  DemosaicLinear8Gain(3, big.GainTable(0), big.GainTable(1), big.GainTable(2), 40, 7, src.data(), src.pitch,
                      tables.data(), tables.pitch, 4, 256);
  EXPECT_EQ(few.mem, vector.mem);
  EXPECT_EQ(many.mem, tables.mem);
}

// Below six columns or two lines no YUV422 kernel writes, so the conversion is refused; without
// SIMD the scalar twin writes the same bytes as the SSE2 kernel.
TEST(BayerEngine, Yuv422RefusesTooSmallImagesAndRunsWithoutSimd) {
  BayerMosaicConversion none(0, 1), simd(BayerMosaicConversion::kCpuSse2, 1);
  // The first size is one column too narrow, the second one line too low; each has enough of the
  // other dimension.
  for (auto [w, h] : {std::pair{5, 4}, std::pair{8, 1}}) {
    Plane src = RandomMosaic(w, h, 1, 256, 3), dst(w, h, 2);
    // Kept to show that the refusal comes before anything is written to the destination.
    const std::vector<std::uint8_t> before = dst.mem;
    TIMAGE s = ImageOf(src, 8, 1), d = ImageOf(dst, 16, 2);
    for (BayerMosaicConversion* e : {&simd, &none}) EXPECT_THROW(e->ConvertToYUV422(s, d, false), zo::EImageProcessing);
    EXPECT_EQ(dst.mem, before);
  }
  for (bool sharpen : {false, true}) {
    Plane wide = RandomMosaic(8, 4, 1, 256, 3), scalarDst(8, 4, 2), simdDst(8, 4, 2);
    const std::vector<std::uint8_t> before = scalarDst.mem;
    TIMAGE ws = ImageOf(wide, 8, 1), sd = ImageOf(scalarDst, 16, 2), vd = ImageOf(simdDst, 16, 2);
    none.ConvertToYUV422(ws, sd, sharpen);
    simd.ConvertToYUV422(ws, vd, sharpen);
    // Without this check, two conversions that wrote nothing would also compare equal.
    EXPECT_NE(scalarDst.mem, before);
    EXPECT_EQ(scalarDst.mem, simdDst.mem) << "sharpen " << sharpen;
  }
  EXPECT_TRUE(simd.IsSIMDAvailable());
  EXPECT_FALSE(none.IsSIMDAvailable());
}

TEST(BayerGreyKernels, WeightTheBilinearColours) {
  Plane full = UniformMosaic(5, 4, 1, 255), low = UniformMosaic(5, 4, 1, 32), dst(5, 4, 1);
  DemosaicGrey8(0, 1.0f, 1.0f, 1.0f, 5, 4, full.data(), 8, full.pitch, dst.data(), dst.pitch);
  // The weights 9, 18 and 3 add up to 30 of 32, so white does not stay white: 255 * 30 / 32 = 239.
  EXPECT_EQ(dst.at(2, 2), 239);
  DemosaicGrey8(0, 1.0f, 1.0f, 1.0f, 5, 4, low.data(), 8, low.pitch, dst.data(), dst.pitch);
  EXPECT_EQ(dst.at(4, 3), 30);
  EXPECT_EQ(dst.Trampled(5), 0);

  Plane deep = UniformMosaic(6, 3, 2, 4000), deepDst(6, 3, 2);
  // The limit applies to the weighted sum, not to each colour. Red counts as 16000, giving (9 *
  // 16000 + 21 * 4000) >> 5 = 7125, which is cut to 4095. Had red been cut first, the result would
  // be 3776.
  DemosaicGrey16(1, 4.0f, 1.0f, 1.0f, 6, 3, deep.data16(), 12, deep.pitch, deepDst.data16(), deepDst.pitch);
  EXPECT_EQ(deepDst.get16(3, 1), 4095);

  for (int parity = 0; parity < 4; ++parity) {
    const Plane src = RandomMosaic(7, 5, 2, 1024, unsigned(parity));
    Plane out(7, 5, 2);
    DemosaicGrey16(parity, 1.0f, 1.0f, 1.0f, 7, 5, src.data16(), 10, src.pitch, out.data16(), out.pitch);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const Bgr c = LinearReference(src, parity, x, y);
        // Each colour is interpolated and rounded before it is weighted, so the reference colours
        // can be used directly.
        ASSERT_EQ(out.get16(x, y), std::min(1023, (9 * c.r + 18 * c.g + 3 * c.b) >> 5));
      }
  }
}

TEST(BayerRawToPlanes, SplitsColoursIntoQuadrants) {
  Plane src = Plane::Source(4, 2, 1), dst(4, 2, 1, 0);
  const std::uint8_t lines[2][4] = {{10, 20, 11, 21}, {30, 40, 31, 41}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src.at(x, y) = lines[y][x];
  // Parity 1 has R G over G B. Red goes to the upper left quadrant and blue to the upper right;
  // below them lie the greens of the red line and then those of the blue line.
  SplitRawToPlanes8(1, 4, 2, src.data(), src.pitch, dst.data(), dst.pitch);
  const std::vector<int> top = {dst.at(0, 0), dst.at(1, 0), dst.at(2, 0), dst.at(3, 0)};
  const std::vector<int> bottom = {dst.at(0, 1), dst.at(1, 1), dst.at(2, 1), dst.at(3, 1)};
  EXPECT_EQ(top, (std::vector<int>{10, 11, 40, 41}));
  EXPECT_EQ(bottom, (std::vector<int>{20, 21, 30, 31}));
}

TEST(BayerRawToPlanes, OddWidthRepeatsThePartnerSample) {
  // Parity 0: line 0 G R G R G, line 1 B G B G B; the output is 6 wide.
  Plane src = Plane::Source(5, 2, 2), dst(6, 2, 2, 0);
  for (int x = 0; x < 5; ++x) {
    src.set16(x, 0, std::uint16_t(100 + x));
    src.set16(x, 1, std::uint16_t(200 + x));
  }
  SplitRawToPlanes16(0, 5, 2, src.data16(), src.pitch, dst.data16(), dst.pitch);
  auto line = [&](int y) {
    std::vector<int> v;
    for (int x = 0; x < 6; ++x) v.push_back(dst.get16(x, y));
    return v;
  };
  // Five columns hold only two red samples, 101 and 103, but the quadrant is three wide, so 103 is
  // repeated. On the second line the same happens to green 203, while the colours at even columns
  // have three samples of their own.
  EXPECT_EQ(line(0), (std::vector<int>{101, 103, 103, 200, 202, 204}));
  EXPECT_EQ(line(1), (std::vector<int>{100, 102, 104, 201, 203, 203}));
}

TEST(BayerWhiteBalance, ChannelAveragesAndGains) {
  Plane rgbx(4, 2, 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      rgbx.at(x, y, 0) = 0;
      rgbx.at(x, y, 1) = 50;
      rgbx.at(x, y, 2) = 100;
    }
  rgbx.at(1, 1, 2) = 3;
  rgbx.at(2, 1, 2) = 4;
  TIMAGE t = ImageOf(rgbx, 32, 4);
  std::uint64_t r = 0, g = 0, b = 0;
  // The area is given as left, top, width and height, here the pixels (1, 1) and (2, 1). Their red
  // samples 3 and 4 average to 3.5, which is truncated to 3.
  EXPECT_TRUE(ComputeChannelAverages(t, 1, 1, 2, 1, &r, &g, &b));
  EXPECT_EQ(r, 3u);
  double gr = 0, gg = 0, gb = 0;
  // Each gain lifts its channel to the brightest average, here red with 100: green gets 100 / 50 =
  // 2. Blue averages 0 and gets 100, as if its average were 1, so there is no division by zero.
  ComputeWhiteBalanceGains(t, 0, 0, 1, 2, &gr, &gg, &gb);
  EXPECT_DOUBLE_EQ(gr, 1.0);
  EXPECT_DOUBLE_EQ(gg, 2.0);
  EXPECT_DOUBLE_EQ(gb, 100.0);
  // The variables still hold 1, 2 and 100 from the call before, so a sum of 3 shows that an empty
  // area sets the gains again.
  ComputeWhiteBalanceGains(t, 0, 0, 0, 2, &gr, &gg, &gb);  // empty AOI
  EXPECT_DOUBLE_EQ(gr + gg + gb, 3.0);

  Plane rgb16(3, 1, 6);
  for (int x = 0; x < 3; ++x) {
    rgb16.set16(x, 0, 400, 0);
    rgb16.set16(x, 0, 800, 1);
    rgb16.set16(x, 0, 200, 2);
  }
  TIMAGE t16 = ImageOf(rgb16, 36, 3);
  // Green is the brightest at 800, so red gets 800 / 200 = 4 and blue 800 / 400 = 2.
  ComputeWhiteBalanceGains(t16, 0, 0, 3, 1, &gr, &gg, &gb);
  EXPECT_DOUBLE_EQ(gr, 4.0);
  EXPECT_DOUBLE_EQ(gg, 1.0);
  EXPECT_DOUBLE_EQ(gb, 2.0);
}

// A mosaic whose red, green and blue sites hold 50, 100 and 200 (times 4 for 16-bit samples).
Plane ColourCard(int w, int h, int bytes, int parity) {
  Plane p = Plane::Source(w, h, bytes);
  const int scale = bytes == 1 ? 1 : 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Phase 1 is a red site and phase 2 a blue one; the two remaining phases are green.
      const int phase = PhaseOf(parity, x, y);
      const int v = scale * (phase == 1 ? 50 : (phase == 2 ? 200 : 100));
      // The cast to void gives both branches of the conditional the same type.
      bytes == 1 ? void(p.at(x, y) = std::uint8_t(v)) : p.set16(x, y, std::uint16_t(v));
    }
  return p;
}

// Each colour is constant over its own sites, so an average of samples of one colour returns it
// unchanged, at the borders too. The three values differ, so a swapped channel or a wrong phase
// shows at once.
TEST(BayerEngine, FlatColourFieldsComeBackFromEveryKernel) {
  using Entry = void (BayerMosaicConversion::*)(const TIMAGE&, TIMAGE&, bool);
  struct Case {
    const char* name;
    Entry entry;
    int bytes;     // source sample bytes
    int outPixel;  // destination bytes per pixel
    bool half;
  };
  // The edge-sensing entry is listed with both sample sizes: the same method handles 8-bit and
  // 16-bit sources and tells them apart from the images passed in.
  const Case cases[] = {
      {"Linear8To3", &BayerMosaicConversion::ConvertLinear8To3, 1, 3, false},
      {"Linear8To4", &BayerMosaicConversion::ConvertLinear8To4, 1, 4, false},
      {"Linear16", &BayerMosaicConversion::ConvertLinear16, 2, 6, false},
      {"EdgeSensing8", &BayerMosaicConversion::ConvertAdaptiveEdgeSensing, 1, 4, false},
      {"EdgeSensing16", &BayerMosaicConversion::ConvertAdaptiveEdgeSensing, 2, 6, false},
      {"EdgeSensingPlus8", &BayerMosaicConversion::ConvertAdaptiveEdgeSensingPlus, 1, 3, false},
      {"Packed8", &BayerMosaicConversion::ConvertPackedInterpolation8, 1, 4, true},
      {"Packed16", &BayerMosaicConversion::ConvertPackedInterpolation16, 2, 6, true},
      {"LinearPacked8", &BayerMosaicConversion::ConvertLinearPacked8, 1, 3, true},
      {"LinearPacked16", &BayerMosaicConversion::ConvertLinearPacked16, 2, 6, true},
  };
  for (std::uint32_t flags : {0u, BayerMosaicConversion::kCpuSse2 | BayerMosaicConversion::kCpuMmx}) {
    BayerMosaicConversion e(flags, 1);
    e.SetSharpenParameters(10, 10.0, 8);
    for (int parity = 0; parity < 4; ++parity)
      for (const Size2 s : {Size2{2, 2}, Size2{7, 5}, Size2{22, 6}}) {
        e.SetBayerParity(parity);
        for (const Case& c : cases) {
          SCOPED_TRACE(testing::Message() << c.name << " parity " << parity << " " << s.w << "x" << s.h);
          Plane src = ColourCard(s.w, s.h, c.bytes, parity);
          // A half-height kernel makes one line from each pair of source lines, so an odd last
          // line gives none: 5 source lines yield 2.
          const int lines = c.half ? s.h / 2 : s.h;
          Plane dst(s.w, lines, c.outPixel);
          // The 16-bit card goes up to 800, which fits the 10 bits declared for it.
          TIMAGE si = ImageOf(src, 8 * c.bytes == 8 ? 8 : 10, 1), di = ImageOf(dst, 8 * c.outPixel, 3);
          // The engine is given the destination height in source lines for the half-height entries
          // as well. For 7 x 5 it reads 5 although the plane has 2 lines.
          di.height = s.h;
          (e.*c.entry)(si, di, false);
          const int k = c.bytes == 1 ? 1 : 4;
          for (int y = 0; y < lines; ++y)
            for (int x = 0; x < s.w; ++x)
              ASSERT_EQ(c.bytes == 1 ? Out8(dst, x, y) : Out16(dst, x, y), (Bgr{200 * k, 100 * k, 50 * k}))
                  << x << "," << y;
          EXPECT_EQ(dst.Trampled(s.w * c.outPixel), 0);
        }
      }
  }
}

// ---- half-height kernels ----

TEST(BayerHalfHeight, PackedCellsAndGains) {
  Plane src = Plane::Source(6, 2, 1);
  for (int k = 0; k < 3; ++k) {
    src.at(2 * k, 0) = 100;
    src.at(2 * k + 1, 0) = 200;
    src.at(2 * k, 1) = 50;
    src.at(2 * k + 1, 1) = 120;
  }
  Plane plain(6, 1, 3), gained(6, 1, 4);
  DemosaicPacked8(0, 6, 0, 2, src.data(), src.pitch, plain.data(), plain.pitch, 3);
  // A gain of 32 is neutral in this kernel, so 64 doubles. The plain cell 50, 110, 200 becomes
  // 100, 220 and 400, the last cut to the limit 255.
  DemosaicPacked8Gain(0, 6, 0, 2, 64, 64, 64, src.data(), src.pitch, gained.data(), gained.pitch, 255, 4);
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(Out8(plain, x, 0), (Bgr{50, 110, 200})) << x;
    EXPECT_EQ(Out8(gained, x, 0), (Bgr{100, 220, 255})) << x;
  }
  EXPECT_EQ(plain.Trampled(18), 0);
  EXPECT_EQ(gained.Trampled(24), 0);
}

TEST(BayerHalfHeight, UniformMosaicGivesUniformHalfHeightOutput) {
  for (int parity = 0; parity < 4; ++parity)
    for (const Size2 s : {Size2{2, 2}, Size2{5, 3}, Size2{8, 7}, Size2{9, 6}}) {
      SCOPED_TRACE(testing::Message() << "parity " << parity << " " << s.w << "x" << s.h);
      const Plane m8 = UniformMosaic(s.w, s.h, 1, 90), m16 = UniformMosaic(s.w, s.h, 2, 900);
      const int lines = s.h / 2;
      Plane p8(s.w, lines, 4), l8(s.w, lines, 3), p16(s.w, lines, 6), l16(s.w, lines, 6);
      // The planar kernels write three colour planes below one another, each lines high, so these
      // buffers have three times the height and one byte per pixel.
      Plane pp(s.w, 3 * lines, 1, 0), lp(s.w, 3 * lines, 1, 0);
      DemosaicPacked8(parity, s.w, 0, s.h, m8.data(), m8.pitch, p8.data(), p8.pitch, 4);
      DemosaicLinearPacked8(parity, s.w, s.h, m8.data(), m8.pitch, l8.data(), l8.pitch, 3);
      DemosaicPacked16(parity, s.w, 0, s.h, m16.data16(), m16.pitch, p16.data16(), p16.pitch, 3);
      DemosaicLinearPacked16Gain(parity, 1.0f, 1.0f, 1.0f, s.w, s.h, m16.data16(), m16.pitch, l16.data16(),
                                 l16.pitch, 10, 3);
      // The last argument is the distance in bytes from one colour plane to the next. The gains of
      // 32 are neutral and leave 90 unchanged.
      DemosaicPackedPlanar(parity, s.w, 0, s.h, 32, 32, 32, m8.data(), m8.pitch, pp.data(), pp.pitch, 255,
                           lines * pp.pitch);
      DemosaicLinearPackedPlanar(parity, 1.0f, 1.0f, 1.0f, s.w, s.h, m8.data(), m8.pitch, lp.data(), lp.pitch,
                                 8);
      for (int y = 0; y < lines; ++y)
        for (int x = 0; x < s.w; ++x) {
          ASSERT_EQ(Out8(p8, x, y), (Bgr{90, 90, 90}));
          ASSERT_EQ(Out8(l8, x, y), (Bgr{90, 90, 90}));
          ASSERT_EQ(Out16(p16, x, y), (Bgr{900, 900, 900}));
          ASSERT_EQ(Out16(l16, x, y), (Bgr{900, 900, 900}));
          for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(pp.at(x, y + c * lines), 90);
            ASSERT_EQ(lp.at(x, y + c * lines), 90);
          }
        }
      // The counts cannot be negative, so the sum is 0 only if each image kept its guard bytes.
      EXPECT_EQ(p8.Trampled(4 * s.w) + l8.Trampled(3 * s.w) + p16.Trampled(6 * s.w) + l16.Trampled(6 * s.w),
                0);
      EXPECT_EQ(pp.Trampled(s.w) + lp.Trampled(s.w), 0);
    }
}

TEST(BayerHalfHeight, OddHeightLeavesTheLastLineUnused) {
  const Plane src = RandomMosaic(4, 481, 1, 256, 1);
  // One line more than the 240 pairs of the 481 source lines, so that a write for the unpaired
  // line would land in the buffer and be seen.
  Plane dst(4, 241, 3);
  DemosaicLinearPacked8(2, 4, 481, src.data(), src.pitch, dst.data(), dst.pitch, 3);
  EXPECT_EQ(dst.Trampled(12), 0);
  for (int b = 0; b < 12; ++b)
    EXPECT_EQ(dst.at(0, 240, b), kGuardByte) << "output line 240 must stay untouched";
  EXPECT_NE(dst.at(0, 239, 0), kGuardByte);
}

TEST(BayerHalfHeight, LinearPackedTakesColumnsAndNeighbours) {
  // Parity 0, pair 0: line 0 G R G R ..., line 1 B G B G ...
  Plane src = RandomMosaic(8, 4, 1, 200, 7), dst(8, 2, 3);
  // The two samples add up to an odd number, so the expected red of pixel 2, 203 >> 1 = 101, also
  // fixes the rounding downwards.
  src.at(1, 0) = 101;
  src.at(3, 0) = 102;
  DemosaicLinearPacked8(0, 8, 4, src.data(), src.pitch, dst.data(), dst.pitch, 3);
  EXPECT_EQ(Out8(dst, 2, 0), (Bgr{src.at(2, 1), src.at(2, 0), (101 + 102) >> 1}));
  EXPECT_EQ(Out8(dst, 4, 1), (Bgr{src.at(4, 3), src.at(4, 2), (src.at(3, 2) + src.at(5, 2)) >> 1}));
  // Pixel 0 of a later pair, phase 1 at parity 1: blue from column 1 above and below the pair's top.
  DemosaicLinearPacked8(1, 8, 4, src.data(), src.pitch, dst.data(), dst.pitch, 3);
  EXPECT_EQ(Out8(dst, 0, 1), (Bgr{(src.at(1, 1) + src.at(1, 3)) >> 1, src.at(0, 3), src.at(0, 2)}));
  Plane gained(8, 2, 3);
  DemosaicLinearPacked8Gain(0, 1.0f, 2.0f, 2.0f, 8, 4, src.data(), src.pitch, gained.data(), gained.pitch, 8,
                            3);
  // Only green and blue are doubled; red has gain 1 and keeps the 101 found above.
  EXPECT_EQ(gained.at(2, 0, 2), 101);

  const Plane bright = UniformMosaic(6, 4, 2, 3000);
  Plane deep(6, 2, 6);
  DemosaicLinearPacked16Gain(3, 1.5f, 2.0f, 1.0f, 6, 4, bright.data16(), bright.pitch, deep.data16(),
                             deep.pitch, 12, 3);
  // Blue keeps 3000 at gain 1. Red would reach 4500 and green 6000, and both stop at the 12-bit
  // limit 4095.
  EXPECT_EQ(Out16(deep, 3, 1), (Bgr{3000, 4095, 4095}));
}

// ---- adaptive kernels ----

void EdgeSensing(bool plus, const Plane& src, int depth, int parity, Plane& dst,
                 const std::int32_t* table = nullptr) {
  std::uint8_t* d = dst.data();
  // The mosaic has one channel, so its bytes per pixel are also the bytes per sample. This is the
  // step between the channel pointers below: blue at d, then green, then red.
  const int sample = src.bpp;
  // Only the Plus kernel takes a sharpening table. A null table also switches sharpening off
  // through the flag passed after it.
  if (plus)
    DemosaicEdgeSensingPlus(src.data(), src.pitch, depth, parity, d + 2 * sample, d + sample, d, dst.pitch,
                            dst.bpp, src.w, src.h, 16, table, table != nullptr);
  else
    DemosaicEdgeSensing(src.data(), src.pitch, depth, parity, d + 2 * sample, d + sample, d, dst.pitch,
                        dst.bpp, src.w, src.h, 16);
}

TEST(BayerAdaptiveKernels, UniformMosaicStaysUniformWithAndWithoutSharpening) {
  BayerMosaicConversion e(0, 1);
  // Threshold 0 lets even a difference of 1 be amplified, so any false step in the interpolation
  // of a flat image would show in the output.
  e.SetSharpenParameters(0, 50.0, 8);
  BayerMosaicConversion e10(0, 1);
  // The table length and the position of difference 0 depend on the bit depth, so the 10-bit
  // images need a table of their own.
  e10.SetSharpenParameters(0, 50.0, 10);
  for (int parity = 0; parity < 4; ++parity)
    for (const Size2 s : {Size2{2, 2}, Size2{4, 4}, Size2{5, 3}, Size2{9, 8}, Size2{13, 40}})
      for (bool plus : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "parity " << parity << " " << s.w << "x" << s.h << " plus " << plus);
        const Plane m8 = UniformMosaic(s.w, s.h, 1, 77), m16 = UniformMosaic(s.w, s.h, 2, 1000);
        Plane d8(s.w, s.h, 3), d16(s.w, s.h, 6);
        EdgeSensing(plus, m8, 8, parity, d8, plus ? e.SharpenTable() : nullptr);
        EdgeSensing(plus, m16, 10, parity, d16, plus ? e10.SharpenTable() : nullptr);
        for (int y = 0; y < s.h; ++y)
          for (int x = 0; x < s.w; ++x) {
            ASSERT_EQ(Out8(d8, x, y), (Bgr{77, 77, 77})) << x << "," << y;
            ASSERT_EQ(Out16(d16, x, y), (Bgr{1000, 1000, 1000})) << x << "," << y;
          }
        EXPECT_EQ(d8.Trampled(3 * s.w) + d16.Trampled(6 * s.w), 0);
      }
}

TEST(BayerAdaptiveKernels, StripeBoundsAreEvenLines) {
  std::int32_t b[17];
  // The two border lines at the top and bottom belong to no stripe: the bounds run from 2 to 33 -
  // 2 = 31. Each stripe starts on an even line, so all of them begin at the same phase of the
  // mosaic; only the final bound can be odd.
  ASSERT_EQ(EdgeSensingStripeBounds(33, 16, b), 3);
  EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int>{2, 12, 22, 31}));
  // The number of stripes is capped at the second argument. Sixteen stripes need 17 bounds, the
  // full size of b. Rounding the starts to even lines makes the stripes 16, 18 or 20 lines high.
  ASSERT_EQ(EdgeSensingStripeBounds(300, 16, b), 16);
  EXPECT_EQ(std::vector<int>(b, b + 17),
            (std::vector<int>{2, 18, 38, 56, 76, 94, 112, 132, 150, 168, 188, 206, 226, 244, 262, 282, 298}));
}

TEST(BayerAdaptiveKernels, GreenFollowsTheEdge) {
  // Columns 0..5 dark, 6.. bright: at the red and blue sites next to the edge green comes from above and
  // below.
  Plane src = Plane::Source(12, 10, 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) src.at(x, y) = x < 6 ? 10 : 200;
  Plane dst(12, 10, 3);
  EdgeSensing(false, src, 8, 1, dst);
  for (int y = 2; y < 8; ++y) {
    const int x = (y & 1) ? 5 : 6;  // parity 1: blue sites at odd columns of odd lines, red at even of even
    // At (5, 3) the greens to the left, above and below are 10 and the one to the right is 200. A
    // plain average would give 57; following the edge vertically keeps 10.
    EXPECT_EQ(dst.at(x, y, 1), src.at(x, y)) << x << "," << y;
  }
  // Plus rule: equal H and V take the vertical neighbours.
  Plane flat = UniformMosaic(9, 9, 1, 100);
  // The green neighbours of the red site (4, 4) differ by 20 in both directions, so neither is the
  // smoother one. Left and right average to 100, above and below to 90, and the two results can be
  // told apart.
  flat.at(3, 4) = 110;
  flat.at(5, 4) = 90;
  flat.at(4, 3) = 80;
  flat.at(4, 5) = 100;
  Plane out(9, 9, 3);
  EdgeSensing(true, flat, 8, 1, out);
  EXPECT_EQ(out.at(4, 4, 1), 90);
}

TEST(BayerAdaptiveKernels, ColourDifferenceMeansTruncateTowardZero) {
  // Parity 1: red sites at even columns of even lines. Around the green site (3, 2) the red sites
  // (2, 2) and (4, 2) differ from their green by -2 and -1: red = 100 + (-3 / 2 toward zero) = 99.
  Plane src = UniformMosaic(8, 7, 1, 100);
  src.at(2, 2) = 98;
  src.at(4, 2) = 99;
  Plane dst(8, 7, 3);
  EdgeSensing(false, src, 8, 1, dst);
  // The colour differences are taken against the green computed at the red sites, so this must be
  // 100 for the -2 and -1 to hold.
  EXPECT_EQ(dst.at(2, 2, 1), 100);
  EXPECT_EQ(dst.at(4, 2, 1), 100);
  // An arithmetic shift would round -3 / 2 down to -2 and give 98; the integer division gives -1
  // and therefore 99.
  EXPECT_EQ(dst.at(3, 2, 2), 99);
}

TEST(BayerAdaptiveKernels, DeepSamplesStayBelowTheirMaximum) {
  BayerMosaicConversion e(0, 1);
  // A low threshold and 400 percent push many samples past the ends of the range, so the limit is
  // really put to use.
  e.SetSharpenParameters(2, 400.0, 10);
  for (int parity = 0; parity < 4; ++parity)
    for (bool plus : {false, true}) {
      const Plane src = RandomMosaic(17, 21, 2, 1024, unsigned(parity + 10));
      Plane dst(17, 21, 6);
      EdgeSensing(plus, src, 10, parity, dst, plus ? e.SharpenTable() : nullptr);
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 17; ++x) {
          const Bgr c = Out16(dst, x, y);
          ASSERT_LE(std::max({c.b, c.g, c.r}), 1023);
          // The raw sample stays in its own channel.
          const int phase = PhaseOf(parity, x, y);
          const int raw = src.get16(x, y);
          if (!plus || x < 2 || y < 2 || x >= 15 || y >= 19) {
            ASSERT_EQ(phase == 1 ? c.r : (phase == 2 ? c.b : c.g), raw) << x << "," << y;
          }
        }
      EXPECT_EQ(dst.Trampled(6 * 17), 0);
    }
}

}  // namespace
}  // namespace zo::test
