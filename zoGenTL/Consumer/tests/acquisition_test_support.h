// The shared pieces of producerlink's acquisition tests: the network lab, a simulated camera on its device
// side, a device opened through the device manager and the copy of one delivered request.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devhub_last_error.h"
#include "devhub/devhub.h"
#include "gev_camera.h"
#include "net_lab.h"
#include "skip_policy.h"

using zo::devhub::test::lastErrorText;

namespace acqtest {

// Images come within milliseconds; the bounds are generous so that a busy machine never looks like a fault.
constexpr int kWaitMs = 60000;
constexpr const char kSerial[] = "GS000001";

// True when the process runs in its own network namespace (acquisition_test_main.cpp).
bool LabReady();

// Builds the network lab, before any thread starts; says why when it cannot.
inline bool BuildLab() {
  const bool ready = sim::gev::Lab().Build();
  if (!ready) std::fprintf(stderr, "network lab: %s\n", sim::gev::Lab().error.c_str());
  return ready;
}

#define ZO_REQUIRE_LAB() \
  if (!acqtest::LabReady()) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::unique_ptr<sim::gev::Camera> StartCamera(sim::gev::CameraConfig config) {
  config.address = sim::gev::NetLab::kDeviceAddress;
  config.netmask = sim::gev::NetLab::kNetmask;
  config.netnsFd = sim::gev::Lab().deviceNamespace;
  auto camera = std::make_unique<sim::gev::Camera>(config);
  std::string error;
  EXPECT_TRUE(camera->Start(&error)) << error;
  return camera;
}

#ifdef ZO_GEV_SIM_PROGRAM
// zo-gev-sim as a user starts it (--personality P), on the device side of the lab; ended by SIGTERM, on which it
// must end cleanly.
class GevSimProgram {
 public:
  explicit GevSimProgram(const std::string& personality) {
    m_pid = fork();
    if (m_pid == 0) {
      if (setns(sim::gev::Lab().deviceNamespace, CLONE_NEWNET) != 0) _exit(126);
      execl(ZO_GEV_SIM_PROGRAM, ZO_GEV_SIM_PROGRAM, "--address", sim::gev::NetLab::kDeviceAddress, "--netmask",
            sim::gev::NetLab::kNetmask, "--personality", personality.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    EXPECT_GT(m_pid, 0) << "zo-gev-sim was not started";
  }
  ~GevSimProgram() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "zo-gev-sim ends cleanly on SIGTERM";
  }
  GevSimProgram(const GevSimProgram&) = delete;
  GevSimProgram& operator=(const GevSimProgram&) = delete;

 private:
  pid_t m_pid = -1;
};
#endif

// One delivered request, copied out.
// The request result "Device access lost".
inline constexpr int kDeviceAccessLost = 5;

struct Frame {
  int result = -1;
  int format = -1;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
  RequestInfo info{};
};

// A device of producerlink opened through the device manager in the GenICam interface layout.
struct OpenDevice {
  HDEV dev = -1;
  HDRV drv = -1;
  HLIST base = -1;
  bool initialised = false;

