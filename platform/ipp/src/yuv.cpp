// RGB to YUV 4:4:4 and back: each line is split into planes in short runs, converted plane-wise
// (AVX2 arithmetic when the processor has it, else a loop the compiler vectorises) and packed again;
// where 16-byte vectors are preferred, the formulas run straight on the packed pixels.
#include "platform/ipp/color.h"

#include <immintrin.h>

#include <cstring>

#include "image_access.h"
#include "interleave3.h"
#include "parallel_rows.h"
#include "platform/ipp/color_order.h"
#include "simd.h"
#include "yuv_math.h"
#include "yuv_planes.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::firstError;
using detail::line;
using detail::to8u;

constexpr int kRun = 256;  // pixels per run; the planes of a run stay in the first-level cache

using PlaneFn = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                         std::uint8_t*, std::uint8_t*, int);

[[gnu::always_inline]] inline void rgbToYuvScalar(const std::uint8_t* __restrict r,
                                                  const std::uint8_t* __restrict g,
                                                  const std::uint8_t* __restrict b, std::uint8_t* __restrict y,
                                                  std::uint8_t* __restrict u, std::uint8_t* __restrict v, int n) {
  for (int x = 0; x < n; ++x) {
    const auto yuv = detail::rgbToYuv(r[x], g[x], b[x]);
    y[x] = to8u(yuv.y);
    u[x] = to8u(yuv.u);
    v[x] = to8u(yuv.v);
  }
}

[[gnu::always_inline]] inline void yuvToRgbScalar(const std::uint8_t* __restrict y,
                                                  const std::uint8_t* __restrict u,
                                                  const std::uint8_t* __restrict v, std::uint8_t* __restrict r,
                                                  std::uint8_t* __restrict g, std::uint8_t* __restrict b, int n) {
  for (int x = 0; x < n; ++x) {
    std::uint8_t rgb[3];
    detail::yuvToRgb(y[x], u[x], v[x], rgb);
    r[x] = rgb[0];
    g[x] = rgb[1];
    b[x] = rgb[2];
  }
}

