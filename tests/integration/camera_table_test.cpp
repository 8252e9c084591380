// One acquisition through the device manager's C interface from every simulated camera, a row for each of its
// pixel formats: open by serial, the format, the chain's colour processing and destination format and a smaller
// window, queued requests with the simulator's pixels where the delivered format puts them, a wait that times
// out while the camera waits for a trigger, close and reopen (a PCIe camera then shows no DMA outside the
// driver's buffers); and, where the simulator can pull the camera out, a removal that fails the request, marks
// the device absent and answers the next request with the code for a removed device (or holds it, where the
// driver waits for the camera); the GigE Vision rows once more through the capture driver.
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
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "acquisition_test_support.h"
#include "child_suite_main.h"
#include "isolated_test_child.h"
#include "platform/kernel/pci_bus.h"
#include "sim/pcie/camera.h"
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

// Byte i of frame f as the simulator sends it (its README's pattern).
using SentByte = uint8_t (*)(const Frame& f, size_t i);

// sim/usb2: pixel (x, y) of frame f is (f + x + y) & 0xFF, f the footer's frame number.
uint8_t Usb2Byte(const Frame& f, size_t i) {
  return uint8_t(f.info.frameNr + int64_t(i % f.width) + int64_t(i / f.width));
}
// sim/u3v: byte i of block b is b * 7 + i.
uint8_t U3VByte(const Frame& f, size_t i) { return uint8_t(uint64_t(f.info.frameID) * 7 + i); }
// sim/pcie: byte o of frame n (block id n + 1) is n * 31 + o * 7 + (o >> 12).
uint8_t PcieByte(const Frame& f, size_t o) { return uint8_t((uint64_t(f.info.frameID) - 1) * 31 + o * 7 + (o >> 12)); }
// sim/gev: byte i of block b is b * 31 + i.
uint8_t GevByte(const Frame& f, size_t i) { return uint8_t(uint64_t(f.info.frameID) * 31 + i); }

// The virtual device's HorizontalMonoRamp: every line the same ramp, rising from 0 at the left.
size_t VirtualRamp(const Frame& f) {
  size_t wrong = f.bytes.at(0) != 0 || f.bytes.at(size_t(f.width) - 1) <= f.bytes.at(0);
  for (int x = 1; x < f.width; ++x) wrong += f.bytes[x] < f.bytes[x - 1];
  for (size_t i = size_t(f.width); i < f.bytes.size(); ++i) wrong += f.bytes[i] != f.bytes[i % f.width];
  return wrong;
}

// How a delivered image holds the bytes the camera sent.
enum class Layout {
  kSent,     // unchanged
  kSwapped,  // RGB8 (red first) as RGB888Packed (blue first in memory)
  // BayerRG8 demosaiced into RGB888Packed: the red sites (even rows and columns) and the blue ones (odd rows
  // and columns) keep the values they measured, so a wrong phase or foreign bytes show; green is smoothed.
  kBayerSites,
};

