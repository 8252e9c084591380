// Every simulated sensor type through devhub's C interface, in the modes its driver offers: windows, bit
// depths and binning, exposure in the frame period, the image average, digital inputs, and calibration
// data that outlives the process (cameras of ZO_USB2_SIM_CAMERAS, one per sensor type: PM0000TT, TT the
// product word).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "isolated_test_child.h"
#include "devhub_session.h"
#include "usbcamdrv_sim_control.h"

namespace {

constexpr int kWaitMs = 60000;
constexpr int kResultOK = 0;
constexpr int kMono8 = 1, kMono10 = 6;

struct SensorType {
  const char* serial;
  const char* name;
};
const SensorType kTypes[] = {{"PM000010", "CCD"},      {"PM000028", "KAC2"},    {"PM00002C", "MT9M001"},
                             {"PM00003C", "MT9V033"},  {"PM00005C", "MT9P031"}, {"PM00006C", "A1000GS"},
                             {"PM00007C", "A1000ERS"}, {"PM000080", "CCDAfe"},  {"PM0000CC", "MT9J003"}};

void PrintTo(const SensorType& type, std::ostream* out) { *out << type.name; }

using zotest::handleIn;

using zotest::readI;

// The values of an enumerated property.
std::vector<int> dictionary(HOBJ h) {
  unsigned int size = 0;
  EXPECT_EQ(OBJ_GetDictSize(h, &size), 0);
  std::vector<int> values(size);
  for (unsigned int i = 0; i < size; ++i)
    EXPECT_EQ(OBJ_GetIDictEntry(h, nullptr, 0, &values[i], static_cast<int>(i)), 0);
  return values;
}

using usb2test::simControl;

// Columns and rows a binning mode combines: H, V and HV by two; 3H3V shifts the window by two, so by four
// (averaging and dropping alike).
std::pair<int, int> binningFactors(int mode) {
  switch (mode & 0xFF) {
    case 1:
      return {2, 1};
    case 2:
      return {1, 2};
    case 3:
      return {2, 2};
    case 0x30:
      return {4, 4};  // shifts of 2
    default:
      return {1, 1};
  }
}

class UsbcamdrvModes : public zotest::DevhubSession {
 protected:
  void setI(const char* path, int value) {
    ASSERT_EQ(OBJ_SetI(setting(path), value, 0), 0) << path << " " << value;
  }
  int queue() { return DMR_ImageRequestSingle(m_drv, 0, nullptr) == DMR_NO_ERROR ? 0 : -1; }
  int wait() {
    int nr = -1;
    return DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr) == DMR_NO_ERROR ? nr : -1;
  }
  int resultOf(int nr) {
    RequestResult result{-1, -1};
    EXPECT_EQ(DMR_GetImageRequestResult(m_drv, nr, &result), DMR_NO_ERROR);
    return result.result;
  }
  RequestInfo info(int nr) {
    RequestInfo i{};
    EXPECT_EQ(DMR_GetImageRequestInfoEx(m_drv, nr, &i, sizeof i, 0, 0), DMR_NO_ERROR);
    return i;
  }
  double imageAverage(int nr) {
    HLIST request = -1;
    EXPECT_EQ(DMR_FindList(m_drv, ("Entry " + std::to_string(nr)).c_str(), dmltRequest, 0, &request), 0);
    double value = -1;
    EXPECT_EQ(OBJ_GetF(handleIn(request, "Info/ImageAverage"), &value, 0), 0);
    return value;
  }
  int requestInt(int nr, const char* path) {
    HLIST request = -1;
    EXPECT_EQ(DMR_FindList(m_drv, ("Entry " + std::to_string(nr)).c_str(), dmltRequest, 0, &request), 0);
    return readI(handleIn(request, path));
  }

