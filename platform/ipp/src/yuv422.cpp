// RGB to YUV 4:2:2 (packed Y0 U Y1 V, or planes) and back, and 4:2:2 repacking.
#include "platform/ipp/color.h"

#include "image_access.h"
#include "parallel_rows.h"
#include "yuv422_decode.h"
#include "yuv_math.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::firstError;
using detail::line;
using detail::to8u;
using detail::Yuv;

// Packed lines hold Y every 2 bytes and U, V every 4; planes hold each sample in turn.
template <bool Packed>
struct Layout422 {
  static constexpr int ys = Packed ? 2 : 1;
  static constexpr int cs = Packed ? 4 : 1;
};

// One line of w >= 2 pixels; rgbAt(x) gives the Yuv of pixel x.
template <bool Packed, class RgbAt>
void encodeLine(int w, RgbAt rgbAt, std::uint8_t* yOut, std::uint8_t* uOut, std::uint8_t* vOut) {
  using L = Layout422<Packed>;
  const int pairs = w / 2;
  for (int k = 0; k < pairs; ++k) {
    const Yuv a = rgbAt(2 * k);
    const Yuv b = rgbAt(2 * k + 1);
    yOut[L::ys * 2 * k] = to8u(a.y);
    yOut[L::ys * (2 * k + 1)] = to8u(b.y);
    uOut[L::cs * k] = to8u(0.5f * (a.u + b.u));
    vOut[L::cs * k] = to8u(0.5f * (a.v + b.v));
  }
  if (w % 2 == 1) {
    const Yuv a = rgbAt(w - 1);
    yOut[L::ys * (w - 1)] = to8u(a.y);
    if constexpr (Packed) uOut[L::cs * pairs] = to8u(a.u);
  }
}

// One line of w >= 2 pixels; put(x, rgb) stores the R, G, B of pixel x.
template <bool Packed, class Put>
void decodeLine(int w, const std::uint8_t* yIn, const std::uint8_t* uIn, const std::uint8_t* vIn,
                Put put) {
  using L = Layout422<Packed>;
  const int pairs = w / 2;
  std::uint8_t rgb[3];
  for (int k = 0; k < pairs; ++k) {
    const float u = uIn[L::cs * k];
    const float v = vIn[L::cs * k];
    detail::yuvToRgb(yIn[L::ys * 2 * k], u, v, rgb);
    put(2 * k, rgb);
    detail::yuvToRgb(yIn[L::ys * (2 * k + 1)], u, v, rgb);
    put(2 * k + 1, rgb);
  }
  if (w % 2 == 1) {
    const float u = Packed ? uIn[L::cs * pairs] : uIn[L::cs * (pairs - 1)];
    detail::yuvToRgb(yIn[L::ys * (w - 1)], u, vIn[L::cs * (pairs - 1)], rgb);
    put(w - 1, rgb);
  }
}

inline Yuv yuvOf(const std::uint8_t* rgb) { return detail::rgbToYuv(rgb[0], rgb[1], rgb[2]); }

Status checkWidth(Size roi) { return roi.width == 1 ? StsSizeErr : StsNoErr; }

Size chroma(Size roi) { return {roi.width / 2, roi.height}; }

// Checks three planes: full-width Y, half-width U and V.
Status checkPlanes(const std::uint8_t* const p[3], const int step[3], Size roi) {
  if (p == nullptr || step == nullptr) return StsNullPtrErr;
  return firstError(checkImage(p[0], step[0], roi, 1), checkWidth(roi),
                    checkImage(p[1], step[1], chroma(roi), 1),
                    checkImage(p[2], step[2], chroma(roi), 1));
}

Status checkPacked(const std::uint8_t* p, int step, Size roi) {
  return firstError(checkImage(p, step, roi, 2), checkWidth(roi));
}

// Writes R, G, B into the first three of N bytes per pixel.
template <int N>
auto packedPut(std::uint8_t* d) {
  return [d](int x, const std::uint8_t* rgb) {
    d[N * x] = rgb[0];
    d[N * x + 1] = rgb[1];
    d[N * x + 2] = rgb[2];
  };
}

template <int N>
Status planesToPackedRgb(const std::uint8_t* const src[3], const int srcStep[3],
                         std::uint8_t* dst, int dstStep, Size roi) {
  if (Status s = firstError(checkPlanes(src, srcStep, roi), checkImage(dst, dstStep, roi, N)))
    return s;
  for (int y = 0; y < roi.height; ++y)
    decodeLine<false>(roi.width, line(src[0], srcStep[0], y), line(src[1], srcStep[1], y),
                      line(src[2], srcStep[2], y), packedPut<N>(line(dst, dstStep, y)));
  return StsNoErr;
}

}  // namespace

Status RGBToYUV422_8u_C3C2R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                            Size roi) {
  if (Status s = firstError(checkImage(src, srcStep, roi, 3), checkPacked(dst, dstStep, roi)))
    return s;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* s = line(src, srcStep, y);
    std::uint8_t* d = line(dst, dstStep, y);
    encodeLine<true>(roi.width, [s](int x) { return yuvOf(s + 3 * x); }, d, d + 1, d + 3);
  }
  return StsNoErr;
}

