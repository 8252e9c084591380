// Settings that come back at the next open, each step in a process of its own: the system settings
// saved with DMR_SaveSystemToDefault and a user-scope setting named after the device (LoadedSettings
// names it) on the virtual device and the simulated USB2 camera, and two settings with dark-current
// calibrations of their own on both: the virtual device's static ramps, and the USB2 camera's dark image
// (its fixed pattern and dark current, which grows with the exposure by a different amount per pixel)
// at a short and a long exposure, show a wrong calibration.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devhub_last_error.h"
#include "devhub/devhub.h"
#include "isolated_test_child.h"

using zo::devhub::test::lastErrorText;

namespace {

constexpr char kStepVariable[] = "ZO_SETTINGS_AT_OPEN_STEP";  // "<step> <serial>": this process runs one step
constexpr int kWaitMs = 60000;
constexpr int kSavedRequestCount = 9;
constexpr int kNative = 0x1;  // the registry store
constexpr int kHorizontalMonoRamp = 15;
constexpr int kVerticalMonoRamp = 16;

// What makes the two settings' images differ on each device: a feature of the Camera list and its value
// in "Base" and in "Second".
struct SceneFeature {
  const char* path;
  int base;
  int second;
};
SceneFeature SceneFeatureOf(const std::string& serial) {
  if (serial.rfind("VD", 0) == 0) return {"Camera/TestMode", kHorizontalMonoRamp, kVerticalMonoRamp};
  return {"Camera/Expose_us", 1000, 40000};
}

// One device of the device manager, opened for the step.
struct Device {
  HDEV dev = -1;
  HDRV drv = -1;

  explicit Device(const std::string& serial) {
    HDMR dmr = 0;
    EXPECT_EQ(DMR_Init(&dmr), DMR_NO_ERROR);
    EXPECT_EQ(DMR_GetDevice(&dev, dmdsmSerial, serial.c_str(), 0, '\x01'), DMR_NO_ERROR) << serial;
    const int code = DMR_OpenDevice(dev, &drv);
    EXPECT_EQ(code, DMR_NO_ERROR) << serial << ": " << lastErrorText();
  }
  ~Device() {
    if (drv != -1) {
      EXPECT_EQ(DMR_CloseDevice(drv, dev), DMR_NO_ERROR);
    }
    EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  }
  bool opened() const { return drv != -1; }

  HLIST list(int type, const char* name = nullptr) const {
    HLIST h = -1;
    EXPECT_EQ(DMR_FindList(drv, name, type, 0, &h), DMR_NO_ERROR) << (name ? name : "") << " " << type;
    return h;
  }
  static HOBJ handle(HLIST list, const std::string& path) {
    HOBJ h = INVALID_ID;
    EXPECT_EQ(OBJ_GetHandle(list, path.c_str(), &h), 0) << path;
    return h;
  }
  static int getI(HOBJ h) {
    int value = -1;
    EXPECT_EQ(OBJ_GetI(h, &value, 0), 0);
    return value;
  }
  static std::string getS(HOBJ h) {
    char text[256] = {};
    EXPECT_EQ(OBJ_GetSFormatted(h, text, sizeof text, nullptr, 0), 0);
    return text;
  }
  int requestCount() const { return getI(handle(list(dmltSystemSettings), "RequestCount")); }
  std::string loadedSettings() const { return getS(handle(list(dmltInfo), "LoadedSettings")); }
  std::string family() const { return getS(handle(dev, "Family")); }

