// Colour twist: a 3 x 4 affine map of each pixel's three colour samples, in place.
#include "image_access.h"
#include "parallel_rows.h"
#include "platform/ipp/color.h"
#include "twist_rows.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::line;
using detail::Twist;

// Copies the caller's float matrix into a local Twist, then rewrites the pixels line by line with
// it. The packed entry points go through twistPacked8, which hands whole 8-bit lines to twistLine,
// or through twistPacked, a scalar loop for 16-bit samples; the planar one has its own loop over
// three planes. Pointers and image geometry are checked before a sample is written, so a refused
// call leaves the image as it was.
Twist copyTwist(const float t[3][4]) {
  Twist tw{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) tw.m[r][c] = t[r][c];
  return tw;
}

template <class T>
inline void twistSamples(const Twist& t, T& a, T& b, T& c) {
  // All three inputs are saved before the first store because a, b and c refer to the image
  // itself; without this, b and c would be computed from the new a. A row {0.5, 0.5, 0, 10} turns
  // samples 100 and 50 into 85.
  const float x0 = a, x1 = b, x2 = c;
  a = detail::roundSaturate<T>(t.m[0][0] * x0 + t.m[0][1] * x1 + t.m[0][2] * x2 + t.m[0][3]);
  b = detail::roundSaturate<T>(t.m[1][0] * x0 + t.m[1][1] * x1 + t.m[1][2] * x2 + t.m[1][3]);
  c = detail::roundSaturate<T>(t.m[2][0] * x0 + t.m[2][1] * x1 + t.m[2][2] * x2 + t.m[2][3]);
}

template <int S, class T>
Status twistPacked(T* p, int step, Size roi, const float twist[3][4]) {
  if (twist == nullptr) return StsNullPtrErr;
  if (Status s = checkImage(p, step, roi, S * sizeof(T))) return s;
  const Twist t = copyTwist(twist);
  for (int y = 0; y < roi.height; ++y) {
    T* __restrict l = line(p, step, y);
    for (int x = 0; x < roi.width; ++x) twistSamples(t, l[S * x], l[S * x + 1], l[S * x + 2]);
  }
  return StsNoErr;
}

// 8-bit pixels take the vector lines, on the OpenMP threads when the image is large.
template <int S>
Status twistPacked8(std::uint8_t* p, int step, Size roi, const float twist[3][4]) {
  if (twist == nullptr) return StsNullPtrErr;
  if (Status s = checkImage(p, step, roi, S)) return s;
  const Twist t = copyTwist(twist);
  // The second argument counts bytes read plus bytes written. The leading 2LL keeps the product in
  // 64 bits.
  detail::forEachLine(roi.height, 2LL * S * roi.width * roi.height,
                      [&](int y) { detail::twistLine<S>(line(p, step, y), roi.width, t); });
  return StsNoErr;
}

}  // namespace

Status ColorTwist32f_8u_C3IR(std::uint8_t* srcDst, int step, Size roi, const float twist[3][4]) {
  return twistPacked8<3>(srcDst, step, roi, twist);
}
Status ColorTwist32f_8u_AC4IR(std::uint8_t* srcDst, int step, Size roi, const float twist[3][4]) {
  return twistPacked8<4>(srcDst, step, roi, twist);
}
Status ColorTwist32f_16u_C3IR(std::uint16_t* srcDst, int step, Size roi, const float twist[3][4]) {
  return twistPacked<3>(srcDst, step, roi, twist);
}

Status ColorTwist32f_8u_IP3R(std::uint8_t* const srcDst[3], int step, Size roi,
                             const float twist[3][4]) {
  if (srcDst == nullptr || twist == nullptr) return StsNullPtrErr;
  for (int c = 0; c < 3; ++c)
    if (Status s = checkImage(srcDst[c], step, roi, 1)) return s;
  const Twist t = copyTwist(twist);
  for (int y = 0; y < roi.height; ++y) {
    std::uint8_t* a = line(srcDst[0], step, y);
    std::uint8_t* b = line(srcDst[1], step, y);
    std::uint8_t* c = line(srcDst[2], step, y);
    for (int x = 0; x < roi.width; ++x) twistSamples(t, a[x], b[x], c[x]);
  }
  return StsNoErr;
}

}  // namespace platform::ipp
