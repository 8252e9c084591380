// Each vector path against the scalar rule it stands for, on odd widths and random data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "interleave3.h"
#include "platform/ipp/cpu.h"
#include "resample.h"
#include "resize_half.h"
#include "resize_rows.h"
#include "sharpen_rows.h"
#include "skip_policy.h"
#include "twist_rows.h"
#include "warp_rows.h"
#include "yuv422_decode.h"
#include "yuv422_encode.h"
#include "yuv_math.h"

namespace platform::ipp::detail {
namespace {

bool HasSsse3Cpu() { return (GetCpuFeatures() & CpuSSSE3) != 0; }

// The seed alone fixes the bytes, because std::mt19937 yields the same sequence for a seed
// everywhere. A failure therefore comes back on the next run with the same data. The cast keeps
// the low eight bits of each 32-bit draw.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Widths around the vector block sizes (4, 8, 16, 32 pixels) and odd ones.
const int kWidths[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65, 127, 301};

// Twists that saturate at both ends, hit exact halves (ties to even), leave values alone, reach
// far past 255 while every sum stays below 2^30 (the lines' clamp then comes from the packs), and
// overflow to infinities and NaN (inf - inf), which the rule takes to 255, 0 and 0.
const Twist kTwists[] = {
    {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}},
    {{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0.5f}, {0.25f, 0.25f, 0.5f, 0}}},
    {{{1.9f, -0.6f, 0.2f, -13.5f}, {-0.3f, 1.4f, -0.1f, 7.25f}, {0.05f, 0.05f, 0.9f, 1.0f}}},
    {{{-1, 0, 0, 255}, {3, 2, 1, -100}, {0.299f, 0.587f, 0.114f, 0}}},
    {{{4e6f, 0, 0, 0}, {-2e6f, -2e6f, 0, 0}, {0, 0, 1, 1e9f}}},
    {{{0, 0, 0, 3e9f}, {1, 0, 0, 0}, {0, 1, 0, 0}}},
    {{{3e38f, -3e38f, 0, 0}, {1e30f, 1e30f, 0, 0}, {-1e30f, 0, 0, 0}}},
};

// The path works in place, so the scalar rule and the path each get their own copy of one input.
// Whole lines are compared, so with S = 4 the fourth byte of each pixel must also come out as the
// scalar rule has it.
template <int S>
void ExpectTwistPathsMatch(void (*path)(std::uint8_t*, int, const Twist&), const char* name) {
  for (int width : kWidths)
    for (const Twist& t : kTwists) {
      // The seed depends on the width alone, so the twists of one width all start from the same
      // bytes. The message gives the twist by its index in kTwists, which the pointer difference
      // below can form only because t is a reference into that array.
      const auto input = RandomBytes(static_cast<std::size_t>(S * width), static_cast<unsigned>(width));
      auto expected = input, actual = input;
      twistLineScalar<S>(expected.data(), width, t);
      path(actual.data(), width, t);
      ASSERT_EQ(expected, actual) << name << " S=" << S << " width " << width << " twist " << (&t - kTwists);
    }
}

// Each instruction set sits behind its own check, as running an instruction the processor lacks
// would end the whole test program. S is 3 or 4 bytes per pixel, and each set is tried with both.
TEST(IppVectorPaths, ColourTwistMatchesScalarRule) {
  if (HasSsse3Cpu()) {
    ExpectTwistPathsMatch<3>(twistLineSsse3<3>, "SSSE3");
    ExpectTwistPathsMatch<4>(twistLineSsse3<4>, "SSSE3");
  }
  if (HasAvx2()) {
    ExpectTwistPathsMatch<3>(twistLineAvx2<3>, "AVX2");
    ExpectTwistPathsMatch<4>(twistLineAvx2<4>, "AVX2");
  }
  if (HasAvx512()) {
    ExpectTwistPathsMatch<3>(twistLineAvx512<3>, "AVX-512");
    ExpectTwistPathsMatch<4>(twistLineAvx512<4>, "AVX-512");
  }
  // This stands last, so that the comparisons above have had their turn before the test can be
  // reported as skipped.
  if (!HasSsse3Cpu()) ZO_SKIP_MISSING() << "processor has no SSSE3";
}

