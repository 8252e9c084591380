// Sums and means of 8-bit, 16-bit and packed 12-bit samples, read in place without unpacking.
#include "platform/ipp/mean_packed.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image_access.h"

namespace platform::ipp {
namespace {

struct PairSums;

// The two packings differ only in where the four low bits of the even pixel sit.
struct V1 {
  static std::uint32_t even(const std::uint8_t* d) { return std::uint32_t(d[0]) | (std::uint32_t(d[1] & 0x0F) << 8); }
  // A pair adds d0 + 256 * low(d1) + 16 * d2 + high(d1).
  static std::uint64_t weigh(const PairSums& s);
};
struct V2 {
  static std::uint32_t even(const std::uint8_t* d) { return (std::uint32_t(d[0]) << 4) | std::uint32_t(d[1] & 0x0F); }
  // A pair adds 16 * d0 + low(d1) + 16 * d2 + high(d1).
  static std::uint64_t weigh(const PairSums& s);
};
// The odd pixel of a pair starts in its middle byte in both packings.
inline std::uint32_t oddPixel(const std::uint8_t* d) { return (std::uint32_t(d[1]) << 4) | (std::uint32_t(d[0]) >> 4); }

// Byte sums of a run of pixel pairs: the first bytes, the low and high nibbles of the middle
// bytes, and the last bytes of the pairs. Both packings weigh these four sums differently.
struct PairSums {
  std::uint64_t first = 0, middleLow = 0, middleHigh = 0, last = 0;
};

void addPairsScalar(const std::uint8_t* g, std::int64_t pairs, PairSums& s) {
  // 32-bit blocks vectorise where the compiler can; 2^22 pairs stay below 2^32 per sum.
  constexpr std::int64_t kBlock = std::int64_t(1) << 22;
  for (std::int64_t start = 0; start < pairs; start += kBlock) {
    const std::int64_t n = pairs - start < kBlock ? pairs - start : kBlock;
    const std::uint8_t* __restrict b = g + 3 * start;
    std::uint32_t s0 = 0, s1l = 0, s1h = 0, s2 = 0;
    for (std::int64_t k = 0; k < n; ++k) {
      s0 += b[3 * k];
      s1l += b[3 * k + 1] & 0x0Fu;
      s1h += b[3 * k + 1] >> 4;
      s2 += b[3 * k + 2];
    }
    s.first += s0;
    s.middleLow += s1l;
    s.middleHigh += s1h;
    s.last += s2;
  }
}

#if defined(__SSE2__)
// Byte masks of the three positions of a pair inside 48 bytes (16 pairs), per 16-byte vector.
struct PairMasks {
  __m128i position[3][3];  // [vector][position in the pair]
};

PairMasks makePairMasks() {
  PairMasks m;
  for (int v = 0; v < 3; ++v) {
    alignas(16) std::uint8_t bytes[3][16] = {};
    for (int i = 0; i < 16; ++i) bytes[(16 * v + i) % 3][i] = 0xFF;
    for (int p = 0; p < 3; ++p) m.position[v][p] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[p]));
  }
  return m;
}

std::uint64_t laneSum(__m128i v) {
  alignas(16) std::uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  return lanes[0] + lanes[1];
}

// Whole 48-byte chunks through SSE2 byte sums (psadbw), the rest scalar.
void addPairs(const std::uint8_t* g, std::int64_t pairs, PairSums& s) {
  static const PairMasks masks = makePairMasks();
  const __m128i zero = _mm_setzero_si128();
  const __m128i nibble = _mm_set1_epi8(0x0F);
  __m128i a0 = zero, a1l = zero, a1h = zero, a2 = zero;
  const std::int64_t chunks = pairs / 16;
  for (std::int64_t c = 0; c < chunks; ++c) {
    const std::uint8_t* p = g + 48 * c;
    for (int v = 0; v < 3; ++v) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
      const __m128i middle = _mm_and_si128(x, masks.position[v][1]);
      a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_and_si128(x, masks.position[v][0]), zero));
      a2 = _mm_add_epi64(a2, _mm_sad_epu8(_mm_and_si128(x, masks.position[v][2]), zero));
      a1l = _mm_add_epi64(a1l, _mm_sad_epu8(_mm_and_si128(middle, nibble), zero));
      a1h = _mm_add_epi64(a1h, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi16(middle, 4), nibble), zero));
    }
  }
  s.first += laneSum(a0);
  s.middleLow += laneSum(a1l);
  s.middleHigh += laneSum(a1h);
  s.last += laneSum(a2);
  addPairsScalar(g + 48 * chunks, pairs - 16 * chunks, s);
}
#else
void addPairs(const std::uint8_t* g, std::int64_t pairs, PairSums& s) { addPairsScalar(g, pairs, s); }
#endif

std::uint64_t V1::weigh(const PairSums& s) { return s.first + 256 * s.middleLow + 16 * s.last + s.middleHigh; }
std::uint64_t V2::weigh(const PairSums& s) { return 16 * s.first + s.middleLow + 16 * s.last + s.middleHigh; }

