// Colour twist lines: eight pixels per step (sixteen with AVX-512) with the scalar rule's float
// operations in its order ((m0 x0 + m1 x1) + m2 x2) + m3, so vectors match it exactly. The clamp
// and rounding take fewer steps with the same result: min(255, v) keeps a NaN, which the conversion
// turns into the most negative int; the conversion rounds in the current mode, as adding and
// removing 1.5 * 2^23 does; the saturating packs then clamp below at 0 (NaN included) as the rule
// does.
#include "twist_rows.h"

#include <immintrin.h>

#include <cmath>

#include "image_access.h"
#include "simd.h"

namespace platform::ipp::detail {
namespace {

// Byte shuffles between 24 bytes of eight three-byte pixels (lo = bytes 0..15, hi = 16..23) and
// three 8-byte channel runs.
struct Shuffle3 {
  alignas(16) std::int8_t fromLo[3][16];
  alignas(16) std::int8_t fromHi[3][16];
  alignas(16) std::int8_t toLo[2][16];  // output bytes 0..15 from (ch0 | ch1) and ch2
  alignas(16) std::int8_t toHi[2][16];  // output bytes 16..23
  Shuffle3() {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) {
        const int b = 3 * i + c;
        fromLo[c][i] = static_cast<std::int8_t>(i < 8 && b < 16 ? b : -1);
        fromHi[c][i] = static_cast<std::int8_t>(i < 8 && b >= 16 ? b - 16 : -1);
      }
    for (int k = 0; k < 16; ++k)
      for (int half = 0; half < 2; ++half) {
        const int b = 16 * half + k, pixel = b / 3, c = b % 3;
        std::int8_t(&first)[16] = half ? toHi[0] : toLo[0];
        std::int8_t(&second)[16] = half ? toHi[1] : toLo[1];
        const bool inside = b < 24;
        first[k] = static_cast<std::int8_t>(inside && c < 2 ? 8 * c + pixel : -1);
        second[k] = static_cast<std::int8_t>(inside && c == 2 ? pixel : -1);
      }
  }
};

const Shuffle3& shuffle3() {
  static const Shuffle3 s;
  return s;
}

inline std::uint8_t twistSample(const Twist& t, int r, float x0, float x1, float x2) {
  return roundSaturate<std::uint8_t>(t.m[r][0] * x0 + t.m[r][1] * x1 + t.m[r][2] * x2 + t.m[r][3]);
}

inline void twistPixel(const Twist& t, std::uint8_t* p) {
  const float x0 = p[0], x1 = p[1], x2 = p[2];
  p[0] = twistSample(t, 0, x0, x1, x2);
  p[1] = twistSample(t, 1, x0, x1, x2);
  p[2] = twistSample(t, 2, x0, x1, x2);
}

// True when every row's sum stays well inside the int32 range for samples 0..255 (all entries
// finite): then the conversion never meets a value past 2^31 or a NaN, and the saturating packs
// alone give the rule's clamp, so the vector lines skip their min(255, v).
inline bool withinConversionRange(const Twist& t) {
  for (const auto& row : t.m) {
    const float bound = 255.0f * (std::fabs(row[0]) + std::fabs(row[1]) + std::fabs(row[2])) + std::fabs(row[3]);
    if (!(bound < 1073741824.0f)) return false;  // 2^30; false for NaN too
  }
  return true;
}

// The vector steps of a line (the clamp-free form where the twist is within the conversion's
// range), each returning the pixels it did, then the scalar rule for the rest.
using TwistSteps = int (*)(std::uint8_t*, int, const Twist&);
template <int S>
void twistSteps(std::uint8_t* line, int width, const Twist& t, TwistSteps bounded, TwistSteps clamped) {
  const int x = (withinConversionRange(t) ? bounded : clamped)(line, width, t);
  twistLineScalar<S>(line + S * x, width - x, t);
}

inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Four pixels' bytes from r0[0..3], r1[0..3], r2[0..3]; fourth bytes 0.
alignas(16) constexpr std::int8_t kToPixels4[16] = {0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1};

}  // namespace

