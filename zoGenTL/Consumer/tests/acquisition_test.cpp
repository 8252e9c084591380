// Acquisition through the device manager's C interface from a simulated GigE Vision camera (sim/gev), via
// the kit's producer camtransport.cti, producerlink's driver object and the processing chain. Runs in a
// network namespace of its own (acquisition_test_main.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acquisition_test_support.h"
#include "devhub/devhub.h"
#include "gev_camera.h"

namespace {

using namespace acqtest;

class GevAcquisition : public testing::Test {
 protected:
  void SetUp() override {
    ZO_REQUIRE_LAB();
    sim::gev::CameraConfig config;
    config.frameIntervalUs = 20000;
    m_camera = StartCamera(config);
    ASSERT_TRUE(m_camera);
    m_device.Open(kSerial);
  }
  void TearDown() override {
    m_device.Close();
    if (m_camera) m_camera->Stop();
  }
  // Every byte of a raw block is the camera's ramp for its block id.
  static void ExpectRamp(const Frame& f, size_t bytes) {
    ASSERT_GE(f.bytes.size(), bytes);
    ASSERT_GT(f.info.frameID, 0);
    size_t wrong = 0;
    for (size_t i = 0; i < bytes; ++i)
      if (f.bytes[i] != sim::gev::Camera::PixelValue(uint64_t(f.info.frameID), i)) ++wrong;
    EXPECT_EQ(wrong, 0u) << "frame " << f.info.frameID;
  }

  std::unique_ptr<sim::gev::Camera> m_camera;
  OpenDevice m_device;
};

// The GenICam layout's lists: the device's features, the GenTL lists and the firmware-update extras.
TEST_F(GevAcquisition, OpensWithTheListsOfTheGenICamLayout) {
  EXPECT_NE(OpenDevice::FindBelow(m_device.base, "ImageFormatControl"), -1);
  HOBJ h = -1;
  EXPECT_EQ(OBJ_GetHandle(m_device.base, "Camera/GenTL/DataStreams", &h), 0);
  EXPECT_EQ(OBJ_GetHandle(m_device.base, "Camera/ImageRequestTimeout_ms", &h), 0);
  const HOBJ keep = OpenDevice::FindBelow(m_device.drv, "KeepUserSets", 12);
  ASSERT_NE(keep, -1);
  char text[64] = {};
  ASSERT_EQ(OBJ_GetSFormatted(keep, text, sizeof text, nullptr, 0), 0);
  EXPECT_STREQ(text, "Yes");
  EXPECT_NE(OpenDevice::FindBelow(m_device.drv, "FileName", 12), -1);
}

// The device's format and size change between requests; every request shows the ones it was taken with.
TEST_F(GevAcquisition, FollowsFormatAndSizeChangesOfTheDevice) {
  struct Step {
    const char* format;
    const char* width;
    int expectedFormat;
    int bytesPerPixel;
  };
  m_device.SetPath("ImageDestination/PixelFormat", "Raw");
  for (const Step& step : {Step{"Mono8", "64", 1, 1}, Step{"RGB8", "96", 22, 3}, Step{"Mono8", "32", 1, 1}}) {
    m_device.SetPath("Camera/GenICam/ImageFormatControl/PixelFormat", step.format);
    m_device.SetPath("Camera/GenICam/ImageFormatControl/Width", step.width);
    const Frame f = m_device.Capture();
    ASSERT_EQ(f.result, 0) << step.format;
    EXPECT_EQ(f.format, step.expectedFormat) << step.format;
    EXPECT_EQ(f.width, std::stoi(step.width)) << step.format;
    ExpectRamp(f, size_t(f.width) * f.height * step.bytesPerPixel);
  }
}

// A camera that goes silent is lost: every request comes back with an error; back again, it acquires.
TEST_F(GevAcquisition, RemovalReturnsEveryRequestAndArrivalStartsAgain) {
  // A slow camera: its first block goes out at the start, the next only after the camera is gone.
  m_device.Close();
  m_camera->Stop();
  sim::gev::CameraConfig slow;
  slow.frameIntervalUs = 3000000;
  m_camera = StartCamera(slow);
  m_device.Open(kSerial);
  m_device.SetFeature("Width", "64");
  m_device.SetFeature("Height", "48");
  ASSERT_EQ(m_device.Capture().result, 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(DMR_ImageRequestSingle(m_device.drv, 0, nullptr), DMR_NO_ERROR);
  m_camera->SetSilent(true);
  m_camera->Stop();
  ASSERT_TRUE(WaitUntil([&] {
    DMR_UpdateDeviceList(0, 0);
    return m_device.State() == "Absent";
  })) << "the device list marks the camera absent";
  int returned = 0;
  int errors = 0;
  while (returned < 4) {
    int nr = -1;
    const int code = DMR_ImageRequestWaitFor(m_device.drv, kWaitMs, 0, &nr);
    ASSERT_EQ(code, DMR_NO_ERROR) << "request " << returned << " never came back";
    RequestResult result{};
    ASSERT_EQ(DMR_GetImageRequestResult(m_device.drv, nr, &result), DMR_NO_ERROR);
    EXPECT_EQ(result.result, acqtest::kDeviceAccessLost) << "request " << returned;
    if (result.result != 0) ++errors;
    EXPECT_EQ(DMR_ImageRequestUnlock(m_device.drv, nr), DMR_NO_ERROR);
    ++returned;
  }
  EXPECT_EQ(errors, 4) << "every request of a removed device ends with an error result";
  EXPECT_NE(m_device.Capture().result, 0) << "a request while the camera is away fails";
  m_camera = StartCamera(sim::gev::CameraConfig{});
  ASSERT_TRUE(WaitUntil([&] {
    DMR_UpdateDeviceList(0, 0);
    return m_device.State() == "Present";
  })) << "the camera comes back";
  // Listed as present means the driver has its new connection: the very first request acquires.
  EXPECT_EQ(m_device.Capture().result, 0) << "acquisition starts again after the arrival";
}

}  // namespace
