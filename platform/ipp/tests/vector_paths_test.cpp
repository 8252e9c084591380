// Each vector path against the scalar rule it stands for, on odd widths and random data.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/ipp/cpu.h"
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

// Twists that saturate at both ends, hit exact halves (ties to even) and leave values alone.
const Twist kTwists[] = {
    {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}},
    {{{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0.5f}, {0.25f, 0.25f, 0.5f, 0}}},
    {{{1.9f, -0.6f, 0.2f, -13.5f}, {-0.3f, 1.4f, -0.1f, 7.25f}, {0.05f, 0.05f, 0.9f, 1.0f}}},
    {{{-1, 0, 0, 255}, {3, 2, 1, -100}, {0.299f, 0.587f, 0.114f, 0}}},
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

}  // namespace
}  // namespace platform::ipp::detail
