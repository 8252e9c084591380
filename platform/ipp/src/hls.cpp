// HLS to B, G, R planes.
#include "platform/ipp/color.h"

#include "image_access.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::firstError;
using detail::line;

// One colour component of the HLS model; h in degrees, any range.
float hueToValue(float m1, float m2, float h) {
  // One turn added or removed is enough, as hlsToRgb passes only about -120 to 480.
  if (h < 0.0f) h += 360.0f;
  if (h >= 360.0f) h -= 360.0f;
  // The curve climbs from m1 to m2 by 60, stays there until 180, falls back by 240, then rests at
  // m1.
  if (h < 60.0f) return m1 + (m2 - m1) * h / 60.0f;
  if (h < 180.0f) return m2;
  if (h < 240.0f) return m1 + (m2 - m1) * (240.0f - h) / 60.0f;
  return m1;
}

void hlsToRgb(std::uint8_t hb, std::uint8_t lb, std::uint8_t sb, float rgb[3]) {
  const float l = lb / 255.0f;
  const float s = sb / 255.0f;
  if (sb == 0) {
    rgb[0] = rgb[1] = rgb[2] = l;
    return;
  }
  // Byte 255 is the full circle, so hues 0 and 255 both give red; 85 gives 120 degrees, green.
  const float h = hb * (360.0f / 255.0f);
  // m2 is the largest component and m1 the smallest, with l midway; at l = 1 both are 1, white for
  // every hue.
  const float m2 = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
  const float m1 = 2.0f * l - m2;
  rgb[0] = hueToValue(m1, m2, h + 120.0f);
  rgb[1] = hueToValue(m1, m2, h);
  rgb[2] = hueToValue(m1, m2, h - 120.0f);
}

}  // namespace

Status HLSToBGR_8u_C3P3R(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3],
                         int dstStep, Size roi) {
  if (dst == nullptr) return StsNullPtrErr;
  // All three planes share dstStep; an empty roi is rejected here too.
  if (Status s = firstError(checkImage(src, srcStep, roi, 3), checkImage(dst[0], dstStep, roi, 1),
                            checkImage(dst[1], dstStep, roi, 1), checkImage(dst[2], dstStep, roi, 1)))
    return s;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* s = line(src, srcStep, y);
    // Planes are ordered blue, green, red, the reverse of rgb[].
    std::uint8_t* b = line(dst[0], dstStep, y);
    std::uint8_t* g = line(dst[1], dstStep, y);
    std::uint8_t* r = line(dst[2], dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      float rgb[3];
      hlsToRgb(s[3 * x], s[3 * x + 1], s[3 * x + 2], rgb);
      r[x] = detail::roundSaturate<std::uint8_t>(rgb[0] * 255.0f);
      g[x] = detail::roundSaturate<std::uint8_t>(rgb[1] * 255.0f);
      b[x] = detail::roundSaturate<std::uint8_t>(rgb[2] * 255.0f);
    }
  }
  return StsNoErr;
}

}  // namespace platform::ipp
