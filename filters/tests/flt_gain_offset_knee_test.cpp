// Tests of the gain, offset and knee filter against hand-computed tables.
#include "filters/flt_gain_offset_knee.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "bayer_filter_fixture.h"

namespace zo::test {
namespace {

// v x m / 16 rounded half to even, saturated: what the multiply primitives with scale 4 give.
int MulRound(int v, int m, int max) {
  // Meant for values that are not negative. With m = 24, v = 5 gives 120 / 16 = 7.5 and becomes 8,
  // while v = 7 gives 10.5 and becomes 10.
  const int num = v * m, q = num / 16, r = num % 16;
  const int rounded = 2 * r > 16 ? q + 1 : (2 * r == 16 ? q + (q & 1) : q);
  return std::min(rounded, max);
}

class GainOffsetKneeTest : public FilterFixture {
 protected:
  // The tests pass four gains and four offsets each time. Offsets are percentages of the full
  // range: 10.0 shifts an 8-bit sample by 25. The settings stay in force until the next call.
  void Configure(std::vector<double> gains, double master, std::vector<double> offsets) {
    m_filter.SetGains(gains.data());
    m_filter.SetOffsets(master, offsets.data());
  }
  // Fills samples 0..n of every pixel with pattern(x, y, s).
  void Fill(CImageLayout2D& l, int samples, const std::function<int(int, int, int)>& pattern,
            int planes = 1) {
    for (int c = 0; c < planes; ++c)
      for (int y = 0; y < l.GetHeight(); ++y)
        for (int x = 0; x < l.GetWidth(); ++x)
          for (int s = 0; s < samples; ++s) SetSample(l, x, y, pattern(x, y, s + c), s, c);
  }
  CFltGainOffsetKnee m_filter;
};

int Ramp(int x, int y, int s) { return (x * 37 + y * 101 + s * 71) % 256; }

TEST_F(GainOffsetKneeTest, NeutralSettingsChangeNothing) {
  for (int format :
       {ibpfMono8, ibpfMono12, ibpfRGB888Packed, ibpfYUV422Packed, ibpfRGB888Planar, ibpfRGB121212Packed}) {
    CImageLayout2D* l = Image(format, 7, 5);
    // The copy includes the footer behind the pixel data, so stray writes past the image are
    // noticed as well. Configure is not called, which makes this a test of the defaults.
    const std::vector<std::uint8_t> before(Bytes(*l), Bytes(*l) + l->GetDataSize() + l->GetFooterSize());
    EXPECT_EQ(Run(m_filter, l), 1) << CImageLayout2D::GetPixelFormatAsString(format);
    EXPECT_EQ(m_last, l);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Bytes(*l)));
  }
}

TEST_F(GainOffsetKneeTest, Mono8MasterOffsetGainAndOffsetInOrder) {
  CImageLayout2D* l = Image(ibpfMono8, 16, 16, 3);
  // Each of the 256 values occurs once, with v at column v % 16 and line v / 16.
  Fill(*l, 1, [](int x, int y, int) { return y * 16 + x; });
  Configure({1.5, 1, 1, 1}, 10.0, {-10.0, 0, 0, 0});
  ASSERT_EQ(Run(m_filter, l), 1);
  for (int v = 0; v < 256; ++v) {
    // The order is master offset, gain, then channel offset, with saturation after each step. For
    // v = 100: 125, then 187.5 rounded to 188, then 163. For v = 250: 255, 255, then 230. Applying
    // the gain first would give other numbers.
    const int expected = std::max(0, MulRound(std::min(255, v + 25), 24, 255) - 25);
    ASSERT_EQ(Sample(*l, v % 16, v / 16), expected) << v;
  }
  EXPECT_EQ(Trampled(*l), 0);
}

TEST_F(GainOffsetKneeTest, GainsAreQuantisedToSixteenths) {
  CImageLayout2D* l = Image(ibpfMono8, 5, 3);
  Fill(*l, 1, Ramp);
  // 1.03 * 16 = 16.48 is cut to 16 sixteenths, a gain of exactly 1.
  Configure({1.03, 1, 1, 1}, 0, {0, 0, 0, 0});
  Run(m_filter, l);
  EXPECT_EQ(Sample(*l, 3, 2), Ramp(3, 2, 0));
  // 0.05 * 16 = 0.8 is cut to 0 and not rounded to 1, so every sample becomes 0 and only the
  // offset of 25 remains.
  Configure({0.05, 1, 1, 1}, 0, {10.0, 0, 0, 0});
  Run(m_filter, l);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) ASSERT_EQ(Sample(*l, x, y), 25);
}

