// Pixel correction on the virtual device through the device manager: dark-current and flat-field
// calibration and correction, and detection and replacement of leaky, hot and cold pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "virtual_device_fixture.h"

namespace integration {
namespace {

constexpr int kLeakyPixelTestImageMono8Bayer = 13;
constexpr int kHotAndColdPixelTestImageBayer = 29;
constexpr int kHotAndColdPixelTestImageRGB888Packed = 30;

using Pixel = std::pair<int, int>;  // x, y

class PixelCorrection : public VirtualDevice {
 protected:
  // Runs a calibration of count images through the front end at path and checks that the mode
  // falls back to Off with the last one.
  void Calibrate(const std::string& filter, int count) {
    Set(filter + "/CalibrationImageCount", count);
    SetS(filter + "/Mode", "Calibrate");
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(GetS(filter + "/Mode"), "Calibrate") << "before image " << i;
      ASSERT_EQ(Acquire().format, ibpfMono8);
    }
    EXPECT_EQ(GetS(filter + "/Mode"), "Off");
  }
};

int FloorMean(const Image& image) {
  std::int64_t sum = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) sum += image.at(0, x, y);
  return int(sum / (std::int64_t(image.width) * image.height));
}

TEST_F(PixelCorrection, DarkCurrentCorrectionFlattensTheCalibratedImage) {
  Set("Camera/TestMode", kHorizontalMonoRamp);
  const Image raw = Acquire();
  const int mean = FloorMean(raw);
  ASSERT_GT(mean, 0);
  Calibrate("ImageProcessing/DarkCurrentFilter", 5);
  // Off after calibrating: the image is delivered unchanged.
  EXPECT_EQ(Acquire().data, raw.data);
  SetS("ImageProcessing/DarkCurrentFilter/Mode", "On");
  const Image corrected = Acquire();
  ASSERT_EQ(corrected.width, raw.width);
  for (int y = 0; y < corrected.height; y += 7)
    for (int x = 0; x < corrected.width; ++x) ASSERT_EQ(corrected.at(0, x, y), mean) << x << "," << y;
}

TEST_F(PixelCorrection, FlatFieldCorrectionFlattensTheCalibratedImage) {
  Set("Camera/TestMode", kHorizontalMonoRamp);
  const Image raw = Acquire();
  const int mean = FloorMean(raw);
  ASSERT_GT(mean, 0);
  Calibrate("ImageProcessing/FlatFieldFilter", 3);
  SetS("ImageProcessing/FlatFieldFilter/Mode", "On");
  const Image corrected = Acquire();
  ASSERT_EQ(corrected.width, raw.width);
  for (int y = 0; y < corrected.height; y += 7) {
    for (int x = 0; x < corrected.width; ++x) {
      const int v = raw.at(0, x, y);
      // Gain floor(256 m / v) (v = 0 counts as 1), then floor(v * gain / 256), limited to 255.
      const int gain = 256 * mean / std::max(v, 1);
      const int expected = std::min(255, v * gain / 256);
      ASSERT_EQ(corrected.at(0, x, y), expected) << x << "," << y;
      // Flat up to the rounding of the gain; black pixels stay black.
      if (v > 0) {
        ASSERT_TRUE(expected == mean || expected == mean - 1) << x << "," << y;
      }
    }
  }
}

// Leaving Calibrate half-way keeps the count and the sums: returning to it finishes the same calibration.
TEST_F(PixelCorrection, InterruptedCalibrationContinuesWhereItStopped) {
  Set("Camera/TestMode", kHorizontalMonoRamp);
  const Image raw = Acquire();
  const std::string filter = "ImageProcessing/DarkCurrentFilter";
  Set(filter + "/CalibrationImageCount", 3);
  SetS(filter + "/Mode", "Calibrate");
  Acquire();
  SetS(filter + "/Mode", "Off");
  Acquire();
  SetS(filter + "/Mode", "Calibrate");
  Acquire();
  EXPECT_EQ(GetS(filter + "/Mode"), "Calibrate");
  Acquire();
  EXPECT_EQ(GetS(filter + "/Mode"), "Off") << "the third calibration image ends the calibration";
  SetS(filter + "/Mode", "On");
  const Image corrected = Acquire();
  const int mean = FloorMean(raw);
  for (int x = 0; x < corrected.width; ++x) ASSERT_EQ(corrected.at(0, x, 0), mean) << x;
}

