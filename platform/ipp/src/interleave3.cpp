// Three-plane interleave: byte shuffles of 16 pixels at a time, a plain loop for the rest.
#include "interleave3.h"

#include <immintrin.h>

#include "simd.h"

namespace platform::ipp::detail {
namespace {

void interleaveScalar(const std::uint8_t* __restrict p0, const std::uint8_t* __restrict p1,
                      const std::uint8_t* __restrict p2, std::uint8_t* __restrict d, int width) {
  for (int x = 0; x < width; ++x) {
    d[3 * x] = p0[x];
    d[3 * x + 1] = p1[x];
    d[3 * x + 2] = p2[x];
  }
}

// Mask moving plane `plane`'s bytes into output block `block` (16 of the 48 output bytes).
__m128i planeMask(int block, int plane) {
  alignas(16) std::uint8_t m[16];
  for (int i = 0; i < 16; ++i) {
    const int out = block * 16 + i;
    m[i] = static_cast<std::uint8_t>(out % 3 == plane ? out / 3 : 0x80);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

struct Masks {
  __m128i m[3][3];  // [block][plane]
  Masks() {
    for (int b = 0; b < 3; ++b)
      for (int p = 0; p < 3; ++p) m[b][p] = planeMask(b, p);
  }
};

__attribute__((target("ssse3"))) void interleaveSsse3(const std::uint8_t* p0, const std::uint8_t* p1,
                                                      const std::uint8_t* p2, std::uint8_t* d, int width) {
  static const Masks masks;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + x));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + x));
    for (int k = 0; k < 3; ++k) {
      const __m128i v =
          _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, masks.m[k][0]), _mm_shuffle_epi8(b, masks.m[k][1])),
                       _mm_shuffle_epi8(c, masks.m[k][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x + 16 * k), v);
    }
  }
  interleaveScalar(p0 + x, p1 + x, p2 + x, d + 3 * x, width - x);
}

}  // namespace

void interleave3Line(const std::uint8_t* p0, const std::uint8_t* p1, const std::uint8_t* p2, std::uint8_t* d,
                     int width) {
  if (hasSsse3())
    interleaveSsse3(p0, p1, p2, d, width);
  else
    interleaveScalar(p0, p1, p2, d, width);
}

}  // namespace platform::ipp::detail
