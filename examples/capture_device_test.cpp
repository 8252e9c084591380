// Runs the capture example against simulated cameras through devhub and producerlink: sim/gev in a network
// namespace of its own (sim::gev::NetLab; nothing reaches the machine's interfaces), behind the lab's link
// and, with the program's defaults, on the namespace's own loopback, as a user starts zo-gev-sim; aravis'
// fake camera on that loopback too; and sim/u3v on the USB layer's simulated bus. 1,000 images each in Mono8,
// RGB888Packed and BayerRG8 converted by the chain; the printed frame numbers, block ids and time stamps,
// the summary and the pixels of the saved PNG files are checked.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <FreeImage.h>
#include <gtest/gtest.h>

#include "isolated_test_child.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gev_camera.h"
#include "net_lab.h"
#include "sim/u3v/camera.h"
#include "skip_policy.h"

namespace {

namespace fs = std::filesystem;

constexpr const char kChildMarker[] = "ZO_CAPTURE_DEVICE_TEST_CHILD";
constexpr const char kGevSerial[] = "GS000001";
constexpr const char kU3VSerial[] = "U3VCAP1";
constexpr const char kLoopbackSerial[] = "GSLOOP01";
constexpr const char kFakeSerial[] = "GVFAKE01";
constexpr const char kFakeCamera[] = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr const char kResendPath[] = "Camera/GenTL/DataStreams/Stream0/zoStreamResendControl/zoResendActive";
constexpr int kImages = 1000;
constexpr int kWidth = 64, kHeight = 48;
bool g_labReady = false;

std::string OutputDirectory() {
  const char* dir = std::getenv("ZO_TEST_OUTPUT_DIR");
  return dir ? dir : fs::canonical("/proc/self/exe").parent_path().string();
}

// One "frame" line of capture's output.
struct Line {
  int frameNr = -1, width = 0, height = 0, bytes = 0, block = 0;
  long long stamp = -1;
  std::string format, path;
};

struct CaptureRun {
  int status = -1;
  std::string output;
  std::vector<Line> frames;
};

// prefix: a program that runs zo-capture (setpriv ...), or empty.
CaptureRun RunCapture(const std::string& arguments, const std::string& prefix = "") {
  CaptureRun run;
  const std::string command = prefix + OutputDirectory() + "/zo-capture " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char text[8192];
  while (std::fgets(text, sizeof text, pipe)) {
    run.output += text;
    Line l;
    char format[64] = {}, path[4096] = {};
    if (std::sscanf(text, "frame %d: %dx%d, %d bytes, %63[^,], block %d, time stamp %lld us -> %4095s", &l.frameNr,
                    &l.width, &l.height, &l.bytes, format, &l.block, &l.stamp, path) == 8) {
      l.format = format;
      l.path = path;
      run.frames.push_back(l);
    }
  }
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The saved image as FreeImage holds it: rows top-down, pixels as in the request (blue first in colour).
struct Image {
  int width = 0, height = 0, bpp = 0;
  std::vector<uint8_t> bytes;
};

Image LoadPng(const std::string& path) {
  Image image;
  FIBITMAP* dib = FreeImage_Load(FIF_PNG, path.c_str(), 0);
  if (!dib) return image;
  image.width = int(FreeImage_GetWidth(dib));
  image.height = int(FreeImage_GetHeight(dib));
  image.bpp = int(FreeImage_GetBPP(dib));
  const size_t row = size_t(image.width) * size_t(image.bpp / 8);
  for (int y = 0; y < image.height; ++y) {
    const BYTE* line = FreeImage_GetScanLine(dib, image.height - 1 - y);
    image.bytes.insert(image.bytes.end(), line, line + row);
  }
  FreeImage_Unload(dib);
  return image;
}

using PixelValue = std::function<uint8_t(uint64_t block, size_t index)>;

enum class Check { Mono, SwappedRgb, Demosaiced };

// Number of pixels that differ from what the camera sent for this block.
size_t WrongPixels(const Image& image, Check check, const PixelValue& value, uint64_t block) {
  size_t wrong = 0, grey = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const size_t i = size_t(y) * image.width + x;
      const uint8_t* p = image.bytes.data() + i * size_t(image.bpp / 8);
      switch (check) {
        case Check::Mono:
          wrong += p[0] != value(block, i);
          break;
        case Check::SwappedRgb:
          wrong += p[0] != value(block, 3 * i + 2) || p[1] != value(block, 3 * i + 1) || p[2] != value(block, 3 * i);
          break;
        case Check::Demosaiced:
          // BayerRG8: red sites keep red, blue sites keep blue; interpolated colours make red and blue differ.
          if (y % 2 == 0 && x % 2 == 0) wrong += p[2] != value(block, i);
          if (y % 2 == 1 && x % 2 == 1) wrong += p[0] != value(block, i);
          grey += p[0] == p[2];
          break;
      }
    }
  if (check == Check::Demosaiced && grey > size_t(image.width) * image.height / 2) wrong += grey;
  return wrong;
}

enum class Camera { LabGev, LoopbackGev, FakeGev, U3V };

struct CaptureCase {
  const char* name;
  Camera camera;
  uint32_t cameraFormat;  // PFNC
  const char* destination;  // -f, or nullptr
  const char* printedFormat;
  int bitsPerPixel;  // of the PNG
  Check check;
};

class CaptureDevice : public testing::TestWithParam<CaptureCase> {
 protected:
  void SetUp() override {
    const CaptureCase& c = GetParam();
    const bool gev = c.camera != Camera::U3V;
    if (gev && !g_labReady) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error;
    if (c.camera == Camera::FakeGev) {
      if (access(kFakeCamera, X_OK) != 0) ZO_SKIP_MISSING() << kFakeCamera << " is not installed (aravis-tools)";
      // As the README starts it: on 127.0.0.1, here the loopback of the test's own namespace.
      m_fake = fork();
      if (m_fake == 0) {
        execl(kFakeCamera, kFakeCamera, "-s", kFakeSerial, static_cast<char*>(nullptr));
        _exit(127);
      }
      ASSERT_GT(m_fake, 0);
      usleep(500000);  // until it listens
    } else if (gev) {
      sim::gev::CameraConfig config;
      if (c.camera == Camera::LabGev) {
        config.address = sim::gev::NetLab::kDeviceAddress;
        config.netmask = sim::gev::NetLab::kNetmask;
        config.netnsFd = sim::gev::Lab().deviceNamespace;
      } else {
        config.serial = kLoopbackSerial;  // the defaults of zo-gev-sim: 127.0.0.1, jumbo packets
        config.maxPacketSize = 9000;
      }
      config.frameIntervalUs = 2000;
      m_camera = std::make_unique<sim::gev::Camera>(config);
      std::string error;
      ASSERT_TRUE(m_camera->Start(&error)) << error;
      const uint32_t bytesPerPixel = c.cameraFormat == sim::gev::Camera::kRGB8 ? 3 : 1;
      m_camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x00, kWidth);
      m_camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x04, kHeight);
      m_camera->SetRegister(sim::gev::Camera::kPixelFormat, c.cameraFormat);
      m_camera->SetRegister(sim::gev::Camera::kPayloadSize, kWidth * kHeight * bytesPerPixel);
    }
    // The USB layer of the producer inside capture hosts this camera on its simulated bus.
    char devices[128];
    std::snprintf(devices, sizeof devices, "%s@width=%d@height=%d@format=%X", kU3VSerial, kWidth, kHeight,
                  unsigned(c.cameraFormat));
    setenv("ZO_USBK_SIM_DEVICES", devices, 1);
    m_out = fs::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / c.name;
  }
  void TearDown() override {
    if (m_camera) m_camera->Stop();
    if (m_fake > 0) {
      kill(m_fake, SIGTERM);
      waitpid(m_fake, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(m_out, ignored);
  }
  std::string Serial() const {
    switch (GetParam().camera) {
      case Camera::LabGev: return kGevSerial;
      case Camera::LoopbackGev: return kLoopbackSerial;
      case Camera::FakeGev: return kFakeSerial;
      case Camera::U3V: break;
    }
    return kU3VSerial;
  }
  std::unique_ptr<sim::gev::Camera> m_camera;
  pid_t m_fake = -1;
  fs::path m_out;
};

TEST_P(CaptureDevice, AcquiresAThousandImagesWithTheirNumbersAndPixels) {
  const CaptureCase& c = GetParam();
  const std::string serial = Serial();
  // aravis' fake camera sends 25 images a second: 100 of them show the same.
  const int images = c.camera == Camera::FakeGev ? 100 : kImages;
  std::string arguments = "-n " + std::to_string(images) + " --device " + serial + " -o " + m_out.string();
  if (c.destination) arguments += std::string(" -f ") + c.destination;
  // The path the summary names for packet resend works for every GigE Vision camera, another maker's too.
  if (c.camera == Camera::FakeGev) arguments += std::string(" -s ") + kResendPath + "=1";
  const CaptureRun run = RunCapture(arguments);
  ASSERT_EQ(run.status, 0) << run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0);
  EXPECT_NE(run.output.find("opened device " + serial), std::string::npos);
  const std::string count = std::to_string(images);
  EXPECT_NE(run.output.find("progress: " + count + " of " + count + " images (100%)"), std::string::npos);
  // Images the camera sent while capture saved a file may be counted as lost: never an incomplete one.
  EXPECT_NE(run.output.find("summary: " + count + " of " + count + " image(s) complete, 0 incomplete or failed, "),
            std::string::npos)
      << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
  ASSERT_EQ(run.frames.size(), size_t(images));
  if (c.camera == Camera::LoopbackGev) {
    // Loopback's MTU (65536) is beyond the camera, which takes 9000: the negotiation finds its largest.
    EXPECT_EQ(m_camera->Register(0x0D04) & 0xFFFF, 9000u) << "the stream packet size of zo-gev-sim's defaults";
  }
  if (c.camera == Camera::FakeGev) {
    // Its own pattern and size; numbers and time stamps as for every camera.
    for (size_t n = 1; n < run.frames.size(); ++n) {
      ASSERT_GT(run.frames[n].frameNr, run.frames[n - 1].frameNr);
      ASSERT_GT(run.frames[n].stamp, run.frames[n - 1].stamp) << "time stamps count up, 64 bits whole";
    }
    return;
  }
  const PixelValue value = c.camera != Camera::U3V ? PixelValue([](uint64_t b, size_t i) { return sim::gev::Camera::PixelValue(b, i); })
                                 : PixelValue([](uint64_t b, size_t i) { return sim::u3v::PixelValue(b, i); });
  for (size_t n = 0; n < run.frames.size(); ++n) {
    const Line& l = run.frames[n];
    SCOPED_TRACE(l.path);
    ASSERT_EQ(l.width, kWidth);
    ASSERT_EQ(l.height, kHeight);
    ASSERT_EQ(l.format, c.printedFormat);
    ASSERT_EQ(l.bytes, kWidth * kHeight * c.bitsPerPixel / 8);
    ASSERT_GE(l.stamp, 0) << "a time stamp is never printed negative";
    if (n > 0) {
      ASSERT_GT(l.frameNr, run.frames[n - 1].frameNr) << "frame numbers count up";
      ASSERT_GT(l.block, run.frames[n - 1].block) << "block ids count up";
      ASSERT_GE(l.stamp, run.frames[n - 1].stamp) << "time stamps do not go back";
    }
    // Every image saved; the pixels of a spread of them (and the last) decoded and compared.
    ASSERT_TRUE(fs::exists(l.path));
    if (n % 50 != 0 && n + 1 != run.frames.size()) continue;
    const Image image = LoadPng(l.path);
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.bpp, c.bitsPerPixel);
    EXPECT_EQ(WrongPixels(image, c.check, value, uint64_t(l.block)), 0u) << "block " << l.block;
  }
}