size_t WrongBytes(SentByte sent, Layout layout, const Frame& f) {
  size_t wrong = 0;
  const size_t pixels = size_t(f.width) * f.height;
  switch (layout) {
    case Layout::kSent:
      for (size_t i = 0; i < f.bytes.size(); ++i) wrong += f.bytes[i] != sent(f, i);
      break;
    case Layout::kSwapped:
      for (size_t p = 0; p < pixels; ++p)
        wrong += f.bytes[3 * p] != sent(f, 3 * p + 2) || f.bytes[3 * p + 1] != sent(f, 3 * p + 1) ||
                 f.bytes[3 * p + 2] != sent(f, 3 * p);
      break;
    case Layout::kBayerSites:
      for (int y = 0; y < f.height; ++y)
        for (int x = y % 2; x < f.width; x += 2) {
          const size_t i = size_t(y) * f.width + x;
          wrong += f.bytes[3 * i + (y % 2 == 0 ? 2 : 0)] != sent(f, i);
        }
      break;
  }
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

// A pixel format of a camera and what the device manager delivers of it.
struct Format {
  // GenICam features for the GenICam devices, else the device's own properties.
  const char* pixelFormat;      // nullptr: the camera's own
  const char* colorProcessing;  // ColorProcessing, where the device has it
  const char* destination;      // ImageDestination/PixelFormat
  int delivered;                // TImageBufferPixelFormat of the image
  int bytesPerPixel;
  Layout layout;
};

constexpr int kMono8 = 1, kRGB888Packed = 9, kBGR888Packed = 22;

struct Camera {
  const char* name;
  Bus bus;
  const char* serial;
  const char* environment;      // NAME=VALUE;... for the row's child
  const char* skipLibraries;    // the kit's driver libraries the row does not use
  std::vector<Format> formats;  // a row each; the first is named after the camera alone and runs the removal
  int width, height;
  int images;                   // delivered by the first acquisition, kQueued requests at a time
  SentByte sent;                // nullptr: the virtual device's ramp, or only varying content
  bool consecutive;             // frame numbers step by one and the statistics count no image lost
  std::vector<InfoValue> info;  // what every delivered request's info shows
  const char* trigger;          // TriggerMode On with this TriggerSource, whose trigger never comes; nullptr: none
  Removal removal;              // environment nullptr: none
  bool captureDriver;           // every row runs once more through the capture driver (GigE Vision)
};

constexpr Removal kNoRemoval{nullptr, 0, 0, {0, 0}, 0};
constexpr const char kRemovedText[] = "Device has been removed";

// sim/gev's and sim/u3v's: Mono8; RGB8 as sent and with its channels in the destination's order; BayerRG8 raw
// and demosaiced by the chain.
const std::vector<Format> kGenICamFormats = {
    {"Mono8", "Auto", "Auto", kMono8, 1, Layout::kSent},
    {"RGB8", "Auto", "BGR888Packed", kBGR888Packed, 3, Layout::kSent},
    {"RGB8", "Auto", "RGB888Packed", kRGB888Packed, 3, Layout::kSwapped},
    {"BayerRG8", "Raw", "Auto", kMono8, 1, Layout::kSent},
    {"BayerRG8", "ColorBayer", "RGB888Packed", kRGB888Packed, 3, Layout::kBayerSites},
};
// The colour IMX174 of the cameras pcikmd adds: BayerRG8 raw; RGB8 with its channels in the destination's order.
const std::vector<Format> kPcieFormats = {
    {"BayerRG8", "Raw", "Auto", kMono8, 1, Layout::kSent},
    {"RGB8", "Auto", "RGB888Packed", kRGB888Packed, 3, Layout::kSwapped},
};

// clang-format off
const Camera kCameras[] = {
    {"VirtualDevice", Bus::kVirtual, "VD000001", "", "producerlink,usbcamdrv",
     {{nullptr, nullptr, "Mono8", kMono8, 1, Layout::kSent}}, 64, 48, kQueued, nullptr, false, {}, nullptr, kNoRemoval,
     false},
    {"USB2", Bus::kUsb2, "U2SIM01", "ZO_USB2DRV_BACKEND=sim;ZO_USB2_SIM_CAMERAS=U2SIM01", "simcam,producerlink",
     {{nullptr, nullptr, "Auto", kMono8, 1, Layout::kSent}}, 64, 48, kQueued, Usb2Byte, true,
     {{"Info/TransferDelay_us", "0"}, {"Info/IOStatesAtExposureStart", "0x00000000"}}, nullptr,
     // The set-up frames the driver reads count among the six.
     {"ZO_USB2_SIM_CAMERAS=U2SIM01@unplug=6", 1, 6, {kResultError, acqtest::kDeviceAccessLost}, 0}, false},
    {"USB3Vision", Bus::kU3V, "SIM0001", "ZO_USBK_BACKEND=sim", "simcam,usbcamdrv", kGenICamFormats, 64, 48, 20,
     U3VByte, false, {}, nullptr, {"ZO_USBK_SIM_DEVICES=SIM0001@unplug=3", 3, 3, {0, 0}, DEV_ACCESS_DENIED}, false},
    {"PCIeT", Bus::kPcie, "SV000000", "ZO_PCIKMD_DEVICES=simulated-t", "simcam,usbcamdrv", kPcieFormats,
     256, 32, 300, PcieByte, false, {}, "Software",
     {"ZO_PCIKMD_DEVICES=simulated-t@unplug=3@replug=600000", 0, 3, {0, 0}, DEV_ACCESS_DENIED}, false},
    {"PCIeB", Bus::kPcie, "SV000000", "ZO_PCIKMD_DEVICES=simulated-b", "simcam,usbcamdrv", kPcieFormats,
     256, 32, 300, PcieByte, false, {}, "Software",
     {"ZO_PCIKMD_DEVICES=simulated-b@unplug=3@replug=600000", 0, 3, {0, 0}, DEV_ACCESS_DENIED}, false},
    {"GigEVision", Bus::kGev, "GS000001", "", "simcam,usbcamdrv", kGenICamFormats, 64, 48, 5, GevByte, false, {},
     nullptr, kNoRemoval, true},
    {"AravisFakeCamera", Bus::kAravis, "GV01", "", "simcam,usbcamdrv",
     {{"Mono8", "Raw", "Raw", kMono8, 1, Layout::kSent}}, 128, 96, kQueued, nullptr, false, {}, "Software",
     kNoRemoval, true},
};
// clang-format on

// One pixel format of one camera.
struct Row {
  std::string name;
  const Camera* camera;
  const Format* format;
  bool first;  // the camera's first format
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const Camera& camera : kCameras)
    for (const Format& format : camera.formats) {
      std::string name = camera.name;
      const bool first = &format == &camera.formats.front();
      if (!first) name = name + "_" + format.pixelFormat + "_" + format.colorProcessing + "_" + format.destination;
      rows.push_back({name, &camera, &format, first});
    }
  return rows;
}

