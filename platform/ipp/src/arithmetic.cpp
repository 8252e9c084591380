// Constant addition, subtraction and multiplication with scaled, saturated results.
#include "platform/ipp/arithmetic.h"

#include "image_access.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::line;

// v / 2^scale rounded half to even; a negative scale multiplies. v is never negative here.
inline long long scaleRound(long long v, int scale) {
  // Scale 0 leaves nothing to round, and returning here also keeps the shift by scale - 1 below
  // from going negative.
  if (scale == 0) return v;
  // The largest v, a product of two 16-bit samples, is below 2^32, so a left shift by up to 24
  // stays under 2^56. Beyond that, any non-zero v becomes 2^40, which is already past every sample
  // range and so saturates the same way, while zero stays zero.
  if (scale < 0) return scale < -24 ? (v ? (1LL << 40) : 0) : v << -scale;
  // With v below 2^32, dividing by 2^41 or more leaves less than one half, which rounds to 0. The
  // early return also keeps the shifts below within 64 bits.
  if (scale > 40) return 0;
  // q is the quotient rounded down and r the remainder; an exact half moves up only when q is odd.
  // At scale 1, v = 5 gives q = 2, r = 1 and stays 2, while v = 7 gives q = 3, r = 1 and becomes
  // 4.
  const long long q = v >> scale;
  const long long r = v - (q << scale);
  const long long half = 1LL << (scale - 1);
  return q + ((r > half || (r == half && (q & 1))) ? 1 : 0);
}

struct Add {
  static long long apply(long long x, long long v) { return x + v; }
};
// The constant is taken from the sample, and a negative difference stops at 0 before scaling,
// which keeps the non-negative input that scaleRound relies on.
struct Sub {
  static long long apply(long long x, long long v) { return x > v ? x - v : 0; }
};
// 65535 * 65535 is 4294836225, too large for a 32-bit int, hence the 64-bit operands.
struct Mul {
  static long long apply(long long x, long long v) { return x * v; }
};

// Applies Op with a per-channel constant to the first N channels of each S-channel pixel.
template <class Op, int S, int N, class T>
Status applyConst(const T* value, T* srcDst, int step, Size roi, int scale) {
  if (value == nullptr) return StsNullPtrErr;
  if (Status s = checkImage(srcDst, step, roi, S * sizeof(T))) return s;
  // The constants are copied and widened before any sample is written, so the loops read neither
  // the caller's array nor narrow types that could wrap.
  long long v[N];
  for (int c = 0; c < N; ++c) v[c] = value[c];
  for (int y = 0; y < roi.height; ++y) {
    T* __restrict p = line(srcDst, step, y);
    if (scale == 0) {
      // S is the stride between pixels and N the number of channels changed: with S = 4 and N = 3
      // the fourth sample is neither read nor written.
      for (int x = 0; x < roi.width; ++x)
        for (int c = 0; c < N; ++c)
          p[x * S + c] = detail::saturate<T>(Op::apply(p[x * S + c], v[c]));
    } else {
      // Scaling has to come before saturation. For 8-bit 200 * 3 at scale 2, 600 / 4 gives 150;
      // saturating first would give 255 / 4, about 64.
      for (int x = 0; x < roi.width; ++x)
        for (int c = 0; c < N; ++c)
          p[x * S + c] = detail::saturate<T>(scaleRound(Op::apply(p[x * S + c], v[c]), scale));
    }
  }
  return StsNoErr;
}

// Caps each channel at its own threshold: with a threshold of 100, a sample of 101 becomes 100,
// and samples of 100 or less keep their value.
template <int N, class T>
Status thresholdGT(T* srcDst, int step, Size roi, const T* threshold) {
  if (threshold == nullptr) return StsNullPtrErr;
  if (Status s = checkImage(srcDst, step, roi, N * sizeof(T))) return s;
  T t[N];
  for (int c = 0; c < N; ++c) t[c] = threshold[c];
  for (int y = 0; y < roi.height; ++y) {
    T* __restrict p = line(srcDst, step, y);
    for (int x = 0; x < roi.width; ++x)
      for (int c = 0; c < N; ++c) p[x * N + c] = p[x * N + c] > t[c] ? t[c] : p[x * N + c];
  }
  return StsNoErr;
}

// Adds the samples as integers and divides once at the end, so no rounding error builds up from
// pixel to pixel. The width is turned into a double before it is multiplied by the height, because
// the pixel count of a large region can exceed an int.
template <class T>
Status mean(const T* src, int step, Size roi, double* result) {
  if (result == nullptr) return StsNullPtrErr;
  if (Status s = checkImage(src, step, roi, sizeof(T))) return s;
  // A 32-bit total could wrap from 65538 full-scale 16-bit samples on.
  unsigned long long total = 0;
  for (int y = 0; y < roi.height; ++y) {
    const T* __restrict p = line(src, step, y);
    unsigned long long sum = 0;
    for (int x = 0; x < roi.width; ++x) sum += p[x];
    total += sum;
  }
  *result = static_cast<double>(total) / (static_cast<double>(roi.width) * roi.height);
  return StsNoErr;
}