using SharpenPath = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int,
                             std::uint8_t*);

// Three random lines, extremes included, into a destination whose old bytes must survive where
// the rule leaves them (the border pixels and the fourth byte of four-byte pixels).
template <int S, int N>
void ExpectSharpenPathsMatch(SharpenPath path, const char* name) {
  for (int width : kWidths) {
    const auto n = static_cast<std::size_t>(S * width);
    // The three source lines lie back to back in one buffer, at 0, n and 2 * n, and are passed in
    // that order to both the rule and the path.
    auto lines = RandomBytes(3 * n, static_cast<unsigned>(width) + 7u);
    // Every fifth byte becomes an extreme, in turn 0 and 255: byte 0 gets 0, byte 5 gets 255, byte
    // 10 gets 0. A step of 5 moves on by one channel each time in four-byte pixels, so the
    // extremes reach all four bytes rather than one.
    for (std::size_t i = 0; i < lines.size(); i += 5) lines[i] = (i / 5) % 2 ? 255 : 0;
    // Both outputs begin with the same random old bytes. A path that writes where the rule does
    // not then shows up as a difference, unless it happens to write the value already there.
    const auto old = RandomBytes(n, 99u);
    auto expected = old, actual = old;
    sharpenInteriorScalar<S, N>(lines.data(), lines.data() + n, lines.data() + 2 * n, width, expected.data());
    path(lines.data(), lines.data() + n, lines.data() + 2 * n, width, actual.data());
    ASSERT_EQ(expected, actual) << name << " S=" << S << " width " << width;
  }
}

// SSE2 belongs to the x86-64 baseline and is called without a check. Its two comparisons must stay
// ahead of the AVX2 skip, or a processor without AVX2 would test nothing here.
TEST(IppVectorPaths, SharpenInteriorMatchesScalarRule) {
  ExpectSharpenPathsMatch<1, 1>(sharpenInteriorSse2<1, 1>, "SSE2");
  ExpectSharpenPathsMatch<4, 3>(sharpenInteriorSse2<4, 3>, "SSE2");
  if (!HasAvx2()) ZO_SKIP_MISSING() << "processor has no AVX2";
  ExpectSharpenPathsMatch<1, 1>(sharpenInteriorAvx2<1, 1>, "AVX2");
  ExpectSharpenPathsMatch<4, 3>(sharpenInteriorAvx2<4, 3>, "AVX2");
}

using HalfPath = void (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);

// The width counts output pixels, and N is the number of samples in each. Two source lines of
// twice that width make one output line: with N = 3 and width 5, each source line has 30 bytes and
// the output 15.
template <int N>
void ExpectHalfPathsMatch(HalfPath path, const char* name) {
  for (int width : kWidths) {
    const auto n = static_cast<std::size_t>(2 * N * width);
    auto lines = RandomBytes(2 * n, static_cast<unsigned>(width) + 3u);
    // Bytes 0, 3, 6 and 9 become 1, 255, 255 and 1, and so on in threes, while the bytes between
    // stay random.
    for (std::size_t i = 0; i < lines.size(); i += 3) lines[i] = (i / 3) % 3 ? 255 : 1;  // ties and extremes
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(N * width)), actual(expected.size());
    halfLineScalar<N>(lines.data(), lines.data() + n, expected.data(), width);
    path(lines.data(), lines.data() + n, actual.data(), width);
    ASSERT_EQ(expected, actual) << name << " N=" << N << " width " << width;
  }
}

