// Colour twist of one line of 8-bit pixels: the scalar rule and its vector paths.
#pragma once

#include <cstdint>

namespace platform::ipp::detail {

struct Twist {
  float m[3][4];
};

// Twists bytes 0, 1, 2 of `width` pixels of S (3 or 4) bytes in place; a fourth byte stays.
// Every path gives the values of twistLineScalar to the last bit.
template <int S>
void twistLineScalar(std::uint8_t* line, int width, const Twist& t);
template <int S>
void twistLineSsse3(std::uint8_t* line, int width, const Twist& t);
template <int S>
void twistLineAvx2(std::uint8_t* line, int width, const Twist& t);
template <int S>
void twistLineAvx512(std::uint8_t* line, int width, const Twist& t);

// The fastest path the processor has.
template <int S>
void twistLine(std::uint8_t* line, int width, const Twist& t);

}  // namespace platform::ipp::detail
