// Several processes and one USB2 camera: listing leaves the camera free, opening takes it. Each process
// has its own copy of the simulated camera PD000101 (ZO_USB2_SIM_CAMERAS); the copies share the claim of
// interface 0 across processes as usbfs does, so a process that claimed while listing would lock the
// others out.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "platform/sync.h"

extern char** environ;

namespace {

constexpr const char kListerVariable[] = "ZO_USB2_TEST_LISTER";
constexpr const char kSerial[] = "PD000101";
constexpr int kStatePresent = 1;
constexpr int kWaitMs = 60000;

HDEV deviceBySerial(const char* serial) {
  HDEV dev = -1;
  EXPECT_EQ(DMR_GetDevice(&dev, dmdsmSerial, serial, 0, '\x01'), DMR_NO_ERROR) << serial;
  return dev;
}

int stateOf(HDEV dev) {
  HOBJ h = -1;
  int value = -1;
  EXPECT_EQ(OBJ_GetHandle(dev, "State", &h), 0);
  EXPECT_EQ(OBJ_GetI(h, &value, 0), 0);
  return value;
}

// This program again, running only the lister test below.
pid_t spawnLister() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kListerVariable) + "=1");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=UsbcamdrvLister.ListsTheCameraThatAnotherProcessHoldsAndCannotOpenIt";
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class UsbcamdrvDevhubSession : public testing::Test {
 protected:
  void SetUp() override {
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  }
  void TearDown() override { EXPECT_EQ(DMR_Close(), DMR_NO_ERROR); }
};

using UsbcamdrvLister = UsbcamdrvDevhubSession;

// The second and third process: the camera is listed as present, and opening it is refused while the
// first process holds it.
TEST_F(UsbcamdrvLister, ListsTheCameraThatAnotherProcessHoldsAndCannotOpenIt) {
  if (!std::getenv(kListerVariable)) GTEST_SKIP() << "runs only as the lister process of the test below";
  const HDEV dev = deviceBySerial(kSerial);
  ASSERT_NE(dev, -1);
  EXPECT_EQ(stateOf(dev), kStatePresent);
  HDRV drv = -1;
  EXPECT_NE(DMR_OpenDevice(dev, &drv), DMR_NO_ERROR);
  if (drv != -1) DMR_CloseDevice(drv, dev);
}

// The first process opens the camera and acquires while two others list it; the claim is taken by the
// open and given back by the close.
TEST_F(UsbcamdrvDevhubSession, TwoProcessesListTheCameraWhileAThirdHasItOpenAndAcquires) {
  if (std::getenv(kListerVariable)) GTEST_SKIP();
  const HDEV dev = deviceBySerial(kSerial);
  ASSERT_NE(dev, -1);
  const std::string claim = std::string("zo-usb2-sim-claim-") + kSerial;
  EXPECT_FALSE(platform::NamedObjectExists(claim.c_str()));  // listing claimed nothing
  HDRV drv = -1;
  ASSERT_EQ(DMR_OpenDevice(dev, &drv), DMR_NO_ERROR);
  EXPECT_TRUE(platform::NamedObjectExists(claim.c_str()));
  auto acquire = [&] {
    if (DMR_ImageRequestSingle(drv, 0, nullptr) != DMR_NO_ERROR) return false;
    int nr = -1;
    if (DMR_ImageRequestWaitFor(drv, kWaitMs, 0, &nr) != DMR_NO_ERROR) return false;
    RequestResult result{-1, -1};
    const bool ok = DMR_GetImageRequestResult(drv, nr, &result) == DMR_NO_ERROR && result.result == 0;
    DMR_ImageRequestUnlock(drv, nr);
    return ok;
  };
  ASSERT_TRUE(acquire());
  const pid_t first = spawnLister();
  const pid_t second = spawnLister();
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  int delivered = 0;
  for (int i = 0; i < 20; ++i) delivered += acquire() ? 1 : 0;
  EXPECT_EQ(waitExit(first), 0);
  EXPECT_EQ(waitExit(second), 0);
  EXPECT_EQ(delivered, 20);
  EXPECT_TRUE(acquire());
  EXPECT_EQ(DMR_CloseDevice(drv, dev), DMR_NO_ERROR);
  EXPECT_FALSE(platform::NamedObjectExists(claim.c_str()));
}

}  // namespace