TEST(IppVectorPaths, HalfSizeLinearMatchesFloatRule) {
  // The integer rule is the general path's float rule at weights of 0.5.
  const std::uint8_t src[2][4] = {{1, 2, 5, 6}, {3, 4, 255, 255}};
  // The first 2 x 2 block is 1, 2, 3, 4 with mean 10 / 4 = 2.5, an exact tie, so the two rules
  // must also agree on which way a half goes. The second is 5, 6, 255, 255 with mean 521 / 4 =
  // 130.25.
  std::uint8_t viaFloat[2] = {}, scratch[4096] = {};
  resample<std::uint8_t>(&src[0][0], 1, 4, {4, 2}, viaFloat, 1, 2, {2, 1}, {2, 1}, {InterLinear, 0, 0},
                         scratch);
  // Each output pixel x takes columns 2 * x and 2 * x + 1 of both lines, the upper pair first.
  for (int x = 0; x < 2; ++x)
    EXPECT_EQ(viaFloat[x], halfSample(src[0][2 * x], src[0][2 * x + 1], src[1][2 * x], src[1][2 * x + 1]));
  if (HasSsse3Cpu()) {
    ExpectHalfPathsMatch<1>(halfLineSsse3<1>, "SSSE3");
    ExpectHalfPathsMatch<3>(halfLineSsse3<3>, "SSSE3");
  }
  if (HasAvx2()) ExpectHalfPathsMatch<1>(halfLineAvx2C1, "AVX2");
}

// The per-line linear taps (vectorised with AVX2) against the per-position rule, for reductions,
// enlargements and equal lengths, the clamped ends included.
TEST(IppVectorPaths, LinearTapsMatchPerPositionRule) {
  const int lengths[] = {1, 2, 3, 7, 16, 17, 301, 2048, 2448, 2662, 3182};
  // Every length is paired with every other and with itself, 121 pairs in all. Length 1 on either
  // side is the extreme case, where a line has no neighbouring position to blend with.
  for (const int from : lengths)
    for (const int to : lengths) {
      std::vector<int> i0(static_cast<std::size_t>(to)), i1(i0.size());
      std::vector<float> w0(i0.size()), w1(i0.size());
      // One call fills both indices and both weights for the whole line; the loop below then asks
      // the per-position rule for each d separately.
      resampleLinearTaps(to, from, to, i0.data(), i1.data(), w0.data(), w1.data());
      for (int d = 0; d < to; ++d) {
        // The arrays have room for four taps, but linear interpolation is compared on the first
        // two alone.
        int index[4];
        float weight[4];
        resampleTaps({InterLinear, 0, 0}, d, from, to, index, weight);
        const auto k = static_cast<std::size_t>(d);
        // The weights are compared with ==, without a tolerance. The vector code must therefore
        // reach the very same floats as the per-position rule, and a change in the order of its
        // arithmetic can fail here even if the result is as accurate.
        ASSERT_TRUE(i0[k] == index[0] && i1[k] == index[1] && w0[k] == weight[0] && w1[k] == weight[1])
            << from << " -> " << to << " at " << d;
      }
    }
}

