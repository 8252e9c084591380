// The device entry's sensor calibration list through devhub's C interface, on the simulated camera of
// ZO_USB2_SIM_CAMERAS (PC000201, type 0x3C: its MT9V033 describes no calibration parameters).
#include <gtest/gtest.h>

#include <string>

#include "devhub/devhub.h"

namespace {

TEST(UsbcamdrvCalibrationDevhub, TheEntryCarriesTheCalibrationListBesideTheUserData) {
  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  HDEV dev = -1;
  ASSERT_EQ(DMR_GetDevice(&dev, dmdsmSerial, "PC000201", 0, '\x01'), DMR_NO_ERROR);
  HOBJ calibration = -1, userData = -1;
  ASSERT_EQ(OBJ_GetHandle(dev, "SensorCalibrationData", &calibration), 0);
  ASSERT_EQ(OBJ_GetHandle(dev, "UserData", &userData), 0);
  EXPECT_NE(calibration, userData);
  auto description = [&] {
    char text[256] = {};
    EXPECT_EQ(OBJ_GetContentDesc(calibration, text, sizeof text), 0);
    return std::string(text);
  };
  auto elements = [&] {
    unsigned int count = 99;
    EXPECT_EQ(OBJ_GetElementCount(calibration, &count), 0);
    return count;
  };
  const std::string before = "Components in this list will become accessible when the device is opened for the first time";
  EXPECT_EQ(description(), before);
  EXPECT_EQ(elements(), 0u);
  // A sensor without calibration parameters leaves the list as it was.
  HDRV drv = -1;
  ASSERT_EQ(DMR_OpenDevice(dev, &drv), DMR_NO_ERROR);
  EXPECT_EQ(DMR_CloseDevice(drv, dev), DMR_NO_ERROR);
  EXPECT_EQ(description(), before);
  EXPECT_EQ(elements(), 0u);
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
}

}  // namespace
