// Grey, YUV, HLS and colour-twist conversions.
#include "platform/ipp/color.h"
#include "platform/ipp/color_order.h"
#include "platform/ipp/copy.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>

#include "omp_threads.h"
#include "test_image.h"

namespace platform::ipp {
namespace {

using test::Image;

// The Mat is a view: it neither copies nor owns the pixels, so img must outlive it. The step is
// passed in bytes, so lines may be longer than their pixels need.
template <class T>
cv::Mat wrap(Image<T>& img) {
  const int depth = sizeof(T) == 1 ? CV_8U : CV_16U;
  return cv::Mat(img.height(), img.width(), CV_MAKETYPE(depth, img.channels()), img.data(),
                 static_cast<std::size_t>(img.step()));
}

TEST(IppGray, MatchesWeightedSumAndOpenCv) {
  Image<std::uint8_t> rgb(7, 5, 3);
  rgb.fill(50);
  const std::uint8_t pins[][4] = {{255, 0, 0, 76}, {0, 255, 0, 150}, {0, 0, 255, 29},
                                  {255, 255, 255, 255}, {0, 0, 0, 0}};
  for (int i = 0; i < 5; ++i)
    for (int c = 0; c < 3; ++c) rgb.at(i, 0, c) = pins[i][c];
  Image<std::uint8_t> grey(7, 5, 1);
  ASSERT_EQ(StsNoErr, RGBToGray_8u_C3C1R(rgb.data(), rgb.step(), grey.data(), grey.step(), {7, 5}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pins[i][3], grey.at(i, 0)) << i;
  cv::Mat ref;
  cv::cvtColor(wrap(rgb), ref, cv::COLOR_RGB2GRAY);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_LE(std::abs(ref.at<std::uint8_t>(y, x) - grey.at(x, y)), 1);
  EXPECT_TRUE(grey.guardsIntact());

  Image<std::uint8_t> rgbx(7, 5, 4);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      for (int c = 0; c < 3; ++c) rgbx.at(x, y, c) = rgb.at(x, y, c);
      rgbx.at(x, y, 3) = 99;
    }
  Image<std::uint8_t> grey4(7, 5, 1);
  ASSERT_EQ(StsNoErr,
            RGBToGray_8u_AC4C1R(rgbx.data(), rgbx.step(), grey4.data(), grey4.step(), {7, 5}));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(grey.at(x, y), grey4.at(x, y));
}

// Every pixel of a large image against the exact rounded sum (the vector path's fixed-point
// division included).
TEST(IppGray, LargeImagesMatchTheRoundedWeightedSum) {
  // The odd width leaves pixels over after vector blocks of an even size, so line ends are covered
  // too.
  const Size size{1023, 400};
  Image<std::uint8_t> rgb(size.width, size.height, 3), rgbx(size.width, size.height, 4);
  rgb.fill(52);
  rgbx.fill(53);
  Image<std::uint8_t> grey(size.width, size.height, 1), grey4(size.width, size.height, 1);
  ASSERT_EQ(StsNoErr, RGBToGray_8u_C3C1R(rgb.data(), rgb.step(), grey.data(), grey.step(), size));
  ASSERT_EQ(StsNoErr, RGBToGray_8u_AC4C1R(rgbx.data(), rgbx.step(), grey4.data(), grey4.step(), size));
  // Integer form of the weighted sum: adding 500 before the division rounds to nearest. For R =
  // 255 alone, 76245 + 500 = 76745 gives 76, and since the weights add up to 1000, white stays at
  // 255.
  auto want = [](const Image<std::uint8_t>& img, int x, int y) {
    return (299 * img.at(x, y, 0) + 587 * img.at(x, y, 1) + 114 * img.at(x, y, 2) + 500) / 1000;
  };
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      ASSERT_EQ(want(rgb, x, y), grey.at(x, y)) << x << "," << y;
      ASSERT_EQ(want(rgbx, x, y), grey4.at(x, y)) << x << "," << y;
    }
  EXPECT_TRUE(grey.guardsIntact() && grey4.guardsIntact());
}

TEST(IppGray, SixteenBitMatchesOpenCv) {
  Image<std::uint16_t> rgb(7, 3, 3);
  rgb.fill(51);
  Image<std::uint16_t> grey(7, 3, 1);
  ASSERT_EQ(StsNoErr,
            RGBToGray_16u_C3C1R(rgb.data(), rgb.step(), grey.data(), grey.step(), {7, 3}));
  cv::Mat ref;
  cv::cvtColor(wrap(rgb), ref, cv::COLOR_RGB2GRAY);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_LE(std::abs(ref.at<std::uint16_t>(y, x) - grey.at(x, y)), 1);
  EXPECT_TRUE(grey.guardsIntact());
}

// Colours whose chroma stays inside 0..255, so conversions can round trip.
Image<std::uint8_t> moderateColours(int w, int h, bool pairs) {
  Image<std::uint8_t> img(w, h, 3);
  img.fill(60, 128);
  // Adds 64 to the raw samples. With pairs set, an odd column repeats the pixel to its left, which
  // already carries the 64, so it is subtracted first: a raw 10 becomes 74, and its neighbour 64 +
  // 74 - 64 = 74. This needs the left-to-right order. In an odd width the last pixel has no
  // partner.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        img.at(x, y, c) = static_cast<std::uint8_t>(
            64 + (pairs && x % 2 == 1 ? img.at(x - 1, y, c) - 64 : img.at(x, y, c)));
  return img;
}