template <int S>
void twistLineScalar(std::uint8_t* line, int width, const Twist& t) {
  for (int x = 0; x < width; ++x) twistPixel(t, line + S * x);
}

// ---- SSSE3: two halves of four pixels in 128-bit float lanes

namespace {

struct Rows128 {
  __m128 m[3][4];
};

__attribute__((target("ssse3"))) inline Rows128 broadcast128(const Twist& t) {
  Rows128 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = _mm_set1_ps(t.m[i][j]);
  return r;
}

// Channel values x (four lanes each) to the twisted row r, rounded, as int32 lanes (below 0 or NaN:
// negative). Bounded: the twist is withinConversionRange().
template <bool Bounded>
__attribute__((target("ssse3"))) inline __m128i row128(const Rows128& k, int r, const __m128 (&x)[3]) {
  const __m128 v = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(k.m[r][0], x[0]), _mm_mul_ps(k.m[r][1], x[1])),
                                         _mm_mul_ps(k.m[r][2], x[2])),
                              k.m[r][3]);
  return _mm_cvtps_epi32(Bounded ? v : _mm_min_ps(_mm_set1_ps(255.0f), v));
}

// Eight channel bytes (low half of c) twisted: rows 0..2 as eight bytes each in the low halves.
template <bool Bounded>
__attribute__((target("ssse3"))) inline void twist8x128(const Rows128& k, const __m128i (&c)[3], __m128i (&out)[3]) {
  const __m128i z = _mm_setzero_si128();
  __m128 lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    const __m128i w = _mm_unpacklo_epi8(c[i], z);
    lo[i] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, z));
    hi[i] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(w, z));
  }
  for (int r = 0; r < 3; ++r) {
    const __m128i words = _mm_packs_epi32(row128<Bounded>(k, r, lo), row128<Bounded>(k, r, hi));
    out[r] = _mm_packus_epi16(words, z);
  }
}

template <bool Bounded>
__attribute__((target("ssse3"))) int twist3Ssse3(std::uint8_t* line, int width, const Twist& t) {
  const Rows128 k = broadcast128(t);
  const Shuffle3& s = shuffle3();
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    std::uint8_t* p = line + 3 * x;
    const __m128i lo = load128(p), hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
    __m128i c[3], r[3];
    for (int i = 0; i < 3; ++i)
      c[i] = _mm_or_si128(_mm_shuffle_epi8(lo, load128(s.fromLo[i])),
                          _mm_shuffle_epi8(hi, load128(s.fromHi[i])));
    twist8x128<Bounded>(k, c, r);
    const __m128i r01 = _mm_unpacklo_epi64(r[0], r[1]);
    const __m128i outLo =
        _mm_or_si128(_mm_shuffle_epi8(r01, load128(s.toLo[0])), _mm_shuffle_epi8(r[2], load128(s.toLo[1])));
    const __m128i outHi =
        _mm_or_si128(_mm_shuffle_epi8(r01, load128(s.toHi[0])), _mm_shuffle_epi8(r[2], load128(s.toHi[1])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), outLo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), outHi);
  }
  return x;
}

template <bool Bounded>
__attribute__((target("ssse3"))) int twist4Ssse3(std::uint8_t* line, int width, const Twist& t) {
  const Rows128 k = broadcast128(t);
  const __m128i byte = _mm_set1_epi32(0xFF);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    std::uint8_t* p = line + 4 * x;
    const __m128i v = load128(p);
    const __m128 c[3] = {_mm_cvtepi32_ps(_mm_and_si128(v, byte)),
                         _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 8), byte)),
                         _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 16), byte))};
    // Bytes r0[0..3], r1[0..3], r2[0..3], then spread back to pixels beside their fourth bytes.
    const __m128i rows = _mm_packus_epi16(_mm_packs_epi32(row128<Bounded>(k, 0, c), row128<Bounded>(k, 1, c)),
                                          _mm_packs_epi32(row128<Bounded>(k, 2, c), _mm_setzero_si128()));
    const __m128i out = _mm_or_si128(_mm_shuffle_epi8(rows, load128(kToPixels4)),
                                     _mm_andnot_si128(_mm_set1_epi32(0xFFFFFF), v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
  }
  return x;
}

}  // namespace

