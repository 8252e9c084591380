// Tests of the Bayer filter: output formats, conversions by algorithm, white balance and failures.
#include "filters/flt_bayer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bayer_filter_fixture.h"
#include "bayer_test_support.h"
#include "platform/ipp/copy.h"
#include "platform/ipp/demosaic.h"

namespace zo::test {
namespace {

// Runs Bayer mosaics through CFltBayer and compares the formats, colours and gains that come out
// with values worked out separately. Mosaic fills an image with repeatable random samples, PlaneOf
// copies them, and a reference computes the expected pixels from that copy. Run leaves the
// resulting image in m_last. In these tests it returns 1 after a conversion, and 2 with m_last
// still the input when the filter refuses or fails. Algorithm, output format and gains stay set on
// m_filter, so later steps of a test build on earlier ones.
constexpr std::uint32_t kSimd = BayerMosaicConversion::kCpuSse2 | BayerMosaicConversion::kCpuMmx;

class BayerFilterTest : public FilterFixture {
 protected:
  BayerFilterTest()
      : m_engine(kSimd, 8),
        m_work0(ibpfMono8),
        m_work1(ibpfMono8),
        m_works{&m_work0, &m_work1},
        m_filter(&m_engine, m_works) {
    // Gains of 1 and an offset of 0 leave the samples as they are, so output can be compared
    // directly with the reference. The leading 0 requests no calibration.
    m_filter.SetGainOffsetParameters(0, 1.0, 1.0, 1.0, 0.0, 1.0);
  }
  CImageLayout2D* Mosaic(int format, int w, int h, int parity, unsigned seed) {
    CImageLayout2D* l = Image(format, w, h);
    l->SetAttribute(kLayoutAttrBayerParity, parity);
    // One more than the largest sample, 256 for 8 bits and 4096 for 12, so the whole range can
    // occur.
    const unsigned limit = 1u << CImageLayout2D::GetChannelBitDepth(format);
    // The standard fixes the number sequence of mt19937 and no distribution is used, so a seed
    // always gives the same image.
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) SetSample(*l, x, y, int(rng() % limit));
    return l;
  }
  // The same samples as a Plane, for the reference.
  static Plane PlaneOf(const CImageLayout2D& l) {
    const int bytes = CImageLayout2D::GetChannelBitDepth(l.GetPixelFormat()) == 8 ? 1 : 2;
    Plane p(l.GetWidth(), l.GetHeight(), bytes);
    // The cast to void gives both arms of the conditional the same type.
    for (int y = 0; y < l.GetHeight(); ++y)
      for (int x = 0; x < l.GetWidth(); ++x)
        bytes == 1 ? void(p.at(x, y) = std::uint8_t(Sample(l, x, y)))
                   : p.set16(x, y, std::uint16_t(Sample(l, x, y)));
    return p;
  }
  // Channels 0, 1 and 2 are blue, green and red, the order in which Bgr is filled.
  static Bgr Colour(const CImageLayout2D& l, int x, int y) {
    return {Sample(l, x, y, 0), Sample(l, x, y, 1), Sample(l, x, y, 2)};
  }

