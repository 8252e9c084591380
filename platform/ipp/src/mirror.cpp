// In-place mirroring about the horizontal axis, the vertical axis, or both.
#include "platform/ipp/geometry.h"

#include <utility>

#include "image_access.h"
#include "reverse_pixels.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::line;

// Swaps the first N channels of pixel a with pixel b (S channels per pixel).
template <int S, int N, class T>
inline void swapPixel(T* a, T* b) {
  // Channels N to S-1 stay where they are, so with S = 4 and N = 3 the fourth sample keeps its
  // position while the three before it move.
  for (int c = 0; c < N; ++c) std::swap(a[c], b[c]);
}

// Whole pixels go through the byte kernels; with an untouched alpha, pixel by pixel.
template <int S, int N, class T>
void reverseLine(T* p, int width) {
  if constexpr (S == N) {
    detail::reverseInPlace<S * sizeof(T)>(reinterpret_cast<std::uint8_t*>(p), width);
  } else {
    // The indexes stop when they meet, so the middle pixel of an odd width stays put: width 5
    // swaps 0 with 4 and 1 with 3, and leaves 2.
    for (int l = 0, r = width - 1; l < r; ++l, --r) swapPixel<S, N>(p + l * S, p + r * S);
  }
}

template <int S, int N, class T>
void swapLines(T* a, T* b, int width) {
  if constexpr (S == N) {
    // __restrict promises the compiler that the two lines do not overlap, so a line must never be
    // passed as its own partner.
    T* __restrict pa = a;
    T* __restrict pb = b;
    for (int i = 0; i < width * S; ++i) std::swap(pa[i], pb[i]);
  } else {
    for (int x = 0; x < width; ++x) swapPixel<S, N>(a + x * S, b + x * S);
  }
}

// Both axes: line y reversed becomes line h-1-y.
template <int S, int N, class T>
void swapLinesReversed(T* a, T* b, int width) {
  if constexpr (S == N) {
    detail::swapReversed<S * sizeof(T)>(reinterpret_cast<std::uint8_t*>(a),
                                        reinterpret_cast<std::uint8_t*>(b), width);
  } else {
    // Runs over the full width because a and b are different lines. On a single line each pair
    // would be swapped twice and end up unchanged, which is why mirror() gives the middle line to
    // reverseLine().
    for (int x = 0; x < width; ++x) swapPixel<S, N>(a + x * S, b + (width - 1 - x) * S);
  }
}

template <int S, int N, class T>
Status mirror(T* p, int step, Size roi, Axis flip) {
  if (Status s = checkImage(p, step, roi, S * sizeof(T))) return s;
  if (flip != AxsHorizontal && flip != AxsVertical && flip != AxsBoth) return StsBadArgErr;
  const int w = roi.width;
  const int h = roi.height;
  if (flip == AxsVertical) {
    for (int y = 0; y < h; ++y) reverseLine<S, N>(line(p, step, y), w);
    return StsNoErr;
  }
  // Only the upper half is walked, since each step settles two lines; going on to h would swap
  // them back. With h = 5 the pairs are 0-4 and 1-3.
  for (int top = 0; top < h / 2; ++top) {
    if (flip == AxsHorizontal)
      swapLines<S, N>(line(p, step, top), line(p, step, h - 1 - top), w);
    else
      swapLinesReversed<S, N>(line(p, step, top), line(p, step, h - 1 - top), w);
  }
  // The middle line of an odd height has no partner. Mirroring both axes must still reverse it,
  // while a horizontal flip leaves it as it is. With h = 1 this is the only work done.
  if (flip == AxsBoth && h % 2 == 1) reverseLine<S, N>(line(p, step, h / 2), w);
  return StsNoErr;
}

}  // namespace

Status Mirror_8u_C1IR(std::uint8_t* srcDst, int step, Size roi, Axis flip) {
  return mirror<1, 1>(srcDst, step, roi, flip);
}
Status Mirror_8u_C3IR(std::uint8_t* srcDst, int step, Size roi, Axis flip) {
  return mirror<3, 3>(srcDst, step, roi, flip);
}
Status Mirror_8u_C4IR(std::uint8_t* srcDst, int step, Size roi, Axis flip) {
  return mirror<4, 4>(srcDst, step, roi, flip);
}
// S = 4 with N = 3 selects the pixel-by-pixel paths, so each fourth sample stays at its position
// in the image.
Status Mirror_8u_AC4IR(std::uint8_t* srcDst, int step, Size roi, Axis flip) {
  return mirror<4, 3>(srcDst, step, roi, flip);
}
Status Mirror_16u_C1IR(std::uint16_t* srcDst, int step, Size roi, Axis flip) {
  return mirror<1, 1>(srcDst, step, roi, flip);
}
Status Mirror_16u_C3IR(std::uint16_t* srcDst, int step, Size roi, Axis flip) {
  return mirror<3, 3>(srcDst, step, roi, flip);
}
Status Mirror_16u_C4IR(std::uint16_t* srcDst, int step, Size roi, Axis flip) {
  return mirror<4, 4>(srcDst, step, roi, flip);
}

}  // namespace platform::ipp