template <>
void twistLineSsse3<3>(std::uint8_t* line, int width, const Twist& t) {
  twistSteps<3>(line, width, t, twist3Ssse3<true>, twist3Ssse3<false>);
}

template <>
void twistLineSsse3<4>(std::uint8_t* line, int width, const Twist& t) {
  twistSteps<4>(line, width, t, twist4Ssse3<true>, twist4Ssse3<false>);
}

// ---- AVX2: eight pixels in 256-bit float lanes

namespace {

struct Rows256 {
  __m256 m[3][4];
};

__attribute__((target("avx2"))) inline Rows256 broadcast256(const Twist& t) {
  Rows256 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = _mm256_set1_ps(t.m[i][j]);
  return r;
}

template <bool Bounded>
__attribute__((target("avx2"))) inline __m256i row256(const Rows256& k, int r, const __m256 (&x)[3]) {
  const __m256 v = _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.m[r][0], x[0]), _mm256_mul_ps(k.m[r][1], x[1])),
                    _mm256_mul_ps(k.m[r][2], x[2])),
      k.m[r][3]);
  return _mm256_cvtps_epi32(Bounded ? v : _mm256_min_ps(_mm256_set1_ps(255.0f), v));
}

}  // namespace

namespace {

// Eight three-byte pixels as two 16-byte loads, p[0..15] in the low lane (pixels 0..3 in bytes
// 0..11) and p[8..23] in the high lane (pixels 4..7 in bytes 4..15), so that every shuffle stays
// within its lane: channel c to int32 lanes, and the packed rows back to pixel bytes.
struct Lanes3 {
  alignas(32) std::int8_t channel[3][32];
  alignas(32) std::int8_t toPixels[32];
  Lanes3() {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 32; ++i) {
        const int lane = i / 16, dword = (i % 16) / 4;
        channel[c][i] = static_cast<std::int8_t>(i % 4 == 0 ? 4 * lane + 3 * dword + c : -1);
      }
    // Packed rows in each lane: r0 in bytes 0..3, r1 in 4..7, r2 in 8..11 (one per pixel).
    for (int i = 0; i < 32; ++i) {
      const int lane = i / 16, b = i % 16 - 4 * lane;
      toPixels[i] = static_cast<std::int8_t>(b >= 0 && b < 12 ? 4 * (b % 3) + b / 3 : -1);
    }
  }
};

const Lanes3& lanes3() {
  static const Lanes3 s;
  return s;
}

template <bool Bounded>
__attribute__((target("avx2"))) int twist3Avx2(std::uint8_t* line, int width, const Twist& t) {
  const Rows256 k = broadcast256(t);
  const Lanes3& s = lanes3();
  const __m256i toPixels = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.toPixels));
  __m256i channel[3];
  for (int c = 0; c < 3; ++c) channel[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.channel[c]));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    std::uint8_t* p = line + 3 * x;
    const __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(load128(p)), load128(p + 8), 1);
    __m256 c[3];
    for (int i = 0; i < 3; ++i) c[i] = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(in, channel[i]));
    const __m256i rows = _mm256_packus_epi16(_mm256_packs_epi32(row256<Bounded>(k, 0, c), row256<Bounded>(k, 1, c)),
                                             _mm256_packs_epi32(row256<Bounded>(k, 2, c), _mm256_setzero_si256()));
    const __m256i out = _mm256_shuffle_epi8(rows, toPixels);
    // The low lane holds bytes 0..11, the high lane bytes 12..23 at its 4..15; its bytes 0..3
    // (bytes 8..11) come from the low lane, so the second, overlapping store keeps them.
    const __m128i lo = _mm256_castsi256_si128(out);
    const __m128i hi = _mm_blend_epi32(_mm256_extracti128_si256(out, 1), _mm_shuffle_epi32(lo, 2), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), hi);
  }
  return x;
}