  // One Mono8 image processed with the setting of that name; empty on failure.
  std::vector<uint8_t> acquire(const std::string& setting, int& width, int& height) const {
    EXPECT_EQ(OBJ_SetS(handle(list(dmltRequestCtrl, "Base"), "Setting"), setting.c_str(), 0), 0) << setting;
    std::vector<uint8_t> pixels;
    EXPECT_EQ(DMR_ImageRequestSingle(drv, 0, nullptr), DMR_NO_ERROR);
    int nr = -1;
    EXPECT_EQ(DMR_ImageRequestWaitFor(drv, kWaitMs, 0, &nr), DMR_NO_ERROR);
    if (nr < 0) return pixels;
    ImageBuffer* buffer = nullptr;
    EXPECT_EQ(DMR_GetImageRequestBuffer(drv, nr, &buffer), DMR_NO_ERROR);
    if (buffer) {
      EXPECT_EQ(buffer->pixelFormat, ibpfMono8);
      width = buffer->iWidth;
      height = buffer->iHeight;
      const int pitch = buffer->pChannels[0].iLinePitch;
      const auto* bytes = static_cast<const uint8_t*>(buffer->vpData);
      for (int y = 0; y < height; ++y) pixels.insert(pixels.end(), bytes + y * pitch, bytes + y * pitch + width);
      DMR_ReleaseImageRequestBufferDesc(&buffer);
    }
    EXPECT_EQ(DMR_ImageRequestUnlock(drv, nr), DMR_NO_ERROR);
    return pixels;
  }
};

// A dark-current correction of the image it was calibrated on makes it flat at the image's mean.
void ExpectFlatAtMean(const Device& d, const std::string& setting, const std::vector<uint8_t>& raw) {
  int width = 0, height = 0;
  const std::vector<uint8_t> corrected = d.acquire(setting, width, height);
  ASSERT_EQ(corrected.size(), raw.size()) << setting;
  int64_t sum = 0;
  for (uint8_t v : raw) sum += v;
  const int mean = int(sum / int64_t(raw.size()));
  size_t off = 0;
  for (uint8_t v : corrected) off += v != mean ? 1 : 0;
  EXPECT_EQ(off, 0u) << setting << ": " << off << " of " << corrected.size() << " pixels differ from " << mean;
}

using Step = std::function<void(const std::string& serial)>;

const std::map<std::string, Step>& Steps() {
  static const std::map<std::string, Step> steps = {
      {"save-system",
       [](const std::string& serial) {
         Device d(serial);
         ASSERT_TRUE(d.opened());
         ASSERT_NE(d.requestCount(), kSavedRequestCount);
         ASSERT_EQ(OBJ_SetI(Device::handle(d.list(dmltSystemSettings), "RequestCount"), kSavedRequestCount, 0), 0);
         ASSERT_EQ(DMR_SaveSystemToDefault(d.drv, 1), DMR_NO_ERROR) << lastErrorText();
       }},
      {"check-system",
       [](const std::string& serial) {
         Device d(serial);
         ASSERT_TRUE(d.opened());
         EXPECT_EQ(d.requestCount(), kSavedRequestCount);
         unsigned int requests = 0;
         EXPECT_EQ(OBJ_GetElementCount(d.list(dmltRequest), &requests), 0);
         EXPECT_EQ(requests, unsigned(kSavedRequestCount)) << "the request objects follow the loaded count";
         EXPECT_EQ(DMR_DeleteSetting((d.family() + "_SYS").c_str(), kNative, 1), DMR_NO_ERROR);
       }},
      {"check-none",
       [](const std::string& serial) {
         Device d(serial);
         ASSERT_TRUE(d.opened());
         EXPECT_EQ(d.loadedSettings(), "none");
       }},
      {"save-user",
       [](const std::string& serial) {
         Device d(serial);
         ASSERT_TRUE(d.opened());
         const HOBJ format = Device::handle(d.list(dmltSetting, "Base"), "ImageDestination/PixelFormat");
         ASSERT_EQ(OBJ_SetS(format, "Mono16", 0), 0);
         ASSERT_EQ(DMR_SaveSetting(d.drv, serial.c_str(), kNative, 1), DMR_NO_ERROR) << lastErrorText();
       }},
      {"check-user",
       [](const std::string& serial) {
         Device d(serial);
         ASSERT_TRUE(d.opened());
         EXPECT_EQ(d.loadedSettings(), serial);
         EXPECT_EQ(Device::getS(Device::handle(d.list(dmltSetting, "Base"), "ImageDestination/PixelFormat")),
                   "Mono16");
         EXPECT_EQ(DMR_DeleteSetting(serial.c_str(), kNative, 1), DMR_NO_ERROR);
       }},
      // Base calibrates on the horizontal ramp (the short exposure), "Second" on the vertical one (the long
      // exposure); both correct.
      {"calibrate-two",
       [](const std::string& serial) {
         Device d(serial);
         ASSERT_TRUE(d.opened());
         HLIST second = -1;
         ASSERT_EQ(DMR_CreateSetting(d.drv, "Second", "Base", &second), DMR_NO_ERROR) << lastErrorText();
         const HLIST base = d.list(dmltSetting, "Base");
         const SceneFeature scene = SceneFeatureOf(serial);
         ASSERT_EQ(OBJ_SetI(Device::handle(base, scene.path), scene.base, 0), 0) << lastErrorText();
         ASSERT_EQ(OBJ_SetI(Device::handle(second, scene.path), scene.second, 0), 0) << lastErrorText();
         for (const auto& [name, setting] : {std::pair{"Base", base}, std::pair{"Second", second}}) {
           ASSERT_EQ(OBJ_SetI(Device::handle(setting, "ImageProcessing/DarkCurrentFilter/CalibrationImageCount"), 1, 0),
                     0);
           ASSERT_EQ(OBJ_SetS(Device::handle(setting, "ImageProcessing/DarkCurrentFilter/Mode"), "Calibrate", 0), 0);
           int width = 0, height = 0;
           ASSERT_FALSE(d.acquire(name, width, height).empty()) << name;
           ASSERT_EQ(OBJ_SetS(Device::handle(setting, "ImageProcessing/DarkCurrentFilter/Mode"), "On", 0), 0);
         }
         ASSERT_EQ(DMR_SaveSetting(d.drv, "TwoCalibrations", kNative, 1), DMR_NO_ERROR) << lastErrorText();
       }},
      {"check-two",
       [](const std::string& serial) {
         Device d(serial);
         ASSERT_TRUE(d.opened());
         ASSERT_EQ(DMR_LoadSetting(d.drv, "TwoCalibrations", kNative, 1), DMR_NO_ERROR) << lastErrorText();
         HLIST second = -1;
         ASSERT_EQ(DMR_FindList(d.drv, "Second", dmltSetting, 0, &second), DMR_NO_ERROR);
         // The raw images: the same settings with the correction off.
         std::map<std::string, std::vector<uint8_t>> raw;
         for (const auto& [name, setting] : {std::pair{"Base", d.list(dmltSetting, "Base")}, std::pair{"Second", second}}) {
           const HOBJ mode = Device::handle(setting, "ImageProcessing/DarkCurrentFilter/Mode");
           ASSERT_EQ(Device::getS(mode), "On") << name;
           ASSERT_EQ(OBJ_SetS(mode, "Off", 0), 0);
           int width = 0, height = 0;
           raw[name] = d.acquire(name, width, height);
           ASSERT_EQ(OBJ_SetS(mode, "On", 0), 0);
         }
         ASSERT_NE(raw["Base"], raw["Second"]);
         ExpectFlatAtMean(d, "Base", raw["Base"]);
         ExpectFlatAtMean(d, "Second", raw["Second"]);
         EXPECT_EQ(DMR_DeleteSetting("TwoCalibrations", kNative, 1), DMR_NO_ERROR);
       }},
  };
  return steps;
}

// This program again, running only the step; its exit code (0 when every check held).
int RunStep(const std::string& step, const std::string& serial) {
  setenv(kStepVariable, (step + " " + serial).c_str(), 1);
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=SettingsAtOpenStep.Run", nullptr);
    _exit(127);
  }
  unsetenv(kStepVariable);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SettingsAtOpenStep, Run) {
  const char* text = std::getenv(kStepVariable);
  if (!text) GTEST_SKIP() << "runs only as a step process of the tests below";
  std::istringstream in(text);
  std::string step, serial;
  in >> step >> serial;
  const auto found = Steps().find(step);
  ASSERT_NE(found, Steps().end()) << step;
  found->second(serial);
}

