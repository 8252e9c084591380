// Each vector path against the scalar rule it stands for, on odd widths and random data.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/ipp/cpu.h"
#include "resize_half.h"
#include "resample.h"
#include "resize_rows.h"
#include "sharpen_rows.h"
#include "twist_rows.h"

namespace platform::ipp::detail {
namespace {

bool HasSsse3Cpu() { return (GetCpuFeatures() & CpuSSSE3) != 0; }

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Widths around the vector block sizes (4, 8, 16, 32 pixels) and odd ones.
const int kWidths[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65, 127, 301};

// Twists that saturate at both ends, hit exact halves (ties to even), leave values alone, and
// overflow to infinities and NaN (inf - inf), which the rule takes to 255, 0 and 0.
const Twist kTwists[] = {
    {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}},
    {{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0.5f}, {0.25f, 0.25f, 0.5f, 0}}},
    {{{1.9f, -0.6f, 0.2f, -13.5f}, {-0.3f, 1.4f, -0.1f, 7.25f}, {0.05f, 0.05f, 0.9f, 1.0f}}},
    {{{-1, 0, 0, 255}, {3, 2, 1, -100}, {0.299f, 0.587f, 0.114f, 0}}},
    {{{3e38f, -3e38f, 0, 0}, {1e30f, 1e30f, 0, 0}, {-1e30f, 0, 0, 0}}},
};

template <int S>
void ExpectTwistPathsMatch(void (*path)(std::uint8_t*, int, const Twist&), const char* name) {
  for (int width : kWidths)
    for (const Twist& t : kTwists) {
      const auto input = RandomBytes(static_cast<std::size_t>(S * width), static_cast<unsigned>(width));
      auto expected = input, actual = input;
      twistLineScalar<S>(expected.data(), width, t);
      path(actual.data(), width, t);
      ASSERT_EQ(expected, actual) << name << " S=" << S << " width " << width << " twist " << (&t - kTwists);
    }
}

TEST(IppVectorPaths, ColourTwistMatchesScalarRule) {
  if (HasSsse3Cpu()) {
    ExpectTwistPathsMatch<3>(twistLineSsse3<3>, "SSSE3");
    ExpectTwistPathsMatch<4>(twistLineSsse3<4>, "SSSE3");
  }
  if (HasAvx2()) {
    ExpectTwistPathsMatch<3>(twistLineAvx2<3>, "AVX2");
    ExpectTwistPathsMatch<4>(twistLineAvx2<4>, "AVX2");
  }
  if (!HasSsse3Cpu()) GTEST_SKIP() << "processor has no SSSE3";
}

using SharpenPath = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int, std::uint8_t*);

// Three random lines, extremes included, into a destination whose old bytes must survive where
// the rule leaves them (the border pixels and the fourth byte of four-byte pixels).
template <int S, int N>
void ExpectSharpenPathsMatch(SharpenPath path, const char* name) {
  for (int width : kWidths) {
    const auto n = static_cast<std::size_t>(S * width);
    auto lines = RandomBytes(3 * n, static_cast<unsigned>(width) + 7u);
    for (std::size_t i = 0; i < lines.size(); i += 5) lines[i] = (i / 5) % 2 ? 255 : 0;
    const auto old = RandomBytes(n, 99u);
    auto expected = old, actual = old;
    sharpenInteriorScalar<S, N>(lines.data(), lines.data() + n, lines.data() + 2 * n, width, expected.data());
    path(lines.data(), lines.data() + n, lines.data() + 2 * n, width, actual.data());
    ASSERT_EQ(expected, actual) << name << " S=" << S << " width " << width;
  }
}

TEST(IppVectorPaths, SharpenInteriorMatchesScalarRule) {
  ExpectSharpenPathsMatch<1, 1>(sharpenInteriorSse2<1, 1>, "SSE2");
  ExpectSharpenPathsMatch<4, 3>(sharpenInteriorSse2<4, 3>, "SSE2");
  if (!HasAvx2()) GTEST_SKIP() << "processor has no AVX2";
  ExpectSharpenPathsMatch<1, 1>(sharpenInteriorAvx2<1, 1>, "AVX2");
  ExpectSharpenPathsMatch<4, 3>(sharpenInteriorAvx2<4, 3>, "AVX2");
}

using HalfPath = void (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);

template <int N>
void ExpectHalfPathsMatch(HalfPath path, const char* name) {
  for (int width : kWidths) {
    const auto n = static_cast<std::size_t>(2 * N * width);
    auto lines = RandomBytes(2 * n, static_cast<unsigned>(width) + 3u);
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
  std::uint8_t viaFloat[2] = {}, scratch[4096] = {};
  resample<std::uint8_t>(&src[0][0], 1, 4, {4, 2}, viaFloat, 1, 2, {2, 1}, {2, 1}, {InterLinear, 0, 0}, scratch);
  for (int x = 0; x < 2; ++x)
    EXPECT_EQ(viaFloat[x], halfSample(src[0][2 * x], src[0][2 * x + 1], src[1][2 * x], src[1][2 * x + 1]));
  if (HasSsse3Cpu()) {
    ExpectHalfPathsMatch<1>(halfLineSsse3<1>, "SSSE3");
    ExpectHalfPathsMatch<3>(halfLineSsse3<3>, "SSSE3");
  }
  if (HasAvx2()) ExpectHalfPathsMatch<1>(halfLineAvx2C1, "AVX2");
}

// Whole images through the packed resize, which takes the half-size lines, against the general
// per-channel resampling.
TEST(IppVectorPaths, HalfSizeLinearImagesMatchGeneralResampling) {
  for (const Size to : {Size{61, 19}, Size{16, 3}, Size{1, 1}}) {
    const Size from{2 * to.width, 2 * to.height};
    const int step = 3 * from.width + 5;
    const auto src = RandomBytes(static_cast<std::size_t>(step) * from.height, 17u);
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(3 * to.width * to.height)), general(packed.size());
    std::vector<std::uint8_t> scratch(resizePackedScratchBytes(from.width, to.width, 3) +
                                      resampleScratchBytes(from.width, to.width) + 64);
    auto* aligned = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(scratch.data()) + 63) / 64 * 64);
    resizePacked<3>(src.data(), step, from, packed.data(), 3 * to.width, to, to, InterLinear, aligned);
    for (int c = 0; c < 3; ++c)
      resample<std::uint8_t>(src.data() + c, 3, step, from, general.data() + c, 3, 3 * to.width, to, to,
                             {InterLinear, 0, 0}, aligned);
    ASSERT_EQ(packed, general) << to.width << "x" << to.height;
  }
}

}  // namespace
}  // namespace platform::ipp::detail
