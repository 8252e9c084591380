// Sum and mean of packed 12-bit samples, decoded in place without unpacking.
#include "platform/ipp/mean_packed.h"

#include <cstddef>

#include "image_access.h"

namespace platform::ipp {
namespace {

// The two packings differ only in where the four low bits of the even pixel sit.
struct V1 {
  static std::uint32_t even(const std::uint8_t* d) { return std::uint32_t(d[0]) | (std::uint32_t(d[1] & 0x0F) << 8); }
  // Sum of one pixel pair: d0 + 256 * low(d1) + 16 * d2 + high(d1).
  static std::uint32_t pair(std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) {
    return d0 + ((d1 & 0x0F) << 8) + (d2 << 4) + (d1 >> 4);
  }
};
struct V2 {
  static std::uint32_t even(const std::uint8_t* d) { return (std::uint32_t(d[0]) << 4) | std::uint32_t(d[1] & 0x0F); }
  static std::uint32_t pair(std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) {
    return (d0 << 4) + (d1 & 0x0F) + (d2 << 4) + (d1 >> 4);
  }
};
// The odd pixel of a pair starts in its middle byte in both packings.
inline std::uint32_t oddPixel(const std::uint8_t* d) { return (std::uint32_t(d[1]) << 4) | (std::uint32_t(d[0]) >> 4); }

// Sum of `pairs` whole pixel pairs starting at g. Blocks keep 32-bit lanes, which the compiler
// vectorises: a block of 2^18 pairs stays below 2^32 (8190 per pair).
template <class P>
std::uint64_t sumPairs(const std::uint8_t* __restrict g, std::int64_t pairs) {
  constexpr std::int64_t kBlock = std::int64_t(1) << 18;
  std::uint64_t total = 0;
  for (std::int64_t start = 0; start < pairs; start += kBlock) {
    const std::int64_t n = pairs - start < kBlock ? pairs - start : kBlock;
    const std::uint8_t* __restrict b = g + 3 * start;
    std::uint32_t s = 0;
    for (std::int64_t k = 0; k < n; ++k) s += P::pair(b[3 * k], b[3 * k + 1], b[3 * k + 2]);
    total += s;
  }
  return total;
}

// Pixels x .. x + width - 1 of one line: a leading odd pixel, whole pairs, a trailing even pixel.
template <class P>
std::uint64_t sumLine(const std::uint8_t* line, std::int64_t x, std::int64_t width) {
  std::uint64_t sum = 0;
  std::int64_t c = x;
  const std::int64_t end = x + width;
  if (c & 1) {
    sum += oddPixel(line + 3 * (c / 2) + 1);
    ++c;
  }
  const std::int64_t pairs = (end - c) / 2;
  sum += sumPairs<P>(line + 3 * (c / 2), pairs);
  c += 2 * pairs;
  if (c < end) sum += P::even(line + 3 * (c / 2));
  return sum;
}

Status checkRegion(const std::uint8_t* src, int step, Rect roi) {
  if (src == nullptr) return StsNullPtrErr;
  if (roi.x < 0 || roi.y < 0 || roi.width <= 0 || roi.height <= 0) return StsSizeErr;
  if (step <= 0 || step < PackedLineBytes12(std::int64_t(roi.x) + roi.width)) return StsStepErr;
  return StsNoErr;
}

template <class P>
Status sum12(const std::uint8_t* src, int step, Rect roi, std::uint64_t* result) {
  if (result == nullptr) return StsNullPtrErr;
  if (Status s = checkRegion(src, step, roi)) return s;
  std::uint64_t total = 0;
  for (int y = 0; y < roi.height; ++y) total += sumLine<P>(detail::line(src, step, roi.y + y), roi.x, roi.width);
  *result = total;
  return StsNoErr;
}

template <class P>
Status mean12(const std::uint8_t* src, int step, Rect roi, double* result) {
  if (result == nullptr) return StsNullPtrErr;
  std::uint64_t sum = 0;
  if (Status s = sum12<P>(src, step, roi, &sum)) return s;
  *result = static_cast<double>(sum) / (static_cast<double>(roi.width) * roi.height);
  return StsNoErr;
}

}  // namespace

Status Sum_12u_Packed_V1_C1R(const std::uint8_t* src, int step, Rect roi, std::uint64_t* sum) {
  return sum12<V1>(src, step, roi, sum);
}
Status Sum_12u_Packed_V2_C1R(const std::uint8_t* src, int step, Rect roi, std::uint64_t* sum) {
  return sum12<V2>(src, step, roi, sum);
}
Status Mean_12u_Packed_V1_C1R(const std::uint8_t* src, int step, Rect roi, double* mean) {
  return mean12<V1>(src, step, roi, mean);
}
Status Mean_12u_Packed_V2_C1R(const std::uint8_t* src, int step, Rect roi, double* mean) {
  return mean12<V2>(src, step, roi, mean);
}

}  // namespace platform::ipp
