// libusbcamdrv.so through the device manager's C interface, against the simulated cameras of
// ZO_USB2_SIM_CAMERAS (set by the test's environment: PD000101 type 0x3C, PD000102 type 0x5D).
#include <gtest/gtest.h>

#include <string>

#include "devhub/devhub.h"

namespace {

std::string readS(HOBJ h) {
  char text[256] = {};
  EXPECT_EQ(OBJ_GetSFormatted(h, text, sizeof text, nullptr, 0), 0);
  return text;
}

int readI(HOBJ h) {
  int value = -1;
  EXPECT_EQ(OBJ_GetI(h, &value, 0), 0);
  return value;
}

constexpr int kStatePresent = 1;

HOBJ handleIn(HOBJ list, const char* path) {
  HOBJ h = -1;
  EXPECT_EQ(OBJ_GetHandle(list, path, &h), 0) << path;
  return h;
}

class UsbcamdrvDevhub : public testing::Test {
 protected:
  void SetUp() override {
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  }
  void TearDown() override { EXPECT_EQ(DMR_Close(), DMR_NO_ERROR); }
  HDEV device(const char* serial) {
    HDEV dev = -1;
    EXPECT_EQ(DMR_GetDevice(&dev, dmdsmSerial, serial, 0, '\x01'), DMR_NO_ERROR) << serial;
    return dev;
  }
  HLIST list(HDRV drv, int type) {
    HLIST l = -1;
    EXPECT_EQ(DMR_FindList(drv, nullptr, static_cast<TDMR_ListType>(type), 0, &l), DMR_NO_ERROR);
    return l;
  }
};

TEST_F(UsbcamdrvDevhub, ListsTheSimulatedCamerasWithTheirModels) {
  struct Row {
    const char* serial;
    const char* product;
  };
  for (const Row& row : {Row{"PD000101", "Pendra-SimV033G"}, Row{"PD000102", "Pendra-SimP031C"}}) {
    const HDEV dev = device(row.serial);
    ASSERT_NE(dev, -1);
    EXPECT_EQ(readS(handleIn(dev, "Product")), row.product) << row.serial;
    EXPECT_EQ(readI(handleIn(dev, "State")), kStatePresent) << row.serial;
    EXPECT_EQ(readS(handleIn(dev, "DriverLib")), "usbcamdrv") << row.serial;
    EXPECT_EQ(readS(handleIn(dev, "Serial")), row.serial);
  }
}

TEST_F(UsbcamdrvDevhub, OpensReadsTheFirmwareVersionAndClosesAgain) {
  const HDEV dev = device("PD000101");
  ASSERT_NE(dev, -1);
  for (int round = 0; round < 2; ++round) {
    HDRV drv = -1;
    ASSERT_EQ(DMR_OpenDevice(dev, &drv), DMR_NO_ERROR) << "round " << round;
    const HLIST info = list(drv, dmltInfo);
    EXPECT_EQ(readI(handleIn(info, "State")), kStatePresent);
    // The version the simulated camera's firmware carries.
    EXPECT_EQ(readI(handleIn(info, "FirmwareVersion")), 53);
    EXPECT_EQ(readI(handleIn(list(drv, dmltStatistics), "USBRetransmitCount")), 0);
    EXPECT_EQ(DMR_CloseDevice(drv, dev), DMR_NO_ERROR);
  }
}

// The simulated camera's default window (64 x 48) through the stand-in sensor; pixel (x, y) of frame f is
// (f + x + y) & 0xFF, with the frames counted by the driver from the open.
TEST_F(UsbcamdrvDevhub, AcquiresMono8ImagesWithTheSimulatorsPixels) {
  const HDEV dev = device("PD000101");
  ASSERT_NE(dev, -1);
  HDRV drv = -1;
  ASSERT_EQ(DMR_OpenDevice(dev, &drv), DMR_NO_ERROR);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(DMR_ImageRequestSingle(drv, 0, nullptr), DMR_NO_ERROR);
    int nr = -1;
    ASSERT_EQ(DMR_ImageRequestWaitFor(drv, 60000, 0, &nr), DMR_NO_ERROR);
    RequestResult result{};
    ASSERT_EQ(DMR_GetImageRequestResult(drv, nr, &result), DMR_NO_ERROR);
    EXPECT_EQ(result.result, 0) << frame;
    RequestInfo info{};
    EXPECT_EQ(DMR_GetImageRequestInfoEx(drv, nr, &info, sizeof info, 0, 0), DMR_NO_ERROR);
    EXPECT_EQ(info.frameNr, frame);
    ImageBuffer* buffer = nullptr;
    ASSERT_EQ(DMR_GetImageRequestBuffer(drv, nr, &buffer), DMR_NO_ERROR);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->iWidth, 64);
    EXPECT_EQ(buffer->iHeight, 48);
    ASSERT_NE(buffer->vpData, nullptr);
    const auto* pixels = static_cast<const uint8_t*>(buffer->vpData);
    const int pitch = buffer->pChannels[0].iLinePitch;
    for (int y : {0, 17, 47})
      for (int x : {0, 33, 63}) EXPECT_EQ(pixels[y * pitch + x], (frame + x + y) & 0xFF) << x << "," << y;
    DMR_ReleaseImageRequestBufferDesc(&buffer);
    // The camera's own request information, unmeasured until the sensor reports it.
    HLIST request = -1;
    ASSERT_EQ(DMR_FindList(drv, ("Entry " + std::to_string(nr)).c_str(), dmltRequest, 0, &request), DMR_NO_ERROR);
    EXPECT_EQ(readI(handleIn(request, "Info/TransferDelay_us")), -1);
    EXPECT_EQ(readS(handleIn(request, "Info/ImageAverage")).rfind("-1", 0), 0u);
    EXPECT_EQ(readS(handleIn(request, "Info/IOStatesAtExposureStart")), "0x00000000");
    EXPECT_EQ(DMR_ImageRequestUnlock(drv, nr), DMR_NO_ERROR);
  }
  // Frames 0, 1, 2 in order: nothing lost.
  EXPECT_EQ(readI(handleIn(list(drv, dmltStatistics), "LostImagesCount")), 0);
  EXPECT_EQ(DMR_CloseDevice(drv, dev), DMR_NO_ERROR);
}

}  // namespace