  // The image of a finished request: its size, format and the simulator's pixels (every pixel of a few
  // rows); the mean of all pixels when asked.
  void checkImage(int nr, int width, int height, int format, double* mean = nullptr) {
    ImageBuffer* buffer = nullptr;
    ASSERT_EQ(DMR_GetImageRequestBuffer(m_drv, nr, &buffer), DMR_NO_ERROR);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->iWidth, width);
    EXPECT_EQ(buffer->iHeight, height);
    EXPECT_EQ(buffer->pixelFormat, format);
    const int64_t frame = info(nr).frameNr;
    if (buffer->iWidth == width && buffer->iHeight == height && buffer->vpData &&
        buffer->pixelFormat == format) {
      const auto* bytes = static_cast<const uint8_t*>(buffer->vpData);
      const int pitch = buffer->pChannels[0].iLinePitch;
      double sum = 0;
      int wrong = 0;
      for (int y = 0; y < height; ++y) {
        const bool sampled = y == 0 || y == height / 2 || y == height - 1;
        if (!sampled && !mean) continue;
        for (int x = 0; x < width; ++x) {
          const uint8_t* p = bytes + static_cast<size_t>(y) * pitch;
          const int got = format == kMono10 ? p[2 * x] | (p[2 * x + 1] << 8) : p[x];
          const int want = static_cast<int>((frame + x + y) & (format == kMono10 ? 0x3FF : 0xFF));
          sum += got;
          if (sampled && got != want && wrong++ < 3)
            ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << " not " << want;
        }
      }
      if (mean) *mean = sum / (static_cast<double>(width) * height);
    }
    DMR_ReleaseImageRequestBufferDesc(&buffer);
  }

  // Acquires count images, two requests in flight; each must come back OK with the next frame numbers.
  void acquire(int count, int width, int height, int format) {
    int queued = 0, done = 0;
    int64_t lastFrame = -1;
    while (queued < std::min(count, 2)) queued += queue() == 0 ? 1 : 0;
    while (done < count) {
      const int nr = wait();
      ASSERT_GE(nr, 0) << "image " << done;
      ASSERT_EQ(resultOf(nr), kResultOK) << "image " << done;
      const int64_t frame = info(nr).frameNr;
      EXPECT_GT(frame, lastFrame);
      lastFrame = frame;
      checkImage(nr, width, height, format);
      EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
      ++done;
      if (queued < count) queued += queue() == 0 ? 1 : 0;
      if (HasFatalFailure()) return;
    }
  }
};

class UsbcamdrvEveryType : public UsbcamdrvModes, public testing::WithParamInterface<SensorType> {};