template <bool Bounded>
__attribute__((target("avx2"))) int twist4Avx2(std::uint8_t* line, int width, const Twist& t) {
  const Rows256 k = broadcast256(t);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    std::uint8_t* p = line + 4 * x;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256 c[3] = {_mm256_cvtepi32_ps(_mm256_and_si256(v, byte)),
                         _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), byte)),
                         _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), byte))};
    // Per 128-bit lane as in the SSSE3 form: lane 0 holds pixels 0..3, lane 1 pixels 4..7.
    const __m256i rows = _mm256_packus_epi16(_mm256_packs_epi32(row256<Bounded>(k, 0, c), row256<Bounded>(k, 1, c)),
                                             _mm256_packs_epi32(row256<Bounded>(k, 2, c), _mm256_setzero_si256()));
    const __m256i toPixels = _mm256_broadcastsi128_si256(load128(kToPixels4));
    const __m256i out = _mm256_or_si256(_mm256_shuffle_epi8(rows, toPixels),
                                        _mm256_andnot_si256(_mm256_set1_epi32(0xFFFFFF), v));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), out);
  }
  return x;
}

}  // namespace

template <>
void twistLineAvx2<3>(std::uint8_t* line, int width, const Twist& t) {
  twistSteps<3>(line, width, t, twist3Avx2<true>, twist3Avx2<false>);
}

template <>
void twistLineAvx2<4>(std::uint8_t* line, int width, const Twist& t) {
  twistSteps<4>(line, width, t, twist4Avx2<true>, twist4Avx2<false>);
}

// ---- AVX-512: sixteen pixels in 512-bit float lanes

ZO_AVX512_BEGIN

namespace {

struct Rows512 {
  __m512 m[3][4];
};

ZO_AVX512_TARGET inline Rows512 broadcast512(const Twist& t) {
  Rows512 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = _mm512_set1_ps(t.m[i][j]);
  return r;
}

template <bool Bounded>
ZO_AVX512_TARGET inline __m512i row512(const Rows512& k, int r, const __m512 (&x)[3]) {
  const __m512 v =
      _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(k.m[r][0], x[0]), _mm512_mul_ps(k.m[r][1], x[1])),
                                  _mm512_mul_ps(k.m[r][2], x[2])),
                    k.m[r][3]);
  return _mm512_cvtps_epi32(Bounded ? v : _mm512_min_ps(_mm512_set1_ps(255.0f), v));
}

// The three rows of x, rounded and packed: in each 128-bit lane L the bytes of pixels 4L..4L+3,
// row 0 in bytes 0..3, row 1 in 4..7, row 2 in 8..11 (below 0 or NaN: 0).
template <bool Bounded>
ZO_AVX512_TARGET inline __m512i rows512(const Rows512& k, const __m512 (&x)[3]) {
  return _mm512_packus_epi16(_mm512_packs_epi32(row512<Bounded>(k, 0, x), row512<Bounded>(k, 1, x)),
                             _mm512_packs_epi32(row512<Bounded>(k, 2, x), _mm512_setzero_si512()));
}

// Byte permutes between 48 bytes of sixteen three-byte pixels and int32 lanes of one channel, and
// from the packed rows (rows512) back to pixel order.
struct Permutes3 {
  alignas(64) std::uint8_t channel[3][64];
  alignas(64) std::uint8_t toPixels[64];
  Permutes3() {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 64; ++i) channel[c][i] = static_cast<std::uint8_t>(i % 4 == 0 ? 3 * (i / 4) + c : 0);
    for (int i = 0; i < 64; ++i) {
      const int pixel = i / 3, c = i % 3;
      toPixels[i] = static_cast<std::uint8_t>(i < 48 ? 16 * (pixel / 4) + 4 * c + pixel % 4 : 0);
    }
  }
};

