// RGB to YUV 4:2:2 (packed Y0 U Y1 V, or planes) and back, and 4:2:2 repacking.
#include <cstring>

#include "image_access.h"
#include "interleave3.h"
#include "parallel_rows.h"
#include "platform/ipp/color.h"
#include "platform/ipp/color_order.h"
#include "simd.h"
#include "yuv422_decode.h"
#include "yuv422_encode.h"
#include "yuv_math.h"
#include "yuv_planes.h"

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

constexpr int kRun = 256;  // pixels per run of the plane-wise coding (even, so runs start on pairs)

// Encodes a run of n pixels from planes, starting on a pair; yOut, uOut and vOut point at the
// run's first samples. Y is every pixel's own, U and V the mean of a pair's; an odd line's last
// pixel gives its Y and, in packed lines, its U. The float values of the whole run come first, in
// a loop the compiler vectorises.
template <bool Packed>
[[gnu::always_inline]] inline void encodeRunBody(const std::uint8_t* __restrict r, const std::uint8_t* __restrict g,
                                                 const std::uint8_t* __restrict b, int n, std::uint8_t* yOut,
                                                 std::uint8_t* uOut, std::uint8_t* vOut) {
  using L = Layout422<Packed>;
  alignas(32) float fy[kRun], fu[kRun], fv[kRun];
  for (int i = 0; i < n; ++i) {
    const Yuv t = detail::rgbToYuv(r[i], g[i], b[i]);
    fy[i] = t.y;
    fu[i] = t.u;
    fv[i] = t.v;
  }
  for (int i = 0; i < n; ++i) yOut[L::ys * i] = to8u(fy[i]);
  const int pairs = n / 2;
  for (int k = 0; k < pairs; ++k) {
    uOut[L::cs * k] = to8u(0.5f * (fu[2 * k] + fu[2 * k + 1]));
    vOut[L::cs * k] = to8u(0.5f * (fv[2 * k] + fv[2 * k + 1]));
  }
  if constexpr (Packed)
    if (n % 2 == 1) uOut[L::cs * pairs] = to8u(fu[n - 1]);
}

template <bool Packed>
void encodeRunBase(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, int n, std::uint8_t* yOut,
                   std::uint8_t* uOut, std::uint8_t* vOut) {
  encodeRunBody<Packed>(r, g, b, n, yOut, uOut, vOut);
}

template <bool Packed>
__attribute__((target("avx2"))) void encodeRunAvx2(const std::uint8_t* r, const std::uint8_t* g,
                                                   const std::uint8_t* b, int n, std::uint8_t* yOut,
                                                   std::uint8_t* uOut, std::uint8_t* vOut) {
  encodeRunBody<Packed>(r, g, b, n, yOut, uOut, vOut);
}

using EncodeRun = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int, std::uint8_t*,
                           std::uint8_t*, std::uint8_t*);

template <bool Packed>
EncodeRun encodeRunFn() {
  return detail::hasAvx2() ? encodeRunAvx2<Packed> : encodeRunBase<Packed>;
}

// Encodes a line of w >= 2 pixels run by run; planesAt(x, n, r, g, b) points r, g, b at the
// planes of pixels x .. x + n - 1.
template <bool Packed, class PlanesAt>
void encodeLineRuns(int w, PlanesAt planesAt, std::uint8_t* yOut, std::uint8_t* uOut, std::uint8_t* vOut,
                    EncodeRun run) {
  using L = Layout422<Packed>;
  for (int x = 0; x < w; x += kRun) {
    const int n = w - x < kRun ? w - x : kRun;
    const std::uint8_t *r, *g, *b;
    planesAt(x, n, r, g, b);
    run(r, g, b, n, yOut + L::ys * x, uOut + L::cs * (x / 2), vOut + L::cs * (x / 2));
  }
}

// planesAt for three-byte pixels: each run is split into planes in buffers of the calling thread;
// R, G, B are source channels order[0], order[1], order[2].
struct PackedPlanes {
  const std::uint8_t* s;
  std::uint8_t* buffer;  // 3 * kRun bytes
  const int* order = kRgb;
  static constexpr int kRgb[3] = {0, 1, 2};
  void operator()(int x, int n, const std::uint8_t*& r, const std::uint8_t*& g, const std::uint8_t*& b) const {
    detail::deinterleave3Line(s + 3 * x, buffer, buffer + kRun, buffer + 2 * kRun, n);
    r = buffer + kRun * order[0];
    g = buffer + kRun * order[1];
    b = buffer + kRun * order[2];
  }
};