const std::vector<Row>& AllRows() {
  static const std::vector<Row> rows = Rows();
  return rows;
}

const Row* RowNamed(const char* name) {
  for (const Row& row : AllRows())
    if (name && row.name == name) return &row;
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
  const Camera& camera = *row.camera;
  const Format& format = *row.format;
  if (IsGenICam(camera.bus)) {
    if (format.pixelFormat) {
      ASSERT_NO_FATAL_FAILURE(device.SetFeature("PixelFormat", format.pixelFormat));
    }
    device.SetIfPresent("OffsetX", "0");
    device.SetIfPresent("OffsetY", "0");
    ASSERT_NO_FATAL_FAILURE(device.SetFeature("Width", std::to_string(camera.width)));
    ASSERT_NO_FATAL_FAILURE(device.SetFeature("Height", std::to_string(camera.height)));
    if (format.colorProcessing) device.SetIfPresent("ColorProcessing", format.colorProcessing);
  } else {
    if (camera.bus == Bus::kVirtual) {
      ASSERT_NO_FATAL_FAILURE(device.SetPath("Camera/TestMode", "HorizontalMonoRamp"));
    }
    ASSERT_NO_FATAL_FAILURE(device.SetPath("Camera/Aoi/W", std::to_string(camera.width)));
    ASSERT_NO_FATAL_FAILURE(device.SetPath("Camera/Aoi/H", std::to_string(camera.height)));
  }
  ASSERT_NO_FATAL_FAILURE(device.SetPath("ImageDestination/PixelFormat", format.destination));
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
Seen FirstSeen(const Camera& camera) { return {IsGenICam(camera.bus) ? 0 : -1, -1}; }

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
  const Camera& camera = *row.camera;
  const Format& format = *row.format;
  ASSERT_EQ(f.result, 0);
  EXPECT_EQ(f.format, format.delivered) << format.destination;
  EXPECT_EQ(f.width, camera.width);
  EXPECT_EQ(f.height, camera.height);
  ASSERT_EQ(f.bytes.size(), size_t(camera.width) * camera.height * format.bytesPerPixel);
  EXPECT_GT(f.info.frameID, seen.frameID) << "frame ids count up";
  if (camera.consecutive && seen.frameNr >= 0) {
    EXPECT_EQ(f.info.frameNr, seen.frameNr + 1) << "consecutive frame numbers";
  } else {
    EXPECT_GT(f.info.frameNr, seen.frameNr) << "frame numbers count up";
  }
  seen = {f.info.frameID, f.info.frameNr};
  if (camera.sent) {
    EXPECT_EQ(WrongBytes(camera.sent, format.layout, f), 0u) << "frame " << f.info.frameID << " nr " << f.info.frameNr;
  } else if (camera.bus == Bus::kVirtual) {
    EXPECT_EQ(VirtualRamp(f), 0u) << "frame " << f.info.frameNr;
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
  Seen seen = FirstSeen(*row.camera);
  for (int i = 0; i < count; ++i) {
    const int nr = Wait(device, acqtest::kWaitMs);
    ASSERT_GE(nr, 0) << "request " << i;
    SCOPED_TRACE("request " + std::to_string(i));
    for (const InfoValue& value : row.camera->info) {
      EXPECT_EQ(RequestInfoText(device, nr, value.path), value.text) << value.path;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectImage(row, device.Take(nr), seen));
    if (i + first < count) {
      ASSERT_EQ(DMR_ImageRequestSingle(device.drv, 0, nullptr), DMR_NO_ERROR);
    }
  }
  if (row.camera->consecutive) {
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

// The cameras pcikmd added: neither DMA outside the driver's buffers nor a register use the hardware refuses.
void ExpectNoPcieCameraFaults() {
  const auto devices = platform::kernel::PciDevicesOf("pcikmd");
  EXPECT_FALSE(devices.empty());
  for (const auto& device : devices) {
    const auto camera = std::dynamic_pointer_cast<sim::pcie::Camera>(device);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->Faults(), std::vector<std::string>{});
  }
}

// The camera leaves after a few frames: a request comes back with an error and the device is reported gone.
void ExpectRemoval(OpenDevice& device, const Removal& r) {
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
  })) << "the device is reported gone, not "
      << StateOf(device.dev);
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
}