TEST_F(PixelCorrection, TransmitCorrectionDataShowsTheFlatFieldGains) {
  Set("Camera/TestMode", kHorizontalMonoRamp);
  const Image raw = Acquire();
  const int mean = FloorMean(raw);
  Calibrate("ImageProcessing/FlatFieldFilter", 1);
  SetS("ImageProcessing/FlatFieldFilter/Mode", "TransmitCorrectionData");
  const Image view = Acquire();
  for (int x = 0; x < view.width; ++x) {
    const int gain = 256 * mean / std::max(raw.at(0, x, 0), 1);
    ASSERT_EQ(view.at(0, x, 0), ((gain >> 7) | 1) & 0xFF) << x;
  }
}

// Defects of the virtual device's test images at 640 x 480, each with the factor or divisor applied.
std::vector<Pixel> HotAndColdPixels(int w, int h) {
  const int m = w / 2, k = h / 2;
  return {{50, 100},  {49, 101},      {51, 101},      {50, 102},      {25, 150},      {25, 152},
          {25, 175},  {27, 175},      {40, 275},      {50, 275},      {50, 50},       {49, 51},
          {51, 51},   {50, 52},       {50, 150},      {50, 152},      {55, 175},      {57, 175},
          {60, 275},  {70, 275},      {0, 0},         {1, 0},         {0, 1},         {1, 1},
          {m - 1, 0}, {m, 0},         {m + 1, 0},     {m - 1, 1},     {m, 1},         {m + 1, 1},
          {w - 2, 0}, {w - 1, 0},     {w - 2, 1},     {w - 1, 1},     {0, k - 1},     {1, k - 1},
          {0, k},     {1, k},         {0, k + 1},     {1, k + 1},     {w - 2, k - 1}, {w - 1, k - 1},
          {w - 2, k}, {w - 1, k},     {w - 2, k + 1}, {w - 1, k + 1}, {0, h - 2},     {1, h - 2},
          {0, h - 1}, {1, h - 1},     {m - 1, h - 2}, {m, h - 2},     {m + 1, h - 2}, {m - 1, h - 1},
          {m, h - 1}, {m + 1, h - 1}, {w - 2, h - 1}, {w - 1, h - 1}, {w - 2, h - 2}, {w - 1, h - 2},
          {74, 50},   {75, 50},       {76, 50},       {74, 51},       {75, 51},       {76, 51},
          {74, 52},   {75, 52},       {76, 52}};
}

std::vector<Pixel> LeakyPixels() {
  return {{50, 100}, {49, 101}, {51, 101}, {50, 102}, {25, 150}, {25, 152}, {25, 154},
          {25, 156}, {25, 175}, {27, 175}, {29, 175}, {31, 175}, {40, 275}, {50, 275}};
}