// Plain bit shifts without rounding or saturation. The direction is tested once per line, outside
// the pixel loop.
template <class T>
Status shift(std::uint32_t value, T* srcDst, int step, Size roi, bool left) {
  if (Status s = checkImage(srcDst, step, roi, sizeof(T))) return s;
  // No bit of a 16-bit sample survives a shift of 16 or more, so the region is zeroed directly.
  // This also avoids shifting the promoted int by its full width or more, which is undefined in
  // C++.
  if (value >= 16) {
    for (int y = 0; y < roi.height; ++y) {
      T* p = line(srcDst, step, y);
      for (int x = 0; x < roi.width; ++x) p[x] = 0;
    }
    return StsNoErr;
  }
  for (int y = 0; y < roi.height; ++y) {
    T* __restrict p = line(srcDst, step, y);
    if (left)
      for (int x = 0; x < roi.width; ++x) p[x] = static_cast<T>(p[x] << value);
    else
      for (int x = 0; x < roi.width; ++x) p[x] = static_cast<T>(p[x] >> value);
  }
  return StsNoErr;
}

}  // namespace

// The template arguments are samples per pixel, then channels changed; the sample type is deduced
// from the pointers. Single-channel forms pass the address of their by-value parameter, so only
// the array forms can fail the null check on the constants.
#define ZO_IPP_CONST_OPS(Name, Op)                                                              \
  Status Name##_8u_C1IRSfs(std::uint8_t value, std::uint8_t* p, int step, Size roi, int sf) {   \
    return applyConst<Op, 1, 1>(&value, p, step, roi, sf);                                      \
  }                                                                                             \
  Status Name##_8u_C3IRSfs(const std::uint8_t v[3], std::uint8_t* p, int step, Size roi,        \
                           int sf) {                                                            \
    return applyConst<Op, 3, 3>(v, p, step, roi, sf);                                           \
  }                                                                                             \
  Status Name##_8u_AC4IRSfs(const std::uint8_t v[3], std::uint8_t* p, int step, Size roi,       \
                            int sf) {                                                           \
    return applyConst<Op, 4, 3>(v, p, step, roi, sf);                                           \
  }                                                                                             \
  Status Name##_8u_C4IRSfs(const std::uint8_t v[4], std::uint8_t* p, int step, Size roi,        \
                           int sf) {                                                            \
    return applyConst<Op, 4, 4>(v, p, step, roi, sf);                                           \
  }                                                                                             \
  Status Name##_16u_C1IRSfs(std::uint16_t value, std::uint16_t* p, int step, Size roi, int sf) { \
    return applyConst<Op, 1, 1>(&value, p, step, roi, sf);                                      \
  }                                                                                             \
  Status Name##_16u_C3IRSfs(const std::uint16_t v[3], std::uint16_t* p, int step, Size roi,     \
                            int sf) {                                                           \
    return applyConst<Op, 3, 3>(v, p, step, roi, sf);                                           \
  }                                                                                             \
  Status Name##_16u_C4IRSfs(const std::uint16_t v[4], std::uint16_t* p, int step, Size roi,     \
                            int sf) {                                                           \
    return applyConst<Op, 4, 4>(v, p, step, roi, sf);                                           \
  }

// Each line defines seven functions, four for 8-bit and three for 16-bit samples. Their names are
// pasted together, as in AddC_8u_C1IRSfs, so a text search for the full name does not find the
// definition here.
ZO_IPP_CONST_OPS(AddC, Add)
ZO_IPP_CONST_OPS(SubC, Sub)
ZO_IPP_CONST_OPS(MulC, Mul)
#undef ZO_IPP_CONST_OPS

Status LShiftC_16u_C1IR(std::uint32_t value, std::uint16_t* srcDst, int step, Size roi) {
  // High bits that leave the sample are lost: 0x8001 shifted by 1 gives 0x0002, not 0xFFFF.
  return shift(value, srcDst, step, roi, true);
}
Status RShiftC_16u_C1IR(std::uint32_t value, std::uint16_t* srcDst, int step, Size roi) {
  // Rounds down, unlike the scaled operations above: 7 shifted by 1 gives 3, where scaleRound
  // gives 4.
  return shift(value, srcDst, step, roi, false);
}

Status Threshold_GT_8u_C1IR(std::uint8_t* srcDst, int step, Size roi, std::uint8_t threshold) {
  return thresholdGT<1>(srcDst, step, roi, &threshold);
}
Status Threshold_GT_16u_C1IR(std::uint16_t* srcDst, int step, Size roi, std::uint16_t threshold) {
  return thresholdGT<1>(srcDst, step, roi, &threshold);
}
Status Threshold_GT_16u_C3IR(std::uint16_t* srcDst, int step, Size roi,
                             const std::uint16_t threshold[3]) {
  // Takes one threshold per channel, and a null array is refused before the image is touched.
  return thresholdGT<3>(srcDst, step, roi, threshold);
}

Status Mean_8u_C1R(const std::uint8_t* src, int step, Size roi, double* result) {
  return mean(src, step, roi, result);
}
Status Mean_16u_C1R(const std::uint16_t* src, int step, Size roi, double* result) {
  return mean(src, step, roi, result);
}

}  // namespace platform::ipp