// Compares the first `columns` pixels of each line (all when 0).
void expectNear(const Image<std::uint8_t>& a, const Image<std::uint8_t>& b, int channels,
                int tolerance, int columns = 0) {
  // ASSERT_LE returns from this helper on the first difference, not from the calling test. The
  // samples are promoted to int before the subtraction, so the difference can be negative and abs
  // works.
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < (columns ? columns : a.width()); ++x)
      for (int c = 0; c < channels; ++c)
        ASSERT_LE(std::abs(a.at(x, y, c) - b.at(x, y, c)), tolerance)
            << x << "," << y << " channel " << c;
}

TEST(IppYuv, FullRangeAnalogFormulasAndRoundTrip) {
  Image<std::uint8_t> rgb(5, 2, 3);
  // R, G, B, then the expected Y, U, V. Red: Y = 76.245, U = 0.492 * (0 - 76.245) + 128 = 90.49,
  // and V = 0.877 * (255 - 76.245) + 128 = 284.8, which is cut to 255. Greys have b - y = r - y =
  // 0 and so give 128 twice.
  const std::uint8_t pins[][6] = {{255, 255, 255, 255, 128, 128},
                                  {0, 0, 0, 0, 128, 128},
                                  {255, 0, 0, 76, 90, 255},  // V saturates
                                  {0, 0, 255, 29, 239, 103},
                                  {100, 100, 100, 100, 128, 128}};
  for (int i = 0; i < 5; ++i)
    for (int c = 0; c < 3; ++c) rgb.at(i, 0, c) = pins[i][c];
  Image<std::uint8_t> yuv(5, 2, 3);
  ASSERT_EQ(StsNoErr, RGBToYUV_8u_C3R(rgb.data(), rgb.step(), yuv.data(), yuv.step(), {5, 2}));
  for (int i = 0; i < 5; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pins[i][3 + c], yuv.at(i, 0, c)) << i << " " << c;

  const auto colours = moderateColours(7, 5, false);
  Image<std::uint8_t> y3(7, 5, 3), back(7, 5, 3);
  ASSERT_EQ(StsNoErr,
            RGBToYUV_8u_C3R(colours.data(), colours.step(), y3.data(), y3.step(), {7, 5}));
  // Decoding magnifies the rounding of the encoder: half a unit in U becomes 2.032 * 0.5 = 1.016
  // in blue, and Y can add another half, so with the final rounding a tolerance of 2 is needed.
  ASSERT_EQ(StsNoErr, YUVToRGB_8u_C3R(y3.data(), y3.step(), back.data(), back.step(), {7, 5}));
  expectNear(colours, back, 3, 2);
  EXPECT_TRUE(back.guardsIntact() && y3.guardsIntact());
}