// Sorted by line, then column: the order the filter keeps.
std::vector<Pixel> Sorted(std::vector<Pixel> pixels) {
  std::sort(pixels.begin(), pixels.end(), [](const Pixel& a, const Pixel& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  return pixels;
}

struct DetectionCase {
  const char* name;
  int testMode;
  const char* calibration;
  bool leaky;
  // The median of a packed colour image takes direct neighbours, so clustered defects replace
  // each other; a Bayer image takes the neighbours of the same colour, two pixels away.
  bool clustersRestored;
};

class DefectivePixelDetection : public PixelCorrection, public testing::WithParamInterface<DetectionCase> {
 protected:
  static constexpr const char* kFilter = "ImageProcessing/DefectivePixelsFilter/";

  std::vector<Pixel> Found() {
    const std::vector<int> xs = GetIArray(std::string(kFilter) + "DefectivePixelOffsetX");
    const std::vector<int> ys = GetIArray(std::string(kFilter) + "DefectivePixelOffsetY");
    EXPECT_EQ(xs.size(), ys.size());
    std::vector<Pixel> found;
    for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) found.emplace_back(xs[i], ys[i]);
    return found;
  }
};

// No other defect among the eight neighbours of p.
bool Isolated(const Pixel& p, const std::vector<Pixel>& defects) {
  return std::none_of(defects.begin(), defects.end(), [&](const Pixel& d) {
    return d != p && std::abs(d.first - p.first) <= 1 && std::abs(d.second - p.second) <= 1;
  });
}

TEST_P(DefectivePixelDetection, FindsExactlyTheTestImageDefectsAndReplacesThem) {
  const DetectionCase& c = GetParam();
  Set("Camera/TestMode", c.testMode);
  SetS("ImageProcessing/ColorProcessing", "Raw");
  const Image raw = Acquire();
  ASSERT_GT(raw.width, 0);
  const std::vector<Pixel> defects =
      Sorted(c.leaky ? LeakyPixels() : HotAndColdPixels(raw.width, raw.height));
  // Thresholds below the smallest defects of the images: +30 over a background of 128, and 10 % off.
  Set(std::string(kFilter) + "LeakyPixelDeviation_ADCLimit", 20);
  Set(std::string(kFilter) + "ColdPixelDeviation_pc", 5);
  SetS(std::string(kFilter) + "Mode", c.calibration);
  // The calibration image itself passes unchanged.
  EXPECT_EQ(Acquire().data, raw.data);
  EXPECT_EQ(GetS(std::string(kFilter) + "Mode"), "Replace 3x3 median");
  EXPECT_EQ(GetI(std::string(kFilter) + "DefectivePixelsFound"), int(defects.size()));
  EXPECT_EQ(Found(), defects);

  const Image fixed = Acquire();
  ASSERT_EQ(fixed.format, raw.format);
  // The background of each defect: the raw pixel four columns and lines away has the same Bayer colour
  // and is no defect itself.
  for (const Pixel& p : defects) {
    const int bx = p.first < 4 ? p.first + 4 : p.first - 4;
    const int by = p.second < 4 ? p.second + 4 : p.second - 4;
    const std::vector<int> background = raw.pixel(bx, by);
    // The median of a Bayer image keeps listed pixels of the last line outside the two right columns:
    // no neighbours of their colour lie below them.
    const bool kept =
        c.testMode == kHotAndColdPixelTestImageBayer && p.second == raw.height - 1 && p.first < raw.width - 2;
    if (!c.clustersRestored && !Isolated(p, defects)) continue;
    EXPECT_EQ(fixed.pixel(p.first, p.second), kept ? raw.pixel(p.first, p.second) : background)
        << p.first << "," << p.second;
  }
  // Nothing else changes.
  std::vector<std::uint8_t> rest = fixed.data;
  std::vector<std::uint8_t> expected = raw.data;
  for (const Pixel& p : defects)
    for (int b = 0; b < raw.bytesPerPixel; ++b) {
      const std::size_t pos =
          std::size_t(p.second) * raw.linePitch[0] + std::size_t(p.first) * raw.pixelPitch[0] + b;
      rest[pos] = expected[pos] = 0;
    }
  const auto diff = std::mismatch(rest.begin(), rest.end(), expected.begin(), expected.end());
  EXPECT_TRUE(diff.first == rest.end())
      << "pixels outside the defect list changed, first at byte " << (diff.first - rest.begin());
}

INSTANTIATE_TEST_SUITE_P(
    TestImages, DefectivePixelDetection,
    testing::Values(DetectionCase{"LeakyMono8Bayer", kLeakyPixelTestImageMono8Bayer, "Calibrate leaky pixel",
                                  true, true},
                    DetectionCase{"HotAndColdBayer", kHotAndColdPixelTestImageBayer,
                                  "Calibrate Hot And Cold Pixel", false, true},
                    DetectionCase{"HotAndColdRGB888Packed", kHotAndColdPixelTestImageRGB888Packed,
                                  "Calibrate Hot And Cold Pixel", false, false}),
    [](const testing::TestParamInfo<DetectionCase>& p) { return std::string(p.param.name); });

TEST_F(PixelCorrection, ResetCalibrationDataEmptiesTheDefectList) {
  Set("Camera/TestMode", kLeakyPixelTestImageMono8Bayer);
  SetS("ImageProcessing/ColorProcessing", "Raw");
  const Image raw = Acquire();
  Set("ImageProcessing/DefectivePixelsFilter/LeakyPixelDeviation_ADCLimit", 20);
  SetS("ImageProcessing/DefectivePixelsFilter/Mode", "Calibrate leaky pixel");
  Acquire();
  ASSERT_GT(GetI("ImageProcessing/DefectivePixelsFilter/DefectivePixelsFound"), 0);
  SetS("ImageProcessing/DefectivePixelsFilter/Mode", "Reset Calibration Data");
  EXPECT_EQ(GetS("ImageProcessing/DefectivePixelsFilter/Mode"), "Off");
  EXPECT_EQ(GetI("ImageProcessing/DefectivePixelsFilter/DefectivePixelsFound"), 0);
  SetS("ImageProcessing/DefectivePixelsFilter/Mode", "Replace 3x3 median");
  EXPECT_EQ(Acquire().data, raw.data) << "a reset list replaces nothing";
}

}  // namespace
}  // namespace integration
