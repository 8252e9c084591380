// Pixel-order reversal of 8-bit lines, the kernel of mirroring about the vertical axis.
#pragma once

#include <cstdint>

namespace platform::ipp::detail {

// Swaps pixel x of line a with pixel width-1-x of line b (lines must not overlap); pixels are
// P bytes.
template <int P>
void swapReversed(std::uint8_t* a, std::uint8_t* b, int width);

// Reverses the order of the width P-byte pixels of line p.
template <int P>
void reverseInPlace(std::uint8_t* p, int width);

}  // namespace platform::ipp::detail
