// producerlink against a misbehaving producer of another vendor (the test producer with a fault script,
// ZO_TEST_PRODUCER_FAULTS) on the search path beside camtransport.cti: whatever the other producer does,
// DMR_Init returns, the sim/gev camera of the kit's producer is listed and opens, and the process exits
// cleanly. Every case runs in a forked process of its own, watched from outside. Runs in a network
// namespace of its own (acquisition_test_main.cpp).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "acquisition_test_support.h"
#include "devhub/devhub.h"
#include "gev_camera.h"

namespace {

using namespace acqtest;
namespace fs = std::filesystem;

// A hang is what these cases look for; the bound only keeps a hung case from stalling the run.
constexpr auto kWatchdog = std::chrono::seconds(90);

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The kit's producer beside producerlink and the test producer's own folder, in this order.
void UseBothProducers() {
  const fs::path testProducer = Env("ZO_PRODUCERLINK_TEST_PRODUCER");
  const std::string path = testProducer.parent_path().parent_path().string() + ":" + testProducer.parent_path().string();
  setenv("GENICAM_GENTL64_PATH", path.c_str(), 1);
  setenv("ZO_TEST_PRODUCER_LAYOUT", "PIF0:PDEV0=P000001", 1);
}

// Runs body in a forked process with the fault script set; the process leaves through exit(), so the
// exit-time destructors run as in an application. Fails on a non-zero exit, a signal or the watchdog.
void InChild(const std::string& faults, const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    UseBothProducers();
    setenv("ZO_TEST_PRODUCER_FAULTS", faults.c_str(), 1);
    body();
    std::fflush(nullptr);
    std::exit(testing::Test::HasFailure() ? 3 : 0);
  }
  const auto end = std::chrono::steady_clock::now() + kWatchdog;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "faults '" << faults << "': the process hung";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "faults '" << faults << "': signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "faults '" << faults << "'";
}

// The camera of the kit's producer is listed and opens; one image comes. Returns the seconds DMR_Init and
// the listing took.
double KitCameraWorks() {
  sim::gev::CameraConfig config;
  config.frameIntervalUs = 20000;
  auto camera = StartCamera(config);
  OpenDevice device;
  const auto start = std::chrono::steady_clock::now();
  device.Open(kSerial);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("DMR_Init and the camera's listing took %.1f s\n", seconds);
  if (device.drv != -1) {
    EXPECT_EQ(device.Capture().result, 0) << lastErrorText();
  }
  device.Close();
  camera->Stop();
  return seconds;
}

class HostileProducer : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ZO_REQUIRE_LAB(); }
};

TEST_P(HostileProducer, LeavesTheKitsCameraListedAndOpenAndTheProcessExitsCleanly) {
  InChild(GetParam(), [] { KitCameraWorks(); });
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileProducer,
                         testing::Values("interfaces=0xffffffff", "devices=0xffffffff", "urls=0xffffffff",
                                         "size=3221225472", "size=max", "unterminated=1", "fail=1",
                                         "generated=50000", "interfaces=0xffffffff,devices=0xffffffff,fail=1"));

// A producer that never comes back from a start-up call is left out once its bound has passed: DMR_Init
// returns within that bound, the kit's camera is listed and opens, and the process exits cleanly (nothing
// calls the hung producer again, DMR_Close included).
class HangingProducer : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ZO_REQUIRE_LAB(); }
};

TEST_P(HangingProducer, IsLeftOutWithinTheBoundAndTheKitsCameraWorks) {
  InChild(GetParam(), [] {
    // The bound is 10 s beyond the call's own timeout; the rest is a margin for a busy machine.
    const double seconds = KitCameraWorks();
    EXPECT_LT(seconds, 40.0) << "DMR_Init and the listing waited " << seconds << " s";
  });
}

INSTANTIATE_TEST_SUITE_P(Calls, HangingProducer, testing::Values("hang=initlib", "hang=interfaces", "hang=devices"));

// Something planted at the description's cache name: the camera opens and nothing outside the cache changes.
class PlantedCacheFile : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ZO_REQUIRE_LAB(); }
};

TEST_P(PlantedCacheFile, IsLeftAloneAndTheCameraOpens) {
  const std::string kind = GetParam();
  InChild("", [&] {
    const fs::path data = Env("ZOORVANT_DUZUDAV_DATA_DIR");
    const fs::path cached = data / "GenICam" / (sim::gev::CameraConfig{}.model + ".xml");
    const fs::path outside = data / "outside.txt";
    fs::create_directories(cached.parent_path());
    fs::remove(cached);
    std::ofstream(outside) << "precious";
    if (kind == "symlink") fs::create_symlink(outside, cached);
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(cached.c_str(), 0600), 0);
    }
    KitCameraWorks();
    std::stringstream content;
    content << std::ifstream(outside).rdbuf();
    EXPECT_EQ(content.str(), "precious") << "the link's target is not written";
    EXPECT_EQ(fs::symlink_status(cached).type(), kind == "symlink" ? fs::file_type::symlink : fs::file_type::fifo);
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedCacheFile, testing::Values("symlink", "fifo"));

}  // namespace
