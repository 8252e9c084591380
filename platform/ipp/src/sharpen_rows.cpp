// Sharpening interiors, 8 (SSE2) or 16 (AVX2) bytes per step in 16-bit lanes. The vector
// rounding (v + 3 + ((v >> 3) & 1)) >> 3 is the scalar half-to-even rule, and the pack to bytes
// is its clamp.
#include "sharpen_rows.h"

#include <immintrin.h>

#include "simd.h"

namespace platform::ipp::detail {

template <int S, int N>
void sharpenInteriorScalar(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* e, int width,
                           std::uint8_t* __restrict d) {
  // The bounds keep x - 1 and x + 1 inside the line, so widths below 3 write nothing.
  for (int x = 1; x + 1 < width; ++x)
    for (int c = 0; c < N; ++c) {
      const int i = x * S + c;
      const int sum = a[i - S] + a[i] + a[i + S] + b[i - S] + b[i + S] + e[i - S] + e[i] + e[i + S];
      d[i] = sharpenSample(b[i], sum);
    }
}

namespace {

// Bytes of the kept fourth sample of each four-byte pixel (all ones), as a repeating pattern.
constexpr std::uint32_t kFourthByte = 0xFF000000u;

// Bytes [from, to) of the interior in scalar code, any sample index.
template <int S, int N>
void scalarBytes(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* e, int from, int to,
                 std::uint8_t* d) {
  // Counts bytes rather than pixels so that it can take over wherever a vector loop stops. The
  // index is taken from the start of the line, so i % S is the sample number and samples from N on
  // are skipped.
  for (int i = from; i < to; ++i) {
    if (i % S >= N) continue;
    const int sum = a[i - S] + a[i] + a[i + S] + b[i - S] + b[i + S] + e[i - S] + e[i] + e[i + S];
    d[i] = sharpenSample(b[i], sum);
  }
}

// Widens 8 bytes to 16-bit lanes by interleaving them with zeros; exactly 8 bytes are read.
inline __m128i load8(const std::uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Adding 3 rounds up only remainders above 4; the extra 1 for an odd quotient also lifts a
// remainder of exactly 4. So v = 12 (1.5) gives (12 + 3 + 1) >> 3 = 2, and v = 20 (2.5) gives (20
// + 3 + 0) >> 3 = 2.
inline __m128i round8(__m128i v) {
  const __m128i odd = _mm_and_si128(_mm_srai_epi16(v, 3), _mm_set1_epi16(1));
  return _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(v, _mm_set1_epi16(3)), odd), 3);
}

}  // namespace

template <int S, int N>
void sharpenInteriorSse2(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* e, int width,
                         std::uint8_t* __restrict d) {
  // Byte offset of the last pixel, which is not written here. As i + 8 <= end, the furthest load,
  // 8 bytes at i + S, ends no later than S * width and stays inside the line.
  const int end = S * (width - 1);
  const __m128i keep = _mm_set1_epi32(N < S ? static_cast<int>(kFourthByte) : 0);
  int i = S;
  for (; i + 8 <= end; i += 8) {
    // The eight neighbours sum to at most 8 * 255 = 2040 and the centre term reaches 16 * 255 =
    // 4080, so the difference lies in -2040..4080 and fits a signed 16-bit lane.
    const __m128i around = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(load8(a + i - S), load8(a + i)),
                                                       _mm_add_epi16(load8(a + i + S), load8(b + i - S))),
                                         _mm_add_epi16(_mm_add_epi16(load8(b + i + S), load8(e + i - S)),
                                                       _mm_add_epi16(load8(e + i), load8(e + i + S))));
    const __m128i v = _mm_sub_epi16(_mm_slli_epi16(load8(b + i), 4), around);
    // Unsigned saturation turns negative results into 0 and those above 255 (up to 510) into 255.
    __m128i out = _mm_packus_epi16(round8(v), _mm_setzero_si128());
    if constexpr (N < S) {
      // 8 bytes are two whole pixels (i is a multiple of 4): keep their fourth bytes.
      const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + i));
      out = _mm_or_si128(_mm_andnot_si128(keep, out), _mm_and_si128(keep, old));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), out);
  }
  // Takes the bytes short of a full step. For S = 4 and width 5, end is 16: the vector loop does
  // bytes 4..11 and this call does pixel 3, bytes 12..15.
  scalarBytes<S, N>(a, b, e, i, end, d);
}