TEST_F(GainOffsetKneeTest, DeepMonoClampsToItsMaximum) {
  CImageLayout2D* l = Image(ibpfMono12, 9, 3);
  Fill(*l, 1, [](int x, int y, int) { return (x * 500 + y * 77) % 4096; });
  Configure({2.0, 1, 1, 1}, 0, {0, 0, 0, 0});
  Run(m_filter, l);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(Sample(*l, x, y), std::min(4095, 2 * ((x * 500 + y * 77) % 4096)));
  // Sample (0, 0) is still 0 after doubling, so a master offset of 100 percent has to lift it by
  // the whole range.
  Configure({1, 1, 1, 1}, 100.0, {0, 0, 0, 0});
  Run(m_filter, l);
  EXPECT_EQ(Sample(*l, 0, 0), 4095);
  Configure({1, 1, 1, 1}, 0, {-100.0, 0, 0, 0});
  Run(m_filter, l);
  EXPECT_EQ(Sample(*l, 4, 1), 0);
  EXPECT_EQ(Trampled(*l), 0);
}

TEST_F(GainOffsetKneeTest, Mono8FullNegativeOffsetLeavesOne) {
  CImageLayout2D* l = Image(ibpfMono8, 4, 2);
  Fill(*l, 1, [](int x, int, int) { return x == 0 ? 255 : 254; });
  Configure({1, 1, 1, 1}, 0, {-100.0, 0, 0, 0});
  Run(m_filter, l);
  // A full negative offset subtracts 254 from 8-bit samples, not 255, so 255 ends at 1 and 254 at
  // 0. The 12-bit test above expects 0 from its maximum.
  EXPECT_EQ(Sample(*l, 0, 1), 1);
  EXPECT_EQ(Sample(*l, 1, 1), 0);
}

TEST_F(GainOffsetKneeTest, PackedColourChannelsFollowTheirPositions) {
  CImageLayout2D* rgb = Image(ibpfRGB888Packed, 7, 3);
  Fill(*rgb, 3, Ramp);
  Configure({1, 1, 1, 1}, 0, {10.0, -10.0, 0, 0});
  Run(m_filter, rgb);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) {
      // Setting 0 acts on byte 2, setting 1 on byte 1 and setting 2 on byte 0.
      ASSERT_EQ(Sample(*rgb, x, y, 2), std::min(255, Ramp(x, y, 2) + 25));
      ASSERT_EQ(Sample(*rgb, x, y, 1), std::max(0, Ramp(x, y, 1) - 25));
      ASSERT_EQ(Sample(*rgb, x, y, 0), Ramp(x, y, 0));
    }
  CImageLayout2D* rgbx = Image(ibpfRGBx888Packed, 5, 2);
  Fill(*rgbx, 3, Ramp);
  Configure({2.0, 1, 1, 1}, 0, {0, 0, 0, 0});
  Run(m_filter, rgbx);
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(Sample(*rgbx, x, 1, 2), std::min(255, 2 * Ramp(x, 1, 2)));
    EXPECT_EQ(Sample(*rgbx, x, 1, 0), Ramp(x, 1, 0));
    // Fill writes three samples per pixel, so this byte still has the guard value the image
    // started with.
    EXPECT_EQ(*PixelAt(*rgbx, x, 1, 3), kLayoutGuard) << "fourth byte touched";
  }
  EXPECT_EQ(Trampled(*rgb) + Trampled(*rgbx), 0);
}

TEST_F(GainOffsetKneeTest, Yuv422GainsHitOnlyTheirSamples) {
  CImageLayout2D* l = Image(ibpfYUV422Packed, 7, 3);
  Fill(*l, 2, Ramp);
  Configure({1, 1, 2.0, 1}, 0, {0, 0, 0, 0});
  Run(m_filter, l);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x)
      for (int s = 0; s < 2; ++s) {
        const int byte = 2 * x + s;
        const int v = Ramp(x, y, s);
        // Gain 2 applies to the last byte of each four-byte group, which is the second sample of
        // odd pixels. Width 7 ends in half a group: pixel 6 has bytes 12 and 13 and must stay as
        // it is.
        ASSERT_EQ(Sample(*l, x, y, s), byte % 4 == 3 ? std::min(255, 2 * v) : v) << x << "," << y << "," << s;
      }
  CImageLayout2D* deep = Image(ibpfYUV422_10Packed, 6, 2);
  Fill(*deep, 2, [](int x, int, int s) { return 900 + 10 * x + s; });
  Configure({1, 1, 1.5, 1}, 0, {0, 0, 0, 0});
  Run(m_filter, deep);
  // 911 * 1.5 is already above 1023, so all odd pixels clamp to the 10-bit maximum. The other
  // chroma sample, 901 at pixel 0, keeps its value.
  for (int x = 1; x < 6; x += 2) EXPECT_EQ(Sample(*deep, x, 1, 1), 1023);
  EXPECT_EQ(Sample(*deep, 0, 1, 1), 901);
  EXPECT_EQ(Trampled(*l) + Trampled(*deep), 0);
}

