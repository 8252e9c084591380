// Packed YUV 4:2:2 encoding of three-byte pixels in vectors, eight pixels per step.
#pragma once

#include <cstdint>

namespace platform::ipp::detail {

// Encodes the leading multiple of 8 of `width` pixels at s (R, G, B in channels order[0..2]) into
// Y0 U Y1 V bytes at d, with the values of rgbToYuv and to8u (U, V: the mean of a pair's), and
// returns how many pixels it encoded. Needs AVX2.
int encodePacked422Avx2(const std::uint8_t* s, int width, const int order[3], std::uint8_t* d);

// The same in 16-byte vectors, for processors that split 32-byte operations. Needs SSE4.1.
int encodePacked422Sse41(const std::uint8_t* s, int width, const int order[3], std::uint8_t* d);
// The same operations in three-operand (VEX) form, without the register copies. Needs AVX.
int encodePacked422Avx128(const std::uint8_t* s, int width, const int order[3], std::uint8_t* d);

}  // namespace platform::ipp::detail