// Whole one- and three-channel images through the packed linear resize (its half-size lines and
// its vector blends, enlargements by groups of four samples among them) against the general
// per-channel resampling.
TEST(IppVectorPaths, PackedLinearImagesMatchGeneralResampling) {
  // The first three cases halve both sides exactly, such as 122 x 38 to 61 x 19. The others mix
  // enlargements and reductions at uneven ratios, and the last keeps the width of 43 and changes
  // only the height.
  const struct {
    Size from, to;
  } cases[] = {{{122, 38}, {61, 19}}, {{32, 6}, {16, 3}}, {{2, 2}, {1, 1}}, {{37, 11}, {49, 15}},
               {{101, 7}, {131, 9}},  {{64, 9}, {45, 7}}, {{5, 3}, {9, 4}}, {{9, 4}, {4, 3}},
               {{63, 5}, {82, 7}},    {{17, 3}, {61, 5}}, {{40, 4}, {41, 5}}, {{43, 3}, {43, 4}}};
  for (const auto& [from, to] : cases) {
    // Five random bytes follow the pixels of each line. Code that took the line length for the
    // step, or blended past the last pixel, would pick them up and give other results.
    const int step = 3 * from.width + 5;
    const auto src = RandomBytes(static_cast<std::size_t>(step) * from.height, 17u);
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(3 * to.width * to.height)),
        general(packed.size());
    // One buffer serves both functions in turn, as neither needs what the other left there. It
    // holds the sum of their needs plus 64 bytes, which covers the at most 63 lost to the
    // alignment below.
    std::vector<std::uint8_t> scratch(resizePackedScratchBytes(from.width, to.width, 3) +
                                      resampleScratchBytes(from.width, to.width) + 64);
    // Rounds the address up to a multiple of 64: 130 becomes (130 + 63) / 64 * 64 = 192, while 128
    // stays 128.
    auto* aligned =
        reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(scratch.data()) + 63) / 64 * 64);
    resizePacked<3>(src.data(), step, from, packed.data(), 3 * to.width, to, to, InterLinear, aligned);
    // The general path handles one channel per call. Starting at byte c with a pixel distance of
    // 3, it writes every third byte, so the three passes together fill the image that resizePacked
    // writes in one call.
    for (int c = 0; c < 3; ++c)
      resample<std::uint8_t>(src.data() + c, 3, step, from, general.data() + c, 3, 3 * to.width, to, to,
                             {InterLinear, 0, 0}, aligned);
    ASSERT_EQ(packed, general) << "3 channels, " << from.width << "x" << from.height << " to " << to.width
                               << "x" << to.height;
    // The same bytes are now read as a one-channel image. The step stays at three times the width
    // plus 5, so most of each line lies outside the image and must be passed over.
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(to.width * to.height)), greyGeneral(grey.size());
    resizePacked<1>(src.data(), step, from, grey.data(), to.width, to, to, InterLinear, aligned);
    resample<std::uint8_t>(src.data(), 1, step, from, greyGeneral.data(), 1, to.width, to, to,
                           {InterLinear, 0, 0}, aligned);
    ASSERT_EQ(grey, greyGeneral) << "1 channel, " << from.width << "x" << from.height << " to " << to.width
                                 << "x" << to.height;
  }
}

