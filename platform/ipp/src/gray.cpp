// RGB to grey.
#include <immintrin.h>

#include "image_access.h"
#include "parallel_rows.h"
#include "permute48.h"
#include "platform/ipp/color.h"
#include "platform/ipp/color_order.h"
#include "simd.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::firstError;
using detail::line;

// Exact integer weights keep the result the correctly rounded value of the real formula.
// For 8-bit sums t <= 255500, t / 1000 == ((t >> 3) * 33555) >> 22, which stays in 32 bits.
// R, G and B are the offsets of those channels within a pixel of S samples.
template <int S, int R, int G, int B, class T>
[[gnu::always_inline]] inline void grayLine(const T* __restrict s, T* __restrict d, int width) {
  for (int x = 0; x < width; ++x) {
    const std::uint32_t sum = 299u * s[x * S + R] + 587u * s[x * S + G] + 114u * s[x * S + B] + 500u;
    if constexpr (sizeof(T) == 1)
      d[x] = static_cast<T>(((sum >> 3) * 33555u) >> 22);
    else
      d[x] = static_cast<T>(sum / 1000u);
  }
}

template <int S, int R, int G, int B, class T>
void grayLineBase(const T* s, T* d, int width) {
  grayLine<S, R, G, B>(s, d, width);
}

// sum >> 3 of the integer formula on eight pixels: (r, g) and (b, 1) pairs of 16-bit lanes meet
// their weights in one multiply-add each.
__attribute__((target("avx2"))) inline __m256i gray8(__m128i r, __m128i g, __m128i b) {
  const __m256i rg = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(r, g));
  const __m256i b1 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(b, _mm_set1_epi8(1)));
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(rg, _mm256_set1_epi32(299 | (587 << 16))),
                                       _mm256_madd_epi16(b1, _mm256_set1_epi32(114 | (500 << 16))));
  return _mm256_srli_epi32(sum, 3);
}

constexpr int kReadAheadBytes = 3072;

// Three-byte pixels, 16 at a time: split into planes by byte shuffles, then gray8 on each half
// and the division in 16-bit lanes.
template <int R, int G, int B>
__attribute__((target("avx2"))) void grayLine3x8Avx2(const std::uint8_t* s, std::uint8_t* d, int width) {
  const detail::Permute48& k = detail::deinterleave48();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    if ((x & 63) == 0) {
      // The pixels are fetched well ahead of the hardware's guess (one read stream, little work).
      const char* ahead = reinterpret_cast<const char*>(s + 3 * x) + kReadAheadBytes;
      _mm_prefetch(ahead, _MM_HINT_T0);
      _mm_prefetch(ahead + 64, _MM_HINT_T0);
      _mm_prefetch(ahead + 128, _MM_HINT_T0);
    }
    const detail::Block48 p = detail::permute48(detail::load48(s + 3 * x), k);
    const __m256i lo = gray8(p.v[R], p.v[G], p.v[B]);
    const __m256i hi = gray8(_mm_srli_si128(p.v[R], 8), _mm_srli_si128(p.v[G], 8), _mm_srli_si128(p.v[B], 8));
    // sum >> 3 < 2^15; (t * 33555) >> 22 is the high half of the 16-bit product shifted by 6.
    const __m256i eighths = _mm256_packs_epi32(lo, hi);
    const __m256i grey = _mm256_srli_epi16(_mm256_mulhi_epu16(eighths, _mm256_set1_epi16(static_cast<short>(33555))), 6);
    const __m256i words = _mm256_permute4x64_epi64(grey, 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), bytes);
  }
  grayLine<3, R, G, B>(s + 3 * x, d + x, width - x);
}

ZO_AVX512_BEGIN

// Byte permutes of a 192-byte block (64 three-byte pixels) for AVX-512, per group k of 16 pixels:
// into the 32-bit lanes of the group's pixels, R and G as the two 16-bit halves (for one
// multiply-add with their weights) and B alone. Groups 0 and 1 lie in input registers 0 and 1,
// groups 2 and 3 in 1 and 2.
template <int R, int G, int B>
struct GrayPermutes192 {
  std::uint8_t rg[4][64];
  std::uint8_t b[4][64];
  static constexpr std::uint64_t kRgBytes = 0x5555555555555555ULL, kBBytes = 0x1111111111111111ULL;
  GrayPermutes192() {
    for (int k = 0; k < 4; ++k) {
      const int base = k < 2 ? 0 : 64;
      for (int j = 0; j < 64; ++j) {
        const int pixel = 16 * k + j / 4, at = 3 * pixel - base;
        rg[k][j] = static_cast<std::uint8_t>(j % 4 == 0 ? at + R : j % 4 == 2 ? at + G : 0);
        b[k][j] = static_cast<std::uint8_t>(j % 4 == 0 ? at + B : 0);
      }
    }
  }
};

