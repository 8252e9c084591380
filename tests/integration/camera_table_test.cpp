// One acquisition through the device manager's C interface from every simulated camera, a row each: open
// by serial, a pixel format and a smaller window, queued requests with the simulator's pixels, a wait that
// times out while the camera waits for a trigger, close and reopen; and, where the simulator can pull the
// camera out, a removal that fails the request, marks the device absent and answers the next request with
// the code for a removed device (or holds it, where the driver waits for the camera); the GigE Vision rows
// once more through the capture driver.
// Each row runs in a child process of its own with a fresh data directory and the row's environment; the
// GigE Vision rows run inside a network namespace of their own (sim::gev::NetLab), so no packet reaches the
// machine's interfaces.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acquisition_test_support.h"
#include "isolated_test_child.h"
#include "skip_policy.h"

namespace {

namespace fs = std::filesystem;
using acqtest::Frame;
using acqtest::OpenDevice;

constexpr const char kChildMarker[] = "ZO_CAMERA_TABLE_CHILD";
constexpr const char kRowVariable[] = "ZO_CAMERA_TABLE_ROW";
constexpr const char kRemovalVariable[] = "ZO_CAMERA_TABLE_REMOVAL";
constexpr const char kFake[] = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr int kQueued = 4;
// Request results.
constexpr int kResultError = 2;

bool g_labReady = false;

std::string OutputDirectory() {
  const char* dir = std::getenv("ZO_TEST_OUTPUT_DIR");
  return dir ? dir : fs::canonical("/proc/self/exe").parent_path().string();
}

// Bytes of a delivered image that differ from what the simulator sends (its README's pattern).
using PatternCheck = size_t (*)(const Frame&);

// The virtual device's HorizontalMonoRamp: every line the same ramp, rising from 0 at the left.
size_t VirtualRamp(const Frame& f) {
  size_t wrong = f.bytes.at(0) != 0 || f.bytes.at(size_t(f.width) - 1) <= f.bytes.at(0);
  for (int x = 1; x < f.width; ++x) wrong += f.bytes[x] < f.bytes[x - 1];
  for (size_t i = size_t(f.width); i < f.bytes.size(); ++i) wrong += f.bytes[i] != f.bytes[i % f.width];
  return wrong;
}
// sim/usb2: pixel (x, y) of frame f is (f + x + y) & 0xFF, f the footer's frame number.
size_t Usb2Pattern(const Frame& f) {
  size_t wrong = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      wrong += f.bytes[size_t(y) * f.width + x] != uint8_t(f.info.frameNr + x + y);
  return wrong;
}
// sim/u3v: byte i of block b is b * 7 + i.
size_t U3VPattern(const Frame& f) {
  size_t wrong = 0;
  for (size_t i = 0; i < f.bytes.size(); ++i) wrong += f.bytes[i] != uint8_t(uint64_t(f.info.frameID) * 7 + i);
  return wrong;
}
// sim/pcie: byte o of frame n (block id n + 1) is n * 31 + o * 7 + (o >> 12).
size_t PciePattern(const Frame& f) {
  size_t wrong = 0;
  const uint64_t n = uint64_t(f.info.frameID) - 1;
  for (size_t o = 0; o < f.bytes.size(); ++o) wrong += f.bytes[o] != uint8_t(n * 31 + o * 7 + (o >> 12));
  return wrong;
}
// sim/gev: byte i of block b is b * 31 + i.
size_t GevPattern(const Frame& f) {
  size_t wrong = 0;
  for (size_t i = 0; i < f.bytes.size(); ++i) wrong += f.bytes[i] != uint8_t(uint64_t(f.info.frameID) * 31 + i);
  return wrong;
}

enum class Bus { kVirtual, kUsb2, kU3V, kPcie, kGev, kAravis };

// The camera pulled out after a few frames.
struct Removal {
  const char* environment;  // NAME=VALUE;... that does it
  int minImages, maxImages;  // images delivered before the first request that fails
  int results[2];            // the result codes that request carries; {0, 0}: any error, a refused request too
  // DMR_ImageRequestSingle once the device is reported gone: the code for a removed device with its text,
  // or 0 where the driver holds the request until the camera returns.
  int refused;
};

// A value of a delivered request's info list, as text.
struct InfoValue {
  const char* path;  // below the request's list
  const char* text;
};

struct Row {
  const char* name;
  Bus bus;
  const char* serial;
  const char* environment;  // NAME=VALUE;... for the row's child
  const char* skipLibraries;  // the kit's driver libraries the row does not use
  // The window and format: GenICam features for the GenICam devices, else the device's own properties.
  const char* pixelFormat;      // nullptr: the camera's own
  const char* colorProcessing;  // ColorProcessing, where the device has it
  const char* destination;      // ImageDestination/PixelFormat
  int width, height;
  int images;            // delivered by the first acquisition, kQueued requests at a time
  PatternCheck pattern;  // nullptr: only varying content
  bool consecutive;      // frame numbers step by one and the statistics count no image lost
  std::vector<InfoValue> info;  // what every delivered request's info shows
  const char* trigger;   // TriggerMode On with this TriggerSource, whose trigger never comes; nullptr: none
  Removal removal;       // environment nullptr: none
  bool captureDriver;    // runs once more through the capture driver (GigE Vision)
};

constexpr Removal kNoRemoval{nullptr, 0, 0, {0, 0}, 0};
constexpr const char kRemovedText[] = "Device has been removed";

// clang-format off
const Row kRows[] = {
    {"VirtualDevice", Bus::kVirtual, "VD000001", "", "producerlink,usbcamdrv", nullptr, nullptr, "Mono8", 64, 48,
     kQueued, VirtualRamp, false, {}, nullptr, kNoRemoval, false},
    {"USB2", Bus::kUsb2, "U2SIM01", "ZO_USB2DRV_BACKEND=sim;ZO_USB2_SIM_CAMERAS=U2SIM01", "simcam,producerlink",
     nullptr, nullptr, "Auto", 64, 48, kQueued, Usb2Pattern, true,
     {{"Info/TransferDelay_us", "0"}, {"Info/IOStatesAtExposureStart", "0x00000000"}}, nullptr,
     // The set-up frames the driver reads count among the six.
     {"ZO_USB2_SIM_CAMERAS=U2SIM01@unplug=6", 1, 6, {kResultError, acqtest::kDeviceAccessLost}, 0}, false},
    {"USB3Vision", Bus::kU3V, "SIM0001", "ZO_USBK_BACKEND=sim", "simcam,usbcamdrv", "Mono8", "Auto", "Auto", 64, 48,
     20, U3VPattern, false, {}, nullptr, {"ZO_USBK_SIM_DEVICES=SIM0001@unplug=3", 3, 3, {0, 0}, DEV_ACCESS_DENIED}, false},
    {"PCIeT", Bus::kPcie, "SV000000", "ZO_PCIKMD_DEVICES=simulated-t", "simcam,usbcamdrv", "BayerRG8", "Raw", "Auto",
     256, 32, 300, PciePattern, false, {}, "Software",
     {"ZO_PCIKMD_DEVICES=simulated-t@unplug=3@replug=600000", 0, 3, {0, 0}, DEV_ACCESS_DENIED}, false},
    {"PCIeB", Bus::kPcie, "SV000000", "ZO_PCIKMD_DEVICES=simulated-b", "simcam,usbcamdrv", "BayerRG8", "Raw", "Auto",
     256, 32, 300, PciePattern, false, {}, "Software",
     {"ZO_PCIKMD_DEVICES=simulated-b@unplug=3@replug=600000", 0, 3, {0, 0}, DEV_ACCESS_DENIED}, false},
    {"GigEVision", Bus::kGev, "GS000001", "", "simcam,usbcamdrv", "Mono8", "Auto", "Auto", 64, 48, 5, GevPattern,
     false, {}, nullptr, kNoRemoval, true},
    {"AravisFakeCamera", Bus::kAravis, "GV01", "", "simcam,usbcamdrv", "Mono8", "Raw", "Raw", 128, 96, kQueued,
     nullptr, false, {}, "Software", kNoRemoval, true},
};
// clang-format on

const Row* RowNamed(const char* name) {
  for (const Row& row : kRows)
    if (name && std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

void SetEnvironment(const char* assignments) {
  std::string text = assignments ? assignments : "";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 1);
    start = end + 1;
  }
}

// aravis' fake camera on the device side of the lab.
struct FakeCamera : sim::gev::DeviceSideProgram {
  FakeCamera() : DeviceSideProgram({kFake, "-i", sim::gev::NetLab::kDeviceAdapter, "-s", "GV01"}) {}
};

bool IsGenICam(Bus bus) { return bus != Bus::kVirtual && bus != Bus::kUsb2; }

void Configure(OpenDevice& device, const Row& row) {
  if (IsGenICam(row.bus)) {
    if (row.pixelFormat) {
      ASSERT_NO_FATAL_FAILURE(device.SetFeature("PixelFormat", row.pixelFormat));
    }
    device.SetIfPresent("OffsetX", "0");
    device.SetIfPresent("OffsetY", "0");
    ASSERT_NO_FATAL_FAILURE(device.SetFeature("Width", std::to_string(row.width)));
    ASSERT_NO_FATAL_FAILURE(device.SetFeature("Height", std::to_string(row.height)));
    if (row.colorProcessing) device.SetIfPresent("ColorProcessing", row.colorProcessing);
  } else {
    if (row.bus == Bus::kVirtual) {
      ASSERT_NO_FATAL_FAILURE(device.SetPath("Camera/TestMode", "HorizontalMonoRamp"));
    }
    ASSERT_NO_FATAL_FAILURE(device.SetPath("Camera/Aoi/W", std::to_string(row.width)));
    ASSERT_NO_FATAL_FAILURE(device.SetPath("Camera/Aoi/H", std::to_string(row.height)));
  }
  ASSERT_NO_FATAL_FAILURE(device.SetPath("ImageDestination/PixelFormat", row.destination));
}

int Wait(OpenDevice& device, int timeoutMs) {
  int nr = -1;
  return DMR_ImageRequestWaitFor(device.drv, timeoutMs, 0, &nr) == DMR_NO_ERROR ? nr : -1;
}

// Ids and numbers of the frames delivered so far.
struct Seen {
  int64_t frameID, frameNr;
};

// The first frame of an acquisition: GenICam block ids start at 1.
Seen FirstSeen(const Row& row) { return {IsGenICam(row.bus) ? 0 : -1, -1}; }

std::string RequestInfoText(OpenDevice& device, int nr, const char* path) {
  HLIST request = -1;
  if (DMR_FindList(device.drv, ("Entry " + std::to_string(nr)).c_str(), dmltRequest, 0, &request) != DMR_NO_ERROR)
    return "<no request list>";
  HOBJ h = -1;
  char text[128] = {};
  if (OBJ_GetHandle(request, path, &h) != 0 || OBJ_GetSFormatted(h, text, sizeof text, nullptr, 0) != 0)
    return "<none>";
  return text;
}

void ExpectImage(const Row& row, const Frame& f, Seen& seen) {
  ASSERT_EQ(f.result, 0);
  EXPECT_EQ(f.format, 1) << "Mono8";
  EXPECT_EQ(f.width, row.width);
  EXPECT_EQ(f.height, row.height);
  ASSERT_EQ(f.bytes.size(), size_t(row.width) * row.height);
  EXPECT_GT(f.info.frameID, seen.frameID) << "frame ids count up";
  if (row.consecutive && seen.frameNr >= 0) {
    EXPECT_EQ(f.info.frameNr, seen.frameNr + 1) << "consecutive frame numbers";
  } else {
    EXPECT_GT(f.info.frameNr, seen.frameNr) << "frame numbers count up";
  }
  seen = {f.info.frameID, f.info.frameNr};
  if (row.pattern) {
    EXPECT_EQ(row.pattern(f), 0u) << "frame " << f.info.frameID << " nr " << f.info.frameNr;
  } else {
    bool varies = false;
    for (size_t p = 1; p < f.bytes.size() && !varies; ++p) varies = f.bytes[p] != f.bytes[0];
    EXPECT_TRUE(varies) << "the camera's pattern arrives, not an empty buffer";
  }
}

// Count images, up to kQueued requests queued at a time, each delivered with the simulator's pixels.
void AcquireQueued(OpenDevice& device, const Row& row, int count) {
  const int first = std::min(count, kQueued);
  for (int i = 0; i < first; ++i) ASSERT_EQ(DMR_ImageRequestSingle(device.drv, 0, nullptr), DMR_NO_ERROR);
  Seen seen = FirstSeen(row);
  for (int i = 0; i < count; ++i) {
    const int nr = Wait(device, acqtest::kWaitMs);
    ASSERT_GE(nr, 0) << "request " << i;
    SCOPED_TRACE("request " + std::to_string(i));
    for (const InfoValue& value : row.info) {
      EXPECT_EQ(RequestInfoText(device, nr, value.path), value.text) << value.path;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectImage(row, device.Take(nr), seen));
    if (i + first < count) {
      ASSERT_EQ(DMR_ImageRequestSingle(device.drv, 0, nullptr), DMR_NO_ERROR);
    }
  }
  if (row.consecutive) {
    const HOBJ lost = OpenDevice::FindBelow(device.drv, "LostImagesCount", 12);
    ASSERT_NE(lost, -1);
    char text[32] = {};
    ASSERT_EQ(OBJ_GetSFormatted(lost, text, sizeof text, nullptr, 0), 0);
    EXPECT_STREQ(text, "0") << "no image lost";
  }
}

// A camera waiting for a trigger that never comes: the wait times out, a reset returns the request.
void ExpectTriggerTimeOut(OpenDevice& device, const char* source) {
  device.SetIfPresent("TriggerSelector", "FrameStart");
  ASSERT_NO_FATAL_FAILURE(device.SetFeature("TriggerMode", "On"));
  ASSERT_NO_FATAL_FAILURE(device.SetFeature("TriggerSource", source));
  ASSERT_EQ(DMR_ImageRequestSingle(device.drv, 0, nullptr), DMR_NO_ERROR);
  int nr = -1;
  EXPECT_EQ(DMR_ImageRequestWaitFor(device.drv, 500, 0, &nr), DEV_WAIT_FOR_REQUEST_FAILED) << "no trigger, no image";
  ASSERT_EQ(DMR_ImageRequestReset(device.drv, 0, 0), DMR_NO_ERROR);
  nr = Wait(device, 5000);
  if (nr >= 0) {
    EXPECT_NE(device.Take(nr).result, 0) << "the request the reset returned carries no image";
  }
  ASSERT_NO_FATAL_FAILURE(device.SetFeature("TriggerMode", "Off"));
}

std::string StateOf(HOBJ dev) {
  const HOBJ h = OpenDevice::FindBelow(dev, "State", 1);
  char text[64] = {};
  if (h == -1 || OBJ_GetSFormatted(h, text, sizeof text, nullptr, 0) != 0) return "";
  return text;
}

// Runs in the row's child process: the camera started or selected, then the row's steps.
TEST(CameraRowChild, Run) {
  const Row* row = RowNamed(std::getenv(kRowVariable));
  ASSERT_NE(row, nullptr);
  const bool removal = std::getenv(kRemovalVariable) != nullptr;
  ASSERT_TRUE(!removal || row->removal.environment);
  std::unique_ptr<sim::gev::Camera> gev;
  std::unique_ptr<FakeCamera> fake;
  if (row->bus == Bus::kGev || row->bus == Bus::kAravis) {
    if (!g_labReady) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error;
  }
  if (row->bus == Bus::kGev) {
    sim::gev::CameraConfig config;
    config.frameIntervalUs = 2000;
    gev = acqtest::StartCamera(config);
  } else if (row->bus == Bus::kAravis) {
    if (access(kFake, X_OK) != 0) ZO_SKIP_MISSING() << "aravis-tools are not installed";
    fake = std::make_unique<FakeCamera>();
  } else if (row->bus == Bus::kPcie) {
    const std::string install = OutputDirectory() + "/zo-pcikmd-install >/dev/null 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
  }

  OpenDevice device;
  ASSERT_NO_FATAL_FAILURE(device.Open(row->serial));
  ASSERT_NO_FATAL_FAILURE(Configure(device, *row));

  if (removal) {
    // The camera leaves after a few frames: a request comes back with an error and the device is reported gone.
    const Removal& r = row->removal;
    int images = 0, result = 0;
    for (; images < 50; ++images) {
      // A camera already gone may refuse the request: its code stands for the result.
      result = DMR_ImageRequestSingle(device.drv, 0, nullptr);
      if (result != DMR_NO_ERROR) break;
      const int nr = Wait(device, acqtest::kWaitMs);
      ASSERT_GE(nr, 0) << "request " << images << " comes back";
      result = device.Take(nr).result;
      if (result != 0) break;
    }
    EXPECT_NE(result, 0) << "a request of the removed camera ends with an error";
    EXPECT_GE(images, r.minImages) << "images before the removal";
    EXPECT_LE(images, r.maxImages) << "images before the removal";
    if (r.results[0] != 0) {
      EXPECT_TRUE(result == r.results[0] || result == r.results[1]) << "result " << result;
    }
    EXPECT_TRUE(acqtest::WaitUntil([&] {
      DMR_UpdateDeviceList(0, 0);
      return StateOf(device.dev) == "Absent";
    })) << "the device is reported gone, not " << StateOf(device.dev);
    int used = -1;
    const int refused = DMR_ImageRequestSingle(device.drv, 0, &used);
    EXPECT_EQ(refused, r.refused) << "a new request once the device is gone: " << DMR_ErrorCodeToString(refused);
    if (r.refused != 0) {
      EXPECT_EQ(used, -1);
      int code = 0;
      char text[256] = {};
      size_t size = sizeof text;
      EXPECT_EQ(DMR_GetLastError(&code, text, &size), DMR_NO_ERROR);
      EXPECT_EQ(code, r.refused);
      EXPECT_STREQ(text, kRemovedText);
    } else if (refused == DMR_NO_ERROR) {
      EXPECT_EQ(Wait(device, 500), -1) << "the request waits for the camera's return";
    }
    device.Close();
    return;
  }

  ASSERT_NO_FATAL_FAILURE(AcquireQueued(device, *row, row->images));
  if (row->trigger) {
    ASSERT_NO_FATAL_FAILURE(ExpectTriggerTimeOut(device, row->trigger));
  }
  device.Close();

  // Reopened: the window is set again and images come as before.
  OpenDevice again;
  ASSERT_NO_FATAL_FAILURE(again.Open(row->serial));
  ASSERT_NO_FATAL_FAILURE(Configure(again, *row));
  ASSERT_NO_FATAL_FAILURE(AcquireQueued(again, *row, 2));
  again.Close();
}

enum class Mode { kStream, kRemoval, kCaptureDriver };

// Runs this program again with the row's environment and a fresh data directory; 77 is a skip.
int RunRow(char** argv, const Row& row, Mode mode) {
  std::vector<std::string> arguments = {argv[0], "--gtest_filter=CameraRowChild.Run", "--gtest_color=no"};
  std::vector<char*> childArgv;
  for (std::string& a : arguments) childArgv.push_back(a.data());
  childArgv.push_back(nullptr);
  return zotest::RunTestsInChild(childArgv.data(), kChildMarker, "camera_table", [&](const fs::path& directory) {
    setenv(kRowVariable, row.name, 1);
    zotest::WriteDebugFlags(directory, {"producerlink", "devhub"});
    zotest::UseKitProducerOnly(directory);
    unsetenv("ZO_KERNEL_MODULE_DIR");
    unsetenv(kRemovalVariable);
    for (const char* name : {"ZO_USB2DRV_BACKEND", "ZO_USB2_SIM_CAMERAS", "ZO_USBK_BACKEND", "ZO_USBK_SIM_DEVICES",
                             "ZO_PCIKMD_DEVICES"})
      unsetenv(name);
    setenv("ZO_USBK_SIM_ROOT", (directory / "usb").c_str(), 1);
    setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", row.skipLibraries, 1);
    SetEnvironment(row.environment);
    if (mode == Mode::kRemoval) {
      SetEnvironment(row.removal.environment);
      setenv(kRemovalVariable, "1", 1);
    }
    // GigE Vision streams through the capture driver when the kernel layer finds its module.
    if (mode == Mode::kCaptureDriver) setenv("ZO_KERNEL_MODULE_DIR", OutputDirectory().c_str(), 1);
  });
}

char** g_argv = nullptr;

struct Case {
  const Row* row;
  Mode mode;
};

const char* const kModeSuffix[] = {"", "_Removal", "_CaptureDriver"};

class CameraTable : public testing::TestWithParam<Case> {};

TEST_P(CameraTable, Runs) {
  const Case& c = GetParam();
  const Row& row = *c.row;
  const int status = RunRow(g_argv, row, c.mode);
  if (status == 77) ZO_SKIP_MISSING() << row.name << ": the row's child skipped (see its output)";
  EXPECT_EQ(status, 0) << row.name << kModeSuffix[int(c.mode)];
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Row& row : kRows) {
    cases.push_back({&row, Mode::kStream});
    if (row.removal.environment) cases.push_back({&row, Mode::kRemoval});
    if (row.captureDriver) cases.push_back({&row, Mode::kCaptureDriver});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.row->name) + kModeSuffix[int(p.param.mode)];
                         });

}  // namespace

namespace acqtest {
bool LabReady() { return g_labReady; }
}  // namespace acqtest

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    // A row's child: the lab is built before any thread starts.
    const Row* row = RowNamed(std::getenv(kRowVariable));
    if (row && (row->bus == Bus::kGev || row->bus == Bus::kAravis)) {
      g_labReady = sim::gev::Lab().Build();
      if (!g_labReady) std::fprintf(stderr, "network lab: %s\n", sim::gev::Lab().error.c_str());
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  g_argv = argv;
  testing::InitGoogleTest(&argc, argv);
  std::string filter = GTEST_FLAG_GET(filter);
  filter += filter.find('-') == std::string::npos ? "-CameraRowChild.*" : ":CameraRowChild.*";
  GTEST_FLAG_SET(filter, filter);
  return RUN_ALL_TESTS();
}
