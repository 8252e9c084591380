// Interior of one line of the 3 x 3 sharpening: the scalar rule and its vector paths.
#pragma once

#include <cstdint>

namespace platform::ipp::detail {

// (16 c - sum of the eight neighbours) / 8, rounded half to even, saturated to 0..255.
inline std::uint8_t sharpenSample(int centre, int neighbours) {
  const int v = 16 * centre - neighbours;
  if (v <= 0) return 0;
  int q = v >> 3;
  const int r = v & 7;
  q += (r > 4 || (r == 4 && (q & 1))) ? 1 : 0;
  return static_cast<std::uint8_t>(q > 255 ? 255 : q);
}

// Writes pixels 1 .. width - 2 of d from the lines above (a), at (b) and below (e); pixels of S
// bytes whose first N (S or 3 of 4) are sharpened, any other byte of d is left as it was.
template <int S, int N>
void sharpenInteriorScalar(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* e, int width,
                           std::uint8_t* d);
template <int S, int N>
void sharpenInteriorSse2(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* e, int width,
                         std::uint8_t* d);
template <int S, int N>
void sharpenInteriorAvx2(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* e, int width,
                         std::uint8_t* d);

// The fastest path the processor has.
template <int S, int N>
void sharpenInterior(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* e, int width,
                     std::uint8_t* d);

}  // namespace platform::ipp::detail