void rgbToYuvBase(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* y,
                  std::uint8_t* u, std::uint8_t* v, int n) {
  rgbToYuvScalar(r, g, b, y, u, v, n);
}
// Eight samples of a plane as floats.
__attribute__((target("avx2"))) inline __m256 load8(const std::uint8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Rounds to nearest even without the clamps: the formulas below stay within +-600 on byte
// inputs, and store32's saturating packs then give what clamping first gives (a value clamped to
// 0 or 255 rounds there; one rounded beyond saturates there).
__attribute__((target("avx2"))) inline __m256i roundNear(__m256 v) { return _mm256_cvtps_epi32(v); }

// Stores four vectors of eight rounded values as 32 bytes in order, saturated to [0, 255].
__attribute__((target("avx2"))) inline void store32(std::uint8_t* p, __m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// The formulas of rgbToYuv, operation for operation, on 32 pixels at a time.
__attribute__((target("avx2"))) void rgbToYuvAvx2(const std::uint8_t* r, const std::uint8_t* g,
                                                  const std::uint8_t* b, std::uint8_t* y, std::uint8_t* u,
                                                  std::uint8_t* v, int n) {
  const __m256 kr = _mm256_set1_ps(0.299f), kg = _mm256_set1_ps(0.587f), kb = _mm256_set1_ps(0.114f);
  const __m256 ku = _mm256_set1_ps(0.492f), kv = _mm256_set1_ps(0.877f), half = _mm256_set1_ps(128.0f);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i oy[4], ou[4], ov[4];
    for (int k = 0; k < 4; ++k) {
      const __m256 fr = load8(r + x + 8 * k), fg = load8(g + x + 8 * k), fb = load8(b + x + 8 * k);
      const __m256 fy =
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(kr, fr), _mm256_mul_ps(kg, fg)), _mm256_mul_ps(kb, fb));
      oy[k] = roundNear(fy);
      ou[k] = roundNear(_mm256_add_ps(_mm256_mul_ps(ku, _mm256_sub_ps(fb, fy)), half));
      ov[k] = roundNear(_mm256_add_ps(_mm256_mul_ps(kv, _mm256_sub_ps(fr, fy)), half));
    }
    store32(y + x, oy[0], oy[1], oy[2], oy[3]);
    store32(u + x, ou[0], ou[1], ou[2], ou[3]);
    store32(v + x, ov[0], ov[1], ov[2], ov[3]);
  }
  rgbToYuvScalar(r + x, g + x, b + x, y + x, u + x, v + x, n - x);
}
void yuvToRgbBase(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* r,
                  std::uint8_t* g, std::uint8_t* b, int n) {
  yuvToRgbScalar(y, u, v, r, g, b, n);
}
// The formulas of yuvToRgb, operation for operation, on 32 pixels at a time.
__attribute__((target("avx2"))) void yuvToRgbAvx2(const std::uint8_t* y, const std::uint8_t* u,
                                                  const std::uint8_t* v, std::uint8_t* r, std::uint8_t* g,
                                                  std::uint8_t* b, int n) {
  const __m256 kr = _mm256_set1_ps(1.140f), kgu = _mm256_set1_ps(0.394f), kgv = _mm256_set1_ps(0.581f);
  const __m256 kb = _mm256_set1_ps(2.032f), half = _mm256_set1_ps(128.0f);
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i orr[4], og[4], ob[4];
    for (int k = 0; k < 4; ++k) {
      const __m256 fy = load8(y + x + 8 * k);
      const __m256 du = _mm256_sub_ps(load8(u + x + 8 * k), half);
      const __m256 dv = _mm256_sub_ps(load8(v + x + 8 * k), half);
      orr[k] = roundNear(_mm256_add_ps(fy, _mm256_mul_ps(kr, dv)));
      og[k] = roundNear(_mm256_sub_ps(_mm256_sub_ps(fy, _mm256_mul_ps(kgu, du)), _mm256_mul_ps(kgv, dv)));
      ob[k] = roundNear(_mm256_add_ps(fy, _mm256_mul_ps(kb, du)));
    }
    store32(r + x, orr[0], orr[1], orr[2], orr[3]);
    store32(g + x, og[0], og[1], og[2], og[3]);
    store32(b + x, ob[0], ob[1], ob[2], ob[3]);
  }
  yuvToRgbScalar(y + x, u + x, v + x, r + x, g + x, b + x, n - x);
}

// The same formulas on 16 pixels at a time in 16-byte vectors: one load per plane, each quarter
// widened from its register. Faster where the processor splits 32-byte operations in two.
template <int K>
__attribute__((target("sse4.1"))) inline __m128 quarter(__m128i v) {
  return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4 * K)));
}

__attribute__((target("sse4.1"))) inline void store16(std::uint8_t* p, const __m128i (&q)[4]) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3])));
}

__attribute__((target("sse4.1"))) inline __m128i load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The formulas on four pixels of floats, rounded as cvtps2dq does (nearest, ties to even).
struct RgbToYuv4 {
  __attribute__((target("sse4.1"), always_inline)) static void apply(__m128 fr, __m128 fg, __m128 fb,
                                                                    __m128i& y, __m128i& u, __m128i& v) {
    const __m128 kr = _mm_set1_ps(0.299f), kg = _mm_set1_ps(0.587f), kb = _mm_set1_ps(0.114f);
    const __m128 ku = _mm_set1_ps(0.492f), kv = _mm_set1_ps(0.877f), half = _mm_set1_ps(128.0f);
    const __m128 fy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(kr, fr), _mm_mul_ps(kg, fg)), _mm_mul_ps(kb, fb));
    y = _mm_cvtps_epi32(fy);
    u = _mm_cvtps_epi32(_mm_add_ps(_mm_mul_ps(ku, _mm_sub_ps(fb, fy)), half));
    v = _mm_cvtps_epi32(_mm_add_ps(_mm_mul_ps(kv, _mm_sub_ps(fr, fy)), half));
  }
};