Status checkOrder(const int* order) {
  if (order == nullptr) return StsNullPtrErr;
  int seen = 0;
  for (int c = 0; c < 3; ++c) {
    if (order[c] < 0 || order[c] > 2) return StsChannelOrderErr;
    seen |= 1 << order[c];
  }
  return seen == 7 ? StsNoErr : StsChannelOrderErr;
}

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

// Decodes one planar line of w >= 2 pixels run by run: the chroma of each pixel is spread into a
// full-width run (an odd line's last pixel takes the last pair's), then yuvToRgbPlanes does the
// formulas of decodeLine and store(x, n, r, g, b) places the n pixels from x on.
template <class Store>
void decodePlanarLine(int w, const std::uint8_t* yIn, const std::uint8_t* uIn, const std::uint8_t* vIn,
                      Store store) {
  const int lastPair = w / 2 - 1;
  alignas(32) std::uint8_t u[kRun], v[kRun], rgb[3][kRun];
  for (int x = 0; x < w; x += kRun) {
    const int n = w - x < kRun ? w - x : kRun;
    for (int i = 0; i < n; ++i) {
      const int k = (x + i) / 2 < lastPair ? (x + i) / 2 : lastPair;
      u[i] = uIn[k];
      v[i] = vIn[k];
    }
    detail::yuvToRgbPlanes(yIn + x, u, v, rgb[0], rgb[1], rgb[2], n);
    store(x, n, rgb[0], rgb[1], rgb[2]);
  }
}

template <int N>
Status planesToPackedRgb(const std::uint8_t* const src[3], const int srcStep[3],
                         std::uint8_t* dst, int dstStep, Size roi) {
  if (Status s = firstError(checkPlanes(src, srcStep, roi), checkImage(dst, dstStep, roi, N)))
    return s;
  detail::forEachLine(roi.height, (2LL + N) * roi.width * roi.height, [&](int y) {
    std::uint8_t* d = line(dst, dstStep, y);
    decodePlanarLine(roi.width, line(src[0], srcStep[0], y), line(src[1], srcStep[1], y),
                     line(src[2], srcStep[2], y),
                     [d](int x, int n, const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b) {
                       if constexpr (N == 3) {
                         detail::interleave3Line(r, g, b, d + 3 * x, n);
                       } else {
                         // The fourth byte of each pixel keeps its value.
                         for (int i = 0; i < n; ++i) {
                           d[N * (x + i)] = r[i];
                           d[N * (x + i) + 1] = g[i];
                           d[N * (x + i) + 2] = b[i];
                         }
                       }
                     });
  });
  return StsNoErr;
}

}  // namespace

Status RGBToYUV422_8u_C3C2R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                            const int srcOrder[3]) {
  if (Status s =
          firstError(checkImage(src, srcStep, roi, 3), checkPacked(dst, dstStep, roi), checkOrder(srcOrder)))
    return s;
  const EncodeRun run = encodeRunFn<true>();
  int (*vectors)(const std::uint8_t*, int, const int*, std::uint8_t*) = nullptr;
  if (detail::hasAvx2() && !detail::splitsWideVectors())
    vectors = detail::encodePacked422Avx2;
  else if ((GetCpuFeatures() & (CpuAVX | CpuAVXbyOS)) == (CpuAVX | CpuAVXbyOS))
    vectors = detail::encodePacked422Avx128;
  else if ((GetCpuFeatures() & CpuSSE41) != 0)
    vectors = detail::encodePacked422Sse41;
  detail::forEachLine(roi.height, 5LL * roi.width * roi.height, [&](int y) {
    alignas(32) std::uint8_t buffer[3 * kRun];
    const std::uint8_t* s = line(src, srcStep, y);
    std::uint8_t* d = line(dst, dstStep, y);
    // Whole groups of eight pixels in vectors, the rest (from a pair's start) run by run.
    const int x = vectors ? vectors(s, roi.width, srcOrder, d) : 0;
    if (x < roi.width)
      encodeLineRuns<true>(roi.width - x, PackedPlanes{s + 3 * x, buffer, srcOrder}, d + 2 * x, d + 2 * x + 1,
                           d + 2 * x + 3, run);
  });
  return StsNoErr;
}

Status RGBToYUV422_8u_C3C2R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  return RGBToYUV422_8u_C3C2R(src, srcStep, dst, dstStep, roi, PackedPlanes::kRgb);
}