Status RGBToYUV422_8u_C3P3R(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3],
                            const int dstStep[3], Size roi) {
  if (Status s = firstError(checkImage(src, srcStep, roi, 3), checkPlanes(dst, dstStep, roi)))
    return s;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* s = line(src, srcStep, y);
    encodeLine<false>(roi.width, [s](int x) { return yuvOf(s + 3 * x); },
                      line(dst[0], dstStep[0], y), line(dst[1], dstStep[1], y),
                      line(dst[2], dstStep[2], y));
  }
  return StsNoErr;
}

Status RGBToYUV422_8u_P3R(const std::uint8_t* const src[3], int srcStep,
                          std::uint8_t* const dst[3], const int dstStep[3], Size roi) {
  if (src == nullptr) return StsNullPtrErr;
  if (Status s = firstError(checkImage(src[0], srcStep, roi, 1), checkImage(src[1], srcStep, roi, 1),
                            checkImage(src[2], srcStep, roi, 1), checkPlanes(dst, dstStep, roi)))
    return s;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* r = line(src[0], srcStep, y);
    const std::uint8_t* g = line(src[1], srcStep, y);
    const std::uint8_t* b = line(src[2], srcStep, y);
    encodeLine<false>(roi.width, [=](int x) { return detail::rgbToYuv(r[x], g[x], b[x]); },
                      line(dst[0], dstStep[0], y), line(dst[1], dstStep[1], y),
                      line(dst[2], dstStep[2], y));
  }
  return StsNoErr;
}

Status YUV422ToRGB_8u_C2C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                            Size roi) {
  if (Status s = firstError(checkPacked(src, srcStep, roi), checkImage(dst, dstStep, roi, 3)))
    return s;
  const long long bytes = static_cast<long long>(roi.width) * roi.height * 5;
  detail::forEachLine(roi.height, bytes, [&](int y) {
    const std::uint8_t* s = line(src, srcStep, y);
    std::uint8_t* d = line(dst, dstStep, y);
    const int done = detail::yuv422ToRgbPairs(s, d, roi.width / 2);
    s += 4 * done;
    if (2 * done < roi.width)
      decodeLine<true>(roi.width - 2 * done, s, s + 1, s + 3, packedPut<3>(d + 6 * done));
  });
  return StsNoErr;
}

Status YUV422ToRGB_8u_P3C3R(const std::uint8_t* const src[3], const int srcStep[3],
                            std::uint8_t* dst, int dstStep, Size roi) {
  return planesToPackedRgb<3>(src, srcStep, dst, dstStep, roi);
}

Status YUV422ToRGB_8u_P3AC4R(const std::uint8_t* const src[3], const int srcStep[3],
                             std::uint8_t* dst, int dstStep, Size roi) {
  return planesToPackedRgb<4>(src, srcStep, dst, dstStep, roi);
}

Status YUV422ToRGB_8u_P3R(const std::uint8_t* const src[3], const int srcStep[3],
                          std::uint8_t* const dst[3], int dstStep, Size roi) {
  if (dst == nullptr) return StsNullPtrErr;
  if (Status s = firstError(checkPlanes(src, srcStep, roi), checkImage(dst[0], dstStep, roi, 1),
                            checkImage(dst[1], dstStep, roi, 1), checkImage(dst[2], dstStep, roi, 1)))
    return s;
  for (int y = 0; y < roi.height; ++y) {
    std::uint8_t* r = line(dst[0], dstStep, y);
    std::uint8_t* g = line(dst[1], dstStep, y);
    std::uint8_t* b = line(dst[2], dstStep, y);
    decodeLine<false>(roi.width, line(src[0], srcStep[0], y), line(src[1], srcStep[1], y),
                      line(src[2], srcStep[2], y), [=](int x, const std::uint8_t* rgb) {
                        r[x] = rgb[0];
                        g[x] = rgb[1];
                        b[x] = rgb[2];
                      });
  }
  return StsNoErr;
}

Status YCbCr422_8u_C2P3R(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3],
                         const int dstStep[3], Size roi) {
  if (Status s = firstError(checkPacked(src, srcStep, roi), checkPlanes(dst, dstStep, roi)))
    return s;
  const int pairs = roi.width / 2;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* s = line(src, srcStep, y);
    std::uint8_t* py = line(dst[0], dstStep[0], y);
    std::uint8_t* pu = line(dst[1], dstStep[1], y);
    std::uint8_t* pv = line(dst[2], dstStep[2], y);
    for (int x = 0; x < roi.width; ++x) py[x] = s[2 * x];
    for (int k = 0; k < pairs; ++k) {
      pu[k] = s[4 * k + 1];
      pv[k] = s[4 * k + 3];
    }
  }
  return StsNoErr;
}

Status YCbCr422_8u_P3C2R(const std::uint8_t* const src[3], const int srcStep[3],
                         std::uint8_t* dst, int dstStep, Size roi) {
  if (Status s = firstError(checkPlanes(src, srcStep, roi), checkPacked(dst, dstStep, roi)))
    return s;
  const int pairs = roi.width / 2;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* py = line(src[0], srcStep[0], y);
    const std::uint8_t* pu = line(src[1], srcStep[1], y);
    const std::uint8_t* pv = line(src[2], srcStep[2], y);
    std::uint8_t* d = line(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) d[2 * x] = py[x];
    for (int k = 0; k < pairs; ++k) {
      d[4 * k + 1] = pu[k];
      d[4 * k + 3] = pv[k];
    }
    if (roi.width % 2 == 1) d[4 * pairs + 1] = pu[pairs - 1];
  }
  return StsNoErr;
}

}  // namespace platform::ipp