struct YuvToRgb4 {
  __attribute__((target("sse4.1"), always_inline)) static void apply(__m128 fy, __m128 fu, __m128 fv,
                                                                    __m128i& r, __m128i& g, __m128i& b) {
    const __m128 kr = _mm_set1_ps(1.140f), kgu = _mm_set1_ps(0.394f), kgv = _mm_set1_ps(0.581f);
    const __m128 kb = _mm_set1_ps(2.032f), half = _mm_set1_ps(128.0f);
    const __m128 du = _mm_sub_ps(fu, half);
    const __m128 dv = _mm_sub_ps(fv, half);
    r = _mm_cvtps_epi32(_mm_add_ps(fy, _mm_mul_ps(kr, dv)));
    g = _mm_cvtps_epi32(_mm_sub_ps(_mm_sub_ps(fy, _mm_mul_ps(kgu, du)), _mm_mul_ps(kgv, dv)));
    b = _mm_cvtps_epi32(_mm_add_ps(fy, _mm_mul_ps(kb, du)));
  }
};

template <int K>
__attribute__((target("sse4.1"))) inline void rgbToYuv4(__m128i r, __m128i g, __m128i b, __m128i (&y)[4],
                                                        __m128i (&u)[4], __m128i (&v)[4]) {
  RgbToYuv4::apply(quarter<K>(r), quarter<K>(g), quarter<K>(b), y[K], u[K], v[K]);
}

__attribute__((target("sse4.1"))) void rgbToYuvSse41(const std::uint8_t* r, const std::uint8_t* g,
                                                     const std::uint8_t* b, std::uint8_t* y, std::uint8_t* u,
                                                     std::uint8_t* v, int n) {
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    __m128i oy[4], ou[4], ov[4];
    const __m128i ir = load16(r + x), ig = load16(g + x), ib = load16(b + x);
    rgbToYuv4<0>(ir, ig, ib, oy, ou, ov);
    rgbToYuv4<1>(ir, ig, ib, oy, ou, ov);
    rgbToYuv4<2>(ir, ig, ib, oy, ou, ov);
    rgbToYuv4<3>(ir, ig, ib, oy, ou, ov);
    store16(y + x, oy);
    store16(u + x, ou);
    store16(v + x, ov);
  }
  rgbToYuvScalar(r + x, g + x, b + x, y + x, u + x, v + x, n - x);
}

template <int K>
__attribute__((target("sse4.1"))) inline void yuvToRgb4(__m128i y, __m128i u, __m128i v, __m128i (&r)[4],
                                                        __m128i (&g)[4], __m128i (&b)[4]) {
  YuvToRgb4::apply(quarter<K>(y), quarter<K>(u), quarter<K>(v), r[K], g[K], b[K]);
}

__attribute__((target("sse4.1"))) void yuvToRgbSse41(const std::uint8_t* y, const std::uint8_t* u,
                                                     const std::uint8_t* v, std::uint8_t* r, std::uint8_t* g,
                                                     std::uint8_t* b, int n) {
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    __m128i orr[4], og[4], ob[4];
    const __m128i iy = load16(y + x), iu = load16(u + x), iv = load16(v + x);
    yuvToRgb4<0>(iy, iu, iv, orr, og, ob);
    yuvToRgb4<1>(iy, iu, iv, orr, og, ob);
    yuvToRgb4<2>(iy, iu, iv, orr, og, ob);
    yuvToRgb4<3>(iy, iu, iv, orr, og, ob);
    store16(r + x, orr);
    store16(g + x, og);
    store16(b + x, ob);
  }
  yuvToRgbScalar(y + x, u + x, v + x, r + x, g + x, b + x, n - x);
}

// Byte shuffles of the packed form: four pixels of a 16-byte load into the 32-bit lanes of each
// input plane (zero-extended), and the three rounded output planes of four pixels back into
// twelve bytes of pixels.
struct PackedMasks {
  __m128i in[2][3];  // [load at 12 k (0) or at 32 for the fourth group (1)][input plane]
  __m128i out;
  PackedMasks(const int* srcOrder, const int* dstOrder) {
    alignas(16) std::uint8_t m[16];
    for (int base = 0; base < 2; ++base)
      for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < 16; ++i)
          m[i] = i % 4 == 0 ? static_cast<std::uint8_t>(4 * base + 3 * (i / 4) + srcOrder[p]) : 0x80;
        in[base][p] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
      }
    // After the packs, output plane q of pixel j is at byte 4 q + j.
    for (int i = 0; i < 16; ++i)
      m[i] = i < 12 ? static_cast<std::uint8_t>(4 * dstOrder[i % 3] + i / 3) : 0x80;
    out = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
  }
};