Status RGBToYUV422_8u_C3P3R(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3],
                            const int dstStep[3], Size roi) {
  if (Status s = firstError(checkImage(src, srcStep, roi, 3), checkPlanes(dst, dstStep, roi)))
    return s;
  const EncodeRun run = encodeRunFn<false>();
  detail::forEachLine(roi.height, 5LL * roi.width * roi.height, [&](int y) {
    alignas(32) std::uint8_t buffer[3 * kRun];
    encodeLineRuns<false>(roi.width, PackedPlanes{line(src, srcStep, y), buffer}, line(dst[0], dstStep[0], y),
                          line(dst[1], dstStep[1], y), line(dst[2], dstStep[2], y), run);
  });
  return StsNoErr;
}

Status RGBToYUV422_8u_P3R(const std::uint8_t* const src[3], int srcStep,
                          std::uint8_t* const dst[3], const int dstStep[3], Size roi) {
  if (src == nullptr) return StsNullPtrErr;
  if (Status s = firstError(checkImage(src[0], srcStep, roi, 1), checkImage(src[1], srcStep, roi, 1),
                            checkImage(src[2], srcStep, roi, 1), checkPlanes(dst, dstStep, roi)))
    return s;
  const EncodeRun run = encodeRunFn<false>();
  detail::forEachLine(roi.height, 5LL * roi.width * roi.height, [&](int y) {
    const std::uint8_t* r = line(src[0], srcStep, y);
    const std::uint8_t* g = line(src[1], srcStep, y);
    const std::uint8_t* b = line(src[2], srcStep, y);
    auto planesAt = [=](int x, int, const std::uint8_t*& pr, const std::uint8_t*& pg, const std::uint8_t*& pb) {
      pr = r + x;
      pg = g + x;
      pb = b + x;
    };
    encodeLineRuns<false>(roi.width, planesAt, line(dst[0], dstStep[0], y), line(dst[1], dstStep[1], y),
                          line(dst[2], dstStep[2], y), run);
  });
  return StsNoErr;
}

Status YUV422ToRGB_8u_C2C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                            bool uFirst, const int dstOrder[3]) {
  if (Status s = firstError(checkPacked(src, srcStep, roi), checkImage(dst, dstStep, roi, 3), checkOrder(dstOrder)))
    return s;
  const int o0 = dstOrder[0], o1 = dstOrder[1], o2 = dstOrder[2];
  // The vector path writes R, G, B or B, G, R; other orders take the plain loop.
  const bool reversed = o0 == 2 && o1 == 1 && o2 == 0;
  const bool vector = reversed || (o0 == 0 && o1 == 1 && o2 == 2);
  const int yAt = uFirst ? 1 : 0, uAt = uFirst ? 0 : 1, vAt = uFirst ? 2 : 3;
  const long long bytes = static_cast<long long>(roi.width) * roi.height * 5;
  detail::forEachLine(roi.height, bytes, [&](int y) {
    const std::uint8_t* s = line(src, srcStep, y);
    std::uint8_t* d = line(dst, dstStep, y);
    const int done = vector ? detail::yuv422ToRgbPairs(s, d, roi.width / 2, uFirst, reversed) : 0;
    s += 4 * done;
    d += 6 * done;
    if (2 * done < roi.width)
      decodeLine<true>(roi.width - 2 * done, s + yAt, s + uAt, s + vAt, [d, o0, o1, o2](int x, const std::uint8_t* rgb) {
        d[3 * x] = rgb[o0];
        d[3 * x + 1] = rgb[o1];
        d[3 * x + 2] = rgb[o2];
      });
  });
  return StsNoErr;
}

Status YUV422ToRGB_8u_C2C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                            Size roi) {
  return YUV422ToRGB_8u_C2C3R(src, srcStep, dst, dstStep, roi, false, PackedPlanes::kRgb);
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
  detail::forEachLine(roi.height, 5LL * roi.width * roi.height, [&](int y) {
    std::uint8_t* r = line(dst[0], dstStep, y);
    std::uint8_t* g = line(dst[1], dstStep, y);
    std::uint8_t* b = line(dst[2], dstStep, y);
    decodePlanarLine(roi.width, line(src[0], srcStep[0], y), line(src[1], srcStep[1], y),
                     line(src[2], srcStep[2], y),
                     [=](int x, int n, const std::uint8_t* pr, const std::uint8_t* pg, const std::uint8_t* pb) {
                       std::memcpy(r + x, pr, static_cast<std::size_t>(n));
                       std::memcpy(g + x, pg, static_cast<std::size_t>(n));
                       std::memcpy(b + x, pb, static_cast<std::size_t>(n));
                     });
  });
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
