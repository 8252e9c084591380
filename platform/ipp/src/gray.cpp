// RGB to grey.
#include "platform/ipp/color.h"

#include "image_access.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::firstError;
using detail::line;

// Exact integer weights keep the result the correctly rounded value of the real formula.
template <int S, class T>
Status toGray(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
  if (Status s = firstError(checkImage(src, srcStep, roi, S * sizeof(T)),
                            checkImage(dst, dstStep, roi, sizeof(T))))
    return s;
  for (int y = 0; y < roi.height; ++y) {
    const T* __restrict s = line(src, srcStep, y);
    T* __restrict d = line(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const std::uint32_t sum = 299u * s[x * S] + 587u * s[x * S + 1] + 114u * s[x * S + 2];
      d[x] = static_cast<T>((sum + 500u) / 1000u);
    }
  }
  return StsNoErr;
}

}  // namespace

Status RGBToGray_8u_C3C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                          Size roi) {
  return toGray<3>(src, srcStep, dst, dstStep, roi);
}
Status RGBToGray_8u_AC4C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                           Size roi) {
  return toGray<4>(src, srcStep, dst, dstStep, roi);
}
Status RGBToGray_16u_C3C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst,
                           int dstStep, Size roi) {
  return toGray<3>(src, srcStep, dst, dstStep, roi);
}

}  // namespace platform::ipp
