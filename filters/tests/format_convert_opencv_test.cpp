// Format conversion against OpenCV: layout moves exactly, grey and YUV 4:4:4 within one step.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "format_convert_fixture.h"

namespace zo::test {
namespace {

// Sends pseudo-random images through CFltFormatConvert and the same pixels through the matching
// OpenCV functions, then bounds the largest difference of any sample: 0 where samples only move, 1
// where a weighted sum is rounded. Packed copies a cv::Mat into a padded layout, Convert runs the
// filter on it, and View lays a Mat over the result without copying. Such a view is good only
// while the layout's buffer lives, so Convert keeps each filter until the test ends.
constexpr int kW = 9, kH = 5;

// A full-range pseudo-random image with `channels` bytes per pixel.
cv::Mat Noise(int channels, unsigned seed) {
  cv::Mat m(kH, kW, CV_8UC(channels));
  cv::RNG rng(seed);
  // The upper bound is exclusive, so values run from 0 to 255; the fixed seed repeats the same
  // image on every run.
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

class ConvertAgainstOpenCV : public FormatConvertTest {
 protected:
  // A padded packed image holding the bytes of m.
  CImageLayout2D* Packed(int format, const cv::Mat& m) {
    CImageLayout2D* l = Image(format, m.cols, m.rows);
    const size_t lineBytes = size_t(m.cols) * m.elemSize();
    for (int y = 0; y < m.rows; ++y)
      std::memcpy(Bytes(*l) + std::ptrdiff_t(l->GetLinePitch(0)) * y, m.ptr(y), lineBytes);
    return l;
  }
  static cv::Mat View(const CImageLayout2D& l, int type, int channel = 0) {
    return cv::Mat(l.GetHeight(), l.GetWidth(), type, Bytes(l) + l.GetChannelOffset(channel),
                   size_t(l.GetLinePitch(channel)));
  }
  static int MaxDiff(const cv::Mat& a, const cv::Mat& b) { return int(cv::norm(a, b, cv::NORM_INF)); }
  // The filter is kept: its own layout may hold the result.
  CImageLayout2D* Convert(CImageLayout2D* in, int output) {
    m_filters.push_back(std::make_unique<CFltFormatConvert>(m_scratch));
    EXPECT_EQ(Run(*m_filters.back(), in, output), iprApplied) << Log();
    return m_last;
  }
  std::vector<std::unique_ptr<CFltFormatConvert>> m_filters;
};

TEST_F(ConvertAgainstOpenCV, PackedToPlanarAndBackAreSplitAndMerge) {
  const cv::Mat bgr = Noise(3, 1);  // RGB888Packed holds B, G, R
  std::vector<cv::Mat> planes;
  cv::split(bgr, planes);
  CImageLayout2D* planar = Convert(Packed(ibpfRGB888Packed, bgr), ibpfRGBx888Planar);
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(MaxDiff(View(*planar, CV_8UC1, c), planes[size_t(2 - c)]), 0) << "plane " << c;

  CImageLayout2D* source = Image(ibpfRGB888Planar, kW, kH);
  // copyTo writes into the image through a temporary header. Size and type have to match, as
  // otherwise OpenCV would give the header new memory and leave the image unfilled. The image
  // stores its planes as R, G, B and the split ones are B, G, R, hence 2 - c.
  for (int c = 0; c < 3; ++c) planes[size_t(2 - c)].copyTo(View(*source, CV_8UC1, c));
  cv::Mat merged;
  cv::merge(planes, merged);
  EXPECT_EQ(MaxDiff(View(*Convert(source, ibpfRGB888Packed), CV_8UC3), merged), 0);
}

// A frame large enough for the thread team, with an odd width (lines start mid-triple).
TEST_F(ConvertAgainstOpenCV, LargeFramesSwapTheirChannelsOnTheTeam) {
  // 1031 * 509 is 524779 pixels, well above the 512 * 512 at which ConvertLoops expects a team.
  cv::Mat bgr(509, 1031, CV_8UC3), rgb;
  cv::randu(bgr, 0, 256);
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  EXPECT_EQ(MaxDiff(View(*Convert(Packed(ibpfRGB888Packed, bgr), ibpfBGR888Packed), CV_8UC3), rgb), 0);
  EXPECT_EQ(MaxDiff(View(*Convert(Packed(ibpfBGR888Packed, rgb), ibpfRGB888Packed), CV_8UC3), bgr), 0);
}

TEST_F(ConvertAgainstOpenCV, ChannelOrderAndGreySpreadMatch) {
  const cv::Mat bgr = Noise(3, 2);
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  EXPECT_EQ(MaxDiff(View(*Convert(Packed(ibpfRGB888Packed, bgr), ibpfBGR888Packed), CV_8UC3), rgb), 0);
  EXPECT_EQ(MaxDiff(View(*Convert(Packed(ibpfBGR888Packed, rgb), ibpfRGB888Packed), CV_8UC3), bgr), 0);

  const cv::Mat grey = Noise(1, 3);
  cv::Mat spread;
  cv::cvtColor(grey, spread, cv::COLOR_GRAY2BGR);
  EXPECT_EQ(MaxDiff(View(*Convert(Packed(ibpfMono8, grey), ibpfRGB888Packed), CV_8UC3), spread), 0);
  EXPECT_EQ(MaxDiff(View(*Convert(Packed(ibpfMono8, grey), ibpfBGR888Packed), CV_8UC3), spread), 0);
}

TEST_F(ConvertAgainstOpenCV, GreyIsWithinOneOfOpenCV) {
  const cv::Mat bgr = Noise(3, 4);
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  EXPECT_LE(MaxDiff(View(*Convert(Packed(ibpfRGB888Packed, bgr), ibpfMono8), CV_8UC1), grey), 1);
  cv::Mat rgb, bgra;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  EXPECT_LE(MaxDiff(View(*Convert(Packed(ibpfBGR888Packed, rgb), ibpfMono8), CV_8UC1), grey), 1);
  // The alpha that OpenCV adds lands in the unused fourth byte, which must not enter the grey
  // value.
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  EXPECT_LE(MaxDiff(View(*Convert(Packed(ibpfRGBx888Packed, bgra), ibpfMono8), CV_8UC1), grey), 1);
}

TEST_F(ConvertAgainstOpenCV, YUV444IsWithinOneOfOpenCV) {
  const cv::Mat bgr = Noise(3, 5);
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  EXPECT_LE(MaxDiff(View(*Convert(Packed(ibpfRGB888Packed, bgr), ibpfYUV444Packed), CV_8UC3), yuv), 1);

  // Back from YUV: keep to colours whose round trip stays inside the RGB cube.
  cv::Mat inside = Noise(3, 6) / 2 + cv::Scalar(64, 64, 64), yuvInside, back;
  cv::cvtColor(inside, yuvInside, cv::COLOR_BGR2YUV);
  // The reference is decoded from yuvInside and not taken from inside, so both decoders start from
  // the same rounded bytes. The colours lie between 64 and 192, far enough from 0 and 255 that
  // clamping plays no part.
  cv::cvtColor(yuvInside, back, cv::COLOR_YUV2BGR);
  EXPECT_LE(MaxDiff(View(*Convert(Packed(ibpfYUV444Packed, yuvInside), ibpfRGB888Packed), CV_8UC3), back), 1);
  cv::Mat rgbBack;
  cv::cvtColor(back, rgbBack, cv::COLOR_BGR2RGB);
  EXPECT_LE(MaxDiff(View(*Convert(Packed(ibpfYUV444Packed, yuvInside), ibpfBGR888Packed), CV_8UC3), rgbBack),
            1);
}

}  // namespace
}  // namespace zo::test
