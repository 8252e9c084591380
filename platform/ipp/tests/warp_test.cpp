// Rotation set-up and the nearest-neighbour affine warp against a per-pixel reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/ipp/cpu.h"
#include "platform/ipp/geometry.h"
#include "omp_threads.h"
#include "test_image.h"

namespace platform::ipp {
namespace {

using test::Image;

// Rotation about the image centre, moved so that its bounding box starts at (0, 0).
struct Rotation {
  // Source-to-destination map, passed to the warp as WarpForward; the shift already includes the
  // bounding-box move.
  double coeffs[2][3];
  // Destination size that holds the whole turned image.
  Size out;
};

// Builds the transform twice: first about the centre to learn where the corners land, then with
// the box's minimum corner subtracted from the shift. The EXPECTs don't stop the test, so a failed
// call still yields a Rotation.
Rotation rotationFor(Size in, double angle) {
  double sx = 0, sy = 0, c[2][3], bound[2][2];
  // Integer division puts the centre on a pixel: width 5 gives 2, width 8 gives 4. expectRotated
  // must use the same centre.
  EXPECT_EQ(StsNoErr, GetRotateShift(in.width / 2, in.height / 2, angle, &sx, &sy));
  EXPECT_EQ(StsNoErr, GetRotateTransform(angle, sx, sy, c));
  EXPECT_EQ(StsNoErr, GetAffineBound({0, 0, in.width, in.height}, bound, c));
  Rotation r{};
  // The bounds run between outermost pixel centres, so the pixel count is one more: 5 pixels
  // unturned span 0 to 4, and 4 + 1 = 5.
  r.out = {static_cast<int>(std::fabs(bound[1][0] - bound[0][0])) + 1,
           static_cast<int>(std::fabs(bound[1][1] - bound[0][1])) + 1};
  EXPECT_EQ(StsNoErr, GetRotateTransform(angle, sx - bound[0][0], sy - bound[0][1], r.coeffs));
  return r;
}

// Runs the full call sequence of size query, spec initialisation, buffer size and warp. T and N
// choose the typed entry point. The spec describes the whole destination even when roi covers part
// of it. An ASSERT failing here leaves this function, but the calling test goes on.
template <class T, int N>
void warp(const Image<T>& src, Image<T>& dst, const double c[2][3], Point offset = {0, 0},
          Size roi = {0, 0}, BorderType border = BorderConst) {
  // A zero width stands for the whole destination.
  if (roi.width == 0) roi = dst.size();
  const Size full = dst.size();
  int specSize = 0, initSize = 0, bufSize = 0;
  const DataType type = sizeof(T) == 1 ? Data8u : Data16u;
  ASSERT_EQ(StsNoErr, WarpAffineGetSize(src.size(), full, type, c, InterNearest, WarpForward,
                                        border, &specSize, &initSize));
  std::uint8_t* specBytes = Malloc(specSize);
  auto* spec = reinterpret_cast<WarpSpec*>(specBytes);
  // Border value with room for four channels; expectRotated expects the same zero outside the
  // source under BorderConst.
  const double zeros[4] = {0, 0, 0, 0};
  ASSERT_EQ(StsNoErr, WarpAffineNearestInit(src.size(), full, type, c, WarpForward, N,
                                            border, zeros, 0, spec));
  // The work buffer depends on the region as well as the spec, so it is asked for after the
  // initialisation.
  ASSERT_EQ(StsNoErr, WarpGetBufferSize(spec, roi, &bufSize));
  std::uint8_t* buffer = Malloc(bufSize);
  // The warp takes a pointer to the region's first row, and the step counts bytes, hence the byte
  // arithmetic for 16-bit pixels. offset.x doesn't move the pointer; callers here pass 0 for it.
  T* d = reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(dst.data()) +
                              static_cast<std::ptrdiff_t>(dst.step()) * offset.y);
  Status s = StsBadArgErr;
  // The branch is settled at compile time because the 8-bit and 16-bit functions take different
  // pointer types, so the untaken one would not compile.
  if constexpr (sizeof(T) == 1)
    s = (N == 1 ? WarpAffineNearest_8u_C1R
                : N == 3 ? WarpAffineNearest_8u_C3R : WarpAffineNearest_8u_C4R)(
        src.data(), src.step(), d, dst.step(), offset, roi, spec, buffer);
  else
    s = (N == 1 ? WarpAffineNearest_16u_C1R : WarpAffineNearest_16u_C3R)(
        src.data(), src.step(), d, dst.step(), offset, roi, spec, buffer);
  EXPECT_EQ(StsNoErr, s);
  Free(buffer);
  Free(specBytes);
}

// Reference: rotate the destination pixel back by the angle about the source centre.
template <class T, int N>
void expectRotated(const Image<T>& src, const Image<T>& dst, double angle, bool replicate = false) {
  const double r = angle * std::numbers::pi / 180.0;
  double sx = 0, sy = 0, c[2][3], bound[2][2];
  // Repeats the first pass of rotationFor to recover the box corner it subtracted; dst must come
  // from the same source size and angle.
  GetRotateShift(src.width() / 2, src.height() / 2, angle, &sx, &sy);
  GetRotateTransform(angle, sx, sy, c);
  GetAffineBound({0, 0, src.width(), src.height()}, bound, c);
  const double xc = src.width() / 2, yc = src.height() / 2;
  int mismatches = 0, skipped = 0;
  for (int y = 0; y < dst.height(); ++y)
    for (int x = 0; x < dst.width(); ++x) {
      // Undo the bounding-box move, then the turn about the centre.
      const double u = x + bound[0][0] - xc, v = y + bound[0][1] - yc;
      // Inverse turn with y pointing down. For 5x3 at 90 degrees the centre is (2, 1) and the box
      // starts at (1, -1), so destination (0, 0) gives u = -1, v = -2 and source (4, 0).
      const double px = u * std::cos(r) - v * std::sin(r) + xc;
      const double py = u * std::sin(r) + v * std::cos(r) + yc;
      // Positions on a half-way line may round either way in floating point; skip those.
      auto halfway = [](double p) { return std::fabs(p - std::floor(p) - 0.5) < 1e-9; };
      if (halfway(px) || halfway(py)) {
        ++skipped;
        continue;
      }
      const double fx = std::floor(px + 0.5);
      const double fy = std::floor(py + 0.5);
      // Tested after rounding, so a position up to half a pixel beyond the outer pixel centres
      // still counts as inside.
      const bool inside = fx >= 0 && fy >= 0 && fx < src.width() && fy < src.height();
      // With a replicated border the nearest edge pixel supplies the value.
      const int cx = static_cast<int>(std::clamp(fx, 0.0, src.width() - 1.0));
      const int cy = static_cast<int>(std::clamp(fy, 0.0, src.height() - 1.0));
      for (int k = 0; k < N; ++k) {
        const T want = inside || replicate ? src.at(cx, cy, k) : T{0};
        // Counts channel samples, not pixels, and reports them once per image below.
        if (want != dst.at(x, y, k)) ++mismatches;
      }
    }
  EXPECT_EQ(0, mismatches) << "angle " << angle;
  // At most a quarter of the pixels may be skipped, so the comparison can't pass by skipping
  // nearly everything.
  EXPECT_LE(skipped * 4, dst.width() * dst.height()) << "angle " << angle;
}

TEST(IppWarp, RightAngleRotationsAreExactPermutations) {
  // Unequal sides make a swapped width and height visible.
  Image<std::uint8_t> src(5, 3, 1);
  src.fill(1);
  for (double angle : {0.0, 90.0, 180.0, 270.0, -90.0, 360.0}) {
    const Rotation rot = rotationFor(src.size(), angle);
    // True for 90, 270 and -90, where the sides swap; false for 0, 180 and 360.
    const bool quarter = std::fmod(std::fabs(angle), 180.0) == 90.0;
    ASSERT_EQ(quarter ? 3 : 5, rot.out.width) << angle;
    ASSERT_EQ(quarter ? 5 : 3, rot.out.height) << angle;
    Image<std::uint8_t> dst(rot.out.width, rot.out.height, 1);
    warp<std::uint8_t, 1>(src, dst, rot.coeffs);
    expectRotated<std::uint8_t, 1>(src, dst, angle);
    EXPECT_TRUE(dst.guardsIntact());
  }
  // 90 degrees turns counter-clockwise on screen: the top-right pixel lands top-left.
  const Rotation rot = rotationFor(src.size(), 90.0);
  Image<std::uint8_t> dst(rot.out.width, rot.out.height, 1);
  warp<std::uint8_t, 1>(src, dst, rot.coeffs);
  EXPECT_EQ(src.at(4, 0), dst.at(0, 0));
  // The opposite corner: destination (2, 4) gives u = 1, v = 2, which turns back to source (0, 2).
  EXPECT_EQ(src.at(0, 2), dst.at(2, 4));
}

TEST(IppWarp, ObliqueRotationsMatchReferenceWithZeroCorners) {
  // Odd, even and square sizes, each with a different pixel type and channel count, so three entry
  // points run at every angle.
  Image<std::uint8_t> c1(9, 7, 1);
  c1.fill(2);
  Image<std::uint16_t> c3(8, 6, 3);
  c3.fill(3);
  Image<std::uint8_t> c4(7, 7, 4);
  c4.fill(4);
  for (double angle : {45.0, 30.0, -17.5, 135.0}) {
    const Rotation r1 = rotationFor(c1.size(), angle);
    Image<std::uint8_t> d1(r1.out.width, r1.out.height, 1);
    warp<std::uint8_t, 1>(c1, d1, r1.coeffs);
    expectRotated<std::uint8_t, 1>(c1, d1, angle);
    const Rotation r3 = rotationFor(c3.size(), angle);
    Image<std::uint16_t> d3(r3.out.width, r3.out.height, 3);
    warp<std::uint16_t, 3>(c3, d3, r3.coeffs);
    expectRotated<std::uint16_t, 3>(c3, d3, angle);
    const Rotation r4 = rotationFor(c4.size(), angle);
    Image<std::uint8_t> d4(r4.out.width, r4.out.height, 4);
    warp<std::uint8_t, 4>(c4, d4, r4.coeffs);
    expectRotated<std::uint8_t, 4>(c4, d4, angle);
    EXPECT_TRUE(d1.guardsIntact() && d3.guardsIntact() && d4.guardsIntact());
    if (angle == 45.0) {
      // At 45 degrees the box corners miss the source: for 7x7, destination (0, 0) turns back to
      // about (3, -3), so the constant border shows in all four channels.
      for (int k = 0; k < 4; ++k) EXPECT_EQ(0, d4.at(0, 0, k));
      EXPECT_EQ(0, d1.at(d1.width() - 1, d1.height() - 1));
    }
  }
}

// Large enough to split over threads and tiles; either border, any thread count.
TEST(IppWarp, LargeRotationsMatchReferenceOnAnyThreadCount) {
  Image<std::uint8_t> c1(1101, 603, 1), c3(1003, 601, 3);
  c1.fill(6);
  c3.fill(7);
  for (BorderType border : {BorderConst, BorderRepl}) {
    SCOPED_TRACE(testing::Message() << "border " << border);
    const Rotation r1 = rotationFor(c1.size(), 30.0), r3 = rotationFor(c3.size(), -17.5);
    Image<std::uint8_t> d1(r1.out.width, r1.out.height, 1), one1(r1.out.width, r1.out.height, 1);
    Image<std::uint8_t> d3(r3.out.width, r3.out.height, 3), one3(r3.out.width, r3.out.height, 3);
    {
      // The inner scopes end the four-thread object before the one-thread object is created.
      const test::OmpThreads threads(4);
      warp<std::uint8_t, 1>(c1, d1, r1.coeffs, {0, 0}, {0, 0}, border);
      warp<std::uint8_t, 3>(c3, d3, r3.coeffs, {0, 0}, {0, 0}, border);
    }
    {
      const test::OmpThreads threads(1);
      warp<std::uint8_t, 1>(c1, one1, r1.coeffs, {0, 0}, {0, 0}, border);
      warp<std::uint8_t, 3>(c3, one3, r3.coeffs, {0, 0}, {0, 0}, border);
    }
    // The reference checks the four-thread result; the loops below then tie the one-thread result
    // to it, including the half-way pixels the reference skips.
    expectRotated<std::uint8_t, 1>(c1, d1, 30.0, border == BorderRepl);
    expectRotated<std::uint8_t, 3>(c3, d3, -17.5, border == BorderRepl);
    for (int y = 0; y < d1.height(); ++y)
      for (int x = 0; x < d1.width(); ++x) ASSERT_EQ(one1.at(x, y), d1.at(x, y));
    // x counts samples, not pixels: 7 is pixel 2, channel 1.
    for (int y = 0; y < d3.height(); ++y)
      for (int x = 0; x < 3 * d3.width(); ++x) ASSERT_EQ(one3.at(x / 3, y, x % 3), d3.at(x / 3, y, x % 3));
    EXPECT_TRUE(d1.guardsIntact() && d3.guardsIntact());
  }
}

TEST(IppWarp, RegionOffsetsTileTheDestination) {
  Image<std::uint16_t> src(9, 8, 1);
  src.fill(5);
  const Rotation rot = rotationFor(src.size(), 33.0);
  Image<std::uint16_t> whole(rot.out.width, rot.out.height, 1), tiles(rot.out.width, rot.out.height, 1);
  warp<std::uint16_t, 1>(src, whole, rot.coeffs);
  // The second region takes the remaining rows, so an odd height is covered too: here 11 rows
  // split into 5 and 6.
  const int top = rot.out.height / 2;
  warp<std::uint16_t, 1>(src, tiles, rot.coeffs, {0, 0}, {rot.out.width, top});
  warp<std::uint16_t, 1>(src, tiles, rot.coeffs, {0, top}, {rot.out.width, rot.out.height - top});
  for (int y = 0; y < rot.out.height; ++y)
    for (int x = 0; x < rot.out.width; ++x) ASSERT_EQ(whole.at(x, y), tiles.at(x, y));
}

TEST(IppWarp, RefusesSingularTransformsAndMismatchedCalls) {
  // The second row is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0 and the map has no
  // inverse.
  const double singular[2][3] = {{1, 2, 0}, {2, 4, 0}};
  int a = 0, b = 0;
  EXPECT_EQ(StsCoeffErr, WarpAffineGetSize({4, 4}, {4, 4}, Data8u, singular, InterNearest,
                                           WarpForward, BorderConst, &a, &b));
  const double identity[2][3] = {{1, 0, 0}, {0, 1, 0}};
  EXPECT_EQ(StsBorderErr, WarpAffineGetSize({4, 4}, {4, 4}, Data8u, identity, InterNearest,
                                            WarpForward, static_cast<BorderType>(3), &a, &b));
  ASSERT_EQ(StsNoErr, WarpAffineGetSize({4, 4}, {4, 4}, Data8u, identity, InterNearest,
                                        WarpForward, BorderConst, &a, &b));
  // Doubles give the spec 8-byte alignment; the size rounds up, so 9 bytes would take two
  // elements.
  std::vector<double> storage((a + 7) / 8);
  auto* spec = reinterpret_cast<WarpSpec*>(storage.data());
  // A null border value is accepted here even with BorderConst. The spec is made for one channel,
  // which the next two calls rely on.
  ASSERT_EQ(StsNoErr, WarpAffineNearestInit({4, 4}, {4, 4}, Data8u, identity, WarpForward, 1,
                                            BorderConst, nullptr, 0, spec));
  Image<std::uint8_t> img(4, 4, 3), out(4, 4, 3);
  std::uint8_t buffer[64];
  // Three-channel call on a one-channel spec.
  EXPECT_EQ(StsBadArgErr, WarpAffineNearest_8u_C3R(img.data(), img.step(), out.data(), out.step(),
                                                   {0, 0}, {4, 4}, spec, buffer));
  // The channel count fits now, so the region is what is refused: offset 1 plus width 4 reaches 5
  // in a destination 4 wide.
  EXPECT_EQ(StsSizeErr, WarpAffineNearest_8u_C1R(img.data(), img.step(), out.data(), out.step(),
                                                 {1, 0}, {4, 4}, spec, buffer));
  double sx = 0;
  EXPECT_EQ(StsNullPtrErr, GetRotateShift(1, 1, 10, &sx, nullptr));
  double c[2][3];
  // A NaN angle must be reported as a bad argument, not turned into NaN coefficients.
  EXPECT_EQ(StsBadArgErr, GetRotateTransform(std::nan(""), 0, 0, c));
}

}  // namespace
}  // namespace platform::ipp