// Warp offsets of chunk lines inside, across and outside the source, for both borders: rotations,
// exact halves (which round up), a mirror, and transforms that overflow to infinities and NaN.
// A chunk line found wholly beyond an edge must be one the rule fills throughout.
TEST(IppVectorPaths, WarpOffsetsMatchScalarRule) {
  if (!HasAvx2()) ZO_SKIP_MISSING() << "processor has no AVX2";
  const double c = std::cos(0.5235987755982988), s = std::sin(0.5235987755982988);
  // The last transform works by overflow: 1e308 * 13 is beyond the largest double, about 1.8e308,
  // and becomes infinite, and two infinities of opposite sign add up to NaN.
  const double inverses[][2][3] = {
      {{c, s, -20.3}, {-s, c, 15.7}},      {{0.5, 0, 0.25}, {0, 0.5, -0.5}}, {{1, 0, 0}, {0, 1, 0}},
      {{-0.8, 0.3, 40}, {0.2, -1.1, 30}}, {{1e308, 1e308, 0}, {-1e308, 1e308, 0}},
  };
  const int lengths[] = {1, 3, 4, 5, 7, 8, 9, 31, 33, 127, 128};
  int outsideLines = 0;
  for (const auto& inverse : inverses)
    for (const bool replicate : {false, true})
      for (const int pixelBytes : {1, 3}) {
        // The source is 37 x 23 pixels with three bytes of padding per line, so the step is 40 for
        // one-byte pixels and 114 for three-byte ones. An offset built from the width instead of
        // the step is wrong from the second line on.
        const WarpLine w{inverse, 37, 23, 37 * pixelBytes + 3, pixelBytes, replicate};
        for (const double x0 : {-9.0, 0.0, 13.0})
          for (const double y : {-5.0, 0.0, 7.0, 22.0, 40.0})
            for (const int n : lengths) {
              // kWarpChunk must be at least 128, the longest n tried, since all four arrays are
              // filled up to n.
              double ax[kWarpChunk], ay[kWarpChunk];
              std::ptrdiff_t expected[kWarpChunk], actual[kWarpChunk];
              // The column terms are worked out once and given to both versions, so a difference
              // can come only from how they turn the terms and y into offsets.
              warpColumnTerms(w, x0, n, ax, ay);
              const bool inside = warpNearestOffsetsScalar(w, ax, ay, y, n, expected);
              const bool vectorInside = warpNearestOffsetsAvx2(w, ax, ay, y, n, actual);
              const auto where = testing::Message() << "inverse " << (&inverse - inverses) << " replicate "
                                                    << replicate << " x0 " << x0 << " y " << y << " n " << n;
              // Copies just the first n entries, since the rest of both arrays is never
              // initialised.
              ASSERT_EQ(std::vector(expected, expected + n), std::vector(actual, actual + n)) << where;
              // The check runs one way. The vector version may answer false for a chunk that the
              // scalar rule finds inside, but it must not answer true where the scalar rule says
              // false.
              ASSERT_TRUE(inside || !vectorInside) << where;
              if (warpChunkOutside(w, ax, ay, y, n)) {
                ++outsideLines;
                // Without replication every offset of such a chunk must be -1. With it the offsets
                // have no single value to compare with, so those chunks are only counted here.
                if (!replicate) {
                  ASSERT_EQ(std::vector(expected, expected + n), std::vector<std::ptrdiff_t>(n, -1)) << where;
                }
              }
            }
      }
  EXPECT_GT(outsideLines, 0) << "no chunk line beyond an edge: the cases miss the fill shortcut";
}

// The 4:2:2 rule pixel pair by pixel pair: each pixel's Y, the pair's mean U and V.
std::vector<std::uint8_t> Encode422Reference(const std::vector<std::uint8_t>& s, int width,
                                             const int order[3]) {
  std::vector<std::uint8_t> d(static_cast<std::size_t>(2 * width));
  // Stops at the last full pair. With width 7 the pairs start at 0, 2 and 4, and the last two
  // output bytes stay 0. The test does not compare them, as it stops at the last full group of
  // eight pixels.
  for (int x = 0; x + 1 < width; x += 2) {
    const std::uint8_t* p = &s[static_cast<std::size_t>(3 * x)];
    // The order array holds the byte positions of the three colour arguments within a pixel, so
    // {2, 1, 0} reads the same bytes with the first and third exchanged.
    const Yuv a = rgbToYuv(p[order[0]], p[order[1]], p[order[2]]);
    const Yuv b = rgbToYuv(p[3 + order[0]], p[3 + order[1]], p[3 + order[2]]);
    std::uint8_t* q = &d[static_cast<std::size_t>(2 * x)];
    q[0] = to8u(a.y);
    // The mean is taken from the float values and converted once. Converting each pixel's value to
    // a byte first would round twice and could end one step away.
    q[1] = to8u(0.5f * (a.u + b.u));
    q[2] = to8u(b.y);
    q[3] = to8u(0.5f * (a.v + b.v));
  }
  return d;
}

