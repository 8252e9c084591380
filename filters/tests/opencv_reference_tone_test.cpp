// Lookup table, colour twist and sharpen compared with OpenCV on padded images.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver_framework/proc_head.h"
#include "filters/flt_color_twist.h"
#include "filters/flt_lut.h"
#include "filters/flt_sharpen.h"
#include "tone_filter_fixture.h"

namespace zo::test {
namespace {

std::string NameOf(int format) { return CImageLayout2D::GetPixelFormatAsString(format); }

// The pixels of a layout (plane 0 for packed formats) as an OpenCV matrix over its buffer.
cv::Mat View(const CImageLayout2D& l, int cvType, int plane = 0) {
  return cv::Mat(l.GetHeight(), l.GetWidth(), cvType, Bytes(l) + l.GetChannelOffset(plane),
                 size_t(l.GetLinePitch(plane)));
}

double WorstDifference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
  return worst;
}

// Fills the image lines of every plane with seeded noise below limit; padding keeps the guard.
void FillNoise(CImageLayout2D& l, int cvType, int planes, double limit, unsigned seed) {
  cv::RNG rng(seed);
  for (int p = 0; p < planes; ++p) {
    cv::Mat view = View(l, cvType, p);
    rng.fill(view, cv::RNG::UNIFORM, 0, limit);
  }
}

// ---------------------------------------------------------------------------------------------
// Lookup table

class TableRequest : public CProcHead, public LUTRequestTables {
 public:
  using CProcHead::CProcHead;
};

struct LUTCase {
  int format;
  int cvType;
  int lutOfCvChannel[4];  // LUT number that maps OpenCV channel j (-1: the byte is not mapped)
};

const LUTCase kLUTCases[] = {
    {ibpfMono8, CV_8UC1, {0}},
    {ibpfRGB888Packed, CV_8UC3, {3, 2, 1}},
    {ibpfBGR888Packed, CV_8UC3, {1, 2, 3}},
    {ibpfYUV444Packed, CV_8UC3, {1, 2, 3}},
    {ibpfYUV444_UYVPacked, CV_8UC3, {2, 1, 3}},
    {ibpfRGBx888Packed, CV_8UC4, {3, 2, 1, -1}},
};

class LUTReference : public ToneFilterTest, public ::testing::WithParamInterface<LUTCase> {};

// Direct and gamma tables hold the output of input s at entry s (257 entries, the last unused
// by 8-bit data), which is what cv::LUT does with the first 256 of them.
TEST_P(LUTReference, DirectAndGammaEqualLUT) {
  const LUTCase c = GetParam();
  const int channels = CV_MAT_CN(c.cvType);
  TableRequest request(m_driver->AddRequestList("Request0"), m_driver.get());
  cv::RNG rng(7);
  for (int n = 0; n < 4; ++n) {
    request.m_lutValues[n].resize(257);
    for (auto& v : request.m_lutValues[n]) v = rng.uniform(0, 256);
  }
  cv::Mat table(1, 256, CV_MAKETYPE(CV_8U, channels));
  for (int s = 0; s < 256; ++s)
    for (int j = 0; j < channels; ++j) {
      const int lut = c.lutOfCvChannel[j];
      table.ptr<std::uint8_t>()[s * channels + j] =
          std::uint8_t(lut < 0 ? s : request.m_lutValues[lut][size_t(s)]);
    }
  for (int mode : {CFltLUT::lutmDirect, CFltLUT::lutmGamma})
    for (auto size : {cv::Size(9, 5), cv::Size(263, 131)}) {
      CImageLayout2D* in = Image(c.format, size.width, size.height);
      FillNoise(*in, c.cvType, 1, 256, unsigned(size.width + mode));
      cv::Mat expected;
      cv::LUT(View(*in, c.cvType), table, expected);
      CFltLUT filter;
      filter.SetLUTMode(mode);
      ASSERT_EQ(Run(filter, in, &request), iprApplied) << Log();
      EXPECT_EQ(WorstDifference(View(*m_last, c.cvType), expected), 0.0)
          << NameOf(c.format) << " mode " << mode << " " << size.width << "x" << size.height;
      ExpectGuardIntact(*m_last);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, LUTReference, ::testing::ValuesIn(kLUTCases));

// ---------------------------------------------------------------------------------------------
// Colour twist

struct TwistCase {
  int format;
  int cvType;  // of one packed pixel, or of one plane
  int planes;
  double maximum;  // largest sample value of the format
};

const TwistCase kTwistCases[] = {
    {ibpfRGB888Packed, CV_8UC3, 1, 255},       {ibpfBGR888Packed, CV_8UC3, 1, 255},
    {ibpfRGBx888Packed, CV_8UC4, 1, 255},      {ibpfRGB888Planar, CV_8UC1, 3, 255},
    {ibpfRGB161616Packed, CV_16UC3, 1, 65535}, {ibpfRGB121212Packed, CV_16UC3, 1, 4095},
    {ibpfRGB101010Packed, CV_16UC3, 1, 1023},
};

// Weights with negative terms and fractional offsets, in sample-index order (RGB888Packed memory).
const double kTwist[3][4] = {{0.9, 0.2, -0.1, 5.5}, {-0.3, 1.1, 0.25, -3.0}, {0.15, -0.2, 1.3, 10.25}};

// The pixels in sample-index order as a three-channel matrix (a copy).
cv::Mat Samples(const CImageLayout2D& l, const TwistCase& c) {
  cv::Mat s;
  if (c.planes == 3) {
    cv::merge(std::vector<cv::Mat>{View(l, c.cvType, 2), View(l, c.cvType, 1), View(l, c.cvType, 0)}, s);
  } else if (c.format == ibpfBGR888Packed) {
    cv::cvtColor(View(l, c.cvType), s, cv::COLOR_RGB2BGR);  // memory R, G, B: sample 0 is byte 2
  } else if (CV_MAT_CN(c.cvType) == 4) {
    cv::cvtColor(View(l, c.cvType), s, cv::COLOR_BGRA2BGR);
  } else {
    s = View(l, c.cvType).clone();
  }
  return s;
}

class ColorTwistReference : public ToneFilterTest, public ::testing::WithParamInterface<TwistCase> {};

TEST_P(ColorTwistReference, EqualsTransformWithinOne) {
  const TwistCase c = GetParam();
  for (auto size : {cv::Size(7, 5), cv::Size(263, 131)}) {
    CImageLayout2D* in = Image(c.format, size.width, size.height);
    FillNoise(*in, c.cvType, c.planes, c.maximum + 1, unsigned(size.width));
    const cv::Mat fourth = CV_MAT_CN(c.cvType) == 4 ? View(*in, c.cvType).clone() : cv::Mat();
    cv::Mat expected;
    cv::transform(Samples(*in, c), expected, cv::Mat(3, 4, CV_64F, const_cast<double*>(&kTwist[0][0])));
    expected = cv::min(expected, c.maximum);
    CFltColorTwist filter;
    std::memcpy(filter.m_twistMatrix, kTwist, sizeof kTwist);
    filter.SetOutputFormat(c.format);
    ASSERT_EQ(Run(filter, in), iprApplied) << Log();
    const std::string where = NameOf(c.format) + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
    EXPECT_LE(WorstDifference(Samples(*m_last, c), expected), 1.0) << where;
    if (!fourth.empty()) {
      cv::Mat before, after;
      cv::extractChannel(fourth, before, 3);
      cv::extractChannel(View(*m_last, c.cvType), after, 3);
      EXPECT_EQ(WorstDifference(before, after), 0.0) << where << ": the fourth byte stays";
    }
    ExpectGuardIntact(*m_last);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ColorTwistReference, ::testing::ValuesIn(kTwistCases));

// ---------------------------------------------------------------------------------------------
// Sharpen

// The filter's kernel: 2 at the centre, -1/8 at each neighbour, replicated edges.
cv::Mat SharpenKernel() {
  cv::Mat k(3, 3, CV_32F, cv::Scalar(-1.0 / 8));
  k.at<float>(1, 1) = 2.0f;
  return k;
}

class SharpenReference : public ToneFilterTest, public ::testing::WithParamInterface<int> {
 protected:
  CImageLayout2D m_work0{ibpfMono8};
  CImageLayout2D m_work1{ibpfMono8};
  CImageLayout2D* m_work[2] = {&m_work0, &m_work1};
};

TEST_P(SharpenReference, InteriorEqualsFilter2DAndFrameIsCopied) {
  const int format = GetParam();
  const int cvType = format == ibpfMono8 ? CV_8UC1 : CV_8UC4;
  for (auto size : {cv::Size(3, 3), cv::Size(8, 6), cv::Size(31, 17), cv::Size(263, 131)}) {
    CImageLayout2D* in = Image(format, size.width, size.height);
    // Weak noise over a ramp, so that most results stay clear of saturation.
    FillNoise(*in, cvType, 1, 48, unsigned(size.area()));
    cv::Mat ramp(size, cvType);
    for (int x = 0; x < size.width; ++x) ramp.col(x).setTo(cv::Scalar::all(40 + 150 * x / size.width));
    cv::Mat view = View(*in, cvType);
    cv::add(view, ramp, view);
    const cv::Mat original = View(*in, cvType).clone();
    // The filter sharpens lines 1 .. H - 2 as a region of their own: its first and last line
    // replicate themselves instead of reading lines 0 and H - 1.
    const cv::Rect region(0, 1, size.width, size.height - 2);
    cv::Mat expected = original.clone();
    cv::filter2D(original(region), expected(region), -1, SharpenKernel(), cv::Point(-1, -1), 0,
                 cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    CFltSharpen filter(m_work);
    ASSERT_EQ(Run(filter, in), iprApplied) << Log();
    const cv::Mat got = View(*m_last, cvType);
    const std::string where = NameOf(format) + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
    const cv::Rect inner(1, 1, size.width - 2, size.height - 2);
    const int colourChannels = std::min(CV_MAT_CN(cvType), 3);
    for (int j = 0; j < colourChannels; ++j) {
      cv::Mat g, e, o;
      cv::extractChannel(got, g, j);
      cv::extractChannel(expected, e, j);
      cv::extractChannel(original, o, j);
      EXPECT_LE(WorstDifference(g(inner), e(inner)), 1.0) << where << " channel " << j;
      cv::Mat frame = g != o;
      frame(inner).setTo(0);
      EXPECT_EQ(cv::countNonZero(frame), 0) << where << " channel " << j << ": frame pixels differ from the input";
    }
    ExpectGuardIntact(*m_last);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SharpenReference, ::testing::Values(ibpfMono8, ibpfRGBx888Packed));

}  // namespace
}  // namespace zo::test
