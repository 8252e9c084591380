// A sim/gev camera's settings at the next open, each step in a process of its own in the test's network
// namespace: the system settings saved with DMR_SaveSystemToDefault, and a user-scope setting named after
// the camera, which LoadedSettings names ("none" without one).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "acquisition_test_support.h"
#include "devhub_last_error.h"

using zo::devhub::test::lastErrorText;

namespace {

using acqtest::kSerial;
using acqtest::OpenDevice;

// Must differ from the default request count, which save-system asserts first; otherwise
// check-system could not tell a restored value from an untouched one.
constexpr int kSavedRequestCount = 9;
constexpr int kNative = 0x1;  // the registry store

std::string Text(HOBJ h) {
  char text[256] = {};
  EXPECT_EQ(OBJ_GetSFormatted(h, text, sizeof text, nullptr, 0), 0);
  return text;
}

// Failures are recorded with EXPECT because ASSERT can't be used in a function that returns a
// value. A failed lookup therefore hands on the handle as it stands, and the caller's next call
// reports too.
HOBJ InList(HDRV drv, int type, const char* path) {
  HLIST list = -1;
  EXPECT_EQ(DMR_FindList(drv, nullptr, type, 0, &list), DMR_NO_ERROR) << type;
  HOBJ h = INVALID_ID;
  EXPECT_EQ(OBJ_GetHandle(list, path, &h), 0) << path;
  return h;
}

int RequestCount(const OpenDevice& d) {
  int value = -1;
  EXPECT_EQ(OBJ_GetI(InList(d.drv, dmltSystemSettings, "RequestCount"), &value, 0), 0);
  return value;
}

std::string LoadedSettings(const OpenDevice& d) { return Text(InList(d.drv, dmltInfo, "LoadedSettings")); }

HOBJ DestinationFormat(const OpenDevice& d) {
  HOBJ h = INVALID_ID;
  EXPECT_EQ(OBJ_GetHandle(d.base, "ImageDestination/PixelFormat", &h), 0);
  return h;
}

// The keys are the values Run passes in ZO_ACQ_TEST_HELPER. The steps return void, so an ASSERT
// ends only the step and Run still closes the device.
const std::map<std::string, std::function<void(OpenDevice&)>>& Steps() {
  static const std::map<std::string, std::function<void(OpenDevice&)>> steps = {
      {"save-system",
       [](OpenDevice& d) {
         ASSERT_NE(RequestCount(d), kSavedRequestCount);
         ASSERT_EQ(OBJ_SetI(InList(d.drv, dmltSystemSettings, "RequestCount"), kSavedRequestCount, 0), 0);
         ASSERT_EQ(DMR_SaveSystemToDefault(d.drv, 1), DMR_NO_ERROR) << lastErrorText();
       }},
      {"check-system",
       [](OpenDevice& d) {
         EXPECT_EQ(RequestCount(d), kSavedRequestCount);
         const std::string stored = Text(OpenDevice::FindBelow(d.dev, "Family", 1)) + "_SYS";
         // Removes what save-system stored under the family name plus "_SYS". Left behind, it
         // would be loaded at later opens and break the first assertion of save-system.
         EXPECT_EQ(DMR_DeleteSetting(stored.c_str(), kNative, 1), DMR_NO_ERROR) << stored;
       }},
      {"check-none", [](OpenDevice& d) { EXPECT_EQ(LoadedSettings(d), "none"); }},
      {"save-user",
       [](OpenDevice& d) {
         ASSERT_EQ(OBJ_SetS(DestinationFormat(d), "Mono16", 0), 0);
         // The setting is saved under the camera's serial, the name that check-user then expects
         // LoadedSettings to report.
         ASSERT_EQ(DMR_SaveSetting(d.drv, kSerial, kNative, 1), DMR_NO_ERROR) << lastErrorText();
       }},
      {"check-user",
       [](OpenDevice& d) {
         EXPECT_EQ(LoadedSettings(d), kSerial);
         EXPECT_EQ(Text(DestinationFormat(d)), "Mono16");
         EXPECT_EQ(DMR_DeleteSetting(kSerial, kNative, 1), DMR_NO_ERROR);
       }},
  };
  return steps;
}

// A step process: opens the camera, runs the step named in ZO_ACQ_TEST_HELPER, closes.
TEST(GevSettingsAtOpenStep, Run) {
  const char* step = std::getenv("ZO_ACQ_TEST_HELPER");
  if (!step) GTEST_SKIP() << "runs only as a step process of the tests below";
  const auto found = Steps().find(step);
  ASSERT_NE(found, Steps().end()) << step;
  OpenDevice d;
  d.Open(kSerial);
  // A fatal failure inside Open returns only from Open, so it has to be checked before the step
  // uses the device. Close runs either way.
  if (!HasFatalFailure()) found->second(d);
  d.Close();
}

class GevSettingsAtOpen : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("ZO_ACQ_TEST_HELPER")) GTEST_SKIP();
    ZO_REQUIRE_LAB();
    m_camera = acqtest::StartCamera(sim::gev::CameraConfig{});
    ASSERT_TRUE(m_camera);
  }
  void TearDown() override {
    // The pointer is null when SetUp skipped or the camera did not start.
    if (m_camera) m_camera->Stop();
  }
  // Each step is this program again, in the same network namespace.
  static void Run(std::initializer_list<const char*> steps) {
    for (const char* step : steps) {
      // Set before the fork so that the child inherits it through execl, and cleared in the parent
      // right after, before any assertion can return early.
      setenv("ZO_ACQ_TEST_HELPER", step, 1);
      const pid_t pid = fork();
      if (pid == 0) {
        execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=GevSettingsAtOpenStep.Run", nullptr);
        // Reached only if execl fails. _exit leaves without running the parent's exit handlers in
        // the child, and 127 fails the status check below.
        _exit(127);
      }
      unsetenv("ZO_ACQ_TEST_HELPER");
      int status = 0;
      ASSERT_GT(pid, 0);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // A failed test makes the child exit non-zero, and a crash fails WIFEXITED. Either ends the
      // sequence, since later steps build on earlier ones.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << step;
    }
  }

  // Owned by the parent process, so the same simulated camera stays up while the step processes
  // open and close it in turn.
  std::unique_ptr<sim::gev::Camera> m_camera;
};

TEST_F(GevSettingsAtOpen, SavedSystemSettingsAreInForceAtTheNextOpen) { Run({"save-system", "check-system"}); }

TEST_F(GevSettingsAtOpen, UserSettingNamedAfterTheCameraIsLoadedAtOpen) {
  // The first check-none proves no setting was left from before, and the last one that the
  // deletion in check-user took effect.
  Run({"check-none", "save-user", "check-user", "check-none"});
}

}  // namespace
