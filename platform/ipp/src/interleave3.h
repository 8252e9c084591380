// Packs three 8-bit planes of one line into three-byte pixels.
#pragma once

#include <cstdint>

namespace platform::ipp::detail {

// d[3x + c] = plane c [x] for x < width. The planes may be the same line.
void interleave3Line(const std::uint8_t* p0, const std::uint8_t* p1, const std::uint8_t* p2, std::uint8_t* d,
                     int width);

}  // namespace platform::ipp::detail