  // startStop: the device's AcquisitionStartStopBehaviour ("User": the program starts and stops).
  void Open(const std::string& serial, const char* startStop = nullptr) {
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    initialised = true;
    ASSERT_TRUE(WaitUntil([&] {
      DMR_UpdateDeviceList(0, 0);
      return DMR_GetDevice(&dev, dmdsmSerial, serial.c_str(), 0, '\x01') == DMR_NO_ERROR;
    })) << "the camera " << serial << " is listed";
    const HOBJ layout = FindBelow(dev, "InterfaceLayout", 1);
    if (layout != -1) OBJ_SetS(layout, "GenICam", 0);
    if (startStop) {
      const HOBJ behaviour = FindBelow(dev, "AcquisitionStartStopBehaviour", 1);
      ASSERT_NE(behaviour, -1);
      ASSERT_EQ(OBJ_SetS(behaviour, startStop, 0), 0) << startStop;
    }
    const int code = DMR_OpenDevice(dev, &drv);
    ASSERT_EQ(code, DMR_NO_ERROR) << DMR_ErrorCodeToString(code) << ": " << lastErrorText();
    ASSERT_EQ(DMR_FindList(drv, "Base", dmltSetting, 0, &base), DMR_NO_ERROR);
  }
  void Close() {
    if (drv != -1) {
      EXPECT_EQ(DMR_CloseDevice(drv, dev), DMR_NO_ERROR);
    }
    drv = -1;
    if (initialised) {
      EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
    }
    initialised = false;
  }
  static HOBJ FindBelow(HOBJ list, const std::string& name, int depth = 8) {
    HOBJ child = -1;
    if (depth == 0 || OBJ_GetFirstChild(list, &child) != 0) return -1;
    while (child != -1) {
      char buffer[256] = {};
      if (OBJ_GetName(child, buffer, sizeof buffer) == 0 && name == buffer) return child;
      int type = 0;
      if (OBJ_GetType(child, &type) == 0 && type == 0x20000) {
        const HOBJ found = FindBelow(child, name, depth - 1);
        if (found != -1) return found;
      }
      HOBJ next = -1;
      if (OBJ_GetNextSibling(child, &next) != 0) break;
      child = next;
    }
    return -1;
  }
  void SetFeature(const std::string& name, const std::string& value) {
    const HOBJ h = FindBelow(base, name);
    ASSERT_NE(h, -1) << name;
    ASSERT_EQ(OBJ_SetS(h, value.c_str(), 0), 0) << name << " = " << value;
  }
  // A setting entry by its path below "Base".
  void SetPath(const std::string& path, const std::string& value) {
    HOBJ h = -1;
    ASSERT_EQ(OBJ_GetHandle(base, path.c_str(), &h), 0) << path;
    ASSERT_EQ(OBJ_SetS(h, value.c_str(), 0), 0) << path << " = " << value;
  }
  void SetIfPresent(const std::string& name, const std::string& value) {
    const HOBJ h = FindBelow(base, name);
    if (h != -1) OBJ_SetS(h, value.c_str(), 0);
  }
  std::string State() const {
    const HOBJ h = FindBelow(dev, "State", 1);
    char buffer[256] = {};
    return h != -1 && OBJ_GetSFormatted(h, buffer, sizeof buffer, nullptr, 0) == 0 ? buffer : "";
  }
  Frame Take(int nr) {
    Frame f;
    RequestResult result{};
    EXPECT_EQ(DMR_GetImageRequestResult(drv, nr, &result), DMR_NO_ERROR);
    f.result = result.result;
    EXPECT_EQ(DMR_GetImageRequestInfoEx(drv, nr, &f.info, sizeof(f.info), 0, 0), DMR_NO_ERROR);
    ImageBuffer* buffer = nullptr;
    if (DMR_GetImageRequestBuffer(drv, nr, &buffer) == DMR_NO_ERROR && buffer) {
      f.format = buffer->pixelFormat;
      f.width = buffer->iWidth;
      f.height = buffer->iHeight;
      if (buffer->vpData && buffer->iSize > 0) {
        const auto* data = static_cast<const uint8_t*>(buffer->vpData);
        f.bytes.assign(data, data + buffer->iSize);
      }
      DMR_ReleaseImageRequestBufferDesc(&buffer);
    }
    EXPECT_EQ(DMR_ImageRequestUnlock(drv, nr), DMR_NO_ERROR);
    return f;
  }
  Frame Capture() {
    if (DMR_ImageRequestSingle(drv, 0, nullptr) != DMR_NO_ERROR) return {};
    int nr = -1;
    if (DMR_ImageRequestWaitFor(drv, kWaitMs, 0, &nr) != DMR_NO_ERROR) return {};
    return Take(nr);
  }
};

}  // namespace acqtest
