// Packed 4:2:2 decoding, four or eight pixel pairs per step: the float formulas in SSE or AVX2
// lanes, then a byte shuffle into R, G, B (or B, G, R) order.
#include "yuv422_decode.h"

#include <immintrin.h>

#include "simd.h"

namespace platform::ipp::detail {
namespace {

// Shuffles from a = [R even x4, G even x4, B even x4, R odd x4] and b = [G odd x4, B odd x4]
// into eight R, G, B pixels (24 bytes; B, G, R when reversed): lo gives bytes 0-15, hi bytes 16-23.
struct PackMasks {
  // Each output byte comes from a or from b, so for that position one mask holds a source index
  // and the other 0x80, which makes the byte shuffle write zero. OR-ing the two shuffled results
  // then merges them without further masking.
  __m128i aLo, bLo, aHi, bHi;
  explicit PackMasks(bool reversed) {
    alignas(16) std::uint8_t m[4][16];
    for (int j = 0; j < 32; ++j) {
      int fromA = 0x80, fromB = 0x80;
      if (j < 24) {
        // Output byte j belongs to pixel p, channel ch, and k is the pixel's pair. Byte 17 in R,
        // G, B order has p = 5, ch = 2, k = 2: an odd pixel's B, so it takes byte (2 - 1) * 4 + 2
        // = 6 of b. From j = 24 on both masks stay 0x80.
        const int p = j / 3, ch = reversed ? 2 - j % 3 : j % 3, k = p / 2;
        if (p % 2 == 0)
          fromA = ch * 4 + k;
        else if (ch == 0)
          fromA = 12 + k;
        else
          fromB = (ch - 1) * 4 + k;
      }
      // Rows 0 to 3 are aLo, bLo, aHi, bHi, the order of the loads below.
      m[j < 16 ? 0 : 2][j % 16] = static_cast<std::uint8_t>(fromA);
      m[j < 16 ? 1 : 3][j % 16] = static_cast<std::uint8_t>(fromB);
    }
    aLo = _mm_load_si128(reinterpret_cast<const __m128i*>(m[0]));
    bLo = _mm_load_si128(reinterpret_cast<const __m128i*>(m[1]));
    aHi = _mm_load_si128(reinterpret_cast<const __m128i*>(m[2]));
    bHi = _mm_load_si128(reinterpret_cast<const __m128i*>(m[3]));
  }
};

// Clamps to [0, 255] and rounds to nearest even, as roundSaturate does.
const PackMasks& packMasks(bool reversed) {
  // Function-local statics are built once, on first use, and their initialisation is thread-safe,
  // so lines decoded on several threads can share them.
  static const PackMasks rgb(false), bgr(true);
  return reversed ? bgr : rgb;
}

// Byte positions of Y0, U, Y1, V in a four-byte pixel pair.
struct PairOrder {
  int y0, u, y1, v;
};
// A little-endian 32-bit load puts byte 0 in the low bits, so in U Y0 V Y1 the Y0 at byte 1 needs
// a shift of 8.
constexpr PairOrder kYFirst{0, 8, 16, 24}, kUFirst{8, 0, 24, 16};  // as bit shifts

// Results already lie in 0..255, so the saturating packs that follow only narrow them. Rounding
// uses the current SSE mode, by default nearest even: 2.5 gives 2.
inline __m128i to8u(__m128 v) {
  return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

// Takes whole groups of four pairs, reading 16 bytes and writing 24 for each, and returns the
// pairs done: 7 pairs give 4, and fewer than four give 0 with nothing written.
template <bool UFirst>
__attribute__((target("ssse3"))) int pairsSsse3(const std::uint8_t* src, std::uint8_t* dst, int pairs,
                                                const PackMasks& masks) {
  constexpr PairOrder o = UFirst ? kUFirst : kYFirst;
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128 half = _mm_set1_ps(128.0f);
  int k = 0;
  for (; k + 4 <= pairs; k += 4) {
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * k));
    const __m128 y0 = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(q, o.y0), low));
    const __m128 y1 = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(q, o.y1), low));
    const __m128 du = _mm_sub_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(q, o.u), low)), half);
    const __m128 dv = _mm_sub_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(q, o.v), low)), half);
    // Both pixels of a pair share these chroma terms. With Y = 100, U = 128, V = 228, dv is 100,
    // so R = 214, G = 100 - 58.1, rounded to 42, and B = 100.
    const __m128 tr = _mm_mul_ps(_mm_set1_ps(1.140f), dv);
    const __m128 tgu = _mm_mul_ps(_mm_set1_ps(0.394f), du);
    const __m128 tgv = _mm_mul_ps(_mm_set1_ps(0.581f), dv);
    const __m128 tb = _mm_mul_ps(_mm_set1_ps(2.032f), du);
    const __m128i r0 = to8u(_mm_add_ps(y0, tr)), r1 = to8u(_mm_add_ps(y1, tr));
    // Keep this order of subtractions: float arithmetic is not associative, and regrouping could
    // change a rounded byte.
    const __m128i g0 = to8u(_mm_sub_ps(_mm_sub_ps(y0, tgu), tgv));
    const __m128i g1 = to8u(_mm_sub_ps(_mm_sub_ps(y1, tgu), tgv));
    const __m128i b0 = to8u(_mm_add_ps(y0, tb)), b1 = to8u(_mm_add_ps(y1, tb));
    // The argument order of the packs fixes the byte layout that PackMasks indexes; change both
    // together.
    const __m128i a = _mm_packus_epi16(_mm_packs_epi32(r0, g0), _mm_packs_epi32(b0, r1));
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(g1, b1), _mm_setzero_si128());
    const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(a, masks.aLo), _mm_shuffle_epi8(b, masks.bLo));
    const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(a, masks.aHi), _mm_shuffle_epi8(b, masks.bHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 6 * k), lo);
    // Only eight bytes are stored here, ending the group at byte 24; a full 16-byte store would
    // run past it and, in the last group, possibly past the line.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 6 * k + 16), hi);
  }
  return k;
}