class SettingsAtOpen : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::getenv(kStepVariable)) GTEST_SKIP();
    // The devices' own log writers too, for the steps' processes.
    zotest::WriteDebugFlags(std::getenv("ZOORVANT_DUZUDAV_DATA_DIR"),
                            {"devhub", "simcam-000", "usbcamdrv", "usbcamdrv-000", "Pendra-000"});
  }
  static std::string DebugOutput() {
    std::ifstream in(std::getenv("ZO_DEBUG_OUTPUT_FILE"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Run(std::initializer_list<const char*> steps) {
    for (const char* step : steps) ASSERT_EQ(RunStep(step, GetParam()), 0) << "step " << step;
  }
};

TEST_P(SettingsAtOpen, SavedSystemSettingsAreInForceAtTheNextOpen) { Run({"save-system", "check-system"}); }

TEST_P(SettingsAtOpen, UserSettingNamedAfterTheDeviceIsLoadedAtOpen) {
  Run({"check-none", "save-user", "check-user", "check-none"});
  const std::string log = DebugOutput();
  EXPECT_NE(log.find("Device specific setting with user scope restored(" + std::string(GetParam()) + ")"),
            std::string::npos);
  EXPECT_NE(log.find("No settings found. Using Driver default."), std::string::npos);
  EXPECT_EQ(log.find("Failed to update system settings"), std::string::npos) << "at an open";
}

INSTANTIATE_TEST_SUITE_P(Devices, SettingsAtOpen, testing::Values("VD000001", "PD000101"));

// Pixel correction with two settings: each corrects with its own calibration after a reload.
class SettingsAtOpenCalibration : public SettingsAtOpen {};

TEST_P(SettingsAtOpenCalibration, EachSettingCorrectsWithItsOwnCalibrationAfterAReload) {
  Run({"calibrate-two", "check-two"});
}

INSTANTIATE_TEST_SUITE_P(Devices, SettingsAtOpenCalibration, testing::Values("VD000001", "PD000101"));

}  // namespace
