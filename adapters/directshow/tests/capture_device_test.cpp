// The capture device over devhub and the virtual device: shared opening, pixel formats, and the
// capture thread's snap handshake.
#include "capture_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/log_writer.h"

using namespace zoORVANT::duzudav;

namespace {

// Initialize, OpenCount and findDeviceBySerial all find the virtual device by this serial.
constexpr const char* kSerial = "VD000001";
constexpr int kVerticalMonoRamp = 16;  // each line one value, rising with y

// Each test gets a manager of its own. The devices are locals of the test body, so they are
// destroyed before TearDown deletes the manager they were given.
class CaptureDevice : public testing::Test {
 protected:
  void SetUp() override { m_manager = std::make_unique<DeviceManager>(); }
  void TearDown() override { m_manager.reset(); }

  // Writes the property on the device itself, so the device must be open. ASSERT_TRUE leaves only
  // this helper: after a failed bind the test is marked failed but its body carries on.
  void setTestMode(Device* pDev, int mode) {
    PropertyI testMode;
    ASSERT_TRUE(DeviceComponentLocator(pDev, dmltSetting, "Base").bindComponent(testMode, "TestMode"));
    testMode.write(mode);
  }

  zo::LogMsgWriter m_log{"capfilter_test", "zoDebugFlags.zod"};
  std::unique_ptr<DeviceManager> m_manager;
};

TEST_F(CaptureDevice, TwoHoldersShareOneOpenDevice) {
  auto first = std::make_unique<COrvantDuzudavDevice>(m_manager.get(), &m_log);
  COrvantDuzudavDevice second(m_manager.get(), &m_log);
  ASSERT_EQ(first->Initialize(kSerial), platform::S_OK);
  ASSERT_EQ(second.Initialize(kSerial), platform::S_OK);
  EXPECT_EQ(COrvantDuzudavDevice::OpenCount(kSerial), 2);
  // Destroying a holder gives up its share: the count goes from 2 to 1 and the device stays open
  // for the second.
  first.reset();
  EXPECT_EQ(COrvantDuzudavDevice::OpenCount(kSerial), 1);
  EXPECT_TRUE(second.device()->isOpen());
  // Close gives up a share just as destruction does; at 0 the device itself is closed.
  second.Close();
  EXPECT_EQ(COrvantDuzudavDevice::OpenCount(kSerial), 0);
  EXPECT_FALSE(m_manager->findDeviceBySerial(kSerial)->isOpen());
}

TEST_F(CaptureDevice, UnknownSerialIsRefusedWithoutOpening) {
  COrvantDuzudavDevice device(m_manager.get(), &m_log);
  EXPECT_EQ(device.Initialize("NO-SUCH-1"), platform::E_INVALIDARG);
  EXPECT_EQ(device.device(), nullptr);
  // Without a device these calls answer false instead of reaching for one.
  EXPECT_FALSE(device.SetBitsPerPixel(8));
  uint8_t buffer[16];
  EXPECT_FALSE(device.GetImage(buffer, sizeof buffer, nullptr, nullptr));
}

TEST_F(CaptureDevice, BitDepthsSelectDestinationFormatAndCopyDirection) {
  COrvantDuzudavDevice device(m_manager.get(), &m_log);
  ASSERT_EQ(device.Initialize(kSerial), platform::S_OK);
  int32_t bits = 0;
  ASSERT_TRUE(device.GetBitsPerPixel(&bits));
  EXPECT_EQ(bits, 32);
  // Of the four depths, 16 bits is the one copied without a vertical flip.
  for (const auto& [depth, flipped] : {std::pair{8u, true}, {16u, false}, {24u, true}, {32u, true}}) {
    ASSERT_TRUE(device.SetBitsPerPixel(depth)) << depth;
    ASSERT_TRUE(device.GetBitsPerPixel(&bits));
    EXPECT_EQ(bits, int32_t(depth));
    EXPECT_EQ(device.flipVertically(), flipped) << depth;
  }
  // A refused depth changes nothing: the loop ended with 32, so 32 is still in force.
  EXPECT_FALSE(device.SetBitsPerPixel(12));
  ASSERT_TRUE(device.GetBitsPerPixel(&bits));
  EXPECT_EQ(bits, 32);
  EXPECT_GT(device.GetFramePeriod(), 0.0);
}

TEST_F(CaptureDevice, DeliversBottomUpFramesWithRisingTimeStamps) {
  COrvantDuzudavDevice device(m_manager.get(), &m_log);
  ASSERT_EQ(device.Initialize(kSerial), platform::S_OK);
  setTestMode(device.device(), kVerticalMonoRamp);
  ASSERT_TRUE(device.SetBitsPerPixel(8));
  int32_t width = 0, height = 0;
  device.GetAOI(nullptr, nullptr, &width, &height);
  ASSERT_GT(width, 1);
  ASSERT_GT(height, 1);
  // At 8 bits a pixel takes one byte, so width times height bytes hold a whole frame.
  std::vector<uint8_t> frame(std::size_t(width) * std::size_t(height));
  device.StartLive();
  // Below zero, so that a first time stamp of 0 passes the strict comparison.
  int64_t previous = -1;
  for (int i = 0; i < 4; ++i) {
    int64_t timestamp = 0;
    int32_t duration = 0;
    // The first frame may take long on a loaded machine; a time-out just asks again.
    bool got = false;
    for (int attempt = 0; attempt < 100 && !got; ++attempt)
      got = device.GetImage(frame.data(), int32_t(frame.size()), &timestamp, &duration);
    ASSERT_TRUE(got) << "frame " << i;
    EXPECT_GT(timestamp, previous);
    EXPECT_GT(duration, 0);
    previous = timestamp;
    // The image's last line comes first, so the ramp falls through the buffer.
    EXPECT_GT(frame.front(), frame.back());
  }
  device.StopLive();
  EXPECT_GE(device.framesDelivered(), 4);
  EXPECT_GT(device.bytesCaptured(), 0);
}

TEST_F(CaptureDevice, SmallBufferTakesOnlyWholeLinesThatFit) {
  COrvantDuzudavDevice device(m_manager.get(), &m_log);
  ASSERT_EQ(device.Initialize(kSerial), platform::S_OK);
  ASSERT_TRUE(device.SetBitsPerPixel(8));
  int32_t width = 0;
  device.GetAOI(nullptr, nullptr, &width, nullptr);
  ASSERT_GT(width, 0);
  // One and a half lines, inside a guard region that must stay untouched.
  std::vector<uint8_t> buffer(std::size_t(width) * 4, 0xA5);
  // With a width of 640 the size is 960: one line of 640 bytes fits and 320 bytes are left over.
  // The buffer has 2560 bytes, so 960 to 2559 are the guard.
  const int32_t size = width + width / 2;
  device.StartLive();
  bool got = false;
  for (int attempt = 0; attempt < 100 && !got; ++attempt)
    got = device.GetImage(buffer.data(), size, nullptr, nullptr);
  // Stopped before the assertion, which would leave the test with the capture still live.
  device.StopLive();
  ASSERT_TRUE(got);
  for (std::size_t i = std::size_t(size); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << i;
}

}  // namespace
