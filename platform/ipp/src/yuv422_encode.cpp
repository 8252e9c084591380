// 4:2:2 encoding in AVX2 or 16-byte vectors: the float formulas of rgbToYuv in their order, the
// pair mean as 0.5 (u0 + u1), and to8u as a conversion in the current rounding mode with the
// saturating packs clamping at both ends. The values are never NaN and lie within -96..352, so
// converting before the clamp at 255 gives the bytes of min(255, v) first, one operation less.
#include "yuv422_encode.h"

#include <immintrin.h>

#include "stream_store.h"

namespace platform::ipp::detail {
namespace {

// How far ahead the 16-byte encoder reads its pixels.
constexpr int kReadAheadBytes = 3072;

inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Shuffles picking channel c of eight three-byte pixels from bytes 0..15 and 16..23.
struct Pick3 {
  alignas(16) std::int8_t fromLo[3][16];
  alignas(16) std::int8_t fromHi[3][16];
  Pick3() {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) {
        const int b = 3 * i + c;
        fromLo[c][i] = static_cast<std::int8_t>(i < 8 && b < 16 ? b : -1);
        fromHi[c][i] = static_cast<std::int8_t>(i < 8 && b >= 16 ? b - 16 : -1);
      }
  }
};

const Pick3& pick3() {
  static const Pick3 p;
  return p;
}

// Per 128-bit lane: bytes Y0 Y1 Y2 Y3 U0 U1 V0 V1 to Y0 U0 Y1 V0 Y2 U1 Y3 V1, in each half.
alignas(16) constexpr std::int8_t kYuyv[16] = {0, 4, 1, 6, 2, 5, 3, 7, 8, 12, 9, 14, 10, 13, 11, 15};

__attribute__((target("avx2"))) inline __m256i rounded(__m256 v) { return _mm256_cvtps_epi32(v); }

// One channel of eight pixels, picked from their 24 bytes, as floats.
__attribute__((target("avx2"))) inline __m256 channel(__m128i lo, __m128i hi, __m128i pickLo, __m128i pickHi) {
  const __m128i bytes = _mm_or_si128(_mm_shuffle_epi8(lo, pickLo), _mm_shuffle_epi8(hi, pickHi));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

struct Encoder {
  __m256 kr, kg, kb, ku, kv, offset, half;
  __m128i rLo, rHi, gLo, gHi, bLo, bHi;

  // Eight pixels as words; lane 0: Y0..Y3, U01, U23, V01, V23; lane 1 the same for pixels 4..7.
  __attribute__((target("avx2"))) __m256i words(const std::uint8_t* px) const {
    const __m128i lo = load128(px), hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(px + 16));
    const __m256 r = channel(lo, hi, rLo, rHi), g = channel(lo, hi, gLo, gHi), b = channel(lo, hi, bLo, bHi);
    const __m256 y =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(kr, r), _mm256_mul_ps(kg, g)), _mm256_mul_ps(kb, b));
    const __m256 u = _mm256_add_ps(_mm256_mul_ps(ku, _mm256_sub_ps(b, y)), offset);
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(kv, _mm256_sub_ps(r, y)), offset);
    const __m256 chroma = _mm256_mul_ps(half, _mm256_hadd_ps(u, v));
    return _mm256_packs_epi32(rounded(y), rounded(chroma));
  }
};

// The same on four pixels in 16-byte vectors: each channel is picked from the pixels' bytes
// straight into the low bytes of the 32-bit lanes.
struct Encoder16 {
  __m128i pick[2][3];  // [pixels at byte 0 (0) or byte 4 (1) of the load][R, G, B]

  explicit Encoder16(const int order[3]) {
    alignas(16) std::uint8_t m[16];
    for (int base = 0; base < 2; ++base)
      for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 16; ++i)
          m[i] = i % 4 == 0 ? static_cast<std::uint8_t>(4 * base + 3 * (i / 4) + order[c]) : 0x80;
        pick[base][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
      }
  }

  // Words Y0..Y3, U01, U23, V01, V23 of the four pixels in `bytes` (from byte 4 * base).
  __attribute__((target("sse4.1"), always_inline)) __m128i words(__m128i bytes, int base) const {
    const __m128 kr = _mm_set1_ps(0.299f), kg = _mm_set1_ps(0.587f), kb = _mm_set1_ps(0.114f);
    const __m128 ku = _mm_set1_ps(0.492f), kv = _mm_set1_ps(0.877f), offset = _mm_set1_ps(128.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 r = _mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, pick[base][0]));
    const __m128 g = _mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, pick[base][1]));
    const __m128 b = _mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, pick[base][2]));
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(kr, r), _mm_mul_ps(kg, g)), _mm_mul_ps(kb, b));
    const __m128 u = _mm_add_ps(_mm_mul_ps(ku, _mm_sub_ps(b, y)), offset);
    const __m128 v = _mm_add_ps(_mm_mul_ps(kv, _mm_sub_ps(r, y)), offset);
    // u0 + u1, u2 + u3, v0 + v1, v2 + v3 (a horizontal add, in cheaper operations).
    const __m128 pairs =
        _mm_add_ps(_mm_shuffle_ps(u, v, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(u, v, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128 chroma = _mm_mul_ps(half, pairs);
    return _mm_packs_epi32(_mm_cvtps_epi32(y), _mm_cvtps_epi32(chroma));
  }
};

}  // namespace