// The default window (the whole sensor), a small window away from the corner, each bit depth and each
// binning mode the camera offers: every image the size the window and binning give, in the bit depth asked
// for, with the simulator's pixels and a good footer. Small images 20 each; large ones 3.
TEST_P(UsbcamdrvEveryType, AcquiresInEveryWindowBitDepthAndBinning) {
  openWithSettings(GetParam().serial);
  ASSERT_FALSE(HasFatalFailure());
  const int fullW = readI(setting("Camera/Aoi/W")), fullH = readI(setting("Camera/Aoi/H"));
  std::vector<int> formats;
  for (int f : dictionary(setting("Camera/PixelFormat")))
    if (f == kMono8 || f == kMono10) formats.push_back(f);
  ASSERT_FALSE(formats.empty());
  const std::vector<int> binnings = dictionary(setting("Camera/BinningMode"));
  struct Window {
    int x, y, w, h;
  };
  for (const Window& window : {Window{16, 8, 200, 64}, Window{0, 0, fullW, fullH}}) {
    const bool large = static_cast<long>(window.w) * window.h > 640L * 480;
    for (int format : formats) {
      for (int binning : binnings) {
        // The largest sensors only unbinned at full size: a few seconds each.
        if (large && binning != 0 && static_cast<long>(window.w) * window.h > 1400L * 1100) continue;
        SCOPED_TRACE(GetParam().name + std::string(" ") + std::to_string(window.w) + "x" +
                     std::to_string(window.h) + "+" + std::to_string(window.x) + "+" +
                     std::to_string(window.y) + " format " + std::to_string(format) + " binning " +
                     std::to_string(binning));
        setI("Camera/BinningMode", binning);
        setI("Camera/PixelFormat", format);
        // The window as the camera's limits and steps take it (a value off its step is refused or rounded).
        for (auto [path, value] : {std::pair{"Camera/Aoi/X", window.x}, std::pair{"Camera/Aoi/Y", window.y},
                                   std::pair{"Camera/Aoi/W", window.w}, std::pair{"Camera/Aoi/H", window.h}})
          OBJ_SetI(setting(path), value, 0);
        // The request takes the window inside the sensor (its width and height cut at the maximum).
        const int w = std::min(readI(setting("Camera/Aoi/W")),
                               readI(setting("Camera/Aoi/W"), -1) - readI(setting("Camera/Aoi/X")));
        const int h = std::min(readI(setting("Camera/Aoi/H")),
                               readI(setting("Camera/Aoi/H"), -1) - readI(setting("Camera/Aoi/Y")));
        EXPECT_LE(w, window.w * 2) << "W " << w;
        EXPECT_LE(h, window.h * 2) << "H " << h;
        const auto [bx, by] = binningFactors(binning);
        acquire(large ? 3 : 20, w / bx, h / by, format);
        if (HasFatalFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SimulatedSensors, UsbcamdrvEveryType, testing::ValuesIn(kTypes),
                         [](const testing::TestParamInfo<SensorType>& p) {
                           return std::string(p.param.name);
                         });

// The colour A1000s, each shutter on each board generation.
const SensorType kColourA1000Types[] = {{"PM00006D", "A1000GSColour"},
                                        {"PM00007D", "A1000ERSColour"},
                                        {"PM0000ED", "A1000GSColourGen2"},
                                        {"PM0000FD", "A1000ERSColourGen2"}};

class UsbcamdrvColourA1000 : public UsbcamdrvModes, public testing::WithParamInterface<SensorType> {};

// A colour A1000 in each binning mode it offers, at the whole sensor: 20 of 20 images, each the size the
// binning gives, with the simulator's pixels in the raw Bayer data.
TEST_P(UsbcamdrvColourA1000, AcquiresTheTestPixelsInEveryBinningMode) {
  openWithSettings(GetParam().serial);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(OBJ_SetS(setting("ImageProcessing/ColorProcessing"), "Raw", 0), 0);
  const int w = readI(setting("Camera/Aoi/W")), h = readI(setting("Camera/Aoi/H"));
  for (int binning : dictionary(setting("Camera/BinningMode"))) {
    SCOPED_TRACE(GetParam().name + std::string(" binning ") + std::to_string(binning));
    setI("Camera/BinningMode", binning);
    const auto [bx, by] = binningFactors(binning);
    acquire(20, w / bx, h / by, kMono8);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(SimulatedSensors, UsbcamdrvColourA1000, testing::ValuesIn(kColourA1000Types),
                         [](const testing::TestParamInfo<SensorType>& p) { return std::string(p.param.name); });

// The exposure starts of a run of images by the camera's clock: from the first to the last, and the shortest
// gap between two; and the host's time for the run.
struct FrameGaps {
  int64_t span_us = 0, shortest_us = INT64_MAX;
  double hostSeconds = 0;
};

// A 100 ms exposure holds a free-running sensor to at most 10 frames/s, by the camera's clock and the host's;
// a short one brings it back to the sensor's own frame rate. Each sensor in a small window its limits allow.
TEST_F(UsbcamdrvModes, ExposureSetsTheFramePeriod) {
  struct Sensor {
    const char* serial;
    int width, height;
  };
  const Sensor sensors[] = {{"PM00003C", 96, 48}, {"PM00002C", 96, 48}, {"PM00006C", 96, 48},
                            {"PM00007C", 96, 48}, {"PM000010", 96, 48}, {"PM000080", 96, 48},
                            {"PM000028", 200, 48}, {"PM00005C", 96, 48}, {"PM0000CC", 80, 50}};
  constexpr int kImages = 6;
  auto measure = [&] {
    FrameGaps gaps;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(queue(), 0);
    const auto start = std::chrono::steady_clock::now();
    int64_t first = -1, previous = -1;
    for (int i = 0; i < kImages; ++i) {
      const int nr = wait();
      if (nr < 0) {
        ADD_FAILURE() << "image " << i << " did not arrive";
        return gaps;
      }
      EXPECT_EQ(resultOf(nr), kResultOK);
      const int64_t stamp = static_cast<uint32_t>(info(nr).timeStamp_us);
      if (previous >= 0) gaps.shortest_us = std::min(gaps.shortest_us, stamp - previous);
      if (first < 0) first = stamp;
      previous = stamp;
      gaps.span_us = stamp - first;
      EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
      if (i + 3 < kImages) {
        EXPECT_EQ(queue(), 0);
      }
    }
    gaps.hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return gaps;
  };
  for (const Sensor& sensor : sensors) {
    SCOPED_TRACE(sensor.serial);
    openWithSettings(sensor.serial);
    ASSERT_FALSE(HasFatalFailure());
    setI("Camera/Aoi/W", sensor.width);
    setI("Camera/Aoi/H", sensor.height);
    setI("Camera/Expose_us", 100000);
    const FrameGaps slow = measure();
    EXPECT_GE(slow.span_us, (kImages - 1) * 100000) << "camera clock";
    EXPECT_GE(slow.hostSeconds, (kImages - 1) * 0.1) << "host clock";
    // The host may stall between requests, so only the shortest gap tells the sensor's own frame period.
    setI("Camera/Expose_us", 1000);
    const FrameGaps fast = measure();
    EXPECT_LT(fast.shortest_us, 50000) << "camera clock";
    EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
    m_drv = -1;
  }
}

// "ImageAverage" in AdvancedOptions: each request carries the mean of its own image, in either bit depth;
// without the option it stays 0.
TEST_F(UsbcamdrvModes, ImageAverageIsTheMeanOfTheImage) {
  openWithSettings("PM000080");
  ASSERT_FALSE(HasFatalFailure());
  setI("Camera/Aoi/W", 96);
  setI("Camera/Aoi/H", 48);
  for (int format : {kMono8, kMono10}) {
    for (int options : {4, 0}) {
      SCOPED_TRACE(std::to_string(format) + " options " + std::to_string(options));
      setI("Camera/PixelFormat", format);
      setI("Camera/AdvancedOptions", options);
      ASSERT_EQ(queue(), 0);
      const int nr = wait();
      ASSERT_GE(nr, 0);
      ASSERT_EQ(resultOf(nr), kResultOK);
      double mean = -1;
      checkImage(nr, 96, 48, format, &mean);
      EXPECT_NEAR(imageAverage(nr), options ? mean : 0.0, 1e-9);
      EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
    }
  }
}

// The head's digital inputs as a test sets them: read through the IOSubSystem and stamped into each
// image's footer at its exposure start.
TEST_F(UsbcamdrvModes, DigitalInputsReachTheDriverAndTheFooter) {
  openWithSettings("PM00003C");
  ASSERT_FALSE(HasFatalFailure());
  setI("Camera/Aoi/W", 96);
  setI("Camera/Aoi/H", 48);
  for (int bits : {0x5, 0xA, 0x0}) {
    ASSERT_EQ(simControl("PM00003C", "digital-inputs", bits), 0);
    ASSERT_EQ(queue(), 0);
    const int nr = wait();
    ASSERT_GE(nr, 0);
    ASSERT_EQ(resultOf(nr), kResultOK);
    EXPECT_EQ(requestInt(nr, "Info/IOStatesAtExposureStart"), bits);
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
  }
  EXPECT_EQ(simControl("PM00003C", "digital-inputs", 0x10), -1);
}

// Opening and closing each camera writes no error to the log (the library's and the devices' writers).
TEST_F(UsbcamdrvModes, ASuccessfulOpenLogsNoError) {
  const char* file = std::getenv("ZO_DEBUG_OUTPUT_FILE");
  ASSERT_NE(file, nullptr);
  const auto before = std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0;
  for (const SensorType& type : kTypes) {
    openWithSettings(type.serial);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
    m_drv = -1;
  }
  std::ifstream log(file);
  log.seekg(static_cast<std::streamoff>(before));
  int opens = 0;
  for (std::string line; std::getline(log, line);) {
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    if (line.find("EEPROM size of this device") != std::string::npos) ++opens;
  }
  EXPECT_EQ(opens, static_cast<int>(std::size(kTypes))) << "the devices' log lines are in the file";
}

// ---- calibration data across processes

constexpr const char kPhase[] = "ZO_USB2_CALIBRATION_PHASE";
constexpr const char kCalibrationPath[] =
    "SensorCalibrationData/PixelClockSpecificData/24000/SensorResetDelayDelta";

// One phase, run in a process of its own: "write" stores 5 as the CCD's reset-delay calibration at
// 24000 kHz in the camera; "read" expects to find it.
TEST_F(UsbcamdrvModes, CalibrationPhase) {
  const char* phase = std::getenv(kPhase);
  if (!phase) GTEST_SKIP() << "runs only as a phase of CalibrationWrittenInOneProcessIsReadInTheNext";
  openWithSettings("PM000010");
  ASSERT_FALSE(HasFatalFailure());
  const HOBJ value = handleIn(m_dev, kCalibrationPath);
  if (std::string(phase) == "write") {
    ASSERT_EQ(readI(value), 0);
    ASSERT_EQ(OBJ_SetI(value, 5, 0), 0);
    int result = -1;
    ASSERT_EQ(OBJ_Execute(handleIn(m_dev, "UserData/WriteUserDataToHardware@i"), "", " ", &result), 0);
    EXPECT_EQ(result, 0);
  } else {
    EXPECT_EQ(readI(value), 5);
  }
}

int runPhase(const char* phase, const std::string& eepromDir) {
  const pid_t child = fork();
  if (child == 0) {
    setenv(kPhase, phase, 1);
    setenv("ZO_USB2_SIM_EEPROM_DIR", eepromDir.c_str(), 1);
    execl("/proc/self/exe", "usbcamdrv_modes_devhub_test", "--gtest_filter=UsbcamdrvModes.CalibrationPhase",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Calibration data written to the camera in one process is read by the next: the simulated camera's
// EEPROM lives in a file between them, as the real one lives through a power cycle.
TEST(UsbcamdrvCalibrationAcrossProcesses, CalibrationWrittenInOneProcessIsReadInTheNext) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("usb2_eeprom_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_EQ(runPhase("write", dir.string()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "PM000010.eeprom"));
  EXPECT_EQ(runPhase("read", dir.string()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace

// Each test process gets a fresh data directory; the library's and the cameras' log writers write every
// level to its debug-output file.
int main(int argc, char** argv) {
  if (std::getenv("ZO_DEVHUB_TEST_CHILD")) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, "ZO_DEVHUB_TEST_CHILD", "usbcamdrv_modes",
                                 [](const std::filesystem::path& d) {
                                   zotest::WriteDebugFlags(d, {"devhub", "usbcamdrv", "usbcamdrv-000"});
                                 });
}
