// Half-size linear lines: 2 x 2 sums in 16-bit lanes, rounded as (s + 1 + ((s >> 2) & 1)) >> 2.
#include "resize_half.h"

#include <immintrin.h>

#include "simd.h"

namespace platform::ipp::detail {

template <int N>
void halfLineScalar(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < N; ++c) {
      const int i = 2 * N * x + c;
      d[N * x + c] = halfSample(s0[i], s0[i + N], s1[i], s1[i + N]);
    }
}

namespace {

// The average (s + odd + 1) >> 1, halved once more, is the rounded quarter.
__attribute__((target("ssse3"))) inline __m128i round4(__m128i s) {
  const __m128i odd = _mm_and_si128(_mm_srli_epi16(s, 2), _mm_set1_epi16(1));
  return _mm_srli_epi16(_mm_avg_epu16(s, odd), 1);
}

inline __m128i load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// The lines are read this many bytes ahead of the sums: the hardware's own prefetch, which follows
// the two source lines in turn, left a single thread waiting for memory.
constexpr int kReadAhead = 4096;

inline void readAhead(const std::uint8_t* a, const std::uint8_t* b) {
  _mm_prefetch(reinterpret_cast<const char*>(a + kReadAhead), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(b + kReadAhead), _MM_HINT_T0);
}

// Output bytes k of eight three-byte pixels: sample 6 (k / 3) + k % 3 of the pair sums, split
// over the byte vectors of sums 0..15, 16..31 and 32..47.
struct Compact3 {
  alignas(16) std::int8_t lo[2][16];  // output bytes 0..15 from sums 0..15 and 16..31
  alignas(16) std::int8_t hi[2][16];  // output bytes 16..23 from sums 16..31 and 32..47
  Compact3() {
    for (int k = 0; k < 16; ++k) {
      const int a = 6 * (k / 3) + k % 3, b = 6 * ((k + 16) / 3) + (k + 16) % 3;
      lo[0][k] = static_cast<std::int8_t>(a < 16 ? a : -1);
      lo[1][k] = static_cast<std::int8_t>(a >= 16 ? a - 16 : -1);
      hi[0][k] = static_cast<std::int8_t>(k < 8 && b < 32 ? b - 16 : -1);
      hi[1][k] = static_cast<std::int8_t>(k < 8 && b >= 32 ? b - 32 : -1);
    }
  }
};

const Compact3& compact3() {
  static const Compact3 c;
  return c;
}

}  // namespace

template <>
__attribute__((target("ssse3"))) void halfLineSsse3<1>(const std::uint8_t* s0, const std::uint8_t* s1,
                                                       std::uint8_t* d, int width) {
  const __m128i ones = _mm_set1_epi8(1);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const std::uint8_t* a = s0 + 2 * x;
    const std::uint8_t* b = s1 + 2 * x;
    const __m128i lo =
        _mm_add_epi16(_mm_maddubs_epi16(load128(a), ones), _mm_maddubs_epi16(load128(b), ones));
    const __m128i hi =
        _mm_add_epi16(_mm_maddubs_epi16(load128(a + 16), ones), _mm_maddubs_epi16(load128(b + 16), ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(round4(lo), round4(hi)));
  }
  halfLineScalar<1>(s0 + 2 * x, s1 + 2 * x, d + x, width - x);
}

template <>
__attribute__((target("ssse3"))) void halfLineSsse3<3>(const std::uint8_t* s0, const std::uint8_t* s1,
                                                       std::uint8_t* d, int width) {
  const Compact3& k = compact3();
  const __m128i z = _mm_setzero_si128();
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    readAhead(s0 + 6 * x, s1 + 6 * x);
    // Column sums of the two lines, samples 0..47 in six vectors (v[6] = 0 past the end).
    __m128i v[7];
    for (int j = 0; j < 3; ++j) {
      const __m128i a = load128(s0 + 6 * x + 16 * j), b = load128(s1 + 6 * x + 16 * j);
      v[2 * j] = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
      v[2 * j + 1] = _mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
    }
    v[6] = z;
    // Pair sums: sample i plus sample i + 3 (the same channel of the next pixel), rounded.
    __m128i r[6];
    for (int j = 0; j < 6; ++j) r[j] = round4(_mm_add_epi16(v[j], _mm_alignr_epi8(v[j + 1], v[j], 6)));
    const __m128i b0 = _mm_packus_epi16(r[0], r[1]), b1 = _mm_packus_epi16(r[2], r[3]),
                  b2 = _mm_packus_epi16(r[4], r[5]);
    const __m128i outLo =
        _mm_or_si128(_mm_shuffle_epi8(b0, load128(k.lo[0])), _mm_shuffle_epi8(b1, load128(k.lo[1])));
    const __m128i outHi =
        _mm_or_si128(_mm_shuffle_epi8(b1, load128(k.hi[0])), _mm_shuffle_epi8(b2, load128(k.hi[1])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x), outLo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 3 * x + 16), outHi);
  }
  halfLineScalar<3>(s0 + 6 * x, s1 + 6 * x, d + 3 * x, width - x);
}

namespace {

// Bytes [0, 16) of p in the low lane, [32, 48) in the high one.
__attribute__((target("avx2"))) inline __m256i loadSpread(const std::uint8_t* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load128(p)), load128(p + 32), 1);
}

// Sixteen rounded 2 x 2 sums of the spread bytes of each line at a and b: the first eight sums in
// the low lane, the second in the high one.
__attribute__((target("avx2"))) inline __m256i sums16(const std::uint8_t* a, const std::uint8_t* b) {
  const __m256i ones = _mm256_set1_epi8(1), one = _mm256_set1_epi16(1);
  const __m256i s =
      _mm256_add_epi16(_mm256_maddubs_epi16(loadSpread(a), ones), _mm256_maddubs_epi16(loadSpread(b), ones));
  const __m256i odd = _mm256_and_si256(_mm256_srli_epi16(s, 2), one);
  return _mm256_srli_epi16(_mm256_avg_epu16(s, odd), 1);
}

}  // namespace

// Each lane packs the sums of 32 source bytes, so the 32 outputs come out in order.
__attribute__((target("avx2"))) void halfLineAvx2C1(const std::uint8_t* s0, const std::uint8_t* s1,
                                                    std::uint8_t* d, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    readAhead(s0 + 2 * x, s1 + 2 * x);
    const __m256i packed =
        _mm256_packus_epi16(sums16(s0 + 2 * x, s1 + 2 * x), sums16(s0 + 2 * x + 16, s1 + 2 * x + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), packed);
  }
  halfLineSsse3<1>(s0 + 2 * x, s1 + 2 * x, d + x, width - x);
}

template <int N>
void halfLine(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* d, int width) {
  if constexpr (N == 1) {
    if (hasAvx2()) return halfLineAvx2C1(s0, s1, d, width);
  }
  if constexpr (N == 1 || N == 3) {
    if (hasSsse3()) return halfLineSsse3<N>(s0, s1, d, width);
  }
  halfLineScalar<N>(s0, s1, d, width);
}

template void halfLineScalar<1>(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);
template void halfLineScalar<3>(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);
template void halfLineScalar<4>(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);
template void halfLine<1>(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);
template void halfLine<3>(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);
template void halfLine<4>(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);

}  // namespace platform::ipp::detail