// A frame that stays incomplete (a packet lost for good, resends included) is named with its result
// and counted; the run goes on and its summary sums it up. Exit status 0 unless --fail-on-loss.
TEST(CaptureIncomplete, GoesOnOverAnIncompleteFrameAndSumsItUp) {
  if (!g_labReady) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error;
  const fs::path out = fs::path(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR")) / "incomplete";
  for (const auto& [failOnLoss, resend] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
    SCOPED_TRACE(failOnLoss ? "--fail-on-loss" : resend ? "resend on" : "default");
    sim::gev::CameraConfig config;
    config.address = sim::gev::NetLab::kDeviceAddress;
    config.netmask = sim::gev::NetLab::kNetmask;
    config.netnsFd = sim::gev::Lab().deviceNamespace;
    config.frameIntervalUs = 20000;  // slow enough that every block finds a queued request
    sim::gev::Camera camera(config);
    std::string error;
    ASSERT_TRUE(camera.Start(&error)) << error;
    camera.SetRegister(sim::gev::Camera::kFeatureBase + 0x00, kWidth);
    camera.SetRegister(sim::gev::Camera::kFeatureBase + 0x04, kHeight);
    camera.SetRegister(sim::gev::Camera::kPayloadSize, kWidth * kHeight);
    camera.AddStreamFault({sim::gev::StreamFault::kLose, 5, 1});
    const CaptureRun run = RunCapture(std::string("-n 20 -q 4 --device ") + kGevSerial + " -o " + out.string() +
                                      (failOnLoss ? " --fail-on-loss" : "") +
                                      (resend ? std::string(" -s ") + kResendPath + "=1" : std::string()));
    camera.Stop();
    EXPECT_EQ(run.status, failOnLoss ? 1 : 0) << run.output;
    EXPECT_EQ(run.frames.size(), 19u) << run.output;
    EXPECT_NE(run.output.find("block 5, result 4 rrFrameIncomplete: parts of the image did not arrive"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("summary: 19 of 20 image(s) complete, 1 incomplete or failed, 0 lost"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("  result 4 rrFrameIncomplete ("), std::string::npos) << run.output;
    // Resend is off by default: the summary says how to switch it on; with it on, the two settings
    // that mend more at a high frame rate.
    const std::string hint = resend ? "hint: packet resend is on and images stayed incomplete; a shorter wait for "
                                      "resent packets\n  (sockets: -s Camera/GenTL/DataStreams/Stream0/"
                                      "zoStreamResendControl/zoResendResponseTimeout=2) or more requests per image "
                                      "(capture driver:\n  -s Camera/GenTL/DataStreams/Stream0/zoStreamResendControl/"
                                      "zoResendRequestCredits=100) mend more of them\n"
                                    : std::string("hint: packet resend is off, so a lost packet leaves its image "
                                                  "incomplete; switch it on with\n  -s ") + kResendPath + "=1\n";
    EXPECT_NE(run.output.find(hint), std::string::npos) << run.output;
    if (failOnLoss) {
      EXPECT_NE(run.output.find("(--fail-on-loss)"), std::string::npos) << run.output;
    }
  }
  std::error_code ignored;
  fs::remove_all(out, ignored);
}

// A camera that goes away mid-run (zo-gev-sim ended) and is started again: each request queued when it went
// comes back "Device access lost" with its line, the summary counts them, and images come after the return.
TEST(CaptureRemoval, CountsTheRequestsThatCameBackDeviceAccessLost) {
  if (!g_labReady) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error;
  sim::gev::CameraConfig config;
  config.address = sim::gev::NetLab::kDeviceAddress;
  config.netmask = sim::gev::NetLab::kNetmask;
  config.netnsFd = sim::gev::Lab().deviceNamespace;
  config.frameIntervalUs = 20000;
  const auto start = [&config] {
    auto camera = std::make_unique<sim::gev::Camera>(config);
    std::string error;
    EXPECT_TRUE(camera->Start(&error)) << error;
    camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x00, kWidth);
    camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x04, kHeight);
    camera->SetRegister(sim::gev::Camera::kPayloadSize, kWidth * kHeight);
    return camera;
  };
  std::unique_ptr<sim::gev::Camera> camera = start();
  std::thread unplug([&] {
    for (int i = 0; i < 3000 && camera->BlocksSent() < 20; ++i) usleep(10000);
    camera.reset();  // ended, as zo-gev-sim by Ctrl+C
    sleep(7);        // past the program's 5 s wait, within the 10 s it gives the camera to come back
    camera = start();
  });
  const CaptureRun run = RunCapture(std::string("-n 60 -q 8 --no-save --device ") + kGevSerial);
  unplug.join();
  camera.reset();
  EXPECT_EQ(run.status, 0) << run.output;
  size_t lostLines = 0;
  for (size_t at = run.output.find("result 5 rrDeviceAccessLost: "); at != std::string::npos;
       at = run.output.find("result 5 rrDeviceAccessLost: ", at + 1))
    ++lostLines;
  // Nearly all of the 8 queued requests were waiting for an image when the camera went.
  EXPECT_GE(lostLines, 2u) << run.output;
  const std::string removal = "removal: the device went away 1 time(s); " + std::to_string(lostLines) +
                              " request(s) came back \"Device access lost\", 0 never came back and were taken back\n";
  EXPECT_NE(run.output.find(removal), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  result 5 rrDeviceAccessLost (the connection to the device was lost): " +
                            std::to_string(lostLines) + "\n"),
            std::string::npos)
      << run.output;
  int complete = 0, failed = 0;
  const size_t summary = run.output.find("summary: ");
  ASSERT_NE(summary, std::string::npos) << run.output;
  ASSERT_EQ(std::sscanf(run.output.c_str() + summary, "summary: %d of 60 image(s) complete, %d incomplete or failed",
                        &complete, &failed),
            2)
      << run.output;
  EXPECT_EQ(complete + failed, 60) << "every request that finished is counted once";
  EXPECT_GE(failed, int(lostLines));
  EXPECT_GT(complete, 20) << "images came again after the return: " << run.output;
  EXPECT_NE(run.output.find("the device is back"), std::string::npos) << run.output;
}

