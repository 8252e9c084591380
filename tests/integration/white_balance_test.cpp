// White-balance calibration of the Bayer conversion on the virtual device's uniform-colour Bayer image
// (red and green at half scale, blue at a quarter).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "virtual_device_fixture.h"

namespace integration {
namespace {

constexpr int kBayerWhiteBalanceTestImage = 11;
constexpr const char* kUser1 = "ImageProcessing/WhiteBalanceSettings-1/";

struct WhiteBalanceCase {
  const char* parity;
  double totalGain;
};

// The three colour samples of a pixel, sorted.
std::vector<int> Colour(const Image& image, int x, int y) {
  std::vector<int> rgb = image.pixel(x, y);
  std::sort(rgb.begin(), rgb.end());
  return rgb;
}

class WhiteBalance : public VirtualDevice, public testing::WithParamInterface<WhiteBalanceCase> {};

// The brightest channels keep 1.0, blue at half their level gets 2.0; the engine's gains, which the
// calibration reports, carry the total gain as well.
TEST_P(WhiteBalance, CalibrationGivesTheGainsOfTheTestImage) {
  const WhiteBalanceCase& c = GetParam();
  Set("Camera/TestMode", kBayerWhiteBalanceTestImage);
  SetS("Camera/BayerMosaicParity", c.parity);
  SetS("ImageProcessing/ColorProcessing", "ColorBayer");
  SetS("ImageProcessing/WhiteBalance", "User1");
  ASSERT_EQ(OBJ_SetF(Handle(std::string(kUser1) + "TotalGain"), c.totalGain, 0), 0);
  const Image before = Acquire();
  ASSERT_EQ(before.format, ibpfRGBx888Packed);
  const int cx = before.width / 2, cy = before.height / 2;
  if (c.totalGain == 1.0) {
    EXPECT_EQ(Colour(before, cx, cy), (std::vector<int>{64, 128, 128}))
        << "blue at half the level of the others";
  }

  SetS("ImageProcessing/WhiteBalanceCalibration", "Calibrate Next Frame");
  const Image calibrated = Acquire();
  EXPECT_EQ(GetS("ImageProcessing/WhiteBalanceCalibration"), "Off");
  EXPECT_EQ(GetS(std::string(kUser1) + "WBResult"), "OK");
  EXPECT_DOUBLE_EQ(GetF(std::string(kUser1) + "RedGain"), 1.0 * c.totalGain);
  EXPECT_DOUBLE_EQ(GetF(std::string(kUser1) + "GreenGain"), 1.0 * c.totalGain);
  EXPECT_DOUBLE_EQ(GetF(std::string(kUser1) + "BlueGain"), 2.0 * c.totalGain);
  EXPECT_DOUBLE_EQ(GetF(std::string(kUser1) + "TotalGain"), c.totalGain);
  // The calibration frame is already converted with the measured gains: grey.
  if (c.totalGain == 1.0) {
    EXPECT_EQ(Colour(calibrated, cx, cy), (std::vector<int>{128, 128, 128}));
  }
}

// With ColorProcessing at its start value Auto, a device that delivers Bayer data gets it converted;
// mono data passes unconverted.
TEST_F(VirtualDevice, AutoColourProcessingConvertsBayerDataOnly) {
  Set("Camera/TestMode", kBayerWhiteBalanceTestImage);
  SetS("Camera/BayerMosaicParity", "Green-red");
  EXPECT_EQ(Acquire().format, ibpfRGBx888Packed);
  Set("Camera/TestMode", kHorizontalMonoRamp);
  EXPECT_EQ(Acquire().format, ibpfMono8);
}

INSTANTIATE_TEST_SUITE_P(Parities, WhiteBalance,
                         testing::Values(WhiteBalanceCase{"Green-red", 1.0},
                                         WhiteBalanceCase{"Red-green", 1.0},
                                         WhiteBalanceCase{"Blue-green", 1.0},
                                         WhiteBalanceCase{"Green-blue", 1.0},
                                         WhiteBalanceCase{"Green-red", 2.0}));

}  // namespace
}  // namespace integration