TEST(IppVectorPaths, Yuv422EncodingMatchesScalarRule) {
  if (!HasAvx2()) ZO_SKIP_MISSING() << "processor has no AVX2";
  const int orders[2][3] = {{0, 1, 2}, {2, 1, 0}};
  for (int width : kWidths)
    for (const auto& order : orders) {
      auto s = RandomBytes(static_cast<std::size_t>(3 * width), static_cast<unsigned>(width) + 11u);
      // Every third pixel gets 255 and 0 as its first two bytes and keeps its random third one.
      // The bound i + 2 keeps both writes within the line.
      for (std::size_t i = 0; i + 2 < s.size(); i += 9) s[i] = 255, s[i + 1] = 0;  // chroma clamps
      std::vector<std::uint8_t> d(static_cast<std::size_t>(2 * width), 0x5A);
      const int done = encodePacked422Avx2(s.data(), width, order, d.data());
      // The result counts pixels in full groups of eight and leaves the rest of the line undone:
      // width 31 gives 24, and widths below 8 give 0.
      ASSERT_EQ(done, width / 8 * 8);
      const auto expected = Encode422Reference(s, width, order);
      for (int i = 0; i < 2 * done; ++i)
        ASSERT_EQ(d[size_t(i)], expected[size_t(i)]) << "width " << width << " byte " << i;
      // At width 31 the 24 finished pixels fill bytes 0 to 47, so bytes 48 to 61 must still hold
      // the fill value.
      for (std::size_t i = std::size_t(2 * done); i < d.size(); ++i)
        ASSERT_EQ(d[i], 0x5A) << "written past the groups";
    }
}

// Packed <-> planar moves and the drop of fourth bytes on widths around the vector blocks, one
// plane into all three included; bytes past the line stay as they were.
TEST(IppVectorPaths, InterleaveMovesEveryByteOnce) {
  const int widths[] = {1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 95, 96, 97, 301};
  for (int width : widths) {
    const auto n = static_cast<std::size_t>(width);
    const auto planes = RandomBytes(3 * n, static_cast<unsigned>(width) + 3u);
    const std::uint8_t *p0 = planes.data(), *p1 = p0 + n, *p2 = p1 + n;
    // The one byte beyond the line is a guard. It is part of the comparison, so a vector store
    // that runs over the end makes the whole-buffer check fail.
    std::vector<std::uint8_t> packed(3 * n + 1, 0x5A), expected(3 * n + 1, 0x5A);
    interleave3Line(p0, p1, p2, packed.data(), width);
    for (std::size_t x = 0; x < n; ++x) expected[3 * x] = p0[x], expected[3 * x + 1] = p1[x], expected[3 * x + 2] = p2[x];
    ASSERT_EQ(expected, packed) << "width " << width;
    interleave3Line(p1, p1, p1, packed.data(), width);
    for (std::size_t x = 0; x < n; ++x) expected[3 * x] = expected[3 * x + 1] = expected[3 * x + 2] = p1[x];
    ASSERT_EQ(expected, packed) << "one plane, width " << width;
    // Each plane is followed by a guard byte of its own, which puts the planes at 0, n + 1 and 2 *
    // n + 2.
    std::vector<std::uint8_t> split(3 * n + 3, 0x5A);
    // The packed line must be built again, because the call before left one plane spread over all
    // three channels, and a split that mixed up its planes would then go unseen.
    interleave3Line(p0, p1, p2, packed.data(), width);
    deinterleave3Line(packed.data(), split.data(), split.data() + n + 1, split.data() + 2 * n + 2, width);
    for (int c = 0; c < 3; ++c) {
      const std::uint8_t* got = split.data() + static_cast<std::size_t>(c) * (n + 1);
      ASSERT_TRUE(std::equal(got, got + n, planes.data() + static_cast<std::size_t>(c) * n)) << "width " << width;
      ASSERT_EQ(got[n], 0x5A) << "written past plane " << c;
    }
    const auto quads = RandomBytes(4 * n, static_cast<unsigned>(width) + 4u);
    // Wipes the earlier pixels, so bytes that dropFourthLine fails to write cannot pass as
    // leftovers.
    std::fill(packed.begin(), packed.end(), 0x5A);
    dropFourthLine(quads.data(), packed.data(), width);
    for (std::size_t x = 0; x < n; ++x)
      for (std::size_t c = 0; c < 3; ++c) expected[3 * x + c] = quads[4 * x + c];
    expected[3 * n] = 0x5A;
    ASSERT_EQ(expected, packed) << "fourth bytes dropped, width " << width;
  }
}

