// Pixel reversal: 48-byte blocks (48 / P pixels) turned round by byte shuffles, the rest
// pixel by pixel.
#include "reverse_pixels.h"

#include <cstring>

#include "permute48.h"
#include "simd.h"

namespace platform::ipp::detail {
namespace {

// 48 is a multiple of every pixel size instantiated at the end (1, 2, 3, 4, 6 and 8), so a block
// always holds whole pixels.
constexpr int kBlock = kPermuteBlock;

template <int P>
inline void swapPixel(std::uint8_t* a, std::uint8_t* b) {
  std::uint8_t t[P];
  std::memcpy(t, a, P);
  std::memcpy(a, b, P);
  std::memcpy(b, t, P);
}

// Entry j names the source byte for output byte j: the pixel index is mirrored, the byte within
// the pixel is kept. For P = 3, j = 4 (pixel 1, byte 1) takes byte (16 - 1 - 1) * 3 + 1 = 43.
template <int P>
Permute48 reverseMasks() {
  std::uint8_t from[kBlock];
  for (int j = 0; j < kBlock; ++j) from[j] = static_cast<std::uint8_t>((kBlock / P - 1 - j / P) * P + j % P);
  return Permute48(from);
}

// Returns the pixels done, for the caller's scalar loop to go on from. With P = 3 and width 20,
// pixels 0..15 of a trade with 4..19 of b and 16 is returned.
template <int P>
__attribute__((target("ssse3"))) int swapBlocks(std::uint8_t* a, std::uint8_t* b, int width) {
  static const Permute48 masks = reverseMasks<P>();
  constexpr int n = kBlock / P;
  int x = 0;
  for (; x + n <= width; x += n) {
    std::uint8_t* pb = b + (width - x - n) * P;
    // Both blocks are loaded before either store, since the first store overwrites the bytes the
    // other side needs.
    const Block48 left = load48(a + x * P), right = load48(pb);
    storePermuted48(a + x * P, right, masks);
    storePermuted48(pb, left, masks);
  }
  return x;
}

template <int P>
__attribute__((target("ssse3"))) int reverseBlocks(std::uint8_t* p, int width) {
  static const Permute48 masks = reverseMasks<P>();
  constexpr int n = kBlock / P;
  int l = 0;
  // The bound keeps the left and right blocks from overlapping. With P = 3 and width 40 one pair
  // is swapped, and the middle pixels 16..23 are left to the caller.
  for (; 2 * (l + n) <= width; l += n) {
    std::uint8_t* pr = p + (width - l - n) * P;
    const Block48 left = load48(p + l * P), right = load48(pr);
    storePermuted48(p + l * P, right, masks);
    storePermuted48(pr, left, masks);
  }
  return l;
}

}  // namespace

template <int P>
void swapReversed(std::uint8_t* a, std::uint8_t* b, int width) {
  int x = hasSsse3() ? swapBlocks<P>(a, b, width) : 0;
  for (; x < width; ++x) swapPixel<P>(a + x * P, b + (width - 1 - x) * P);
}

template <int P>
void reverseInPlace(std::uint8_t* p, int width) {
  int l = hasSsse3() ? reverseBlocks<P>(p, width) : 0;
  // An odd width leaves its middle pixel in place, and width 0 starts with r = -1 and does
  // nothing.
  for (int r = width - 1 - l; l < r; ++l, --r) swapPixel<P>(p + l * P, p + r * P);
}

#define ZO_IPP_REVERSE(P)                                           \
  template void swapReversed<P>(std::uint8_t*, std::uint8_t*, int); \
  template void reverseInPlace<P>(std::uint8_t*, int);
ZO_IPP_REVERSE(1)
ZO_IPP_REVERSE(2)
ZO_IPP_REVERSE(3)
ZO_IPP_REVERSE(4)
ZO_IPP_REVERSE(6)
ZO_IPP_REVERSE(8)
#undef ZO_IPP_REVERSE

}  // namespace platform::ipp::detail