TEST(IppYuv422, PackedOrderIsY0UY1V) {
  Image<std::uint8_t> rgb(3, 1, 3);
  const std::uint8_t px[3][3] = {{100, 100, 100}, {200, 200, 200}, {0, 0, 255}};
  for (int x = 0; x < 3; ++x)
    for (int c = 0; c < 3; ++c) rgb.at(x, 0, c) = px[x][c];
  // Two bytes per pixel make a line of six bytes for three pixels, so there is no room for a V
  // after the last U; the guard check is there to catch one.
  Image<std::uint8_t> packed(3, 1, 2);
  ASSERT_EQ(StsNoErr,
            RGBToYUV422_8u_C3C2R(rgb.data(), rgb.step(), packed.data(), packed.step(), {3, 1}));
  // Odd width: the last pixel carries Y and its own U, nothing after.
  const std::uint8_t want[6] = {100, 128, 200, 128, 29, 239};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(want[i], packed.data()[i]) << i;
  EXPECT_TRUE(packed.guardsIntact());
}

TEST(IppYuv422, ConversionsRoundTripOnPixelPairs) {
  const int w = 7, h = 3;
  // Both pixels of a pair have the same colour here, so the mean chroma equals that of either one.
  // With differing pixels the averaging would lose colour and the round trip could miss its
  // tolerance.
  const auto colours = moderateColours(w, h, true);
  Image<std::uint8_t> packed(w, h, 2);
  ASSERT_EQ(StsNoErr, RGBToYUV422_8u_C3C2R(colours.data(), colours.step(), packed.data(),
                                           packed.step(), {w, h}));
  Image<std::uint8_t> back(w, h, 3);
  ASSERT_EQ(StsNoErr,
            YUV422ToRGB_8u_C2C3R(packed.data(), packed.step(), back.data(), back.step(), {w, h}));
  // The lone last pixel decodes with chroma of the pair before it.
  expectNear(colours, back, 3, 3, w - 1);
  EXPECT_TRUE(back.guardsIntact());

  // Planes: Y full width, U and V at half width.
  Image<std::uint8_t> py(w, h, 1), pu(w / 2, h, 1), pv(w / 2, h, 1);
  std::uint8_t* planes[3] = {py.data(), pu.data(), pv.data()};
  const int steps[3] = {py.step(), pu.step(), pv.step()};
  ASSERT_EQ(StsNoErr,
            RGBToYUV422_8u_C3P3R(colours.data(), colours.step(), planes, steps, {w, h}));
  EXPECT_TRUE(py.guardsIntact() && pu.guardsIntact() && pv.guardsIntact());
  Image<std::uint8_t> fromPlanes(w, h, 3);
  const std::uint8_t* cplanes[3] = {planes[0], planes[1], planes[2]};
  ASSERT_EQ(StsNoErr, YUV422ToRGB_8u_P3C3R(cplanes, steps, fromPlanes.data(), fromPlanes.step(),
                                           {w, h}));
  // The half-width planes hold 7 / 2 = 3 chroma samples, enough for six pixels, so the seventh
  // column has none of its own and is left out of the comparison.
  expectNear(colours, fromPlanes, 3, 3, w - 1);

  // Repacking the packed image gives the same planes (odd last pixel: Y only) and back.
  Image<std::uint8_t> qy(w, h, 1), quv(w / 2, h, 1);
  // Both chroma outputs share a buffer, so what it ends up with depends on the order of writing;
  // the checks below cover Y and the guards.
  std::uint8_t* repl[3] = {qy.data(), quv.data(), quv.data()};  // U and V into one buffer
  const int reps[3] = {qy.step(), quv.step(), quv.step()};
  ASSERT_EQ(StsNoErr, YCbCr422_8u_C2P3R(packed.data(), packed.step(), repl, reps, {w, h}));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(packed.at(x, y, 0), qy.at(x, y));
  Image<std::uint8_t> repacked(w, h, 2);
  const std::uint8_t* src3[3] = {py.data(), pu.data(), pv.data()};
  ASSERT_EQ(StsNoErr,
            YCbCr422_8u_P3C2R(src3, steps, repacked.data(), repacked.step(), {w, h}));
  Image<std::uint8_t> py2(w, h, 1), pu2(w / 2, h, 1), pv2(w / 2, h, 1);
  std::uint8_t* planes2[3] = {py2.data(), pu2.data(), pv2.data()};
  // Going from planes to packed and back just moves bytes, with no averaging or colour arithmetic,
  // so the planes must match exactly. steps comes from the first set of planes, which relies on
  // images of equal size having equal steps.
  ASSERT_EQ(StsNoErr, YCbCr422_8u_C2P3R(repacked.data(), repacked.step(), planes2, steps, {w, h}));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(py.at(x, y), py2.at(x, y));
    for (int k = 0; k < w / 2; ++k) {
      ASSERT_EQ(pu.at(k, y), pu2.at(k, y));
      ASSERT_EQ(pv.at(k, y), pv2.at(k, y));
    }
  }
  EXPECT_TRUE(repacked.guardsIntact() && qy.guardsIntact() && quv.guardsIntact());
}

