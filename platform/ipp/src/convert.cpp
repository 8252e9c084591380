// Bit-depth conversions between 8-bit and 16-bit samples.
#include "platform/ipp/copy.h"

#include "image_access.h"

namespace platform::ipp {

using detail::checkImage;
using detail::firstError;
using detail::line;

// Widens or narrows samples line by line without scaling, so 8-bit 255 becomes 16-bit 255 and
// values up to 255 survive a round trip unchanged. Both images are checked before the first write.
Status Convert_8u16u_C1R(const std::uint8_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                         Size roi) {
  if (Status s = firstError(checkImage(src, srcStep, roi, 1), checkImage(dst, dstStep, roi, 2)))
    return s;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* __restrict s = line(src, srcStep, y);
    std::uint16_t* __restrict d = line(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = s[x];
  }
  return StsNoErr;
}

Status Convert_16u8u_C1R(const std::uint16_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                         Size roi) {
  if (Status s = firstError(checkImage(src, srcStep, roi, 2), checkImage(dst, dstStep, roi, 1)))
    return s;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint16_t* __restrict s = line(src, srcStep, y);
    std::uint8_t* __restrict d = line(dst, dstStep, y);
    // Saturates instead of truncating: 300 becomes 255, where a bare cast would keep the low byte
    // and give 44.
    for (int x = 0; x < roi.width; ++x)
      d[x] = static_cast<std::uint8_t>(s[x] > 255 ? 255 : s[x]);
  }
  return StsNoErr;
}

}  // namespace platform::ipp
