// Acquisition through the device manager's C interface from the simulated USB3 Vision camera (sim/u3v behind
// platform/usbk's simulator back end), via camtransport.cti's U3V stream, producerlink's driver object and the
// processing chain. The main below gives the test a fresh data directory and a simulated USB bus.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "isolated_test_child.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acquisition_test_support.h"
#include "devhub/devhub.h"
#include "net_lab.h"
#include "sim/u3v/camera.h"

namespace acqtest {
bool LabReady() { return false; }  // this test sends no packets
}  // namespace acqtest

namespace {

using namespace acqtest;

constexpr const char kU3VSerial[] = "U3VACQ1";
constexpr const char kScriptedUnplugSerial[] = "U3VACQ2";
constexpr const char kOutdatedSerial[] = "P3OLD";  // the maker's USB3 camera with an old boot programmer
constexpr const char kChildMarker[] = "ZO_PRODUCERLINK_U3V_TEST_CHILD";

std::string OutputDirectory() {
  const char* dir = std::getenv("ZO_TEST_OUTPUT_DIR");
  return dir ? dir : std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// A command for the simulated bus behind the producer's USB layer (loaded by camtransport.cti).
bool SimCommand(const std::string& command) {
  void* layer = dlopen((OutputDirectory() + "/liblibusbK.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!layer) return false;
  auto* run = reinterpret_cast<int (*)(const char*)>(dlsym(layer, "UsbKSim_Command"));
  const bool done = run && run(command.c_str());
  dlclose(layer);
  return done;
}

class U3VAcquisition : public testing::Test {
 protected:
  void SetUp() override {
    m_device.Open(kU3VSerial);
    // The simulated camera keeps its settings from test to test, as a real one does.
    m_device.SetFeature("PixelFormat", "Mono8");
    m_device.SetFeature("Width", "64");
    m_device.SetFeature("Height", "48");
  }
  void TearDown() override {
    m_device.Close();
    SimCommand(std::string("clear ") + kU3VSerial);
    SimCommand(std::string("replug ") + kU3VSerial);
  }
  static uint8_t Raw(const Frame& f, size_t i) { return sim::u3v::PixelValue(uint64_t(f.info.frameID), i); }
  static void ExpectRamp(const Frame& f, size_t bytes) {
    ASSERT_GE(f.bytes.size(), bytes);
    size_t wrong = 0;
    for (size_t i = 0; i < bytes; ++i) wrong += f.bytes[i] != Raw(f, i);
    EXPECT_EQ(wrong, 0u) << "frame " << f.info.frameID;
  }
  // BayerRG8 demosaiced into RGB888Packed: the red and blue sites keep the values they measured (red on even
  // rows and columns, blue on odd ones), so a wrong phase or foreign bytes show at once. Green is smoothed.
  static void ExpectMeasuredColoursKept(const Frame& f, int width, int height) {
    size_t wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = y % 2; x < width; x += 2) {
        const size_t i = size_t(y) * width + x;
        wrong += f.bytes[3 * i + (y % 2 == 0 ? 2 : 0)] != Raw(f, i);  // blue, green, red in memory
      }
    EXPECT_EQ(wrong, 0u) << "frame " << f.info.frameID;
  }

  OpenDevice m_device;
};

// The camera keeps its AcquisitionFrameRate and stamps its blocks with its real clock: at 50 frames/s the
// blocks arrive about 20 ms apart, and their time stamps say so.
TEST_F(U3VAcquisition, FramesComeAtTheCamerasFrameRateWithRealTimeStamps) {
  m_device.SetFeature("AcquisitionFrameRate", "50");
  constexpr int kFrames = 11;
  std::vector<int64_t> stamps;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    const Frame f = m_device.Capture();
    ASSERT_EQ(f.result, 0) << "request " << i;
    stamps.push_back(static_cast<uint32_t>(f.info.timeStamp_us));
  }
  const auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(elapsedMs, (kFrames - 2) * 20) << "no faster than the frame rate";
  for (size_t i = 1; i < stamps.size(); ++i) EXPECT_GE(stamps[i] - stamps[i - 1], 19000) << i;
  const int64_t span = stamps.back() - stamps.front();
  EXPECT_LE(span, elapsedMs * 1000 + 2000) << "the camera's clock runs no faster than the host's";
}

// A camera of ZO_USBK_SIM_DEVICES with "@unplug=3@replug=1500" leaves after three blocks; after its return
// it acquires again.
TEST_F(U3VAcquisition, AScriptedlyUnpluggedCameraComesBackAndAcquires) {
  OpenDevice scripted;
  scripted.Open(kScriptedUnplugSerial);
  scripted.SetFeature("Width", "64");
  scripted.SetFeature("Height", "48");
  for (int i = 0; i < 10 && scripted.Capture().result == 0; ++i) {
  }
  ASSERT_TRUE(WaitUntil([&] {
    DMR_UpdateDeviceList(0, 0);
    return scripted.State() == "Absent";
  })) << "the device list marks the camera absent";
  ASSERT_TRUE(WaitUntil([&] {
    DMR_UpdateDeviceList(0, 0);
    return scripted.State() == "Present";
  })) << "the camera comes back";
  EXPECT_EQ(scripted.Capture().result, 0) << "acquisition starts again after the arrival";
  scripted.Close();
}

// Requests through the Bayer conversion while the application holds the converted ones: the chain frees
// each capture buffer once it has converted it, and the next request's capture buffer may get that memory.
// Queued one after the other and then several at once, each comes back converted.
TEST_F(U3VAcquisition, RequestsQueuedWhileConvertedOnesAreHeldAreAllConverted) {
  m_device.SetFeature("PixelFormat", "BayerRG8");
  m_device.SetIfPresent("ColorProcessing", "ColorBayer");
  m_device.SetPath("ImageDestination/PixelFormat", "RGB888Packed");
  constexpr int kQueued = 6;
  auto expectConverted = [&](int nr, const std::string& what) {
    const Frame f = m_device.Take(nr);
    ASSERT_EQ(f.result, 0) << what << " (request number " << nr << ")";
    ASSERT_EQ(f.format, 9) << what << ": RGB888Packed";
    ASSERT_EQ(f.bytes.size(), size_t(64) * 48 * 3) << what;
    ExpectMeasuredColoursKept(f, 64, 48);
  };
  for (bool burst : {false, true}) {
    for (int round = 0; round < 2; ++round) {
      const std::string name = std::string(burst ? "burst" : "one by one") + ", round " + std::to_string(round);
      std::vector<int> held;
      auto waitForOne = [&] {
        int nr = -1;
        EXPECT_EQ(DMR_ImageRequestWaitFor(m_device.drv, kWaitMs, 0, &nr), DMR_NO_ERROR) << name;
        if (nr >= 0) held.push_back(nr);
      };
      for (int i = 0; i < kQueued; ++i) {
        ASSERT_EQ(DMR_ImageRequestSingle(m_device.drv, 0, nullptr), DMR_NO_ERROR) << name;
        if (!burst) waitForOne();
      }
      while (burst && held.size() < size_t(kQueued) && !HasFailure()) waitForOne();
      ASSERT_EQ(held.size(), size_t(kQueued)) << name;
      for (size_t i = 0; i < held.size(); ++i) expectConverted(held[i], name + ", request " + std::to_string(i));
    }
  }
}

// Unplugged during acquisition, every queued request comes back with an error; plugged in again, it acquires.
TEST_F(U3VAcquisition, RemovalReturnsEveryRequestAndArrivalStartsAgain) {
  ASSERT_EQ(m_device.Capture().result, 0);
  // The camera holds its next blocks, so the queued requests are still waiting when it goes.
  ASSERT_TRUE(SimCommand(std::string("fault ") + kU3VSerial + " streamhold"));
  constexpr int kQueued = 4;
  for (int i = 0; i < kQueued; ++i) ASSERT_EQ(DMR_ImageRequestSingle(m_device.drv, 0, nullptr), DMR_NO_ERROR);
  ASSERT_TRUE(SimCommand(std::string("unplug ") + kU3VSerial));
  ASSERT_TRUE(WaitUntil([&] {
    DMR_UpdateDeviceList(0, 0);
    return m_device.State() == "Absent";
  })) << "the device list marks the camera absent";
  // The producer reports the unplug before it hands back the first transfer it cut: every request
  // comes back "Device access lost", none as a corrupt block or a buffer it could not queue.
  for (int returned = 0; returned < kQueued; ++returned) {
    int nr = -1;
    ASSERT_EQ(DMR_ImageRequestWaitFor(m_device.drv, kWaitMs, 0, &nr), DMR_NO_ERROR) << "request " << returned;
    RequestResult result{};
    ASSERT_EQ(DMR_GetImageRequestResult(m_device.drv, nr, &result), DMR_NO_ERROR);
    EXPECT_EQ(result.result, acqtest::kDeviceAccessLost) << "request " << nr << " of a removed device";
    EXPECT_EQ(DMR_ImageRequestUnlock(m_device.drv, nr), DMR_NO_ERROR);
  }
  // A new request is refused with the code for a removed device, and says so.
  int used = -1;
  EXPECT_EQ(DMR_ImageRequestSingle(m_device.drv, 0, &used), DEV_ACCESS_DENIED);
  EXPECT_EQ(used, -1);
  int code = 0;
  char text[256] = {};
  size_t size = sizeof text;
  ASSERT_EQ(DMR_GetLastError(&code, text, &size), DMR_NO_ERROR);
  EXPECT_EQ(code, DEV_ACCESS_DENIED);
  EXPECT_STREQ(text, "Device has been removed");

  ASSERT_TRUE(SimCommand(std::string("clear ") + kU3VSerial));
  ASSERT_TRUE(SimCommand(std::string("replug ") + kU3VSerial));
  ASSERT_TRUE(WaitUntil([&] {
    DMR_UpdateDeviceList(0, 0);
    return m_device.State() == "Present";
  })) << "the camera comes back";
  // Listed as present means the driver has its new connection: the very first request acquires.
  const Frame f = m_device.Capture();
  ASSERT_EQ(f.result, 0) << "acquisition starts again after the arrival";
  ExpectRamp(f, f.bytes.size());
}

// A boot programmer update that fails (no image installed here) returns its error and says so in
// HWUpdateResult, as a firmware update does; it used to return 0 and leave "No update has been performed".
TEST(U3VMaintenance, AFailedBootProgrammerUpdateIsReportedAsAFailure) {
  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  HDEV hDev = -1;
  EXPECT_TRUE(WaitUntil([&] {
    DMR_UpdateDeviceList(0, 0);
    return DMR_GetDevice(&hDev, dmdsmSerial, kOutdatedSerial, 0, '\x01') == DMR_NO_ERROR;
  })) << "the camera " << kOutdatedSerial << " is listed";
  const HOBJ update = OpenDevice::FindBelow(hDev, "UpdateBootProgrammer@i", 1);
  const HOBJ result = OpenDevice::FindBelow(hDev, "HWUpdateResult", 1);
  EXPECT_NE(update, -1) << "an outdated boot programmer offers the update";
  EXPECT_NE(result, -1);
  if (update != -1 && result != -1) {
    int called = 0;
    EXPECT_EQ(OBJ_Execute(update, "", ";", &called), 0) << lastErrorText();
    EXPECT_EQ(called, DMR_EXECUTION_FAILED);
    char text[128] = {};
    EXPECT_EQ(OBJ_GetSFormatted(result, text, sizeof text, nullptr, 0), 0);
    EXPECT_STREQ(text, "Error during firmware update.");
  }
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    // The producer also searches GigE Vision cameras on every interface: only the lab's own ones are there.
    // Before any thread starts.
    if (!sim::gev::Lab().Build()) {
      std::fprintf(stderr, "network lab: %s\n", sim::gev::Lab().error.c_str());
      return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "producerlink_u3v", [](const std::filesystem::path& directory) {
    zotest::WriteDebugFlags(directory, {"producerlink", "devhub", "camtransport"});
    zotest::UseKitProducerOnly(directory);
    // The simulated bus with one camera, behind the producer's USB layer.
    setenv("ZO_USBK_BACKEND", "sim", 1);
    setenv("ZO_USBK_SIM_ROOT", (directory / "usb").c_str(), 1);
    // The second camera leaves after three blocks and comes back 1.5 s later, as a user scripts it.
    setenv("ZO_USBK_SIM_DEVICES",
           (std::string(kU3VSerial) + ";" + kScriptedUnplugSerial + "@unplug=3@replug=1500;" + kOutdatedSerial +
            "@vid=7B3D@pid=5533@fw=0.20.100.2")
               .c_str(),
           1);
    setenv("ZO_U3V_FIRMWARE_DIR", (directory / "firmware").c_str(), 1);
  });
}
