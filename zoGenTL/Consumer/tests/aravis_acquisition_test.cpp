// Acquisition from Debian's aravis fake GigE Vision camera (another maker's device model) through the
// device manager, the kit's producer and producerlink, on the device side of the test's own namespace.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "acquisition_test_support.h"
#include "skip_policy.h"

namespace {

using namespace acqtest;

constexpr const char* kFake = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr const char* kFakeSerial = "FAKE0001";

// The fake camera on the device side of the lab, stopped at the end.
struct FakeCamera : sim::gev::DeviceSideProgram {
  FakeCamera() : DeviceSideProgram({kFake, "-i", sim::gev::NetLab::kDeviceAdapter, "-s", kFakeSerial}) {}
};

TEST(AravisFakeCameraAcquisition, DeliversMono8FramesThroughTheDeviceManager) {
  ZO_REQUIRE_LAB();
  if (access(kFake, X_OK) != 0) ZO_SKIP_MISSING() << "aravis-tools are not installed";
  FakeCamera fake;
  OpenDevice device;
  device.Open(kFakeSerial);
  if (HasFatalFailure()) return;
  device.SetPath("ImageDestination/PixelFormat", "Raw");
  int64_t lastFrameID = -1;
  for (int i = 0; i < 4; ++i) {
    const Frame f = device.Capture();
    ASSERT_EQ(f.result, 0) << "request " << i;
    EXPECT_EQ(f.format, 1) << "Mono8";
    EXPECT_GT(f.width, 0);
    EXPECT_GT(f.height, 0);
    ASSERT_EQ(f.bytes.size(), size_t(f.width) * f.height);
    EXPECT_GT(f.info.frameID, lastFrameID) << "block ids count up";
    lastFrameID = f.info.frameID;
    bool varies = false;
    for (size_t p = 1; p < f.bytes.size() && !varies; ++p) varies = f.bytes[p] != f.bytes[0];
    EXPECT_TRUE(varies) << "the fake camera's pattern arrives, not an empty buffer";
  }
  device.Close();
}

}  // namespace