template <class Math>
__attribute__((target("sse4.1"), always_inline)) inline __m128i packedGroup(__m128i pixels, const __m128i (&in)[3],
                                                             __m128i out) {
  __m128i o0, o1, o2;
  Math::apply(_mm_cvtepi32_ps(_mm_shuffle_epi8(pixels, in[0])),
              _mm_cvtepi32_ps(_mm_shuffle_epi8(pixels, in[1])),
              _mm_cvtepi32_ps(_mm_shuffle_epi8(pixels, in[2])), o0, o1, o2);
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(o0, o1), _mm_packs_epi32(o2, o2));
  return _mm_shuffle_epi8(bytes, out);
}

// How far ahead the packed 4:4:4 lines read their pixels.
constexpr int kReadAheadBytes = 3072;

// The formulas straight on packed pixels, 16 at a time, without planes in between; returns the
// pixels done (the rest take the plane-wise runs). Each block reads and writes only its 48 bytes.
template <class Math>
__attribute__((target("sse4.1"), always_inline)) inline int packedLine16Body(const std::uint8_t* s,
                                                                           std::uint8_t* d, int width,
                                                                           const PackedMasks& k) {
  int x = 0;
  detail::PageAhead ahead(d);
  for (; x + 16 <= width; x += 16) {
    const std::uint8_t* p = s + 3 * x;
    std::uint8_t* q = d + 3 * x;
    // The pixels are fetched well ahead of the hardware's guess; the output pages are walked ahead.
    _mm_prefetch(reinterpret_cast<const char*>(p) + kReadAheadBytes, _MM_HINT_T0);
    ahead.at(q);
    const __m128i g0 = packedGroup<Math>(load16(p), k.in[0], k.out);
    const __m128i g1 = packedGroup<Math>(load16(p + 12), k.in[0], k.out);
    const __m128i g2 = packedGroup<Math>(load16(p + 24), k.in[0], k.out);
    const __m128i g3 = packedGroup<Math>(load16(p + 32), k.in[1], k.out);
    // Twelve bytes per group: each 16-byte store's last four are overwritten by the next group.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), g0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 12), g1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 24), g2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 36), g3);
    const int last = _mm_cvtsi128_si32(_mm_srli_si128(g3, 8));
    std::memcpy(q + 44, &last, 4);
  }
  return x;
}

// The loop in the legacy encoding and in three-operand (VEX) form, which needs no register copies.
template <class Math>
__attribute__((target("sse4.1"))) int packedLine16(const std::uint8_t* s, std::uint8_t* d, int width,
                                                   const PackedMasks& k) {
  return packedLine16Body<Math>(s, d, width, k);
}
template <class Math>
__attribute__((target("avx"))) int packedLine16Vex(const std::uint8_t* s, std::uint8_t* d, int width,
                                                   const PackedMasks& k) {
  return packedLine16Body<Math>(s, d, width, k);
}

bool hasSse41() {
  static const bool has = (GetCpuFeatures() & CpuSSE41) != 0;
  return has;
}

PlaneFn rgbToYuvFn() {
  if (detail::hasAvx2() && !detail::splitsWideVectors()) return rgbToYuvAvx2;
  return hasSse41() ? rgbToYuvSse41 : rgbToYuvBase;
}
PlaneFn yuvToRgbFn() {
  if (detail::hasAvx2() && !detail::splitsWideVectors()) return yuvToRgbAvx2;
  return hasSse41() ? yuvToRgbSse41 : yuvToRgbBase;
}

bool isPermutation3(const int* order) {
  return order[0] >= 0 && order[0] < 3 && order[1] >= 0 && order[1] < 3 && order[2] >= 0 && order[2] < 3 &&
         order[0] != order[1] && order[0] != order[2] && order[1] != order[2];
}

