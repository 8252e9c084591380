// Per-pixel analog YUV formulas shared by the 4:4:4 and 4:2:2 conversions.
#pragma once

#include <cstdint>

#include "image_access.h"

namespace platform::ipp::detail {

struct Yuv {
  float y, u, v;
};

inline Yuv rgbToYuv(float r, float g, float b) {
  const float y = 0.299f * r + 0.587f * g + 0.114f * b;
  return {y, 0.492f * (b - y) + 128.0f, 0.877f * (r - y) + 128.0f};
}

inline std::uint8_t to8u(float v) { return roundSaturate<std::uint8_t>(v); }

// Writes R, G, B of one pixel.
inline void yuvToRgb(float y, float u, float v, std::uint8_t* rgb) {
  const float du = u - 128.0f;
  const float dv = v - 128.0f;
  rgb[0] = to8u(y + 1.140f * dv);
  rgb[1] = to8u(y - 0.394f * du - 0.581f * dv);
  rgb[2] = to8u(y + 2.032f * du);
}

}  // namespace platform::ipp::detail