  BayerMosaicConversion m_engine;
  CImageLayout2D m_work0, m_work1;
  CImageLayout2D* m_works[2];
  // Declared after the engine and the work images, because it is given their addresses and must
  // not outlive them.
  CFltBayer m_filter;
};

TEST_F(BayerFilterTest, NeedsAParityAndTwoByTwoPixels) {
  CImageLayout2D* plain = Image(ibpfMono8, 4, 4);
  EXPECT_FALSE(m_filter.IsInputFormatSupported(plain));
  EXPECT_EQ(Run(m_filter, plain), 2);
  EXPECT_EQ(m_last, plain);
  EXPECT_EQ(m_filter.DoExecute(m_driver.get(), nullptr, plain), plain);

  for (auto [w, h] : {std::pair{1, 5}, std::pair{5, 1}}) {
    CImageLayout2D* thin = Mosaic(ibpfMono8, w, h, 0, 1);
    // The format check does not look at the size. These images pass it, and only the run finds
    // them too thin and hands them on unconverted.
    EXPECT_TRUE(m_filter.IsInputFormatSupported(thin));
    Run(m_filter, thin);
    EXPECT_EQ(m_last, thin);
    EXPECT_EQ(m_last->GetPixelFormat(), ibpfMono8);
  }
  EXPECT_NE(Log().find("should at least have a width and height of 2. Here we got: 1x5."), std::string::npos)
      << Log();
  // The smallest size that is converted.
  CImageLayout2D* small = Mosaic(ibpfMono8, 2, 2, 3, 2);
  EXPECT_EQ(Run(m_filter, small), 1);
  EXPECT_EQ(m_last->GetPixelFormat(), ibpfRGBx888Packed);
}

TEST_F(BayerFilterTest, OutputFormatFollowsTheSourceDepth) {
  struct Case {
    int source, requested, produced;
  };
  // The source sets the depth and the request decides between colour and grey. A 12-bit mosaic
  // with ibpfMono8 requested gives ibpfMono12, and an 8-bit one stays at 8 bits even if 16 are
  // requested. The exact colour layout requested is kept only in some 8-bit cases.
  const Case cases[] = {{ibpfMono12, ibpfRGBx888Packed, ibpfRGB121212Packed},
                        {ibpfMono12, ibpfMono8, ibpfMono12},
                        {ibpfMono8, ibpfRGB161616Packed, ibpfRGBx888Packed},
                        {ibpfMono8, ibpfMono16, ibpfMono8},
                        {ibpfMono10, ibpfYUV422Packed, ibpfRGB101010Packed},
                        {ibpfMono16, ibpfRGB888Planar, ibpfRGB161616Packed},
                        {ibpfMono8, ibpfRGB888Packed, ibpfRGB888Packed},
                        {ibpfMono8, ibpfYUV422Packed, ibpfYUV422Packed}};
  for (const Case& c : cases) {
    CImageLayout2D* in = Mosaic(c.source, 6, 4, 1, 3);
    // 77 matches no dimension of the 6 x 4 image, so finding it on the output shows that the
    // attribute was carried over. The parity must not be, since the output is no longer a mosaic.
    in->SetAttribute(kLayoutAttrTotalWidth, 77);
    m_filter.SetOutputFormat(c.requested);
    ASSERT_EQ(Run(m_filter, in), 1) << Log();
    EXPECT_EQ(m_last->GetPixelFormat(), c.produced) << CImageLayout2D::GetPixelFormatAsString(c.requested);
    EXPECT_FALSE(m_last->HasAttribute(kLayoutAttrBayerParity));
    int total = 0;
    EXPECT_TRUE(m_last->GetAttribute(kLayoutAttrTotalWidth, total));
    EXPECT_EQ(total, 77);
  }
}

// YUV422Packed output is computed on any processor; an image too small for its kernels fails the filter
// and the mosaic is passed on as it came.
TEST_F(BayerFilterTest, Yuv422OutputIsWrittenOrTheFilterFails) {
  BayerMosaicConversion plain(0, 8);
  // Shares the work images with m_filter, which works because the two filters run one after the
  // other.
  CFltBayer scalar(&plain, m_works);
  scalar.SetGainOffsetParameters(0, 1.0, 1.0, 1.0, 0.0, 1.0);
  for (CFltBayer* f : {&m_filter, &scalar}) f->SetOutputFormat(ibpfYUV422Packed);
  CImageLayout2D* narrow = Mosaic(ibpfMono8, 5, 4, 0, 4);
  // A copy, because the check afterwards is that the run left the live buffer unchanged.
  const std::vector<std::uint8_t> before(Bytes(*narrow), Bytes(*narrow) + narrow->GetDataSize());
  for (CFltBayer* f : {&m_filter, &scalar}) {
    EXPECT_EQ(Run(*f, narrow), 2);
    EXPECT_EQ(m_last, narrow);
    EXPECT_EQ(std::vector<std::uint8_t>(Bytes(*narrow), Bytes(*narrow) + narrow->GetDataSize()), before);
    EXPECT_TRUE(narrow->HasAttribute(kLayoutAttrBayerParity));
    EXPECT_EQ(narrow->GetBuffer()->GetLockCount(), 1) << "the mosaic stays installed";
  }
  std::vector<std::uint8_t> results[2];
  for (int i = 0; i < 2; ++i) {
    CImageLayout2D* in = Mosaic(ibpfMono8, 9, 4, 1, 5);
    ASSERT_EQ(Run(i == 0 ? m_filter : scalar, in), 1);
    ASSERT_EQ(m_last->GetPixelFormat(), ibpfYUV422Packed);
    // Each row is copied from pixel 0 up to the position just after pixel 8, so any bytes beyond
    // the nine pixels stay out of the comparison.
    for (int y = 0; y < 4; ++y) results[i].insert(results[i].end(), PixelAt(*m_last, 0, y), PixelAt(*m_last, 9, y));
  }
  EXPECT_EQ(results[1], results[0]) << "without SIMD the same bytes are written";
}

TEST_F(BayerFilterTest, LinearInterpolationOfEveryParity) {
  for (int parity = 0; parity < 4; ++parity)
    for (int format : {ibpfMono8, ibpfMono12}) {
      CImageLayout2D* in = Mosaic(format, 7, 5, parity, unsigned(parity + 7));
      // Taken before the run, so the reference depends only on the original samples.
      const Plane ref = PlaneOf(*in);
      m_filter.SetOutputFormat(format == ibpfMono8 ? ibpfRGB888Packed : ibpfRGBx888Packed);
      ASSERT_EQ(Run(m_filter, in), 1);
      // Covers borders and corners too, where a pixel lacks some of its neighbours.
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
          ASSERT_EQ(Colour(*m_last, x, y), LinearReference(ref, parity, x, y)) << x << "," << y;
    }
}

TEST_F(BayerFilterTest, GreyAndRawToPlanes) {
  CImageLayout2D* in = Mosaic(ibpfMono12, 7, 4, 2, 11);
  const Plane ref = PlaneOf(*in);
  m_filter.SetOutputFormat(ibpfMono8);
  ASSERT_EQ(Run(m_filter, in), 1);
  ASSERT_EQ(m_last->GetPixelFormat(), ibpfMono12);
  const Bgr c = LinearReference(ref, 2, 3, 2);
  // The weights are 9, 18 and 3 parts of 32 and add up to 30, so grey comes out slightly darker: a
  // pixel with all three colours at 320 gives 9600 >> 5 = 300.
  EXPECT_EQ(Sample(*m_last, 3, 2), std::min(4095, (9 * c.r + 18 * c.g + 3 * c.b) >> 5));

  m_filter.m_rawToPlanes = 1;
  // The odd width is deliberate: with m_rawToPlanes set, 641 columns are rounded up to 642.
  CImageLayout2D* odd = Mosaic(ibpfMono8, 641, 2, 1, 12);
  ASSERT_EQ(Run(m_filter, odd), 1);
  EXPECT_EQ(m_last->GetWidth(), 642);
  EXPECT_EQ(m_last->GetPixelFormat(), ibpfMono8);
}

TEST_F(BayerFilterTest, HalfHeightAlgorithmsHalveTheOutput) {
  for (int algorithm : {CFltBayer::baPackedInterpolation, CFltBayer::baLinearPacked})
    for (int format : {ibpfRGBx888Packed, ibpfRGB888Planar}) {
      m_filter.m_conversionAlgorithm = algorithm;
      m_filter.SetOutputFormat(format);
      CImageLayout2D* in = Mosaic(ibpfMono8, 10, 7, 0, 13);
      ASSERT_EQ(Run(m_filter, in), 1) << Log();
      // 7 rows give 3, because halving rounds down. The width is not halved.
      EXPECT_EQ(m_last->GetHeight(), 3);
      EXPECT_EQ(m_last->GetWidth(), 10);
    }
  // Uniform mosaic: the planar planes are one plane size apart after halving.
  CImageLayout2D* flat = Image(ibpfMono8, 6, 5);
  flat->SetAttribute(kLayoutAttrBayerParity, 2);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) SetSample(*flat, x, y, 60);
  // Still uses the settings of the last loop pass, baLinearPacked with ibpfRGB888Planar.
  ASSERT_EQ(Run(m_filter, flat), 1);
  // 5 rows become 2, so (5, 1) is the last pixel of each plane. A wrong distance between the
  // planes would most likely show there.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(Sample(*m_last, 5, 1, 0, c), 60) << c;
}