// Whole lines (vector blocks, odd tails, threads) give what each pixel pair gives alone.
TEST(IppYuv422, WideImagesMatchPairByPairConversion) {
  const test::OmpThreads threads(4);
  for (const Size size : {Size{1001, 300}, Size{1000, 2}}) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    Image<std::uint8_t> packed(size.width, size.height, 2), rgb(size.width, size.height, 3);
    packed.fill(54);
    ASSERT_EQ(StsNoErr, YUV422ToRGB_8u_C2C3R(packed.data(), packed.step(), rgb.data(), rgb.step(), size));
    EXPECT_TRUE(rgb.guardsIntact());
    const int pairs = size.width / 2;
    for (int y = 0; y < size.height; ++y)
      for (int k = 0; k < pairs; ++k) {
        // The last pair takes the odd pixel with it.
        const int w = k == pairs - 1 ? size.width - 2 * k : 2;
        // Room for three pixels: at width 1001 there are 500 pairs, and the last starts at pixel
        // 998 and takes 1001 - 998 = 3. The odd pixel decodes with the chroma of the pair before
        // it, so it can't be converted on its own.
        std::uint8_t one[9];
        ASSERT_EQ(StsNoErr, YUV422ToRGB_8u_C2C3R(&packed.at(2 * k, y), packed.step(), one, 9, {w, 1}));
        for (int i = 0; i < 3 * w; ++i)
          ASSERT_EQ(one[i], rgb.at(2 * k + i / 3, y, i % 3)) << "pair " << k << " line " << y;
      }
  }
}

// Encoding whole lines (sixteen- and eight-pixel vector blocks, odd tails, both byte orders) gives what
// each pixel pair gives alone.
TEST(IppYuv422, WideEncodingMatchesPairByPairConversion) {
  const test::OmpThreads threads(4);
  const int plain[3] = {0, 1, 2}, reverse[3] = {2, 1, 0};
  // The widths leave different remainders: 48 is three blocks of 16, 40 is 2 * 16 + 8, 31 is 16 +
  // 8 + 7, 17 is 16 + 1 and 9 is 8 + 1, so block code and tail code meet at different places.
  for (const int width : {1001, 48, 40, 31, 17, 9}) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(testing::Message() << width << (reversed ? " BGR" : " RGB"));
      const int height = 7;
      const int* order = reversed ? reverse : plain;
      Image<std::uint8_t> rgb(width, height, 3), packed(width, height, 2);
      unsigned state = 12345u + unsigned(width);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 3; ++c) {
            // A linear congruential generator; unsigned arithmetic wraps modulo 2^32 by
            // definition. Its low bits repeat after short periods, so the sample is taken from
            // bits 23 to 30.
            state = state * 1103515245u + 12345u;
            rgb.at(x, y, c) = std::uint8_t(state >> 23);
          }
      ASSERT_EQ(StsNoErr, RGBToYUV422_8u_C3C2R(rgb.data(), rgb.step(), packed.data(), packed.step(),
                                               {width, height}, order));
      EXPECT_TRUE(packed.guardsIntact());
      const int pairs = width / 2;
      for (int y = 0; y < height; ++y)
        for (int k = 0; k < pairs; ++k) {
          // Pairs start at even columns, as columns 2k and 2k + 1 share their chroma. At width 9
          // there are four pairs, and the last takes 9 - 6 = 3 pixels, which fill the six bytes of
          // one.
          const int w = k == pairs - 1 ? width - 2 * k : 2;
          std::uint8_t one[6];
          ASSERT_EQ(StsNoErr, RGBToYUV422_8u_C3C2R(&rgb.at(2 * k, y), rgb.step(), one, 6, {w, 1}, order));
          for (int i = 0; i < 2 * w; ++i)
            ASSERT_EQ(one[i], packed.at(2 * k + i / 2, y, i % 2)) << "pair " << k << " line " << y;
        }
    }
  }
}