// Runs in the row's child process: the camera started or selected, then the row's steps.
TEST(CameraRowChild, Run) {
  const Row* row = RowNamed(std::getenv(kRowVariable));
  ASSERT_NE(row, nullptr);
  const Camera& camera = *row->camera;
  const bool removal = std::getenv(kRemovalVariable) != nullptr;
  ASSERT_TRUE(!removal || (row->first && camera.removal.environment));
  std::unique_ptr<sim::gev::Camera> gev;
  std::unique_ptr<FakeCamera> fake;
  if (camera.bus == Bus::kGev || camera.bus == Bus::kAravis) {
    if (!g_labReady) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error;
  }
  if (camera.bus == Bus::kGev) {
    sim::gev::CameraConfig config;
    config.frameIntervalUs = 2000;
    gev = acqtest::StartCamera(config);
  } else if (camera.bus == Bus::kAravis) {
    if (access(kFake, X_OK) != 0) ZO_SKIP_MISSING() << "aravis-tools are not installed";
    fake = std::make_unique<FakeCamera>();
  } else if (camera.bus == Bus::kPcie) {
    const std::string install = OutputDirectory() + "/zo-pcikmd-install >/dev/null 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
  }

  OpenDevice device;
  ASSERT_NO_FATAL_FAILURE(device.Open(camera.serial));
  ASSERT_NO_FATAL_FAILURE(Configure(device, *row));
  if (removal) {
    ASSERT_NO_FATAL_FAILURE(ExpectRemoval(device, camera.removal));
    device.Close();
    return;
  }

  ASSERT_NO_FATAL_FAILURE(AcquireQueued(device, *row, camera.images));
  if (camera.trigger) {
    ASSERT_NO_FATAL_FAILURE(ExpectTriggerTimeOut(device, camera.trigger));
  }
  device.Close();

  // Reopened: the window is set again and images come as before.
  OpenDevice again;
  ASSERT_NO_FATAL_FAILURE(again.Open(camera.serial));
  ASSERT_NO_FATAL_FAILURE(Configure(again, *row));
  ASSERT_NO_FATAL_FAILURE(AcquireQueued(again, *row, 2));
  again.Close();
  if (camera.bus == Bus::kPcie) ExpectNoPcieCameraFaults();
}

enum class Mode { kStream, kRemoval, kCaptureDriver };

// Runs this program again with the row's environment and a fresh data directory; 77 is a skip.
int RunRow(char** argv, const Row& row, Mode mode) {
  std::vector<std::string> arguments = {argv[0], "--gtest_filter=CameraRowChild.Run", "--gtest_color=no"};
  std::vector<char*> childArgv;
  for (std::string& a : arguments) childArgv.push_back(a.data());
  childArgv.push_back(nullptr);
  return zotest::RunTestsInChild(childArgv.data(), kChildMarker, "camera_table", [&](const fs::path& directory) {
    setenv(kRowVariable, row.name.c_str(), 1);
    zotest::WriteDebugFlags(directory, {"producerlink", "devhub"});
    zotest::UseKitProducerOnly(directory);
    unsetenv("ZO_KERNEL_MODULE_DIR");
    unsetenv(kRemovalVariable);
    // The parent's shard of the table: the child runs its one row.
    for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"}) unsetenv(name);
    for (const char* name : {"ZO_USB2DRV_BACKEND", "ZO_USB2_SIM_CAMERAS", "ZO_USBK_BACKEND", "ZO_USBK_SIM_DEVICES",
                             "ZO_PCIKMD_DEVICES"})
      unsetenv(name);
    setenv("ZO_USBK_SIM_ROOT", (directory / "usb").c_str(), 1);
    setenv("ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS", row.camera->skipLibraries, 1);
    SetEnvironment(row.camera->environment);
    if (mode == Mode::kRemoval) {
      SetEnvironment(row.camera->removal.environment);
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

void PrintTo(const Case& c, std::ostream* os) { *os << c.row->name << kModeSuffix[int(c.mode)]; }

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
  for (const Row& row : AllRows()) {
    cases.push_back({&row, Mode::kStream});
    if (row.first && row.camera->removal.environment) cases.push_back({&row, Mode::kRemoval});
    if (row.camera->captureDriver) cases.push_back({&row, Mode::kCaptureDriver});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraTable, testing::ValuesIn(Cases()), [](const testing::TestParamInfo<Case>& p) {
  return p.param.row->name + kModeSuffix[int(p.param.mode)];
});

}  // namespace

namespace acqtest {
bool LabReady() { return g_labReady; }
}  // namespace acqtest

int main(int argc, char** argv) {
  g_argv = argv;
  return zotest::RunParentOrChildTests(argc, argv, kChildMarker, "CameraRowChild", [] {
    // The lab is built before any thread starts.
    const Row* row = RowNamed(std::getenv(kRowVariable));
    if (row && (row->camera->bus == Bus::kGev || row->camera->bus == Bus::kAravis)) g_labReady = acqtest::BuildLab();
  });
}