TEST_F(BayerFilterTest, PlanarOutputNeedsAPackedAlgorithm) {
  m_filter.SetOutputFormat(ibpfRGBx888Planar);
  CImageLayout2D* in = Mosaic(ibpfMono8, 6, 4, 0, 14);
  EXPECT_EQ(Run(m_filter, in), 2);
  EXPECT_EQ(m_last, in);
  EXPECT_NE(Log().find("Invalid Bayer conversion mode selected (0)"), std::string::npos) << Log();
  // The failure comes after the output has been chosen, so the filter must give up its lock on
  // that buffer even though nothing is delivered.
  EXPECT_EQ(m_filter.GetCurrentOutputLayout()->GetBuffer()->GetLockCount(), 0)
      << "output buffer not released";

  m_filter.SetOutputFormat(ibpfBGR888Packed);
  EXPECT_EQ(Run(m_filter, in), 2);
  EXPECT_NE(Log().find("Invalid output format(ibpfBGR888Packed) reached filter BayerConversion"),
            std::string::npos);
}

TEST_F(BayerFilterTest, AdaptiveHomogeneityDirectedUsesTheAhdPrimitive) {
  m_filter.m_conversionAlgorithm = CFltBayer::baAdaptiveHomogeneityDirected;
  CImageLayout2D* narrow = Mosaic(ibpfMono8, 5, 100, 0, 15);
  const Plane narrowRef = PlaneOf(*narrow);
  m_filter.SetOutputFormat(ibpfRGB888Packed);
  ASSERT_EQ(Run(m_filter, narrow), 1);
  // For an image this narrow the filter changes its own setting to linear, and the change outlasts
  // the run. That is why the loop below selects the algorithm again on each pass.
  EXPECT_EQ(m_filter.m_conversionAlgorithm, CFltBayer::baLinearInterpolation);
  EXPECT_EQ(Colour(*m_last, 2, 50), LinearReference(narrowRef, 0, 2, 50));

  for (int format : {ibpfRGB888Packed, ibpfRGBx888Packed}) {
    m_filter.m_conversionAlgorithm = CFltBayer::baAdaptiveHomogeneityDirected;
    m_filter.SetOutputFormat(format);
    CImageLayout2D* in = Mosaic(ibpfMono8, 9, 8, 1, 16);
    const Plane src = PlaneOf(*in);
    // The result has 9 * 3 = 27 bytes per row. The work buffer has rows of 9 + 6 = 15 bytes, 30 of
    // them.
    std::vector<std::uint8_t> rgb(9 * 8 * 3), tmp(15 * 30);
    // BayerRGGB has to describe the same pattern as parity 1 given to Mosaic above. If one
    // changes, the other must follow.
    ASSERT_EQ(platform::ipp::DemosaicAHD_8u_C1C3R(src.data(), {0, 0, 9, 8}, {9, 8}, src.pitch, rgb.data(), 27,
                                                  platform::ipp::BayerRGGB, tmp.data(), 15),
              0);
    ASSERT_EQ(Run(m_filter, in), 1) << Log();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 9; ++x) {
        // The primitive writes red first, so the channels are reversed to compare them with Bgr.
        const std::uint8_t* p = &rgb[size_t(y * 27 + x * 3)];
        ASSERT_EQ(Colour(*m_last, x, y), (Bgr{p[2], p[1], p[0]})) << x << "," << y;
      }
  }
  m_filter.SetOutputFormat(ibpfRGBx888Packed);
  CImageLayout2D* deep = Mosaic(ibpfMono10, 8, 6, 3, 17);
  ASSERT_EQ(Run(m_filter, deep), 1) << Log();
  EXPECT_EQ(m_last->GetPixelFormat(), ibpfRGB101010Packed);

  // Without work images this algorithm cannot run: the filter fails, passes the mosaic on and
  // leaves its output buffer unlocked.
  CFltBayer noWork(&m_engine, nullptr);
  noWork.m_conversionAlgorithm = CFltBayer::baAdaptiveHomogeneityDirected;
  CImageLayout2D* in = Mosaic(ibpfMono8, 8, 8, 0, 18);
  EXPECT_EQ(Run(noWork, in), 2);
  EXPECT_EQ(m_last, in);
  EXPECT_EQ(noWork.GetCurrentOutputLayout()->GetBuffer()->GetLockCount(), 0);
}

