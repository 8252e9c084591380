// RGB to grey.
#include "image_access.h"
#include "platform/ipp/color.h"
#include "simd.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::firstError;
using detail::line;

// Exact integer weights keep the result the correctly rounded value of the real formula.
// For 8-bit sums t <= 255500, t / 1000 == ((t >> 3) * 33555) >> 22, which stays in 32 bits.
template <int S, class T>
[[gnu::always_inline]] inline void grayLine(const T* __restrict s, T* __restrict d, int width) {
  for (int x = 0; x < width; ++x) {
    const std::uint32_t sum = 299u * s[x * S] + 587u * s[x * S + 1] + 114u * s[x * S + 2] + 500u;
    if constexpr (sizeof(T) == 1)
      d[x] = static_cast<T>(((sum >> 3) * 33555u) >> 22);
    else
      d[x] = static_cast<T>(sum / 1000u);
  }
}

template <int S, class T>
void grayLineBase(const T* s, T* d, int width) {
  grayLine<S>(s, d, width);
}

template <int S, class T>
__attribute__((target("avx2"))) void grayLineAvx2(const T* s, T* d, int width) {
  grayLine<S>(s, d, width);
}

template <int S, class T>
Status toGray(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
  if (Status s =
          firstError(checkImage(src, srcStep, roi, S * sizeof(T)), checkImage(dst, dstStep, roi, sizeof(T))))
    return s;
  const auto lineFn = detail::hasAvx2() ? grayLineAvx2<S, T> : grayLineBase<S, T>;
  // Three multiplies per pixel run near memory speed on one thread, so the lines are not split.
  for (int y = 0; y < roi.height; ++y) lineFn(line(src, srcStep, y), line(dst, dstStep, y), roi.width);
  return StsNoErr;
}

}  // namespace

Status RGBToGray_8u_C3C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  return toGray<3>(src, srcStep, dst, dstStep, roi);
}
Status RGBToGray_8u_AC4C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  return toGray<4>(src, srcStep, dst, dstStep, roi);
}
Status RGBToGray_16u_C3C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep, Size roi) {
  return toGray<3>(src, srcStep, dst, dstStep, roi);
}

}  // namespace platform::ipp
