// Packed 4:2:2 lines to three-byte pixels with vector arithmetic.
#pragma once

#include <cstdint>

namespace platform::ipp::detail {

// Converts the leading pixel pairs of a packed 4:2:2 line (Y0 U Y1 V, or U Y0 V Y1 when uFirst)
// into three-byte R, G, B pixels (B, G, R when reversed) with the same float formulas as yuvToRgb.
// Returns the pairs done (a multiple of 4; 0 without SSSE3); the caller converts the rest.
int yuv422ToRgbPairs(const std::uint8_t* src, std::uint8_t* dst, int pairs, bool uFirst = false,
                     bool reversed = false);

}  // namespace platform::ipp::detail