// A mosaic whose red, green and blue sites hold r, g and b.
CImageLayout2D* Card(CImageLayout2D* l, int parity, int r, int g, int b) {
  l->SetAttribute(kLayoutAttrBayerParity, parity);
  for (int y = 0; y < l->GetHeight(); ++y)
    for (int x = 0; x < l->GetWidth(); ++x) {
      // Phase 1 is a red site and 2 a blue one. The other phases are the green sites.
      const int phase = PhaseOf(parity, x, y);
      SetSample(*l, x, y, phase == 1 ? r : (phase == 2 ? b : g));
    }
  return l;
}

TEST_F(BayerFilterTest, WhiteBalanceCalibrationMeasuresTheCard) {
  double r = 0, g = 0, b = 0;
  m_filter.SetGainOffsetParameters(1, 1.0, 1.0, 1.0, 0.0, 1.0);
  ASSERT_EQ(Run(m_filter, Card(Image(ibpfMono8, 8, 6), 0, 120, 120, 120)), 1);
  m_filter.GetWhiteBalanceGains(r, g, b);
  EXPECT_TRUE(m_filter.m_calibrationResultAvailable);
  // Calibration lasts for one frame and then switches itself off, so each further measurement has
  // to request it again.
  EXPECT_EQ(m_filter.m_calibrationMode, 0);
  EXPECT_DOUBLE_EQ(r + g + b, 3.0);

  m_filter.m_calibrationResultAvailable = false;
  m_filter.m_wbAoiMode = CFltBayer::wbamFull;
  m_filter.SetGainOffsetParameters(1, 1.0, 1.0, 1.0, 0.0, 1.0);
  // Gains raise each colour to the brightest one, here blue at 200: 200 / 50 = 4 for red, 200 /
  // 100 = 2 for green and 1 for blue.
  ASSERT_EQ(Run(m_filter, Card(Image(ibpfMono8, 8, 6), 3, 50, 100, 200)), 1);
  m_filter.GetWhiteBalanceGains(r, g, b);
  EXPECT_DOUBLE_EQ(r, 4.0);
  EXPECT_DOUBLE_EQ(g, 2.0);
  EXPECT_DOUBLE_EQ(b, 1.0);
  // The measured frame is already converted with the new gains.
  EXPECT_EQ(Colour(*m_last, 3, 2), (Bgr{200, 200, 200}));

  m_filter.SetGainOffsetParameters(1, 1.0, 1.0, 1.0, 0.0, 1.5);
  // Red measures 0 and counts as 1, which avoids a division by zero and gives 1000 / 1. The last
  // parameter, 1.5, then multiplies all three gains, so green gets 1.5 and blue 2 * 1.5 = 3.
  ASSERT_EQ(Run(m_filter, Card(Image(ibpfMono12, 6, 4), 1, 0, 1000, 500)), 1);
  m_filter.GetWhiteBalanceGains(r, g, b);
  EXPECT_DOUBLE_EQ(r, 1.5 * 1000.0);
  EXPECT_DOUBLE_EQ(g, 1.5);
  EXPECT_DOUBLE_EQ(b, 1.5 * 2.0);
}

