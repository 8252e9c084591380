// Linear resizing of 8-bit images to exactly half width and height: every weight is 0.5, so the
// float rule of the general path is exact and equals the sum of a 2 x 2 block over 4, rounded
// half to even. These lines give that value with integer vectors.
#pragma once

#include <cstdint>

namespace platform::ipp::detail {

// The float rule for weights of 0.5: round half to even of (a + b + c + d) / 4.
inline std::uint8_t halfSample(int a, int b, int c, int d) {
  const int s = a + b + c + d;
  return static_cast<std::uint8_t>((s + 1 + ((s >> 2) & 1)) >> 2);
}

// Writes `width` N-channel pixels of d from source lines s0 and s1 (2 * width pixels each).
template <int N>
void halfLineScalar(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* d, int width);
template <int N>
void halfLineSsse3(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* d, int width);
void halfLineAvx2C1(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* d, int width);

// The fastest path the processor has.
template <int N>
void halfLine(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* d, int width);

}  // namespace platform::ipp::detail
