// Each vector path against the scalar rule it stands for, on odd widths and random data.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/ipp/cpu.h"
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

}  // namespace
}  // namespace platform::ipp::detail