template <class P>
std::uint64_t sumPairs(const std::uint8_t* g, std::int64_t pairs) {
  PairSums s;
  addPairs(g, pairs, s);
  return P::weigh(s);
}

// Pixels x .. x + width - 1 of one line: a leading odd pixel, whole pairs, a trailing even pixel.
template <class P>
std::uint64_t sumLine(const std::uint8_t* line, std::int64_t x, std::int64_t width) {
  std::uint64_t sum = 0;
  std::int64_t c = x;
  const std::int64_t end = x + width;
  if (c & 1) {
    sum += oddPixel(line + 3 * (c / 2) + 1);
    ++c;
  }
  const std::int64_t pairs = (end - c) / 2;
  sum += sumPairs<P>(line + 3 * (c / 2), pairs);
  c += 2 * pairs;
  if (c < end) sum += P::even(line + 3 * (c / 2));
  return sum;
}

Status checkRegion(const std::uint8_t* src, int step, Rect roi) {
  if (src == nullptr) return StsNullPtrErr;
  if (roi.x < 0 || roi.y < 0 || roi.width <= 0 || roi.height <= 0) return StsSizeErr;
  if (step <= 0 || step < PackedLineBytes12(std::int64_t(roi.x) + roi.width)) return StsStepErr;
  return StsNoErr;
}

template <class P>
Status sum12(const std::uint8_t* src, int step, Rect roi, std::uint64_t* result) {
  if (result == nullptr) return StsNullPtrErr;
  if (Status s = checkRegion(src, step, roi)) return s;
  std::uint64_t total = 0;
  for (int y = 0; y < roi.height; ++y) total += sumLine<P>(detail::line(src, step, roi.y + y), roi.x, roi.width);
  *result = total;
  return StsNoErr;
}

template <class P>
Status mean12(const std::uint8_t* src, int step, Rect roi, double* result) {
  if (result == nullptr) return StsNullPtrErr;
  std::uint64_t sum = 0;
  if (Status s = sum12<P>(src, step, roi, &sum)) return s;
  *result = static_cast<double>(sum) / (static_cast<double>(roi.width) * roi.height);
  return StsNoErr;
}

std::uint64_t sumLine8(const std::uint8_t* p, int width) {
  std::uint64_t sum = 0;
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (; x + 16 <= width; x += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)), zero));
  sum = laneSum(acc);
#endif
  for (; x < width; ++x) sum += p[x];
  return sum;
}

// Samples are read as bytes, so lines need no 2-byte alignment.
std::uint64_t sumLine16(const std::uint8_t* p, int width) {
  std::uint64_t sum = 0;
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Each 32-bit lane takes two samples per step: 16384 steps stay below 2^32.
  constexpr int kBlock = 8 * 16384;
  while (x + 8 <= width) {
    const int end = x + kBlock < width ? x + kBlock : width;
    __m128i acc = zero;
    for (; x + 8 <= end; x += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * std::ptrdiff_t(x)));
      acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)));
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    sum += std::uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
  }
#endif
  for (; x < width; ++x) sum += std::uint32_t(p[2 * std::ptrdiff_t(x)]) | (std::uint32_t(p[2 * std::ptrdiff_t(x) + 1]) << 8);
  return sum;
}

template <int BytesPerSample>
Status sumPlain(const void* src, int step, Size roi, std::uint64_t* result) {
  if (result == nullptr) return StsNullPtrErr;
  if (Status s = detail::checkImage(src, step, roi, BytesPerSample)) return s;
  std::uint64_t total = 0;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* line = detail::line(static_cast<const std::uint8_t*>(src), step, y);
    total += BytesPerSample == 1 ? sumLine8(line, roi.width) : sumLine16(line, roi.width);
  }
  *result = total;
  return StsNoErr;
}

}  // namespace

Status Sum_8u_C1R(const std::uint8_t* src, int step, Size roi, std::uint64_t* sum) { return sumPlain<1>(src, step, roi, sum); }
Status Sum_16u_C1R(const std::uint16_t* src, int step, Size roi, std::uint64_t* sum) {
  return sumPlain<2>(src, step, roi, sum);
}

Status Sum_12u_Packed_V1_C1R(const std::uint8_t* src, int step, Rect roi, std::uint64_t* sum) {
  return sum12<V1>(src, step, roi, sum);
}
Status Sum_12u_Packed_V2_C1R(const std::uint8_t* src, int step, Rect roi, std::uint64_t* sum) {
  return sum12<V2>(src, step, roi, sum);
}
Status Mean_12u_Packed_V1_C1R(const std::uint8_t* src, int step, Rect roi, double* mean) {
  return mean12<V1>(src, step, roi, mean);
}
Status Mean_12u_Packed_V2_C1R(const std::uint8_t* src, int step, Rect roi, double* mean) {
  return mean12<V2>(src, step, roi, mean);
}

}  // namespace platform::ipp