namespace {

// The helpers carry the avx2 target themselves, so the rest of the file can be built for the
// baseline processor while these use AVX2 intrinsics.
__attribute__((target("avx2"))) inline __m256i load16(const std::uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The same rounding as round8, on 16 lanes.
__attribute__((target("avx2"))) inline __m256i round16(__m256i v) {
  const __m256i odd = _mm256_and_si256(_mm256_srai_epi16(v, 3), _mm256_set1_epi16(1));
  return _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(3)), odd), 3);
}

// Same scheme as the SSE2 loop with 16 bytes per step. It must only be reached after hasAvx2() has
// returned true, as the instructions fault on other processors.
template <int S, int N>
__attribute__((target("avx2"))) void avx2Interior(const std::uint8_t* a, const std::uint8_t* b,
                                                  const std::uint8_t* e, int width,
                                                  std::uint8_t* __restrict d) {
  const int end = S * (width - 1);
  const __m128i keep = _mm_set1_epi32(N < S ? static_cast<int>(kFourthByte) : 0);
  int i = S;
  // The furthest load, 16 bytes at i + S, still ends within S * width. For S = 1 and width 20, end
  // is 19: one step does bytes 1..16, and bytes 17 and 18 go to scalarBytes.
  for (; i + 16 <= end; i += 16) {
    const __m256i around =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(load16(a + i - S), load16(a + i)),
                                          _mm256_add_epi16(load16(a + i + S), load16(b + i - S))),
                         _mm256_add_epi16(_mm256_add_epi16(load16(b + i + S), load16(e + i - S)),
                                          _mm256_add_epi16(load16(e + i), load16(e + i + S))));
    const __m256i q = round16(_mm256_sub_epi16(_mm256_slli_epi16(load16(b + i), 4), around));
    // The two halves are split and packed with the 128-bit instruction because the 256-bit pack
    // works within each half and would leave the bytes out of order.
    __m128i out = _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    if constexpr (N < S) {
      const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      // Four whole pixels per step: the fourth byte of each is taken from the destination and
      // written back unchanged, the other three come from the result.
      out = _mm_or_si128(_mm_andnot_si128(keep, out), _mm_and_si128(keep, old));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), out);
  }
  scalarBytes<S, N>(a, b, e, i, end, d);
}

}  // namespace

// The AVX2 entry point exists only as these two specialisations, and they must stand before the
// instantiations at the end of the file, which use them. Another S, N pair needs a specialisation
// here as well as a line there.
template <>
__attribute__((target("avx2"))) void sharpenInteriorAvx2<1, 1>(const std::uint8_t* a, const std::uint8_t* b,
                                                               const std::uint8_t* e, int width,
                                                               std::uint8_t* d) {
  avx2Interior<1, 1>(a, b, e, width, d);
}
template <>
__attribute__((target("avx2"))) void sharpenInteriorAvx2<4, 3>(const std::uint8_t* a, const std::uint8_t* b,
                                                               const std::uint8_t* e, int width,
                                                               std::uint8_t* d) {
  avx2Interior<4, 3>(a, b, e, width, d);
}

// Chosen anew for each line, which is cheap because hasAvx2() keeps its answer after the first
// call. The SSE2 path needs no check on x86-64, where SSE2 is always present.
template <int S, int N>
void sharpenInterior(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* e, int width,
                     std::uint8_t* d) {
  if (hasAvx2())
    sharpenInteriorAvx2<S, N>(a, b, e, width, d);
  else
    sharpenInteriorSse2<S, N>(a, b, e, width, d);
}

// The template bodies live in this source file, so each pair used elsewhere has to be instantiated
// here. The AVX2 function is not listed because its specialisations are already full definitions.
#define ZO_IPP_SHARPEN_ROWS(S, N)                                                                          \
  template void sharpenInteriorScalar<S, N>(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, \
                                            int, std::uint8_t*);                                           \
  template void sharpenInteriorSse2<S, N>(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,   \
                                          int, std::uint8_t*);                                             \
  template void sharpenInterior<S, N>(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int,  \
                                      std::uint8_t*);
ZO_IPP_SHARPEN_ROWS(1, 1)
ZO_IPP_SHARPEN_ROWS(4, 3)
#undef ZO_IPP_SHARPEN_ROWS

}  // namespace platform::ipp::detail
