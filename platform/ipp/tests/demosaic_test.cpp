// Demosaicing: flat colours and straight edges come back exactly for every Bayer grid.
#include "platform/ipp/demosaic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "omp_threads.h"
#include "test_image.h"

namespace platform::ipp {
namespace {

using test::Image;

// Colour index (0 R, 1 G, 2 B) of mosaic sample (x, y) for each grid.
int colourAt(BayerGrid grid, int x, int y) {
  // Indexed by the grid's numeric value, then by row and column parity, so the four entries must
  // stay in the order of the enumerators. Sample (3, 2) has row parity 0 and column parity 1; with
  // pattern[1] that gives 1, green.
  static const int pattern[4][2][2] = {{{2, 1}, {1, 0}}, {{0, 1}, {1, 2}}, {{1, 2}, {0, 1}},
                                       {{1, 0}, {2, 1}}};
  return pattern[grid][y & 1][x & 1];
}

// Gives the full colour at any point. The same function makes the mosaic and later judges the
// result, so no expected image has to be stored.
template <class T>
using Scene = std::function<void(int x, int y, int rgb[3])>;

// Keeps one of the three colours at each point, as a sensor would. The cast narrows, so scene
// values must fit in T.
template <class T>
void mosaicOf(Image<T>& m, BayerGrid grid, const Scene<T>& scene) {
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x) {
      int rgb[3];
      scene(x, y, rgb);
      m.at(x, y) = static_cast<T>(rgb[colourAt(grid, x, y)]);
    }
}

// Processes the whole image as its own region. The branch has to be resolved at compile time,
// because the pointers of one sample type do not fit the other function.
template <class T>
Status demosaic(Image<T>& m, Image<T>& out, BayerGrid grid) {
  // Eight samples, so the step passed with it is 8 bytes for 8-bit data and 16 bytes for 16-bit
  // data.
  T tmp[8] = {};
  const Rect roi{0, 0, m.width(), m.height()};
  if constexpr (sizeof(T) == 1)
    return DemosaicAHD_8u_C1C3R(m.data(), roi, m.size(), m.step(), out.data(), out.step(), grid,
                                tmp, 8);
  else
    return DemosaicAHD_16u_C1C3R(m.data(), roi, m.size(), m.step(), out.data(), out.step(), grid,
                                 tmp, 16);
}

// Returns the largest absolute difference over all pixels and channels, so 0 means an exact match.
// The subtraction is done in int and cannot wrap: 50 against 53 gives 3.
template <class T>
int maxError(Image<T>& out, const Scene<T>& scene) {
  int worst = 0;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      int rgb[3];
      scene(x, y, rgb);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(rgb[c] - out.at(x, y, c)));
    }
  return worst;
}

TEST(IppDemosaicAhd, FlatColoursAndStraightEdgesComeBackExactly) {
  const Scene<std::uint8_t> flat = [](int, int, int rgb[3]) {
    rgb[0] = 200;
    rgb[1] = 100;
    rgb[2] = 50;
  };
  // A grey step between columns 39 and 40. Interpolating along the edge meets equal values and is
  // exact; across it, 30 and 220 would average to 125, so an exact result needs the right
  // direction on both sides.
  const Scene<std::uint8_t> columns = [](int x, int, int rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = x < 40 ? 30 : 220;
  };
  // The same step turned by a quarter, at an odd row, so the other direction has to win.
  const Scene<std::uint8_t> rows = [](int, int y, int rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = y < 33 ? 220 : 30;
  };
  for (BayerGrid grid : {BayerBGGR, BayerRGGB, BayerGBRG, BayerGRBG})
    for (const auto* scene : {&flat, &columns, &rows}) {
      // Larger than one tile, odd sizes.
      Image<std::uint8_t> m(83, 71, 1), out(83, 71, 3);
      mosaicOf(m, grid, *scene);
      ASSERT_EQ(StsNoErr, demosaic(m, out, grid));
      EXPECT_EQ(0, maxError(out, *scene)) << "grid " << grid;
      EXPECT_TRUE(out.guardsIntact());
    }
}