// A line split into planes that start at any distance past a 32-byte boundary (the three the same or
// not), on widths around the 32-pixel steps: every pixel lands once, nothing outside the plane lines.
TEST(IppVectorPaths, SplitPlanesAtEveryAlignment) {
  const int widths[] = {31, 32, 33, 63, 64, 65, 95, 96, 97, 2448};
  constexpr std::size_t kSlot = 2560;  // per plane; a multiple of 32
  for (int phase = 0; phase < 32; ++phase)
    for (int skew : {0, 5})
      for (int width : widths) {
        const auto n = static_cast<std::size_t>(width);
        const auto pixels = RandomBytes(3 * n, static_cast<unsigned>(width + phase));
        std::vector<std::uint8_t> store(3 * kSlot + 64, 0x5A);
        // Moves up to the next 32-byte boundary: an address with remainder 5 gains 27, and one
        // with remainder 0 gains nothing thanks to the outer % 32. The 64 spare bytes in the store
        // cover this shift.
        std::uint8_t* base = store.data() + (32 - reinterpret_cast<std::uintptr_t>(store.data()) % 32) % 32;
        std::uint8_t* p[3];
        // As each slot starts on a boundary, plane c begins phase + c * skew bytes past one. Phase
        // 30 with skew 5 gives 30, 35 and 40, which are remainders 30, 3 and 8. The furthest line
        // ends at 41 + 2448 = 2489, still inside its slot of 2560.
        for (int c = 0; c < 3; ++c) p[c] = base + std::size_t(c) * kSlot + std::size_t(phase + c * skew);
        deinterleave3Line(pixels.data(), p[0], p[1], p[2], width);
        for (int c = 0; c < 3; ++c) {
          const std::uint8_t* slot = base + std::size_t(c) * kSlot;
          for (const std::uint8_t* b = slot; b < p[c]; ++b)
            ASSERT_EQ(*b, 0x5A) << "phase " << phase << ", width " << width << ": wrote before plane " << c;
          for (std::size_t x = 0; x < n; ++x)
            ASSERT_EQ(p[c][x], pixels[3 * x + std::size_t(c)])
                << "phase " << phase << ", skew " << skew << ", width " << width << ", plane " << c << ", x " << x;
          // The check runs to the end of the slot, so a store well past the line is caught too.
          // The cast gives both iterators the same type, which std::all_of requires.
          ASSERT_TRUE(std::all_of(static_cast<const std::uint8_t*>(p[c] + n), slot + kSlot,
                                  [](std::uint8_t b) { return b == 0x5A; }))
              << "phase " << phase << ", width " << width << ": wrote past plane " << c;
        }
      }
}