TEST(IppYuv422, PlanarRgbAndFourByteForms) {
  const int w = 6, h = 2;
  const auto colours = moderateColours(w, h, true);
  std::vector<Image<std::uint8_t>> rgbPlanes(3, Image<std::uint8_t>(w, h, 1));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rgbPlanes[c].at(x, y) = colours.at(x, y, c);
  const std::uint8_t* src[3] = {rgbPlanes[0].data(), rgbPlanes[1].data(), rgbPlanes[2].data()};
  Image<std::uint8_t> py(w, h, 1), pu(w / 2, h, 1), pv(w / 2, h, 1);
  std::uint8_t* yuv[3] = {py.data(), pu.data(), pv.data()};
  const int steps[3] = {py.step(), pu.step(), pv.step()};
  // The RGB planes share one step, while Y, U and V bring a step for each plane, because the
  // chroma lines are half as long.
  ASSERT_EQ(StsNoErr, RGBToYUV422_8u_P3R(src, rgbPlanes[0].step(), yuv, steps, {w, h}));
  std::vector<Image<std::uint8_t>> out(3, Image<std::uint8_t>(w, h, 1));
  std::uint8_t* dst[3] = {out[0].data(), out[1].data(), out[2].data()};
  const std::uint8_t* cyuv[3] = {yuv[0], yuv[1], yuv[2]};
  ASSERT_EQ(StsNoErr, YUV422ToRGB_8u_P3R(cyuv, steps, dst, out[0].step(), {w, h}));
  Image<std::uint8_t> rgbx(w, h, 4);
  rgbx.fill(70);
  const auto before = rgbx;
  ASSERT_EQ(StsNoErr, YUV422ToRGB_8u_P3AC4R(cyuv, steps, rgbx.data(), rgbx.step(), {w, h}));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_LE(std::abs(colours.at(x, y, c) - out[c].at(x, y)), 3);
        ASSERT_EQ(out[c].at(x, y), rgbx.at(x, y, c));
      }
      ASSERT_EQ(before.at(x, y, 3), rgbx.at(x, y, 3));
    }
  EXPECT_TRUE(rgbx.guardsIntact());
  // One pixel makes no pair: 1 / 2 = 0 chroma samples, so the planar form refuses this width.
  EXPECT_EQ(StsSizeErr, YUV422ToRGB_8u_P3R(cyuv, steps, dst, out[0].step(), {1, h}));
  EXPECT_EQ(StsNullPtrErr, YUV422ToRGB_8u_P3R(cyuv, nullptr, dst, out[0].step(), {w, h}));
}

TEST(IppHls, PrimariesAndGreyIntoBgrPlanes) {
  struct Case {
    std::uint8_t h, l, s, r, g, b;
  };
  // Hue covers the circle in 0..255, so 85 and 170 are one and two thirds of it: green and blue.
  // At l = 128 and full saturation the largest component is 255 and the smallest 2 * 128 - 255 =
  // 1, not 0. With s = 0, or l at either end, hue has no effect.
  const Case cases[] = {{0, 128, 255, 255, 1, 1},   {85, 128, 255, 1, 255, 1},
                        {170, 128, 255, 1, 1, 255}, {33, 77, 0, 77, 77, 77},
                        {200, 255, 200, 255, 255, 255}, {0, 0, 255, 0, 0, 0}};
  const int n = static_cast<int>(std::size(cases));
  Image<std::uint8_t> hls(n, 1, 3);
  for (int i = 0; i < n; ++i) {
    hls.at(i, 0, 0) = cases[i].h;
    hls.at(i, 0, 1) = cases[i].l;
    hls.at(i, 0, 2) = cases[i].s;
  }
  std::vector<Image<std::uint8_t>> planes(3, Image<std::uint8_t>(n, 1, 1));
  std::uint8_t* dst[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  ASSERT_EQ(StsNoErr, HLSToBGR_8u_C3P3R(hls.data(), hls.step(), dst, planes[0].step(), {n, 1}));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(cases[i].b, planes[0].at(i, 0)) << i;
    EXPECT_EQ(cases[i].g, planes[1].at(i, 0)) << i;
    EXPECT_EQ(cases[i].r, planes[2].at(i, 0)) << i;
  }
  for (auto& p : planes) EXPECT_TRUE(p.guardsIntact());
}

