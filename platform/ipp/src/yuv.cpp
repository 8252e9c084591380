// RGB to YUV 4:4:4 and back.
#include "platform/ipp/color.h"

#include "image_access.h"
#include "yuv_math.h"

namespace platform::ipp {

using detail::checkImage;
using detail::firstError;
using detail::line;
using detail::to8u;

Status RGBToYUV_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                       Size roi) {
  if (Status s = firstError(checkImage(src, srcStep, roi, 3), checkImage(dst, dstStep, roi, 3)))
    return s;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* __restrict s = line(src, srcStep, y);
    std::uint8_t* __restrict d = line(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const auto yuv = detail::rgbToYuv(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
      d[3 * x] = to8u(yuv.y);
      d[3 * x + 1] = to8u(yuv.u);
      d[3 * x + 2] = to8u(yuv.v);
    }
  }
  return StsNoErr;
}

Status YUVToRGB_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                       Size roi) {
  if (Status s = firstError(checkImage(src, srcStep, roi, 3), checkImage(dst, dstStep, roi, 3)))
    return s;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* __restrict s = line(src, srcStep, y);
    std::uint8_t* __restrict d = line(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) detail::yuvToRgb(s[3 * x], s[3 * x + 1], s[3 * x + 2], d + 3 * x);
  }
  return StsNoErr;
}

}  // namespace platform::ipp