// -q 16 on a GigE Vision camera, which starts with 10 requests: capture raises RequestCount and keeps 16
// queued, so that no block of a fast camera finds the queue empty.
TEST(CaptureQueue, RaisesTheRequestCountForSixteenQueuedRequests) {
  if (!g_labReady) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error;
  sim::gev::CameraConfig config;
  config.address = sim::gev::NetLab::kDeviceAddress;
  config.netmask = sim::gev::NetLab::kNetmask;
  config.netnsFd = sim::gev::Lab().deviceNamespace;
  config.frameIntervalUs = 5000;
  sim::gev::Camera camera(config);
  std::string error;
  ASSERT_TRUE(camera.Start(&error)) << error;
  camera.SetRegister(sim::gev::Camera::kFeatureBase + 0x00, kWidth);
  camera.SetRegister(sim::gev::Camera::kFeatureBase + 0x04, kHeight);
  camera.SetRegister(sim::gev::Camera::kPayloadSize, kWidth * kHeight);
  const CaptureRun run = RunCapture(std::string("-n 100 -q 16 --no-save --device ") + kGevSerial);
  camera.Stop();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("request count: RequestCount raised from 10 to 16 for -q 16\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("queued: 16 request(s)\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("could be queued"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("summary: 100 of 100 image(s) complete, 0 incomplete or failed, 0 lost"),
            std::string::npos)
      << run.output;
}

// SingleFrame: each start brings one image, and the requests queued behind it are served one start
// after the other, as an application that queued several expects; none waits for the next queue.
TEST(CaptureSingleFrame, ServesEveryQueuedRequest) {
  if (!g_labReady) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error;
  const std::string singleFrame = " -s Camera/GenICam/AcquisitionControl/AcquisitionMode=SingleFrame";
  for (const bool fake : {false, true}) {
    SCOPED_TRACE(fake ? "aravis' fake camera" : "sim/gev");
    std::unique_ptr<sim::gev::Camera> camera;
    pid_t fakeCamera = -1;
    if (fake) {
      if (access(kFakeCamera, X_OK) != 0) ZO_SKIP_MISSING() << kFakeCamera << " is not installed (aravis-tools)";
      fakeCamera = fork();
      if (fakeCamera == 0) {
        execl(kFakeCamera, kFakeCamera, "-s", kFakeSerial, static_cast<char*>(nullptr));
        _exit(127);
      }
      ASSERT_GT(fakeCamera, 0);
      usleep(500000);  // until it listens
    } else {
      sim::gev::CameraConfig config;
      config.address = sim::gev::NetLab::kDeviceAddress;
      config.netmask = sim::gev::NetLab::kNetmask;
      config.netnsFd = sim::gev::Lab().deviceNamespace;
      config.personality = "torvik";  // its AcquisitionMode offers SingleFrame; the model keeps the GenICam layout
      camera = std::make_unique<sim::gev::Camera>(config);
      std::string error;
      ASSERT_TRUE(camera->Start(&error)) << error;
      camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x00, kWidth);
      camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x04, kHeight);
      camera->SetRegister(sim::gev::Camera::kPayloadSize, kWidth * kHeight);
    }
    const CaptureRun run =
        RunCapture(std::string("-n 3 -q 3 --no-save --device ") + (fake ? kFakeSerial : kGevSerial) + singleFrame);
    if (camera) camera->Stop();
    if (fakeCamera > 0) {
      kill(fakeCamera, SIGTERM);
      waitpid(fakeCamera, nullptr, 0);
    }
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("queued: 3 request(s)\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("no image within"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("summary: 3 of 3 image(s) complete, 0 incomplete or failed"), std::string::npos)
        << run.output;
  }
}