// Computes one output channel from row r of the matrix; m[r][3] is the constant offset. px must
// hold the original pixel, not one already partly converted.
template <class T>
T twistReference(const float m[3][4], const T* px, int r) {
  const float v = m[r][0] * px[0] + m[r][1] * px[1] + m[r][2] * px[2] + m[r][3];
  const double maxValue = sizeof(T) == 1 ? 255 : 65535;
  // Clamping comes before the cast, because converting an out-of-range floating-point value to an
  // integer type is undefined.
  return static_cast<T>(std::min(std::max(std::nearbyint(static_cast<double>(v)), 0.0), maxValue));
}

TEST(IppColorTwist, AffineMapRoundsHalfToEvenAndSaturates) {
  // Row 0 halves channel 0 to produce ties, row 1 passes 255 from a sample of 123 on (2 * 123 + 10
  // = 256), and row 2 goes below zero for a large channel 0. Row 2 reads channel 0, which row 0
  // replaces, so an in-place conversion that reuses its own output fails here.
  const float m[3][4] = {{0.5f, 0, 0, 0}, {0, 0, 2.0f, 10.0f}, {-1.0f, 0.25f, 0.25f, 0}};
  Image<std::uint8_t> c3(5, 3, 3), ac4(5, 3, 4);
  c3.fill(80);
  c3.at(0, 0, 0) = 1;  // 0.5 -> 0
  c3.at(1, 0, 0) = 3;  // 1.5 -> 2
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 4; ++c) ac4.at(x, y, c) = c < 3 ? c3.at(x, y, c) : 77;
  std::vector<Image<std::uint8_t>> planes(3, Image<std::uint8_t>(5, 3, 1));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) planes[c].at(x, y) = c3.at(x, y, c);
  const auto before = c3;
  ASSERT_EQ(StsNoErr, ColorTwist32f_8u_C3IR(c3.data(), c3.step(), {5, 3}, m));
  ASSERT_EQ(StsNoErr, ColorTwist32f_8u_AC4IR(ac4.data(), ac4.step(), {5, 3}, m));
  std::uint8_t* p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  ASSERT_EQ(StsNoErr, ColorTwist32f_8u_IP3R(p, planes[0].step(), {5, 3}, m));
  EXPECT_EQ(0, c3.at(0, 0, 0));
  EXPECT_EQ(2, c3.at(1, 0, 0));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      std::uint8_t px[3];
      for (int c = 0; c < 3; ++c) px[c] = before.at(x, y, c);
      for (int c = 0; c < 3; ++c) {
        const std::uint8_t want = twistReference(m, px, c);
        ASSERT_EQ(want, c3.at(x, y, c));
        ASSERT_EQ(want, ac4.at(x, y, c));
        ASSERT_EQ(want, planes[c].at(x, y));
      }
      ASSERT_EQ(77, ac4.at(x, y, 3));
    }
  EXPECT_TRUE(c3.guardsIntact() && ac4.guardsIntact() && planes[2].guardsIntact());

  Image<std::uint16_t> w(5, 2, 3);
  w.fill(81);
  const auto wBefore = w;
  // With 16-bit samples the limit is 65535, which row 1 passes from 32763 on, as 2 * 32763 + 10 =
  // 65536.
  ASSERT_EQ(StsNoErr, ColorTwist32f_16u_C3IR(w.data(), w.step(), {5, 2}, m));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) {
      std::uint16_t px[3];
      for (int c = 0; c < 3; ++c) px[c] = wBefore.at(x, y, c);
      for (int c = 0; c < 3; ++c) ASSERT_EQ(twistReference(m, px, c), w.at(x, y, c));
    }
  EXPECT_EQ(StsNullPtrErr, ColorTwist32f_8u_C3IR(c3.data(), c3.step(), {5, 3}, nullptr));
}