TEST_F(GainOffsetKneeTest, BayerGainsFollowTheMosaicWithScalarRemainder) {
  // Parity 1 "Red-green": red at even columns of even lines, blue at odd columns of odd lines.
  CImageLayout2D* l = Image(ibpfMono8, 7, 5, 3);
  l->SetAttribute(kLayoutAttrBayerParity, 1);
  Fill(*l, 1, [](int x, int y, int) { return 13 + 20 * x + 3 * y; });
  Configure({1.5, 1, 2.0, 1}, 0, {0, 0, 0, 10.0});
  ASSERT_EQ(Run(m_filter, l), 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const int v = 13 + 20 * x + 3 * y;
      int expected = v;
      if (y % 2 == 0 && x % 2 == 0)
        expected = x < 4 ? MulRound(v, 24, 255) : v * 24 / 16;  // remainder truncates
      if (y % 2 == 1 && x % 2 == 1) expected = std::min(255, 2 * v);
      // Setting 3 belongs to the green samples on the blue lines. Those on the red lines use
      // setting 1, which is neutral in this test.
      if (y % 2 == 1 && x % 2 == 0) expected = std::min(255, v + 25);
      ASSERT_EQ(Sample(*l, x, y), expected) << x << "," << y;
    }
  EXPECT_EQ(Trampled(*l), 0);

  CImageLayout2D* deep = Image(ibpfMono12, 6, 3);
  deep->SetAttribute(kLayoutAttrBayerParity, 0);
  Fill(*deep, 1, [](int, int, int) { return 3000; });
  const double gains[4] = {1.0, 2.0, 1.0, 1.0};
  // Called directly, without the filter's settings. With parity 0 the even columns of even lines
  // are green, so gain 1 turns 3000 into 6000, clamped to 4095.
  CFltGainOffsetKnee::ApplyBayerGains_16u(*deep, 0, gains);
  EXPECT_EQ(Sample(*deep, 0, 0), 4095) << "green on red lines";
  EXPECT_EQ(Sample(*deep, 1, 0), 3000);
  EXPECT_EQ(Sample(*deep, 1, 1), 3000);
}

TEST_F(GainOffsetKneeTest, PlanarGainsWorkPerPlane) {
  CImageLayout2D* l = Image(ibpfRGB888Planar, 5, 3);
  Fill(*l, 1, Ramp, 3);
  Configure({1, 2.0, 1, 1}, 0, {0, 0, 0, 0});
  Run(m_filter, l);
  for (int c = 0; c < 3; ++c)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(Sample(*l, x, 2, 0, c), c == 1 ? std::min(255, 2 * Ramp(x, 2, c)) : Ramp(x, 2, c));
}

TEST_F(GainOffsetKneeTest, UnregisteredFormatsAndMissingBuffersFail) {
  CImageLayout2D* mono32 = Image(ibpfMono32, 4, 2);
  // The settings are not neutral, so the filter has work to do and cannot simply let the image
  // pass. The guard byte below shows that the refused image was not written.
  Configure({2.0, 1, 1, 1}, 10.0, {0, 0, 0, 0});
  EXPECT_EQ(Run(m_filter, mono32), 2);
  EXPECT_EQ(*PixelAt(*mono32, 0, 0), kLayoutGuard);

  CImageLayout2D empty(ibpfMono8);
  // The format is supported but no memory is attached, so the run must fail and still hand back
  // the same layout.
  empty.Allocate(ibpfMono8, 4, 4);
  EXPECT_EQ(Run(m_filter, &empty), 2);
  EXPECT_EQ(m_last, &empty);
  EXPECT_NE(Log().find("Either source or destination pointer is null"), std::string::npos) << Log();
}

}  // namespace
}  // namespace zo::test