// The system's limit on a socket's read buffer (net.core.rmem_max, for a program without
// CAP_NET_ADMIN) below one image of a 4096 x 4096 camera on zo-gev-sim's defaults (127.0.0.1, 9000-byte
// packets) costs images: the summary names the limit and the sysctl that lifts it. With CAP_NET_ADMIN
// the stream asks past the limit, and the summary does not blame it for what is lost.
TEST(CaptureReadBuffer, NamesTheSystemsLimitWhenItCostsImages) {
  if (!g_labReady) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error;
  constexpr long long kImage = 4096LL * 4096;
  long long limit = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> limit;
  if (limit <= 0 || limit >= kImage)
    ZO_SKIP_MISSING() << "net.core.rmem_max (" << limit << ") is not below one image, and a network namespace cannot "
                      << "lower it";
  const std::string setpriv = "/usr/bin/setpriv";
  if (access(setpriv.c_str(), X_OK) != 0) ZO_SKIP_MISSING() << setpriv << " (util-linux) is not installed";
  sim::gev::CameraConfig config;
  config.serial = kLoopbackSerial;
  config.maxPacketSize = 9000;
  config.frameIntervalUs = 2000;
  sim::gev::Camera camera(config);
  std::string error;
  ASSERT_TRUE(camera.Start(&error)) << error;
  camera.SetRegister(sim::gev::Camera::kFeatureBase + 0x00, 4096);
  camera.SetRegister(sim::gev::Camera::kFeatureBase + 0x04, 4096);
  camera.SetRegister(sim::gev::Camera::kPayloadSize, uint32_t(kImage));
  const std::string arguments = std::string("-n 30 --no-save --device ") + kLoopbackSerial;
  const CaptureRun capped = RunCapture(arguments, setpriv + " --inh-caps=-net_admin --bounding-set=-net_admin ");
  int complete = -1;
  ASSERT_EQ(std::sscanf(capped.output.c_str() + std::min(capped.output.find("summary: "), capped.output.size()),
                        "summary: %d of 30", &complete),
            1)
      << capped.output;
  ASSERT_LT(complete, 30) << "the camera's bursts were expected to outrun a read buffer of " << limit << " bytes";
  EXPECT_NE(capped.output.find("hint: the system's limit net.core.rmem_max keeps the stream socket's read buffer at " +
                               std::to_string(limit) + " bytes,\n  less than one image (16777216 bytes)"),
            std::string::npos)
      << capped.output;
  EXPECT_NE(capped.output.find("\n  sysctl -w net.core.rmem_max=33554432\n"), std::string::npos) << capped.output;
  const CaptureRun forced = RunCapture(arguments);
  camera.Stop();
  EXPECT_EQ(forced.output.find("net.core.rmem_max"), std::string::npos) << forced.output;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, CaptureDevice,
    testing::Values(
        CaptureCase{"GevMono8", Camera::LabGev, sim::gev::Camera::kMono8, nullptr, "Mono8", 8, Check::Mono},
        CaptureCase{"GevRGB8", Camera::LabGev, sim::gev::Camera::kRGB8, "RGB888Packed", "RGB888Packed", 24, Check::SwappedRgb},
        CaptureCase{"GevBayerRG8", Camera::LabGev, sim::gev::Camera::kBayerRG8, "RGB888Packed", "RGB888Packed", 24,
                    Check::Demosaiced},
        CaptureCase{"GevLoopbackMono8", Camera::LoopbackGev, sim::gev::Camera::kMono8, nullptr, "Mono8", 8,
                    Check::Mono},
        CaptureCase{"GevFakeCamera", Camera::FakeGev, 0, nullptr, "Mono8", 8, Check::Mono},
        CaptureCase{"U3VMono8", Camera::U3V, sim::u3v::kPixelFormatMono8, nullptr, "Mono8", 8, Check::Mono},
        CaptureCase{"U3VRGB8", Camera::U3V, sim::u3v::kPixelFormatRGB8, "RGB888Packed", "RGB888Packed", 24,
                    Check::SwappedRgb},
        CaptureCase{"U3VBayerRG8", Camera::U3V, sim::u3v::kPixelFormatBayerRG8, "RGB888Packed", "RGB888Packed", 24,
                    Check::Demosaiced}),
    [](const testing::TestParamInfo<CaptureCase>& p) { return std::string(p.param.name); });

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    g_labReady = sim::gev::Lab().Build();  // before any thread starts
    if (!g_labReady) std::fprintf(stderr, "network lab: %s\n", sim::gev::Lab().error.c_str());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "capture_device", [](const fs::path& directory) {
    zotest::UseKitProducerOnly(directory);
    setenv("ZO_USBK_BACKEND", "sim", 1);
    setenv("ZO_USBK_SIM_ROOT", (directory / "usb").c_str(), 1);
  });
}
