// Channel reordering within packed pixels.
#include "platform/ipp/copy.h"

#include <immintrin.h>

#include "image_access.h"
#include "platform/ipp/cpu.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::firstError;
using detail::line;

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

// In place with byte shuffles: 5 three-byte pixels (the 16th byte maps to itself) or 4
// four-byte pixels per 16 bytes; the pixels left over go through the scalar loop.
template <int N>
__attribute__((target("ssse3"))) Status swapInPlaceSsse3(std::uint8_t* p, int step, Size roi,
                                                          const int* order) {
  constexpr int kPixels = 16 / N;
  alignas(16) std::uint8_t mask[16];
  for (int i = 0; i < 16; ++i)
    mask[i] = static_cast<std::uint8_t>(i < kPixels * N ? (i / N) * N + order[i % N] : i);
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
  const int bytes = roi.width * N;
  for (int y = 0; y < roi.height; ++y) {
    std::uint8_t* l = line(p, step, y);
    int i = 0;
    for (; i + 16 <= bytes; i += kPixels * N) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(l + i), _mm_shuffle_epi8(v, m));
    }
    if (i < bytes)
      swapChannels<N, N, N>(l + i, step, l + i, step, {(bytes - i) / N, 1}, order);
  }
  return StsNoErr;
}

template <int N>
Status swapInPlace(std::uint8_t* p, int step, Size roi, const int* order) {
  if (Status s = firstError(checkImage(p, step, roi, N), checkOrder<N>(order, N))) return s;
  if ((GetCpuFeatures() & CpuSSSE3) != 0) return swapInPlaceSsse3<N>(p, step, roi, order);
  return swapChannels<N, N, N>(p, step, p, step, roi, order);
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
  return swapChannels<3, 3, 3>(src, srcStep, dst, dstStep, roi, order);
}

}  // namespace platform::ipp
