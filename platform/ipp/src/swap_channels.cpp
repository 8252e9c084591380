// Channel reordering within packed pixels.
#include "platform/ipp/copy.h"

#include <immintrin.h>

#include "image_access.h"
#include "parallel_rows.h"
#include "permute48.h"
#include "platform/ipp/cpu.h"
#include "simd.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::firstError;
using detail::line;
using detail::kPermuteBlock;
using detail::load48;
using detail::Permute48;
using detail::storePermuted48;

template <int N>
Status checkOrder(const int* order, int channels) {
  if (order == nullptr) return StsNullPtrErr;
  for (int c = 0; c < N; ++c)
    if (order[c] < 0 || order[c] >= channels) return StsChannelOrderErr;
  return StsNoErr;
}

// Reorders N channels of each S-channel source pixel into a D-channel destination pixel.
// Works in place too: each pixel is read whole before it is written.
template <int S, int D, int N, class T>
Status swapChannels(const T* src, int srcStep, T* dst, int dstStep, Size roi, const int* order) {
  if (Status s = firstError(checkImage(src, srcStep, roi, S * sizeof(T)),
                            checkImage(dst, dstStep, roi, D * sizeof(T)), checkOrder<N>(order, N)))
    return s;
  int o[N];
  for (int c = 0; c < N; ++c) o[c] = order[c];
  for (int y = 0; y < roi.height; ++y) {
    const T* s = line(src, srcStep, y);
    T* d = line(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      T px[S];
      for (int c = 0; c < S; ++c) px[c] = s[x * S + c];
      for (int c = 0; c < N; ++c) d[x * D + c] = px[o[c]];
    }
  }
  return StsNoErr;
}

// In place with byte shuffles over whole pixels: 16 three-byte pixels per 48 bytes or 4
// four-byte pixels per 16 (blocks never overlap, so no load waits on the previous store); the
// pixels left over go through the scalar loop.
__attribute__((target("ssse3"))) void swapLine3(std::uint8_t* l, int width, const Permute48& k,
                                                 const int* order) {
  int x = 0;
  for (; x + 16 <= width; x += 16) storePermuted48(l + 3 * x, load48(l + 3 * x), k);
  if (x < width) swapChannels<3, 3, 3>(l + 3 * x, 3 * width, l + 3 * x, 3 * width, {width - x, 1}, order);
}

ZO_AVX512_BEGIN

// The byte permutes of a 192-byte block (64 three-byte pixels) for AVX-512: output register o takes
// its bytes from input registers `first[o]` and the next by one two-register permute, and where
// they lie further on (only in the middle register) from the third under a mask.
struct SwapPermutes192 {
  std::uint8_t pair[3][64];
  std::uint8_t third[64];
  std::uint64_t fromThird = 0;
  static constexpr int first[3] = {0, 0, 1};
  explicit SwapPermutes192(const int* order) {
    for (int o = 0; o < 3; ++o)
      for (int j = 0; j < 64; ++j) {
        const int b = 64 * o + j, from = (b / 3) * 3 + order[b % 3] - 64 * first[o];
        pair[o][j] = static_cast<std::uint8_t>(from < 128 ? from : 0);
        if (from >= 128) {
          third[j] = static_cast<std::uint8_t>(from - 128);
          fromThird |= 1ULL << j;
        }
      }
  }
};

// In place: 64 pixels per step, three loads before three stores; the SSSE3 line takes the rest.
ZO_AVX512_TARGET void swapLine3Avx512(std::uint8_t* l, int width, const SwapPermutes192& t, const Permute48& k,
                                      const int* order) {
  __m512i pair[3];
  for (int o = 0; o < 3; ++o) pair[o] = _mm512_loadu_si512(t.pair[o]);
  const __m512i third = _mm512_loadu_si512(t.third);
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    std::uint8_t* at = l + 3 * x;
    const __m512i r[3] = {_mm512_loadu_si512(at), _mm512_loadu_si512(at + 64), _mm512_loadu_si512(at + 128)};
    const __m512i o0 = _mm512_permutex2var_epi8(r[0], pair[0], r[1]);
    const __m512i o1 =
        _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(r[0], pair[1], r[1]), t.fromThird, third, r[2]);
    const __m512i o2 = _mm512_permutex2var_epi8(r[1], pair[2], r[2]);
    _mm512_storeu_si512(at, o0);
    _mm512_storeu_si512(at + 64, o1);
    _mm512_storeu_si512(at + 128, o2);
  }
  _mm256_zeroupper();
  if (x < width) swapLine3(l + 3 * x, width - x, k, order);
}