TEST_F(BayerFilterTest, UseAoiModeIsCutToTheImage) {
  m_filter.m_wbAoiMode = CFltBayer::wbamUseAoi;
  m_filter.m_wbAoiX = 50;
  m_filter.m_wbAoiY = 2;
  m_filter.m_wbAoiWidth = 10;
  m_filter.m_wbAoiHeight = 10;
  m_filter.SetGainOffsetParameters(1, 1.0, 1.0, 1.0, 0.0, 1.0);
  ASSERT_EQ(Run(m_filter, Card(Image(ibpfMono8, 8, 6), 0, 100, 100, 100)), 1);
  // The window is cut to the 8 x 6 image and written back to the settings: x = 50 moves to the
  // last column, 7, leaving a width of 1, and from y = 2 only 4 rows remain.
  EXPECT_EQ(m_filter.m_wbAoiX, 7);
  EXPECT_EQ(m_filter.m_wbAoiWidth, 1);
  EXPECT_EQ(m_filter.m_wbAoiHeight, 4);
  m_filter.m_wbAoiMode = CFltBayer::wbamCentered;
  // Takes no image and works with the 8 x 6 size of the last run. The centred window starts at a
  // quarter of each side and spans half of it, so 6 rows give y = 1 and a height of 3.
  m_filter.UpdateWhiteBalanceAoi();
  EXPECT_EQ(m_filter.m_wbAoiX, 2);
  EXPECT_EQ(m_filter.m_wbAoiWidth, 4);
  EXPECT_EQ(m_filter.m_wbAoiY, 1);
  EXPECT_EQ(m_filter.m_wbAoiHeight, 3);
}

TEST_F(BayerFilterTest, AdaptiveAlgorithmsScaleTheRawImageFirst) {
  for (int algorithm : {CFltBayer::baAdaptiveEdgeSensing, CFltBayer::baAdaptiveEdgeSensingPlus}) {
    m_filter.m_conversionAlgorithm = algorithm;
    m_filter.SetOutputFormat(ibpfRGBx888Packed);
    // The gains are in the order red, green, blue. The card's 50, 100 and 80 become 50 * 2 = 100,
    // 100 * 1 = 100 and 80 * 1.5 = 120.
    m_filter.SetGainOffsetParameters(0, 2.0, 1.0, 1.5, 0.0, 1.0);
    CImageLayout2D* in = Card(Image(ibpfMono8, 9, 7), 1, 50, 100, 80);
    ASSERT_EQ(Run(m_filter, in), 1) << Log();
    // Each colour is uniform over the card, so interpolation adds nothing and even border pixels
    // must match exactly.
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) ASSERT_EQ(Colour(*m_last, x, y), (Bgr{120, 100, 100})) << x << "," << y;
  }
}

}  // namespace
}  // namespace zo::test