__attribute__((target("avx2"))) inline __m256i to8u(__m256 v) {
  return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

// Eight pairs per step: each 128-bit lane does what one step of pairsSsse3 does for its four pairs.
template <bool UFirst>
__attribute__((target("avx2"))) int pairsAvx2(const std::uint8_t* src, std::uint8_t* dst, int pairs,
                                              const PackMasks& masks) {
  constexpr PairOrder o = UFirst ? kUFirst : kYFirst;
  // The 256-bit byte shuffle works inside each 128-bit lane, so both lanes need their own copy of
  // the masks.
  const __m256i aLo = _mm256_broadcastsi128_si256(masks.aLo), bLo = _mm256_broadcastsi128_si256(masks.bLo);
  const __m256i aHi = _mm256_broadcastsi128_si256(masks.aHi), bHi = _mm256_broadcastsi128_si256(masks.bHi);
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256 half = _mm256_set1_ps(128.0f);
  int k = 0;
  for (; k + 8 <= pairs; k += 8) {
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * k));
    const __m256 y0 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(q, o.y0), low));
    const __m256 y1 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(q, o.y1), low));
    const __m256 du = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(q, o.u), low)), half);
    const __m256 dv = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(q, o.v), low)), half);
    const __m256 tr = _mm256_mul_ps(_mm256_set1_ps(1.140f), dv);
    const __m256 tgu = _mm256_mul_ps(_mm256_set1_ps(0.394f), du);
    const __m256 tgv = _mm256_mul_ps(_mm256_set1_ps(0.581f), dv);
    const __m256 tb = _mm256_mul_ps(_mm256_set1_ps(2.032f), du);
    const __m256i r0 = to8u(_mm256_add_ps(y0, tr)), r1 = to8u(_mm256_add_ps(y1, tr));
    const __m256i g0 = to8u(_mm256_sub_ps(_mm256_sub_ps(y0, tgu), tgv));
    const __m256i g1 = to8u(_mm256_sub_ps(_mm256_sub_ps(y1, tgu), tgv));
    const __m256i b0 = to8u(_mm256_add_ps(y0, tb)), b1 = to8u(_mm256_add_ps(y1, tb));
    // These packs also stay within lanes, so each lane has the a and b layout of the 16-byte
    // version and no cross-lane permute is needed.
    const __m256i a = _mm256_packus_epi16(_mm256_packs_epi32(r0, g0), _mm256_packs_epi32(b0, r1));
    const __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(g1, b1), _mm256_setzero_si256());
    const __m256i lo = _mm256_or_si256(_mm256_shuffle_epi8(a, aLo), _mm256_shuffle_epi8(b, bLo));
    const __m256i hi = _mm256_or_si256(_mm256_shuffle_epi8(a, aHi), _mm256_shuffle_epi8(b, bHi));
    std::uint8_t* d = dst + 6 * k;
    // Each lane yields 24 bytes split between lo and hi, hence the offsets 0, 16, 24 and 40 for 48
    // contiguous bytes.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(lo));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_castsi256_si128(hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24), _mm256_extracti128_si256(lo, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 40), _mm256_extracti128_si256(hi, 1));
  }
  // Up to seven pairs remain, of which the narrower loop can take four: 15 pairs give 8 + 4 = 12,
  // leaving three to the caller.
  return k + pairsSsse3<UFirst>(src + 4 * k, dst + 6 * k, pairs - k, masks);
}

}  // namespace

// The byte order becomes a template argument, so the shift counts are constants in the loops. The
// caller resumes at 4 source and 6 destination bytes per returned pair, so a return of 0 leaves it
// the whole line.
int yuv422ToRgbPairs(const std::uint8_t* src, std::uint8_t* dst, int pairs, bool uFirst, bool reversed) {
  const PackMasks& masks = packMasks(reversed);
  if (hasAvx2()) return uFirst ? pairsAvx2<true>(src, dst, pairs, masks) : pairsAvx2<false>(src, dst, pairs, masks);
  if (!hasSsse3()) return 0;
  return uFirst ? pairsSsse3<true>(src, dst, pairs, masks) : pairsSsse3<false>(src, dst, pairs, masks);
}

}  // namespace platform::ipp::detail
