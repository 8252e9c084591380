// Packed Y0 U Y1 V lines to R, G, B pixels with vector arithmetic.
#pragma once

#include <cstdint>

namespace platform::ipp::detail {

// Converts the leading pixel pairs of a packed 4:2:2 line into three-byte R, G, B pixels with
// the same float formulas as yuvToRgb. Returns the pairs done (a multiple of 4; 0 without
// SSSE3); the caller converts the rest.
int yuv422ToRgbPairs(const std::uint8_t* src, std::uint8_t* dst, int pairs);

}  // namespace platform::ipp::detail