// 64 pixels per step: the integer formula in 32-bit lanes, 16 pixels a group; the AVX2 steps take
// the rest.
template <int R, int G, int B>
ZO_AVX512_TARGET void grayLine3Avx512(const std::uint8_t* s, std::uint8_t* d, int width) {
  static const GrayPermutes192<R, G, B> t;
  __m512i rg[4], bb[4];
  for (int k = 0; k < 4; ++k) {
    rg[k] = _mm512_loadu_si512(t.rg[k]);
    bb[k] = _mm512_loadu_si512(t.b[k]);
  }
  const __m512i wRg = _mm512_set1_epi32(299 | (587 << 16)), wB = _mm512_set1_epi32(114);
  const __m512i half = _mm512_set1_epi32(500), divide = _mm512_set1_epi32(33555);
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    const std::uint8_t* in = s + 3 * x;
    const __m512i r[3] = {_mm512_loadu_si512(in), _mm512_loadu_si512(in + 64), _mm512_loadu_si512(in + 128)};
    for (int k = 0; k < 4; ++k) {
      const __m512i lo = r[k < 2 ? 0 : 1], hi = r[k < 2 ? 1 : 2];
      const __m512i pairs = _mm512_maskz_permutex2var_epi8(t.kRgBytes, lo, rg[k], hi);
      const __m512i blue = _mm512_maskz_permutex2var_epi8(t.kBBytes, lo, bb[k], hi);
      const __m512i sum =
          _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(pairs, wRg), _mm512_madd_epi16(blue, wB)), half);
      const __m512i grey = _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_srli_epi32(sum, 3), divide), 22);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 16 * k), _mm512_cvtepi32_epi8(grey));
    }
  }
  _mm256_zeroupper();
  if (x < width) grayLine3x8Avx2<R, G, B>(s + 3 * x, d + x, width - x);
}

ZO_AVX512_END

template <int S, int R, int G, int B, class T>
__attribute__((target("avx2"))) void grayLineAvx2(const T* s, T* d, int width) {
  if constexpr (S == 3 && sizeof(T) == 1)
    grayLine3x8Avx2<R, G, B>(s, d, width);
  else
    grayLine<S, R, G, B>(s, d, width);
}

template <class T>
using GrayLineFn = void (*)(const T*, T*, int);

template <int S, int R, int G, int B, class T>
GrayLineFn<T> grayLineFn() {
  if constexpr (S == 3 && sizeof(T) == 1)
    if (detail::hasAvx512()) return grayLine3Avx512<R, G, B>;
  return detail::hasAvx2() ? grayLineAvx2<S, R, G, B, T> : grayLineBase<S, R, G, B, T>;
}

// The line routine for a channel order, or null unless the order is a permutation of 0, 1, 2.
template <int S, class T>
GrayLineFn<T> grayLineFn(const int* order) {
  const int key = order[0] * 100 + order[1] * 10 + order[2];
  switch (key) {
    case 12:
      return grayLineFn<S, 0, 1, 2, T>();
    case 21:
      return grayLineFn<S, 0, 2, 1, T>();
    case 102:
      return grayLineFn<S, 1, 0, 2, T>();
    case 120:
      return grayLineFn<S, 1, 2, 0, T>();
    case 201:
      return grayLineFn<S, 2, 0, 1, T>();
    case 210:
      return grayLineFn<S, 2, 1, 0, T>();
    default:
      return nullptr;
  }
}

constexpr int kBounceBytes = 16384;

template <int S, class T>
Status toGray(const T* src, int srcStep, T* dst, int dstStep, Size roi, const int* order) {
  if (Status s =
          firstError(checkImage(src, srcStep, roi, S * sizeof(T)), checkImage(dst, dstStep, roi, sizeof(T))))
    return s;
  if (order == nullptr) return StsNullPtrErr;
  const GrayLineFn<T> lineFn = grayLineFn<S, T>(order);
  if (lineFn == nullptr) return StsChannelOrderErr;
  const long long lineBytes = static_cast<long long>(sizeof(T)) * roi.width;
  // A large output line is made in a small buffer that stays in the first-level cache and then
  // streamed to its place, unless source and output fit in the last-level cache (plain stores then
  // cost less than the copy, and the output is likely read from the cache next).
  const long long touched = static_cast<long long>(S + 1) * lineBytes * roi.height;
  const bool stream =
      detail::streamOutput(lineBytes * roi.height) && lineBytes <= kBounceBytes && !detail::fitsLastLevelCache(touched);
  const std::size_t srcLineBytes = static_cast<std::size_t>(S) * static_cast<std::size_t>(lineBytes);
  detail::forEachStreamedLine(roi.height, touched, stream, [&](int y) {
    if (stream) detail::touchPagesAhead(line(src, srcStep, y), srcLineBytes);
    if (!stream) return lineFn(line(src, srcStep, y), line(dst, dstStep, y), roi.width);
    alignas(64) std::uint8_t bounce[kBounceBytes];
    lineFn(line(src, srcStep, y), reinterpret_cast<T*>(bounce), roi.width);
    detail::streamCopy(reinterpret_cast<std::uint8_t*>(line(dst, dstStep, y)), bounce,
                       static_cast<std::size_t>(lineBytes));
  });
  return StsNoErr;
}

constexpr int kRGB[3] = {0, 1, 2};

}  // namespace

Status RGBToGray_8u_C3C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  return toGray<3>(src, srcStep, dst, dstStep, roi, kRGB);
}
Status RGBToGray_8u_AC4C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  return toGray<4>(src, srcStep, dst, dstStep, roi, kRGB);
}
Status RGBToGray_16u_C3C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep, Size roi) {
  return toGray<3>(src, srcStep, dst, dstStep, roi, kRGB);
}

Status RGBToGray_8u_C3C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                          const int srcOrder[3]) {
  return toGray<3>(src, srcStep, dst, dstStep, roi, srcOrder);
}
Status RGBToGray_8u_AC4C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                           const int srcOrder[3]) {
  return toGray<4>(src, srcStep, dst, dstStep, roi, srcOrder);
}
Status RGBToGray_16u_C3C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep, Size roi,
                           const int srcOrder[3]) {
  return toGray<3>(src, srcStep, dst, dstStep, roi, srcOrder);
}

}  // namespace platform::ipp