constexpr int kInOrder[3] = {0, 1, 2};

// Converts three-byte pixels into three-byte pixels through the plane-wise fn, run by run. The
// orders only choose which plane feeds and receives each channel, so they cost nothing.
Status convertPacked3(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                      PlaneFn fn, const int* srcOrder = kInOrder, const int* dstOrder = kInOrder) {
  if (Status s = firstError(checkImage(src, srcStep, roi, 3), checkImage(dst, dstStep, roi, 3))) return s;
  if (srcOrder == nullptr || dstOrder == nullptr) return StsNullPtrErr;
  if (!isPermutation3(srcOrder) || !isPermutation3(dstOrder)) return StsChannelOrderErr;
  const int si0 = srcOrder[0], si1 = srcOrder[1], si2 = srcOrder[2];
  const int do0 = dstOrder[0], do1 = dstOrder[1], do2 = dstOrder[2];
  // Where the 16-byte formulas are chosen, they run straight on the packed pixels.
  int (*packed)(const std::uint8_t*, std::uint8_t*, int, const PackedMasks&) = nullptr;
  const bool vex = (GetCpuFeatures() & (CpuAVX | CpuAVXbyOS)) == (CpuAVX | CpuAVXbyOS);
  if (fn == rgbToYuvSse41) packed = vex ? packedLine16Vex<RgbToYuv4> : packedLine16<RgbToYuv4>;
  if (fn == yuvToRgbSse41) packed = vex ? packedLine16Vex<YuvToRgb4> : packedLine16<YuvToRgb4>;
  const PackedMasks masks(srcOrder, dstOrder);
  const bool stream = detail::streamOutput(3LL * roi.width * roi.height);
  detail::forEachStreamedLine(roi.height, 6LL * roi.width * roi.height, stream, [&](int y) {
    const std::uint8_t* s = line(src, srcStep, y);
    std::uint8_t* d = line(dst, dstStep, y);
    alignas(32) std::uint8_t in[3][kRun], out[3][kRun];
    for (int x = packed ? packed(s, d, roi.width, masks) : 0; x < roi.width; x += kRun) {
      const int n = roi.width - x < kRun ? roi.width - x : kRun;
      detail::deinterleave3Line(s + 3 * x, in[0], in[1], in[2], n);
      fn(in[si0], in[si1], in[si2], out[0], out[1], out[2], n);
      detail::interleave3Line(out[do0], out[do1], out[do2], d + 3 * x, n, stream);
    }
  });
  return StsNoErr;
}

}  // namespace

namespace detail {

void rgbToYuvPlanes(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* y,
                    std::uint8_t* u, std::uint8_t* v, int n) {
  rgbToYuvFn()(r, g, b, y, u, v, n);
}

void yuvToRgbPlanes(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* r,
                    std::uint8_t* g, std::uint8_t* b, int n) {
  yuvToRgbFn()(y, u, v, r, g, b, n);
}

bool rgbToYuvPlanes16(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* y,
                      std::uint8_t* u, std::uint8_t* v, int n) {
  if (!hasSse41()) return false;
  rgbToYuvSse41(r, g, b, y, u, v, n);
  return true;
}

bool yuvToRgbPlanes16(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* r,
                      std::uint8_t* g, std::uint8_t* b, int n) {
  if (!hasSse41()) return false;
  yuvToRgbSse41(y, u, v, r, g, b, n);
  return true;
}

}  // namespace detail

Status RGBToYUV_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  return convertPacked3(src, srcStep, dst, dstStep, roi, rgbToYuvFn());
}

Status YUVToRGB_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  return convertPacked3(src, srcStep, dst, dstStep, roi, yuvToRgbFn());
}

Status RGBToYUV_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                       const int srcOrder[3], const int dstOrder[3]) {
  return convertPacked3(src, srcStep, dst, dstStep, roi, rgbToYuvFn(), srcOrder, dstOrder);
}

Status YUVToRGB_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                       const int srcOrder[3], const int dstOrder[3]) {
  return convertPacked3(src, srcStep, dst, dstStep, roi, yuvToRgbFn(), srcOrder, dstOrder);
}

}  // namespace platform::ipp