// Lines into three-byte pixels (planes merged, one plane spread to all three channels, four-byte
// pixels' fourth byte dropped), plain and streamed, at any distance of the output past a 32-byte
// boundary, on widths around the 32-pixel steps: every byte lands once, nothing outside the line.
TEST(IppVectorPaths, PackedOutputsAtEveryAlignment) {
  const int widths[] = {31, 32, 33, 63, 64, 65, 95, 96, 97, 2448};
  // The widest line takes 7344 bytes and starts at most 31 bytes in, which leaves at least 33
  // guard bytes behind it.
  constexpr std::size_t kSlot = 3 * 2448 + 64;
  enum class Kind { Merge, Spread, DropFourth };
  for (bool stream : {false, true})
    for (Kind kind : {Kind::Merge, Kind::Spread, Kind::DropFourth})
      for (int phase = 0; phase < 32; ++phase)
        for (int width : widths) {
          const auto n = static_cast<std::size_t>(width);
          // The same 4 * n bytes serve all three kinds: as three planes of n with the last quarter
          // unused, as a single plane, or as n four-byte pixels.
          const auto in = RandomBytes(4 * n, static_cast<unsigned>(width + 7 * phase));
          const std::uint8_t* p[3] = {in.data(), in.data() + n, in.data() + 2 * n};
          std::vector<std::uint8_t> expected(3 * n);
          for (std::size_t x = 0; x < n; ++x)
            for (std::size_t c = 0; c < 3; ++c)
              expected[3 * x + c] = kind == Kind::Merge ? p[c][x] : kind == Kind::Spread ? in[x] : in[4 * x + c];
          std::vector<std::uint8_t> store(kSlot + 64, 0x5A);
          std::uint8_t* slot = store.data() + (32 - reinterpret_cast<std::uintptr_t>(store.data()) % 32) % 32;
          std::uint8_t* d = slot + phase;
          // The expected line does not depend on the stream flag: streaming may change how the
          // bytes are stored but not which bytes or where.
          if (kind == Kind::Merge)
            interleave3Line(p[0], p[1], p[2], d, width, stream);
          else if (kind == Kind::Spread)
            interleave3Line(in.data(), in.data(), in.data(), d, width, stream);
          else
            dropFourthLine(in.data(), d, width, stream);
          const std::string what = std::string(stream ? "streamed " : "") + (kind == Kind::Merge    ? "merge"
                                                                             : kind == Kind::Spread ? "spread"
                                                                                                    : "drop fourth");
          ASSERT_TRUE(std::all_of(slot, d, [](std::uint8_t b) { return b == 0x5A; }))
              << what << ", phase " << phase << ", width " << width << ": wrote before the line";
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), d))
              << what << ", phase " << phase << ", width " << width;
          ASSERT_TRUE(std::all_of(d + 3 * n, slot + kSlot, [](std::uint8_t b) { return b == 0x5A; }))
              << what << ", phase " << phase << ", width " << width << ": wrote past the line";
        }
}

// The vector 4:2:2 decoding in both sample orders and both channel orders against yuvToRgb.
TEST(IppVectorPaths, Yuv422DecodingMatchesScalarRule) {
  if (!HasSsse3Cpu()) ZO_SKIP_MISSING() << "processor has no SSSE3";
  for (int pairs : {1, 4, 7, 8, 9, 16, 17, 33}) {
    const auto s = RandomBytes(static_cast<std::size_t>(4 * pairs), static_cast<unsigned>(pairs) + 5u);
    for (bool uFirst : {false, true})
      for (bool reversed : {false, true}) {
        std::vector<std::uint8_t> d(static_cast<std::size_t>(6 * pairs), 0x5A);
        const int done = yuv422ToRgbPairs(s.data(), d.data(), pairs, uFirst, reversed);
        // The result counts pixel pairs in full groups of four, so 7 pairs give 4, 33 give 32, and
        // a single pair gives 0 with the output untouched.
        ASSERT_EQ(done, pairs / 4 * 4);
        for (int k = 0; k < done; ++k) {
          const std::uint8_t* q = &s[static_cast<std::size_t>(4 * k)];
          // Four bytes hold two pixels that share one U and one V. With uFirst they run U, Y, V,
          // Y, otherwise Y, U, Y, V, so the Y of pixel i is at 1 + 2 * i or at 2 * i.
          const float u = q[uFirst ? 0 : 1], v = q[uFirst ? 2 : 3];
          for (int i = 0; i < 2; ++i) {
            std::uint8_t rgb[3];
            yuvToRgb(q[uFirst ? 1 + 2 * i : 2 * i], u, v, rgb);
            // Each pair fills six output bytes. With reversed set, output channel c must equal
            // channel 2 - c of the rule, so the outer two change places and the middle one stays.
            for (int c = 0; c < 3; ++c)
              ASSERT_EQ(d[static_cast<std::size_t>(6 * k + 3 * i + c)], rgb[reversed ? 2 - c : c])
                  << "pairs " << pairs << " pair " << k << (uFirst ? " UYVY" : " YUYV");
          }
        }
        for (std::size_t i = std::size_t(6 * done); i < d.size(); ++i) ASSERT_EQ(d[i], 0x5A) << "written past";
      }
  }
}

}  // namespace
}  // namespace platform::ipp::detail