// The values exceed 255, so they need the 16-bit path. A 2 by 2 image holds a single Bayer cell,
// with one red and one blue sample for all four pixels, and every neighbour beyond it lies outside
// the image.
TEST(IppDemosaicAhd, SixteenBitFlatColourAndSmallImages) {
  const Scene<std::uint16_t> flat = [](int, int, int rgb[3]) {
    rgb[0] = 4000;
    rgb[1] = 1000;
    rgb[2] = 2500;
  };
  for (Size size : {Size{13, 9}, Size{2, 2}, Size{3, 5}}) {
    Image<std::uint16_t> m(size.width, size.height, 1), out(size.width, size.height, 3);
    mosaicOf(m, BayerGRBG, flat);
    ASSERT_EQ(StsNoErr, demosaic(m, out, BayerGRBG));
    EXPECT_EQ(0, maxError(out, flat)) << size.width << "x" << size.height;
    EXPECT_TRUE(out.guardsIntact());
  }
}

TEST(IppDemosaicAhd, RefusesBadArguments) {
  Image<std::uint8_t> m(8, 8, 1), out(8, 8, 3);
  std::uint8_t tmp[8];
  // The region starts at 4 and is 8 wide, so it would end at 12 in an image 8 wide.
  EXPECT_EQ(StsSizeErr, DemosaicAHD_8u_C1C3R(m.data(), {4, 0, 8, 8}, {8, 8}, m.step(), out.data(),
                                             out.step(), BayerBGGR, tmp, 8));
  // One column is less than a Bayer cell, which needs two.
  EXPECT_EQ(StsSizeErr, DemosaicAHD_8u_C1C3R(m.data(), {0, 0, 1, 8}, {8, 8}, m.step(), out.data(),
                                             out.step(), BayerBGGR, tmp, 8));
  EXPECT_EQ(StsBadArgErr, DemosaicAHD_8u_C1C3R(m.data(), {0, 0, 8, 8}, {8, 8}, m.step(),
                                               out.data(), out.step(), static_cast<BayerGrid>(4),
                                               tmp, 8));
  EXPECT_EQ(StsNullPtrErr, DemosaicAHD_8u_C1C3R(m.data(), {0, 0, 8, 8}, {8, 8}, m.step(),
                                                out.data(), out.step(), BayerBGGR, nullptr, 8));
  // A line of 8 three-channel pixels takes 24 bytes, more than the step of 20.
  EXPECT_EQ(StsStepErr, DemosaicAHD_8u_C1C3R(m.data(), {0, 0, 8, 8}, {8, 8}, m.step(), out.data(),
                                             20, BayerBGGR, tmp, 8));
}

// Bands of tile rows on several threads, in the caller's buffer, give the image of one band.
TEST(IppDemosaicAhd, BandsInTheCallersBufferMatchOneBand) {
  Image<std::uint16_t> m(501, 401, 1);
  m.fill(5, 4096);
  const Rect roi{0, 0, m.width(), m.height()};
  auto run = [&](int threads, Image<std::uint16_t>& out) {
    // Named so that it lives until the lambda returns; a temporary would be gone before the
    // demosaicing starts.
    const test::OmpThreads team(threads);
    int bytes = 0;
    // The size is asked for with the thread setting already in place, so the query and the call
    // see the same one. EXPECT is used because ASSERT returns without a value, which a lambda
    // returning a Status does not allow.
    EXPECT_EQ(DemosaicAHDGetBufferSize(m.size(), &bytes), StsNoErr);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytes));
    return DemosaicAHDWithBuffer_16u_C1C3R(m.data(), roi, m.size(), m.step(), out.data(), out.step(),
                                           BayerGBRG, buffer.data(), bytes);
  };
  Image<std::uint16_t> one(501, 401, 3), banded(501, 401, 3), plain(501, 401, 3);
  ASSERT_EQ(run(1, one), StsNoErr);
  ASSERT_EQ(run(4, banded), StsNoErr);
  // The form without a caller's buffer is held to the same image.
  ASSERT_EQ(demosaic(m, plain, BayerGBRG), StsNoErr);
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x)
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(banded.at(x, y, c), one.at(x, y, c)) << x << "," << y << "," << c;
        ASSERT_EQ(plain.at(x, y, c), one.at(x, y, c)) << x << "," << y << "," << c;
      }
  EXPECT_TRUE(banded.guardsIntact());

  std::vector<std::uint8_t> small(4096);
  EXPECT_EQ(DemosaicAHDWithBuffer_16u_C1C3R(m.data(), roi, m.size(), m.step(), one.data(), one.step(),
                                            BayerGBRG, small.data(), 4096),
            StsSizeErr);
  // The length is as short as in the call before, yet the null pointer is what gets reported.
  EXPECT_EQ(DemosaicAHDWithBuffer_16u_C1C3R(m.data(), roi, m.size(), m.step(), one.data(), one.step(),
                                            BayerGBRG, nullptr, 4096),
            StsNullPtrErr);
}

}  // namespace
}  // namespace platform::ipp