ZO_AVX512_END

__attribute__((target("ssse3"))) void swapLine4(std::uint8_t* l, int width, __m128i m,
                                                 const int* order) {
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(l + 4 * x), _mm_shuffle_epi8(v, m));
  }
  if (x < width) swapChannels<4, 4, 4>(l + 4 * x, 4 * width, l + 4 * x, 4 * width, {width - x, 1}, order);
}

template <int N>
Status swapInPlaceSsse3(std::uint8_t* p, int step, Size roi, const int* order) {
  std::uint8_t from[kPermuteBlock];
  for (int j = 0; j < kPermuteBlock; ++j)
    from[j] = static_cast<std::uint8_t>((j / N) * N + order[j % N]);
  const long long bytes = 2LL * N * roi.width * roi.height;
  if constexpr (N == 3) {
    const Permute48 k(from);
    if (detail::hasAvx512()) {
      const SwapPermutes192 t(order);
      detail::forEachLine(roi.height, bytes, [&](int y) { swapLine3Avx512(line(p, step, y), roi.width, t, k, order); });
      return StsNoErr;
    }
    detail::forEachLine(roi.height, bytes, [&](int y) { swapLine3(line(p, step, y), roi.width, k, order); });
  } else {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    detail::forEachLine(roi.height, bytes, [&](int y) { swapLine4(line(p, step, y), roi.width, m, order); });
  }
  return StsNoErr;
}

template <int N>
Status swapInPlace(std::uint8_t* p, int step, Size roi, const int* order) {
  if (Status s = firstError(checkImage(p, step, roi, N), checkOrder<N>(order, N))) return s;
  if ((GetCpuFeatures() & CpuSSSE3) != 0) return swapInPlaceSsse3<N>(p, step, roi, order);
  return swapChannels<N, N, N>(p, step, p, step, roi, order);
}

// Sixteen-bit pixels, 8 per 48-byte block; each block is read whole before it is written.
__attribute__((target("ssse3"))) void swapLine16(const std::uint16_t* s, std::uint16_t* d, int width,
                                                  const Permute48& k, const int* order) {
  const auto* sb = reinterpret_cast<const std::uint8_t*>(s);
  auto* db = reinterpret_cast<std::uint8_t*>(d);
  int x = 0;
  for (; x + 8 <= width; x += 8) storePermuted48(db + 6 * x, load48(sb + 6 * x), k);
  if (x < width)
    swapChannels<3, 3, 3>(s + 3 * x, 6 * width, d + 3 * x, 6 * width, {width - x, 1}, order);
}

Status swap16(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep, Size roi,
              const int* order) {
  if (Status s = firstError(checkImage(src, srcStep, roi, 6), checkImage(dst, dstStep, roi, 6),
                            checkOrder<3>(order, 3)))
    return s;
  if ((GetCpuFeatures() & CpuSSSE3) == 0) return swapChannels<3, 3, 3>(src, srcStep, dst, dstStep, roi, order);
  std::uint8_t from[kPermuteBlock];
  for (int j = 0; j < kPermuteBlock; ++j)
    from[j] = static_cast<std::uint8_t>((j / 6) * 6 + 2 * order[(j % 6) / 2] + j % 2);
  const Permute48 k(from);
  detail::forEachLine(roi.height, 12LL * roi.width * roi.height, [&](int y) {
    swapLine16(line(src, srcStep, y), line(dst, dstStep, y), roi.width, k, order);
  });
  return StsNoErr;
}

}  // namespace

Status SwapChannels_8u_C3IR(std::uint8_t* srcDst, int step, Size roi, const int order[3]) {
  return swapInPlace<3>(srcDst, step, roi, order);
}
Status SwapChannels_8u_C4IR(std::uint8_t* srcDst, int step, Size roi, const int order[4]) {
  return swapInPlace<4>(srcDst, step, roi, order);
}
Status SwapChannels_8u_AC4R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                            Size roi, const int order[3]) {
  return swapChannels<4, 4, 3>(src, srcStep, dst, dstStep, roi, order);
}
Status SwapChannels_16u_C3R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                            Size roi, const int order[3]) {
  return swap16(src, srcStep, dst, dstStep, roi, order);
}

}  // namespace platform::ipp
