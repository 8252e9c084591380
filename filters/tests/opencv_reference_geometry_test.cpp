// Mirror, rotation, soft scaler and channel split compared with OpenCV on padded images.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "filters/flt_channel_split.h"
#include "filters/flt_mirror.h"
#include "filters/flt_rotate.h"
#include "filters/flt_soft_scaler.h"
#include "geometry_test_support.h"

namespace zo::test {
namespace {

// A format as OpenCV sees one of its planes.
struct CvFormat {
  int format;
  int cvType;
  int planes;
};

const CvFormat kPackedAndPlanar[] = {
    {ibpfMono8, CV_8UC1, 1},         {ibpfMono16, CV_16UC1, 1},        {ibpfRGB888Packed, CV_8UC3, 1},
    {ibpfBGR888Packed, CV_8UC3, 1},  {ibpfRGBx888Packed, CV_8UC4, 1},  {ibpfRGB121212Packed, CV_16UC3, 1},
    {ibpfYUV444_UYVPacked, CV_8UC3, 1}, {ibpfRGB888Planar, CV_8UC1, 3},
};

std::string NameOf(int format) { return CImageLayout2D::GetPixelFormatAsString(format); }

// Line padding of a packed test image: odd for 8-bit samples, even for 16-bit ones; planar none.
int PadOf(const CvFormat& f, int base) {
  if (f.planes > 1) return 0;
  return CImageLayout2D::GetChannelBitDepth(f.format) > 8 ? base + base % 2 : base | 1;
}

// Plane p of a layout over the given memory (the layout's own buffer or a copy of it).
cv::Mat View(const CImageLayout2D& l, const std::uint8_t* data, int cvType, int plane = 0) {
  return cv::Mat(l.GetHeight(), l.GetWidth(), cvType, const_cast<std::uint8_t*>(data) + l.GetChannelOffset(plane),
                 size_t(l.GetLinePitch(plane)));
}

double WorstDifference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  double worst = 0;
  cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
  return worst;
}

CImageLayout2D* Execute(CFltBase& filter, GeometryDriver& driver, TestImage& in) {
  filter.SetEnabled(true);
  int outcome = -1;
  CImageLayout2D* out = filter.Execute(&driver, nullptr, in.get(), outcome);
  EXPECT_EQ(outcome, kApplied) << NameOf(in->GetPixelFormat());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Mirror

// Mirror mode bits to the flip code of cv::flip; 0 leaves the plane.
void CvMirror(cv::Mat& m, int mode) {
  if (mode == 1) cv::flip(m, m, 0);
  if (mode == 2) cv::flip(m, m, 1);
  if (mode == 3) cv::flip(m, m, -1);
}

struct MirrorCase {
  CvFormat f;
  int modeIndexOfCvChannel[4];  // which of the three modes flips OpenCV channel j (-1: never flipped)
};

const MirrorCase kMirrorCases[] = {
    {{ibpfMono8, CV_8UC1, 1}, {0}},
    {{ibpfMono16, CV_16UC1, 1}, {0}},
    {{ibpfRGB888Packed, CV_8UC3, 1}, {2, 1, 0}},
    {{ibpfBGR888Packed, CV_8UC3, 1}, {0, 1, 2}},
    {{ibpfYUV444_UYVPacked, CV_8UC3, 1}, {1, 0, 2}},
    {{ibpfRGBx888Packed, CV_8UC4, 1}, {2, 1, 0, -1}},
    {{ibpfRGB121212Packed, CV_16UC3, 1}, {2, 1, 0}},
    {{ibpfYUV444_10Packed, CV_16UC3, 1}, {0, 1, 2}},
    {{ibpfRGB888Planar, CV_8UC1, 3}, {0}},
};

// The original image flipped channel by channel with OpenCV, as plane p.
cv::Mat ExpectedMirror(const MirrorCase& c, const TestImage& in, int plane, const int modes[3]) {
  cv::Mat src = View(*in, in.original().data(), c.f.cvType, plane).clone();
  if (c.f.planes > 1) {
    CvMirror(src, modes[plane]);
    return src;
  }
  std::vector<cv::Mat> channels;
  cv::split(src, channels);
  for (size_t j = 0; j < channels.size(); ++j)
    if (c.modeIndexOfCvChannel[j] >= 0) CvMirror(channels[j], modes[c.modeIndexOfCvChannel[j]]);
  cv::Mat merged;
  cv::merge(channels, merged);
  return merged;
}

class MirrorReference : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(MirrorReference, EqualsFlipOfEveryChannel) {
  const MirrorCase c = GetParam();
  struct Size2 {
    int w, h;
  };
  const int modeSets[][3] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {1, 2, 0}, {0, 3, 1}, {2, 0, 3}};
  for (Size2 s : {Size2{7, 5}, Size2{6, 4}, Size2{1, 3}, Size2{5, 1}}) {
    for (const auto& modes : modeSets) {
      GeometryDriver driver;
      CImageLayout2D plane(ibpfMono8);
      CFltMirror filter(&plane);
      filter.SetMirrorModes(modes);
      TestImage in(driver, c.f.format, s.w, s.h, PadOf(c.f, 5));
      CImageLayout2D* out = Execute(filter, driver, in);
      ASSERT_EQ(out, in.get());
      EXPECT_TRUE(in.PaddingIntact());
      EXPECT_TRUE(GuardIntact(*out));
      for (int p = 0; p < c.f.planes; ++p)
        EXPECT_EQ(WorstDifference(View(*out, Bytes(*out), c.f.cvType, p), ExpectedMirror(c, in, p, modes)), 0.0)
            << NameOf(c.f.format) << " " << s.w << "x" << s.h << " modes " << modes[0] << modes[1] << modes[2]
            << " plane " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, MirrorReference, ::testing::ValuesIn(kMirrorCases));

// ---------------------------------------------------------------------------------------------
// Rotation

// The rotation about (W / 2, H / 2), integer halves, moved so that the box of the rotated pixel
// centres starts at (0, 0); OpenCV's angle is counter-clockwise on screen, as the filter's.
struct CvRotation {
  cv::Mat matrix;
  int width;
  int height;
};

CvRotation RotationOf(int w, int h, double angle) {
  CvRotation r;
  r.matrix = cv::getRotationMatrix2D(cv::Point2f(float(w / 2), float(h / 2)), angle, 1.0);
  std::vector<cv::Point2d> corners{{0, 0}, {double(w - 1), 0}, {0, double(h - 1)}, {double(w - 1), double(h - 1)}};
  cv::transform(corners, corners, r.matrix);
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const auto& p : corners) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  // The nudge absorbs the rounding of cos 90 and friends before the truncation.
  r.width = int(x1 - x0 + 1e-9) + 1;
  r.height = int(y1 - y0 + 1e-9) + 1;
  r.matrix.at<double>(0, 2) -= x0;
  r.matrix.at<double>(1, 2) -= y0;
  return r;
}

// Destination pixels whose value differs from OpenCV's, not counting those whose source point
// lies half-way between two pixels: the tie-break there is each warp's own (OpenCV rounds its
// coefficients to fixed point first), and angles such as 45 degrees produce many ties.
struct Mismatches {
  int all = 0;
  int offTies = 0;
};

Mismatches CountMismatches(const cv::Mat& got, const cv::Mat& expected, const cv::Mat& matrix) {
  cv::Mat inverse;
  cv::invertAffineTransform(matrix, inverse);
  const auto& m = inverse;
  auto tie = [](double v) { return std::fabs(v - std::floor(v) - 0.5) < 1e-6; };
  const size_t bytes = got.elemSize();
  Mismatches bad;
  for (int y = 0; y < got.rows; ++y)
    for (int x = 0; x < got.cols; ++x) {
      if (std::memcmp(got.ptr(y, x), expected.ptr(y, x), bytes) == 0) continue;
      ++bad.all;
      const double sx = m.at<double>(0, 0) * x + m.at<double>(0, 1) * y + m.at<double>(0, 2);
      const double sy = m.at<double>(1, 0) * x + m.at<double>(1, 1) * y + m.at<double>(1, 2);
      if (!tie(sx) && !tie(sy)) ++bad.offTies;
    }
  return bad;
}

class RotateReference : public ::testing::TestWithParam<CvFormat> {};

TEST_P(RotateReference, MatchesNearestWarpAffine) {
  const CvFormat f = GetParam();
  struct Size2 {
    int w, h;
  };
  for (Size2 s : {Size2{23, 17}, Size2{16, 9}, Size2{2, 2}}) {
    for (double angle : {0.0, 17.0, 30.0, 45.0, 90.0, 135.0, 200.0, -60.0}) {
      GeometryDriver driver;
      CFltRotate filter;
      filter.m_angle = angle;
      TestImage in(driver, f.format, s.w, s.h, PadOf(f, 6));
      const CvRotation r = RotationOf(s.w, s.h, angle);
      int ow = 0, oh = 0;
      filter.GetOutputDimension(in.get(), &ow, &oh);
      CImageLayout2D* out = Execute(filter, driver, in);
      const std::string where = NameOf(f.format) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                                " at " + std::to_string(angle);
      ASSERT_EQ(out->GetWidth(), r.width) << where;
      ASSERT_EQ(out->GetHeight(), r.height) << where;
      EXPECT_EQ(ow, r.width) << where;
      EXPECT_EQ(oh, r.height) << where;
      EXPECT_TRUE(GuardIntact(*out)) << where;
      // Uncovered pixels are black: U and V of a YUV format at their neutral 128.
      const cv::Scalar black = f.format == ibpfYUV444_UYVPacked ? cv::Scalar(128, 0, 128) : cv::Scalar::all(0);
      for (int p = 0; p < f.planes; ++p) {
        const cv::Mat got = View(*out, Bytes(*out), f.cvType, p);
        cv::Mat expected;
        cv::warpAffine(View(*in, in.original().data(), f.cvType, p), expected, r.matrix,
                       cv::Size(r.width, r.height), cv::INTER_NEAREST, cv::BORDER_CONSTANT, black);
        const Mismatches bad = CountMismatches(got, expected, r.matrix);
        const int onePercent = got.rows * got.cols / 100;
        EXPECT_LE(bad.offTies, onePercent) << where << " plane " << p;
        if (angle == 0.0) {
          EXPECT_EQ(bad.all, 0) << where << " plane " << p;
        } else if (std::fmod(angle, 90.0) != 45.0) {
          EXPECT_LE(bad.all, onePercent) << where << " plane " << p;
        }
      }
    }
  }
}

TEST(RotateReference, ZeroDegreesIsTheIdentity) {
  GeometryDriver driver;
  CFltRotate filter;
  TestImage in(driver, ibpfRGB888Packed, 9, 7, 3);
  CImageLayout2D* out = Execute(filter, driver, in);
  ASSERT_EQ(out->GetWidth(), 9);
  ASSERT_EQ(out->GetHeight(), 7);
  EXPECT_EQ(WorstDifference(View(*out, Bytes(*out), CV_8UC3), View(*in, in.original().data(), CV_8UC3)), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, RotateReference, ::testing::ValuesIn(kPackedAndPlanar));

// ---------------------------------------------------------------------------------------------
// Soft scaler

// Both sides map pixel centres onto pixel centres: source x = (x + 0.5) * srcW / dstW - 0.5.
// The scaler's nearest neighbour takes the source pixel containing that point, which is OpenCV's
// INTER_NEAREST_EXACT; OpenCV's INTER_NEAREST takes floor(x * srcW / dstW) instead, and the two
// agree where the image is enlarged by a whole factor, so that is where it is compared. Where a
// mapped centre falls exactly between two source pixels (reduction by a whole factor) the scaler
// takes the right or lower one and OpenCV the left or upper one, so nearest is not compared there.
class ScalerReference : public ::testing::TestWithParam<CvFormat> {
 protected:
  cv::Mat Scale(int interpolation, int srcW, int srcH, int dstW, int dstH, int plane, cv::Mat& source) {
    GeometryDriver driver;
    CFltSoftScaler filter;
    m_in = std::make_unique<TestImage>(driver, GetParam().format, srcW, srcH, PadOf(GetParam(), 7));
    filter.SetOutputFormat(GetParam().format);
    filter.SetDestinationSize(dstW, dstH);
    filter.SetInterpolationMode(interpolation);
    CImageLayout2D* out = Execute(filter, driver, *m_in);
    EXPECT_TRUE(GuardIntact(*out));
    source = View(**m_in, m_in->original().data(), GetParam().cvType, plane).clone();
    return View(*out, Bytes(*out), GetParam().cvType, plane).clone();
  }
  std::unique_ptr<TestImage> m_in;
};

TEST_P(ScalerReference, NearestAndLinearMatchResize) {
  struct Sizes {
    int sw, sh, dw, dh;
    bool ties;  // mapped centres half-way between source pixels
  };
  const Sizes table[] = {{31, 19, 13, 7, false}, {13, 11, 29, 23, false}, {20, 10, 10, 5, true},
                         {9, 6, 17, 4, false},   {5, 4, 5, 4, false}};
  for (const Sizes s : table)
    for (int plane = 0; plane < GetParam().planes; ++plane) {
      cv::Mat source, expected;
      const cv::Mat nearest = Scale(0, s.sw, s.sh, s.dw, s.dh, plane, source);
      cv::resize(source, expected, cv::Size(s.dw, s.dh), 0, 0, cv::INTER_NEAREST_EXACT);
      if (!s.ties) {
        EXPECT_EQ(WorstDifference(nearest, expected), 0.0) << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh;
      }
      const cv::Mat linear = Scale(1, s.sw, s.sh, s.dw, s.dh, plane, source);
      cv::resize(source, expected, cv::Size(s.dw, s.dh), 0, 0, cv::INTER_LINEAR);
      EXPECT_LE(WorstDifference(linear, expected), 1.0) << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh;
    }
}

TEST_P(ScalerReference, NearestMatchesTopLeftNearestOnWholeEnlargements) {
  for (int factor : {2, 3})
    for (int plane = 0; plane < GetParam().planes; ++plane) {
      cv::Mat source, expected;
      const cv::Mat got = Scale(0, 7, 5, 7 * factor, 5 * (factor + 1), plane, source);
      cv::resize(source, expected, cv::Size(7 * factor, 5 * (factor + 1)), 0, 0, cv::INTER_NEAREST);
      EXPECT_EQ(WorstDifference(got, expected), 0.0) << "factor " << factor;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ScalerReference, ::testing::ValuesIn(kPackedAndPlanar));

// ---------------------------------------------------------------------------------------------
// Channel split

struct SplitCase {
  CvFormat f;
  int monoType;
  int sourceChannelOfPlane[4];  // OpenCV channel that output plane p holds
  int planes;
};

const SplitCase kSplitCases[] = {
    {{ibpfRGB888Packed, CV_8UC3, 1}, CV_8UC1, {2, 1, 0}, 3},
    {{ibpfBGR888Packed, CV_8UC3, 1}, CV_8UC1, {0, 1, 2}, 3},
    {{ibpfYUV444_UYVPacked, CV_8UC3, 1}, CV_8UC1, {1, 0, 2}, 3},
    {{ibpfYUV444Packed, CV_8UC3, 1}, CV_8UC1, {0, 1, 2}, 3},
    {{ibpfRGBx888Packed, CV_8UC4, 1}, CV_8UC1, {0, 1, 2, 3}, 4},
    {{ibpfRGB121212Packed, CV_16UC3, 1}, CV_16UC1, {2, 1, 0}, 3},
    {{ibpfYUV444_UYV_10Packed, CV_16UC3, 1}, CV_16UC1, {1, 0, 2}, 3},
};

class ChannelSplitReference : public ::testing::TestWithParam<SplitCase> {
 protected:
  CImageLayout2D* Split(int mode, int index, int w, int h) {
    m_filter.m_mode = mode;
    m_filter.m_channelIndex = index;
    m_filter.m_inputPixelFormat = GetParam().f.format;
    m_in = std::make_unique<TestImage>(m_driver, GetParam().f.format, w, h, PadOf(GetParam().f, 5));
    std::vector<cv::Mat> channels;
    cv::split(View(**m_in, m_in->original().data(), GetParam().f.cvType), channels);
    m_channels = channels;
    return Execute(m_filter, m_driver, *m_in);
  }
  GeometryDriver m_driver;
  CFltChannelSplit m_filter;
  std::unique_ptr<TestImage> m_in;
  std::vector<cv::Mat> m_channels;
};

TEST_P(ChannelSplitReference, PlanesEqualSplit) {
  const SplitCase c = GetParam();
  const int sampleBytes = c.monoType == CV_16UC1 ? 2 : 1;
  for (int mode : {csmVertical, csmHorizontal})
    for (int w : {7, 4}) {
      const int h = 5;
      CImageLayout2D* out = Split(mode, 0, w, h);
      ASSERT_EQ(out->GetWidth(), mode == csmVertical ? w : w * c.planes);
      ASSERT_EQ(out->GetHeight(), mode == csmVertical ? h * c.planes : h);
      EXPECT_TRUE(GuardIntact(*out));
      const size_t pitch = out->GetLinePitch(0);
      for (int p = 0; p < c.planes; ++p) {
        const size_t start = mode == csmVertical ? size_t(p) * h * pitch : size_t(p) * w * sampleBytes;
        const cv::Mat plane(h, w, c.monoType, Bytes(*out) + start, pitch);
        EXPECT_EQ(WorstDifference(plane, m_channels[size_t(c.sourceChannelOfPlane[p])]), 0.0)
            << NameOf(c.f.format) << " mode " << mode << " width " << w << " plane " << p;
      }
    }
}

TEST_P(ChannelSplitReference, ExtractSingleEqualsExtractChannel) {
  const SplitCase c = GetParam();
  for (int index = -1; index <= c.planes; ++index) {
    CImageLayout2D* out = Split(csmExtractSingle, index, 7, 3);
    const int effective = std::clamp(index, 0, c.planes - 1);
    cv::Mat expected;
    cv::extractChannel(View(**m_in, m_in->original().data(), c.f.cvType), expected,
                       c.sourceChannelOfPlane[effective]);
    EXPECT_EQ(WorstDifference(View(*out, Bytes(*out), c.monoType), expected), 0.0)
        << NameOf(c.f.format) << " index " << index;
    EXPECT_TRUE(GuardIntact(*out));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ChannelSplitReference, ::testing::ValuesIn(kSplitCases));

}  // namespace
}  // namespace zo::test