// Every order reads its pixels as a channel swap followed by the plain form would (over the 64-pixel
// steps and the shorter ones); the source stays as it was, and an order that is no permutation is
// refused.
TEST(IppColorOrder, OrderedFormsEqualSwapThenPlainForm) {
  // These are the six permutations of three channels. {1, 2, 0} and {2, 0, 1} are inverses of each
  // other, while the rest are their own inverses, so these two are what shows up an order applied
  // in the wrong direction.
  const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const int plain[3] = {0, 1, 2};
  for (const auto& order : orders) {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
    // 101 = 64 + 37, so a line takes a 64-pixel step and then shorter ones; the odd width also
    // leaves a lone pixel for the 4:2:2 form.
    Image<std::uint8_t> src(101, 5, 3);
    src.fill(11);
    const Image<std::uint8_t> original = src;
    Image<std::uint8_t> swapped = src;
    ASSERT_EQ(SwapChannels_8u_C3IR(swapped.data(), swapped.step(), swapped.size(), order), StsNoErr);
    Image<std::uint8_t> grey(101, 5, 1), expectedGrey(101, 5, 1);
    ASSERT_EQ(RGBToGray_8u_C3C1R(src.data(), src.step(), grey.data(), grey.step(), src.size(), order), StsNoErr);
    ASSERT_EQ(RGBToGray_8u_C3C1R(swapped.data(), swapped.step(), expectedGrey.data(), expectedGrey.step(),
                                 src.size()),
              StsNoErr);
    Image<std::uint8_t> yuv(101, 5, 3), expectedYuv(101, 5, 3);
    ASSERT_EQ(RGBToYUV_8u_C3R(src.data(), src.step(), yuv.data(), yuv.step(), src.size(), order, plain), StsNoErr);
    ASSERT_EQ(RGBToYUV_8u_C3R(swapped.data(), swapped.step(), expectedYuv.data(), expectedYuv.step(), src.size()),
              StsNoErr);
    Image<std::uint8_t> yuv422(101, 5, 2), expected422(101, 5, 2);
    ASSERT_EQ(RGBToYUV422_8u_C3C2R(src.data(), src.step(), yuv422.data(), yuv422.step(), src.size(), order),
              StsNoErr);
    ASSERT_EQ(RGBToYUV422_8u_C3C2R(swapped.data(), swapped.step(), expected422.data(), expected422.step(),
                                   src.size()),
              StsNoErr);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 101; ++x) {
        ASSERT_EQ(grey.at(x, y), expectedGrey.at(x, y)) << x << "," << y;
        ASSERT_EQ(yuv422.at(x, y, 0), expected422.at(x, y, 0)) << x << "," << y;
        ASSERT_EQ(yuv422.at(x, y, 1), expected422.at(x, y, 1)) << x << "," << y;
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(yuv.at(x, y, c), expectedYuv.at(x, y, c)) << x << "," << y;
          ASSERT_EQ(src.at(x, y, c), original.at(x, y, c));
        }
      }
    EXPECT_TRUE(grey.guardsIntact());
    EXPECT_TRUE(yuv.guardsIntact());
    EXPECT_TRUE(yuv422.guardsIntact());
  }
  Image<std::uint8_t> src(4, 2, 3), grey(4, 2, 1);
  // The entries are in range, but channel 0 comes twice and channel 1 is missing, so a range check
  // alone would let this through.
  const int repeated[3] = {0, 0, 2};
  EXPECT_EQ(RGBToGray_8u_C3C1R(src.data(), src.step(), grey.data(), grey.step(), src.size(), repeated),
            StsChannelOrderErr);
  Image<std::uint8_t> yuv422(4, 2, 2);
  EXPECT_EQ(RGBToYUV422_8u_C3C2R(src.data(), src.step(), yuv422.data(), yuv422.step(), src.size(), repeated),
            StsChannelOrderErr);
}

}  // namespace
}  // namespace platform::ipp