namespace {

// The 16-byte encoder's loop; inlined into each form below, which gives its instruction encoding.
__attribute__((target("sse4.1"), always_inline)) inline int encodePacked422Body(const std::uint8_t* s,
                                                                                int width, const int order[3],
                                                                                std::uint8_t* d) {
  const Encoder16 e(order);
  const __m128i toYuyv = load128(kYuyv);
  int x = 0;
  PageAhead ahead(d);
  // Eight pixels (24 bytes): the first four from a load at byte 0, the others from one at byte 12,
  // both through the same picks; that load reaches 4 bytes past the group, so the line's last group
  // takes its second four from a load at byte 8 instead.
  for (; x + 10 <= width; x += 8) {
    const std::uint8_t* p = s + 3 * x;
    // The pixels are fetched well ahead of the hardware's guess; the output pages are walked ahead.
    if ((x & 15) == 0) _mm_prefetch(reinterpret_cast<const char*>(p) + kReadAheadBytes, _MM_HINT_T0);
    ahead.at(d + 2 * x);
    const __m128i bytes = _mm_packus_epi16(e.words(load128(p), 0), e.words(load128(p + 12), 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), _mm_shuffle_epi8(bytes, toYuyv));
  }
  for (; x + 8 <= width; x += 8) {
    const std::uint8_t* p = s + 3 * x;
    const __m128i bytes = _mm_packus_epi16(e.words(load128(p), 0), e.words(load128(p + 8), 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), _mm_shuffle_epi8(bytes, toYuyv));
  }
  return x;
}

}  // namespace

__attribute__((target("sse4.1"))) int encodePacked422Sse41(const std::uint8_t* s, int width,
                                                           const int order[3], std::uint8_t* d) {
  return encodePacked422Body(s, width, order, d);
}

__attribute__((target("avx"))) int encodePacked422Avx128(const std::uint8_t* s, int width, const int order[3],
                                                         std::uint8_t* d) {
  return encodePacked422Body(s, width, order, d);
}

__attribute__((target("avx2"))) int encodePacked422Avx2(const std::uint8_t* s, int width, const int order[3],
                                                        std::uint8_t* d) {
  const Pick3& p = pick3();
  // Everything goes into registers before the loop: the stores through d could alias the tables.
  const Encoder e{_mm256_set1_ps(0.299f),
                  _mm256_set1_ps(0.587f),
                  _mm256_set1_ps(0.114f),
                  _mm256_set1_ps(0.492f),
                  _mm256_set1_ps(0.877f),
                  _mm256_set1_ps(128.0f),
                  _mm256_set1_ps(0.5f),
                  load128(p.fromLo[order[0]]),
                  load128(p.fromHi[order[0]]),
                  load128(p.fromLo[order[1]]),
                  load128(p.fromHi[order[1]]),
                  load128(p.fromLo[order[2]]),
                  load128(p.fromHi[order[2]])};
  const __m256i toYuyv = _mm256_broadcastsi128_si256(load128(kYuyv));
  int x = 0;
  // Sixteen pixels: qwords of pixels 0-3, 8-11, 4-7, 12-15 after the byte shuffle, then put in order.
  for (; x + 16 <= width; x += 16) {
    const __m256i bytes =
        _mm256_shuffle_epi8(_mm256_packus_epi16(e.words(s + 3 * x), e.words(s + 3 * x + 24)), toYuyv);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * x), _mm256_permute4x64_epi64(bytes, 0xD8));
  }
  for (; x + 8 <= width; x += 8) {
    const __m256i w = e.words(s + 3 * x);
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(w, w), toYuyv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
  }
  return x;
}

}  // namespace platform::ipp::detail
