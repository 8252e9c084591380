// Warp positions as branch-free double arithmetic over a chunk, four lanes at a time with AVX2.
#include "warp_rows.h"

#include <immintrin.h>

#include <cmath>

#include "simd.h"

namespace platform::ipp::detail {
namespace {

// The sums keep the order (m0 * x + m1 * y) + m2 of the per-pixel formula; m0 * x comes from
// the column terms.
[[gnu::always_inline]] inline bool offsets(const WarpLine& w, const double* tx, const double* ty, double yd,
                                           int n, std::ptrdiff_t* __restrict offset) {
  const double bx = w.inverse[0][1] * yd, cx = w.inverse[0][2];
  const double by = w.inverse[1][1] * yd, cy = w.inverse[1][2];
  const double maxX = w.srcWidth - 1, maxY = w.srcHeight - 1;
  const bool replicate = w.replicate;
  // A position that overflowed to NaN counts as outside and clamps to 0.
  auto clamp = [](double f, double max) { return f >= 0.0 ? (f <= max ? f : max) : 0.0; };
  bool allInside = true;
  for (int i = 0; i < n; ++i) {
    const double fx = std::floor((tx[i] + bx) + cx + 0.5);
    const double fy = std::floor((ty[i] + by) + cy + 0.5);
    const double x = clamp(fx, maxX), y = clamp(fy, maxY);
    const bool outside = x != fx || y != fy;
    allInside = allInside && !outside;
    offset[i] = outside && !replicate ? -1
                                      : static_cast<std::ptrdiff_t>(y) * w.srcStep +
                                            static_cast<std::ptrdiff_t>(x) * w.pixelBytes;
  }
  return allInside;
}

// Nearest index along one axis: floor(p + 0.5) clamped to [0, max] as doubles; a lane fell
// outside when clamping changed it.
struct Axis4 {
  __m256d clamped, outside;
};

__attribute__((target("avx2"))) inline Axis4 nearest4(__m256d p, __m256d max) {
  const __m256d f =
      _mm256_round_pd(_mm256_add_pd(p, _mm256_set1_pd(0.5)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256d c = _mm256_min_pd(_mm256_max_pd(f, _mm256_setzero_pd()), max);
  return {c, _mm256_cmp_pd(f, c, _CMP_NEQ_UQ)};
}

// Positions along a chunk line are monotonic in each axis (every step of the sums rounds
// monotonically), so when its first and last pixels are inside, all are, and the clamps can go.
bool chunkLineInside(const WarpLine& w, const double* tx, const double* ty, double yd, int n) {
  std::ptrdiff_t ends[2];
  return offsets(w, tx, ty, yd, 1, ends) && offsets(w, tx + n - 1, ty + n - 1, yd, 1, ends + 1);
}

// The offset sy * step + sx * pixelBytes is a whole number below 2^51, so the double sums are
// exact, and adding 2^52 leaves it in the low mantissa bits, read as a 64-bit integer.
template <bool kClamp, bool kReplicate>
__attribute__((target("avx2"))) void offsetsAvx2(const WarpLine& w, const double* tx, const double* ty, double yd,
                                                 int n, std::ptrdiff_t* offset) {
  const __m256d bx = _mm256_set1_pd(w.inverse[0][1] * yd), cx = _mm256_set1_pd(w.inverse[0][2]);
  const __m256d by = _mm256_set1_pd(w.inverse[1][1] * yd), cy = _mm256_set1_pd(w.inverse[1][2]);
  const __m256d maxX = _mm256_set1_pd(w.srcWidth - 1), maxY = _mm256_set1_pd(w.srcHeight - 1);
  const __m256d step = _mm256_set1_pd(static_cast<double>(w.srcStep));
  const __m256d pixel = _mm256_set1_pd(w.pixelBytes);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d magic = _mm256_set1_pd(4503599627370496.0);  // 2^52
  const __m256i magicBits = _mm256_castpd_si256(magic);
  constexpr int kFloor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d px = _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(tx + i), bx), cx);
    const __m256d py = _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(ty + i), by), cy);
    __m256d fx = _mm256_round_pd(_mm256_add_pd(px, half), kFloor);
    __m256d fy = _mm256_round_pd(_mm256_add_pd(py, half), kFloor);
    __m256d outside = _mm256_setzero_pd();
    if constexpr (kClamp) {
      const Axis4 sx = nearest4(px, maxX), sy = nearest4(py, maxY);
      fx = sx.clamped;
      fy = sy.clamped;
      outside = _mm256_or_pd(sx.outside, sy.outside);
    }
    const __m256d bytes = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(fy, step), _mm256_mul_pd(fx, pixel)), magic);
    __m256i o = _mm256_sub_epi64(_mm256_castpd_si256(bytes), magicBits);
    if constexpr (kClamp && !kReplicate) o = _mm256_or_si256(o, _mm256_castpd_si256(outside));  // all ones: -1
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offset + i), o);
  }
  if (i < n) offsets(w, tx + i, ty + i, yd, n - i, offset + i);
}

}  // namespace

void warpColumnTerms(const WarpLine& w, double x0, int n, double* ax, double* ay) {
  for (int i = 0; i < n; ++i) {
    const double xd = x0 + i;
    ax[i] = w.inverse[0][0] * xd;
    ay[i] = w.inverse[1][0] * xd;
  }
}

bool warpChunkOutside(const WarpLine& w, const double* ax, const double* ay, double yd, int n) {
  if (n <= 0) return false;
  const double bx = w.inverse[0][1] * yd, cx = w.inverse[0][2];
  const double by = w.inverse[1][1] * yd, cy = w.inverse[1][2];
  const double maxX = w.srcWidth - 1, maxY = w.srcHeight - 1;
  double fx[2], fy[2];
  for (int e = 0; e < 2; ++e) {
    const int i = e == 0 ? 0 : n - 1;
    fx[e] = std::floor((ax[i] + bx) + cx + 0.5);
    fy[e] = std::floor((ay[i] + by) + cy + 0.5);
  }
  // NaN compares false throughout, so a line with an overflowed end is never taken as outside.
  return (fx[0] < 0 && fx[1] < 0) || (fx[0] > maxX && fx[1] > maxX) || (fy[0] < 0 && fy[1] < 0) ||
         (fy[0] > maxY && fy[1] > maxY);
}

bool warpNearestOffsetsScalar(const WarpLine& w, const double* ax, const double* ay, double yd, int n,
                              std::ptrdiff_t* offset) {
  return offsets(w, ax, ay, yd, n, offset);
}

bool warpNearestOffsetsAvx2(const WarpLine& w, const double* ax, const double* ay, double yd, int n,
                            std::ptrdiff_t* offset) {
  if (n > 0 && chunkLineInside(w, ax, ay, yd, n)) {
    offsetsAvx2<false, false>(w, ax, ay, yd, n, offset);
    return true;
  }
  if (w.replicate)
    offsetsAvx2<true, true>(w, ax, ay, yd, n, offset);
  else
    offsetsAvx2<true, false>(w, ax, ay, yd, n, offset);
  return false;
}

bool warpNearestOffsets(const WarpLine& w, const double* ax, const double* ay, double yd, int n,
                        std::ptrdiff_t* offset) {
  const double imageBytes = static_cast<double>(w.srcStep) * w.srcHeight;
  if (hasAvx2() && imageBytes < 2251799813685248.0)  // 2^51
    return warpNearestOffsetsAvx2(w, ax, ay, yd, n, offset);
  return warpNearestOffsetsScalar(w, ax, ay, yd, n, offset);
}

}  // namespace platform::ipp::detail