const Permutes3& permutes3() {
  static const Permutes3 s;
  return s;
}

// Each step loads 64 bytes and stores its 48; the last few pixels go to the AVX2 steps, so no load
// reaches past the line.
template <bool Bounded>
ZO_AVX512_TARGET int twist3Avx512(std::uint8_t* line, int width, const Twist& t) {
  const Rows512 k = broadcast512(t);
  const Permutes3& s = permutes3();
  const __mmask64 firstBytes = 0x1111111111111111ull;  // byte 0 of each int32 lane
  __m512i channel[3];
  for (int c = 0; c < 3; ++c) channel[c] = _mm512_load_si512(s.channel[c]);
  const __m512i toPixels = _mm512_load_si512(s.toPixels);
  int x = 0;
  for (; x + 22 <= width; x += 16) {
    std::uint8_t* p = line + 3 * x;
    const __m512i in = _mm512_loadu_si512(p);
    __m512 c[3];
    for (int i = 0; i < 3; ++i) c[i] = _mm512_cvtepi32_ps(_mm512_maskz_permutexvar_epi8(firstBytes, channel[i], in));
    const __m512i out = _mm512_permutexvar_epi8(toPixels, rows512<Bounded>(k, c));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_castsi512_si256(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(out, 2));
  }
  return x + twist3Avx2<Bounded>(line + 3 * x, width - x, t);
}

template <bool Bounded>
ZO_AVX512_TARGET int twist4Avx512(std::uint8_t* line, int width, const Twist& t) {
  const Rows512 k = broadcast512(t);
  const __m512i byte = _mm512_set1_epi32(0xFF);
  const __m512i toPixels = _mm512_broadcast_i32x4(load128(kToPixels4));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    std::uint8_t* p = line + 4 * x;
    const __m512i v = _mm512_loadu_si512(p);
    const __m512 c[3] = {_mm512_cvtepi32_ps(_mm512_and_si512(v, byte)),
                         _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(v, 8), byte)),
                         _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(v, 16), byte))};
    const __m512i out = _mm512_or_si512(_mm512_shuffle_epi8(rows512<Bounded>(k, c), toPixels),
                                        _mm512_andnot_si512(_mm512_set1_epi32(0xFFFFFF), v));
    _mm512_storeu_si512(p, out);
  }
  return x + twist4Avx2<Bounded>(line + 4 * x, width - x, t);
}

}  // namespace

ZO_AVX512_END

template <>
void twistLineAvx512<3>(std::uint8_t* line, int width, const Twist& t) {
  twistSteps<3>(line, width, t, twist3Avx512<true>, twist3Avx512<false>);
}

template <>
void twistLineAvx512<4>(std::uint8_t* line, int width, const Twist& t) {
  twistSteps<4>(line, width, t, twist4Avx512<true>, twist4Avx512<false>);
}

template <int S>
void twistLine(std::uint8_t* line, int width, const Twist& t) {
  if (hasAvx512())
    twistLineAvx512<S>(line, width, t);
  else if (hasAvx2())
    twistLineAvx2<S>(line, width, t);
  else if (hasSsse3())
    twistLineSsse3<S>(line, width, t);
  else
    twistLineScalar<S>(line, width, t);
}

template void twistLineScalar<3>(std::uint8_t*, int, const Twist&);
template void twistLineScalar<4>(std::uint8_t*, int, const Twist&);
template void twistLine<3>(std::uint8_t*, int, const Twist&);
template void twistLine<4>(std::uint8_t*, int, const Twist&);

}  // namespace platform::ipp::detail
