// The brightness measurement of the auto control against OpenCV's mean on the same pixels, and the
// packed 12-bit primitive's own checks.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <random>

#include "auto_control_fixture.h"
#include "driver_framework/camera_auto_gain.h"
#include "platform/ipp/mean_packed.h"
#include "support/exceptions.h"

namespace zo::test {
namespace {

struct MeanCase {
  int format;
  int width, height, pitch;  // pitch 0: the default
  AutoControlAoi area;       // before clipping
  AutoControlAoi clipped;
};

int MaxOf(int format) {
  if (format == ibpfMono8) return 255;
  if (format == ibpfMono16) return 65535;
  return 4095;
}

// The image's pixels as a 16-bit matrix, filled from a fixed seed.
cv::Mat FillRandom(CImageLayout2D& image, unsigned seed) {
  cv::Mat values(image.GetHeight(), image.GetWidth(), CV_16U);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pixel(0, MaxOf(image.GetPixelFormat()));
  for (int y = 0; y < values.rows; ++y)
    for (int x = 0; x < values.cols; ++x) values.at<uint16_t>(y, x) = uint16_t(pixel(random));
  FillImage(image, [&](int x, int y) { return values.at<uint16_t>(y, x); });
  return values;
}

// OpenCV reads 8- and 16-bit images in place, through their line pitch.
double OpenCvMean(const CImageLayout2D& image, const cv::Mat& values, const cv::Rect& r) {
  void* data = image.GetBuffer()->GetBufferPointer();
  const size_t pitch = size_t(image.GetLinePitch(0));
  if (image.GetPixelFormat() == ibpfMono8) return cv::mean(cv::Mat(image.GetHeight(), image.GetWidth(), CV_8U, data, pitch)(r))[0];
  if (image.GetPixelFormat() == ibpfMono16) return cv::mean(cv::Mat(image.GetHeight(), image.GetWidth(), CV_16U, data, pitch)(r))[0];
  return cv::mean(values(r))[0];
}

class AutoControlMeanTest : public ::testing::TestWithParam<MeanCase> {};

TEST_P(AutoControlMeanTest, MatchesOpenCvOnTheClippedArea) {
  const MeanCase& c = GetParam();
  auto image = MakeImage(c.format, c.width, c.height, c.pitch);
  const cv::Mat values = FillRandom(*image, 1234u + unsigned(c.width));
  CAutoGain gain;
  gain.SetAOI(c.area.left, c.area.top, c.area.width, c.area.height);
  double mean = -1.0;
  ASSERT_TRUE(gain.MeasureMean(*image, mean));
  const AutoControlAoi& a = gain.GetAOI();
  EXPECT_EQ(a.left, c.clipped.left);
  EXPECT_EQ(a.top, c.clipped.top);
  EXPECT_EQ(a.width, c.clipped.width);
  EXPECT_EQ(a.height, c.clipped.height);
  EXPECT_NEAR(mean, OpenCvMean(*image, values, cv::Rect(a.left, a.top, a.width, a.height)), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AutoControlMeanTest,
    ::testing::Values(MeanCase{ibpfMono8, 64, 48, 0, {0, 0, 64, 48}, {0, 0, 64, 48}},
                      MeanCase{ibpfMono8, 67, 41, 80, {5, 3, 30, 20}, {5, 3, 30, 20}},
                      MeanCase{ibpfMono8, 67, 41, 80, {50, 30, 40, 40}, {27, 1, 40, 40}},
                      MeanCase{ibpfMono16, 33, 17, 90, {1, 2, 31, 14}, {1, 2, 31, 14}},
                      MeanCase{ibpfMono16, 33, 17, 0, {-4, -4, 100, 0}, {0, 0, 33, 1}},
                      // Lines long enough for the vector loops and their partial-sum flushes.
                      MeanCase{ibpfMono8, 4001, 3, 0, {1, 0, 3999, 3}, {1, 0, 3999, 3}},
                      MeanCase{ibpfMono16, 140001, 2, 0, {0, 0, 140001, 2}, {0, 0, 140001, 2}},
                      // Packed lines with padding behind every line; odd starts and ends.
                      MeanCase{ibpfMono12Packed_V1, 40, 20, 70, {3, 2, 17, 9}, {3, 2, 17, 9}},
                      MeanCase{ibpfMono12Packed_V2, 40, 20, 70, {3, 2, 17, 9}, {3, 2, 17, 9}},
                      MeanCase{ibpfMono12Packed_V1, 64, 30, 0, {0, 0, 64, 30}, {0, 0, 64, 30}},
                      MeanCase{ibpfMono12Packed_V2, 64, 30, 0, {1, 1, 62, 28}, {1, 1, 62, 28}}));

// Large packed areas are summed in bands on several threads.
INSTANTIATE_TEST_SUITE_P(
    LargePacked, AutoControlMeanTest,
    ::testing::Values(MeanCase{ibpfMono12Packed_V1, 1536, 1024, 2320, {0, 0, 1536, 1024}, {0, 0, 1536, 1024}},
                      MeanCase{ibpfMono12Packed_V2, 1536, 1030, 0, {1, 3, 1535, 1027}, {1, 3, 1535, 1027}}));

TEST(PackedMean, RefusesRegionsOutsideTheLines) {
  uint8_t data[32] = {};
  uint64_t sum = 0;
  double mean = 0.0;
  using namespace platform::ipp;
  EXPECT_EQ(Sum_12u_Packed_V1_C1R(nullptr, 12, Rect{0, 0, 8, 2}, &sum), StsNullPtrErr);
  EXPECT_EQ(Sum_12u_Packed_V1_C1R(data, 12, Rect{0, 0, 0, 2}, &sum), StsSizeErr);
  EXPECT_EQ(Sum_12u_Packed_V2_C1R(data, 12, Rect{-1, 0, 4, 2}, &sum), StsSizeErr);
  EXPECT_EQ(Sum_12u_Packed_V1_C1R(data, 11, Rect{0, 0, 8, 2}, &sum), StsStepErr);  // 8 pixels need 12 bytes
  EXPECT_EQ(Sum_12u_Packed_V1_C1R(data, 12, Rect{1, 0, 8, 2}, &sum), StsStepErr);  // 9 pixels need 14
  EXPECT_EQ(Mean_12u_Packed_V2_C1R(data, 12, Rect{0, 0, 8, 2}, nullptr), StsNullPtrErr);
  // 0xABC and 0x123 as pixels 0 and 1: V1 bytes BC 3A 12, V2 bytes AB 3C 12.
  const uint8_t v1[3] = {0xBC, 0x3A, 0x12}, v2[3] = {0xAB, 0x3C, 0x12};
  ASSERT_EQ(Mean_12u_Packed_V1_C1R(v1, 3, Rect{0, 0, 2, 1}, &mean), StsNoErr);
  EXPECT_DOUBLE_EQ(mean, (0xABC + 0x123) / 2.0);
  ASSERT_EQ(Sum_12u_Packed_V2_C1R(v2, 3, Rect{1, 0, 1, 1}, &sum), StsNoErr);
  EXPECT_EQ(sum, 0x123u);
  ASSERT_EQ(Sum_12u_Packed_V2_C1R(v2, 3, Rect{0, 0, 1, 1}, &sum), StsNoErr);
  EXPECT_EQ(sum, 0xABCu);
}

TEST(AutoGainMeasurement, ImagesItCannotReadRaise) {
  CAutoGain gain;
  gain.SetAOI(0, 0, 8, 8);
  double mean = 0.0;
  CImageLayout2D noBuffer(ibpfMono8);
  noBuffer.Allocate(ibpfMono8, 16, 16);
  EXPECT_THROW(gain.MeasureMean(noBuffer, mean), EImageProcessing);
  auto image = MakeImage(ibpfMono16, 16, 16);
  image->SetDataSize(100);  // the buffer claims less data than the layout needs
  EXPECT_THROW(gain.MeasureMean(*image, mean), EImageProcessing);
  auto rgb = MakeImage(ibpfRGB888Packed, 16, 16);
  EXPECT_FALSE(gain.MeasureMean(*rgb, mean));
  EXPECT_DOUBLE_EQ(gain.Calculate(*rgb), 1.0);
}

TEST(AutoGainController, CoefficientsFollowTheTerms) {
  CAutoGain gain;
  EXPECT_DOUBLE_EQ(gain.GetSampleTime(), 0.05);
  EXPECT_DOUBLE_EQ(gain.GetQ0(), 0.00025);
  EXPECT_DOUBLE_EQ(gain.GetQ1(), 0.00025);
  EXPECT_DOUBLE_EQ(gain.GetQ2(), 0.0);
  gain.SetDesiredValue(100.0);
  gain.SetProportionalGain(1.0);
  gain.ControllerStep(40.0);
  EXPECT_NE(gain.GetLastOutput(), 0.0);
  gain.SetProportionalGain(1.0);  // unchanged: the history stays
  EXPECT_NE(gain.GetLastOutput(), 0.0);
  gain.SetIntegralTime(0.0);  // ignored
  EXPECT_DOUBLE_EQ(gain.GetIntegralTime(), 100.0);
  gain.SetSampleTime(0.1);  // keeps the history
  EXPECT_NE(gain.GetLastOutput(), 0.0);
  gain.SetDerivativeTime(2.0);
  EXPECT_DOUBLE_EQ(gain.GetLastOutput(), 0.0);
  EXPECT_DOUBLE_EQ(gain.GetQ2(), 20.0);
  EXPECT_DOUBLE_EQ(gain.GetQ0(), 1.0 + 0.1 / 200.0 + 20.0);
  // The output never reaches the setpoint.
  gain.SetProportionalGain(50.0);
  EXPECT_DOUBLE_EQ(gain.ControllerStep(0.0), 99.99);
}

}  // namespace
}  // namespace zo::test
