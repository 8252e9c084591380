// Warp positions as branch-free double arithmetic over a chunk, four lanes at a time with AVX2.
#include "warp_rows.h"

#include <immintrin.h>

#include <cmath>

#include "simd.h"

namespace platform::ipp::detail {
namespace {

// The sums keep the order (m0 * x + m1 * y) + m2 of the per-pixel formula; m0 * x comes from
// the column terms.
[[gnu::always_inline]] inline void positions(const WarpLine& w, const double* tx, const double* ty, double yd,
                                             int n, int* __restrict column, int* __restrict row) {
  const double bx = w.inverse[0][1] * yd, cx = w.inverse[0][2];
  const double by = w.inverse[1][1] * yd, cy = w.inverse[1][2];
  const double maxX = w.srcWidth - 1, maxY = w.srcHeight - 1;
  const bool replicate = w.replicate;
  for (int i = 0; i < n; ++i) {
    const double fx = std::floor((tx[i] + bx) + cx + 0.5);
    const double fy = std::floor((ty[i] + by) + cy + 0.5);
    const bool outside = fx < 0.0 || fx > maxX || fy < 0.0 || fy > maxY;
    const int sx = static_cast<int>(fx < 0.0 ? 0.0 : (fx > maxX ? maxX : fx));
    const int sy = static_cast<int>(fy < 0.0 ? 0.0 : (fy > maxY ? maxY : fy));
    column[i] = outside && !replicate ? -1 : sx;
    row[i] = sy;
  }
}

void positionsBase(const WarpLine& w, const double* tx, const double* ty, double yd, int n, int* column,
                   int* row) {
  positions(w, tx, ty, yd, n, column, row);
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

template <bool kReplicate>
__attribute__((target("avx2"))) void positionsAvx2(const WarpLine& w, const double* tx, const double* ty,
                                                   double yd, int n, int* column, int* row) {
  const __m256d bx = _mm256_set1_pd(w.inverse[0][1] * yd), cx = _mm256_set1_pd(w.inverse[0][2]);
  const __m256d by = _mm256_set1_pd(w.inverse[1][1] * yd), cy = _mm256_set1_pd(w.inverse[1][2]);
  const __m256d maxX = _mm256_set1_pd(w.srcWidth - 1), maxY = _mm256_set1_pd(w.srcHeight - 1);
  const __m256d none = _mm256_set1_pd(-1.0);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const Axis4 sx = nearest4(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(tx + i), bx), cx), maxX);
    const Axis4 sy = nearest4(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(ty + i), by), cy), maxY);
    __m256d col = sx.clamped;
    if constexpr (!kReplicate) col = _mm256_blendv_pd(col, none, _mm256_or_pd(sx.outside, sy.outside));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(column + i), _mm256_cvttpd_epi32(col));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm256_cvttpd_epi32(sy.clamped));
  }
  if (i < n) positions(w, tx + i, ty + i, yd, n - i, column + i, row + i);
}

}  // namespace

void warpColumnTerms(const WarpLine& w, double x0, int n, double* ax, double* ay) {
  for (int i = 0; i < n; ++i) {
    const double xd = x0 + i;
    ax[i] = w.inverse[0][0] * xd;
    ay[i] = w.inverse[1][0] * xd;
  }
}

void warpNearestPositions(const WarpLine& w, const double* ax, const double* ay, double yd, int n, int* column,
                          int* row) {
  if (!hasAvx2())
    positionsBase(w, ax, ay, yd, n, column, row);
  else if (w.replicate)
    positionsAvx2<true>(w, ax, ay, yd, n, column, row);
  else
    positionsAvx2<false>(w, ax, ay, yd, n, column, row);
}

}  // namespace platform::ipp::detail
