// Separable resampling: nearest by index maps, linear and cubic by a vertical pass into a float
// line followed by a horizontal pass, with the outermost pixels replicated.
#include "resample.h"

#include <cmath>

#include "image_access.h"
#include "simd.h"

namespace platform::ipp::detail {
namespace {

// Spacing of the per-position entries in the tap tables. Linear fills only the first 2 of its 4
// slots, so position x starts at x * kMaxTaps for either filter.
constexpr int kMaxTaps = 4;

int tapCount(InterpolationType t) { return t == InterCubic ? 4 : t == InterLinear ? 2 : 1; }

// Cubic (B, C) kernel at distance d >= 0.
float cubicWeight(float d, float b, float c) {
  // The two pieces meet at d = 1 and the second reaches 0 at d = 2. With b = 0 and c = 0.5 the
  // weight is 1 at d = 0, 0.5625 at 0.5, 0 at 1 and -0.0625 at 1.5.
  if (d < 1.0f)
    return ((12 - 9 * b - 6 * c) * d * d * d + (-18 + 12 * b + 6 * c) * d * d + (6 - 2 * b)) / 6;
  if (d < 2.0f)
    return ((-b - 6 * c) * d * d * d + (6 * b + 30 * c) * d * d + (-12 * b - 48 * c) * d +
            (8 * b + 24 * c)) /
           6;
  return 0.0f;
}

// Repeats the edge sample for positions outside [0, n); n must be at least 1.
int clampIndex(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

}  // namespace

// Source taps and weights of destination position d (pixel centres aligned).
void resampleTaps(const ResampleFilter& f, int d, int srcLen, int dstLen, int* index, float* weight) {
  // Going from 4 samples to 8, d = 3 gives 3.5 * 4 / 8 - 0.5 = 1.25, so base is 1 and frac 0.25.
  // For d = 0 the position is -0.25, left of the first sample's centre.
  const double pos = (d + 0.5) * srcLen / dstLen - 0.5;
  // floor rather than a plain cast, which rounds towards zero: -0.25 must give base -1 and frac
  // 0.75, not base 0 and a negative fraction.
  const int base = static_cast<int>(std::floor(pos));
  const float frac = static_cast<float>(pos - base);
  if (f.type == InterLinear) {
    index[0] = clampIndex(base, srcLen);
    index[1] = clampIndex(base + 1, srcLen);
    weight[0] = 1.0f - frac;
    weight[1] = frac;
    return;
  }
  float sum = 0.0f;
  for (int k = 0; k < 4; ++k) {
    // The four taps are base - 1 to base + 2. With frac = 0.25 their distances are 1.25, 0.25,
    // 0.75 and 1.75, all within the kernel's reach of 2.
    index[k] = clampIndex(base - 1 + k, srcLen);
    weight[k] = cubicWeight(std::fabs(frac - static_cast<float>(k - 1)), f.b, f.c);
    sum += weight[k];
  }
  // Makes the weights add up to 1 within rounding, so that a flat area keeps its level.
  for (int k = 0; k < 4; ++k) weight[k] /= sum;
}

namespace {

// Forced inline so that the loop is compiled anew inside each wrapper with that wrapper's
// instruction set. The arithmetic must stay in step with the linear branch of resampleTaps(), and
// the four output arrays must not overlap.
[[gnu::always_inline]] inline void linearTaps(int count, int srcLen, int dstLen,
                                              int* __restrict i0, int* __restrict i1,
                                              float* __restrict w0, float* __restrict w1) {
  for (int d = 0; d < count; ++d) {
    const double pos = (d + 0.5) * srcLen / dstLen - 0.5;
    const int base = static_cast<int>(std::floor(pos));
    const float frac = static_cast<float>(pos - base);
    i0[d] = clampIndex(base, srcLen);
    i1[d] = clampIndex(base + 1, srcLen);
    w0[d] = 1.0f - frac;
    w1[d] = frac;
  }
}

void linearTapsBase(int count, int srcLen, int dstLen, int* i0, int* i1, float* w0, float* w1) {
  linearTaps(count, srcLen, dstLen, i0, i1, w0, w1);
}

// With AVX2 the floor is an instruction rather than a call, and the loop runs on vectors.
__attribute__((target("avx2"))) void linearTapsAvx2(int count, int srcLen, int dstLen, int* i0,
                                                    int* i1, float* w0, float* w1) {
  linearTaps(count, srcLen, dstLen, i0, i1, w0, w1);
}

}  // namespace

void resampleLinearTaps(int count, int srcLen, int dstLen, int* i0, int* i1, float* w0,
                        float* w1) {
  (hasAvx2() ? linearTapsAvx2 : linearTapsBase)(count, srcLen, dstLen, i0, i1, w0, w1);
}

int nearestIndex(int d, int srcLen, int dstLen) {
  // Integer form of floor((d + 0.5) * srcLen / dstLen), with no floating-point rounding. From 8
  // samples to 3, d = 0, 1, 2 give 8/6 = 1, 24/6 = 4 and 40/6 = 6. The products are 64-bit because
  // two int lengths multiplied can exceed an int.
  const long long i = (2LL * d + 1) * srcLen / (2LL * dstLen);
  return clampIndex(static_cast<int>(i), srcLen);
}

namespace {

template <class T>
void resampleNearest(const T* src, int stride, int srcStep, Size srcSize, T* dst, int dstStride,
                     int dstStep, Size dstSize, Size region, int* xMap) {
  // The map already includes the channel stride, so the inner loop only looks up. Positions are
  // scaled by the full dstSize, not by region, so a smaller region yields the same pixels as the
  // full image would there.
  for (int x = 0; x < region.width; ++x) xMap[x] = nearestIndex(x, srcSize.width, dstSize.width) * stride;
  for (int y = 0; y < region.height; ++y) {
    const T* s = line(src, srcStep, nearestIndex(y, srcSize.height, dstSize.height));
    T* d = line(dst, dstStep, y);
    for (int x = 0; x < region.width; ++x) d[x * dstStride] = s[xMap[x]];
  }
}

}  // namespace

std::size_t resampleScratchBytes(int srcWidth, int dstWidth) {
  const auto sw = static_cast<std::size_t>(srcWidth);
  const auto dw = static_cast<std::size_t>(dstWidth);
  // Index and weight tables for each destination column, then one float per source column. From
  // width 100 to 50 with 4-byte int and float: 50 * 4 * 8 + 100 * 4 = 2000 bytes. The nearest
  // filter uses only the front of the index table.
  return dw * kMaxTaps * (sizeof(int) + sizeof(float)) + sw * sizeof(float);
}

template <class T>
void resample(const T* src, int stride, int srcStep, Size srcSize, T* dst, int dstStride,
              int dstStep, Size dstSize, Size region, const ResampleFilter& filter,
              std::uint8_t* scratch) {
  int* xIndex = reinterpret_cast<int*>(scratch);
  if (filter.type == InterNearest) {
    resampleNearest(src, stride, srcStep, srcSize, dst, dstStride, dstStep, dstSize, region, xIndex);
    return;
  }
  const int n = tapCount(filter.type);
  // The tables are packed by region.width, so they fit the scratch computed for the full
  // destination width only while region is no wider than that.
  float* xWeight = reinterpret_cast<float*>(xIndex + region.width * kMaxTaps);
  float* column = xWeight + region.width * kMaxTaps;
  // Horizontal taps are the same for every line, so they are worked out once here; the vertical
  // ones are computed per line below.
  for (int x = 0; x < region.width; ++x)
    resampleTaps(filter, x, srcSize.width, dstSize.width, xIndex + x * kMaxTaps, xWeight + x * kMaxTaps);
  for (int y = 0; y < region.height; ++y) {
    int yIndex[kMaxTaps];
    float yWeight[kMaxTaps];
    resampleTaps(filter, y, srcSize.height, dstSize.height, yIndex, yWeight);
    // The vertical pass accumulates into column, which still holds the previous line's sums. It
    // covers the whole source width, since the horizontal taps index it by source position.
    for (int x = 0; x < srcSize.width; ++x) column[x] = 0.0f;
    for (int k = 0; k < n; ++k) {
      const T* s = line(src, srcStep, yIndex[k]);
      const float w = yWeight[k];
      for (int x = 0; x < srcSize.width; ++x) column[x] += w * static_cast<float>(s[x * stride]);
    }
    T* d = line(dst, dstStep, y);
    for (int x = 0; x < region.width; ++x) {
      float v = 0.0f;
      for (int k = 0; k < n; ++k) v += xWeight[x * kMaxTaps + k] * column[xIndex[x * kMaxTaps + k]];
      // Rounding happens only here, after both passes. Cubic weights can be negative, so v may
      // leave the range of T and has to be saturated.
      d[x * dstStride] = roundSaturate<T>(v);
    }
  }
}

// resample.h declares these two instantiations extern, so callers link to the code generated here;
// another sample type needs a line in both places.
template void resample<std::uint8_t>(const std::uint8_t*, int, int, Size, std::uint8_t*, int, int,
                                     Size, Size, const ResampleFilter&, std::uint8_t*);
template void resample<std::uint16_t>(const std::uint16_t*, int, int, Size, std::uint16_t*, int,
                                      int, Size, Size, const ResampleFilter&, std::uint8_t*);

}  // namespace platform::ipp::detail
