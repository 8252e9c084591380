// The driver framework's test driver library (libzo_test_driver.so) next to the virtual device, opened
// through the device manager: its controls are bound here, and its devices are made known before the
// first DMR_Init of the program.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "devhub/devhub.h"
#include "objmodel/objmodel.h"

namespace integration {

// The framework test driver's controls (driver_framework/tests/test_driver/test_driver_control.h).
struct FrameworkTestDriver {
  int (*AddDevice)(const char* serial, int resultQueueCount, int defaultRequestCount, int userControlled) = nullptr;
  int (*SetMode)(const char* serial, int mode) = nullptr;
  int (*Counter)(const char* serial, int counter) = nullptr;
  int (*SetUserData)(const char* serial, int memorySize, int writeResult) = nullptr;
  int (*FailLoadSettings)(const char* serial, int code) = nullptr;
  int (*ActiveWaits)(const char* serial) = nullptr;

  static constexpr int kHold = 1;  // tdmHold: the device keeps the requests it gets

  // Loaded once, before the device manager's first enumeration; the devices of every test of the
  // program are added here (the library enumerates them at the first DMR_Init).
  static FrameworkTestDriver& Instance() {
    static FrameworkTestDriver driver;
    return driver;
  }

 private:
  FrameworkTestDriver() {
    setenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "zo_test_driver", 1);
    const std::string path =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libzo_test_driver.so").string();
    m_handle = dlopen(path.c_str(), RTLD_NOW);
    if (!m_handle) {
      ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
      return;
    }
    Bind("TestDriver_AddDevice", AddDevice);
    Bind("TestDriver_SetMode", SetMode);
    Bind("TestDriver_Counter", Counter);
    Bind("TestDriver_SetUserData", SetUserData);
    Bind("TestDriver_FailLoadSettings", FailLoadSettings);
    Bind("TestDriver_ActiveWaits", ActiveWaits);
    if (!AddDevice) return;
    for (const char* serial : {"TDW0001", "TDU0001", "TDL0001"}) AddDevice(serial, 1, 4, 0);
    SetUserData("TDU0001", 256, kRefusedWrite);
  }
  template <typename T>
  void Bind(const char* name, T& out) {
    out = reinterpret_cast<T>(dlsym(m_handle, name));
    if (!out) ADD_FAILURE() << "the test driver lacks " << name;
  }

  void* m_handle = nullptr;

 public:
  static constexpr int kRefusedWrite = -2136;  // what the user-data device answers to a write
};

// True once condition holds, checked until the bound (a state, never a fixed time).
inline bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline long CurrentThreadId() { return long(syscall(SYS_gettid)); }

// True when thread tid of this process sleeps in the kernel (blocked on a wait).
inline bool IsBlocked(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Initialises the device manager (with the framework's test driver known to it) and opens one device.
class OpenedDevice : public testing::Test {
 protected:
  void OpenDevice(const char* serial) {
    FrameworkTestDriver::Instance();
    ASSERT_EQ(DMR_Init(&m_dmr), DMR_NO_ERROR);
    m_initialised = true;
    ASSERT_EQ(DMR_GetDevice(&m_dev, dmdsmSerial, serial, 0, '*'), DMR_NO_ERROR) << serial;
    ASSERT_EQ(DMR_OpenDevice(m_dev, &m_drv), DMR_NO_ERROR) << serial;
  }
  void CloseDevice() {
    if (m_drv == -1) return;
    EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
    m_drv = -1;
  }
  void TearDown() override {
    CloseDevice();
    if (m_initialised) {
      EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
    }
  }
  HOBJ Handle(HLIST list, const std::string& path) {
    HOBJ h = INVALID_ID;
    EXPECT_EQ(OBJ_GetHandle(list, path.c_str(), &h), 0) << path;
    return h;
  }
  HLIST List(int type, const char* name = nullptr) {
    HLIST list = -1;
    EXPECT_EQ(DMR_FindList(m_drv, name, type, 0, &list), DMR_NO_ERROR) << (name ? name : "");
    return list;
  }

  HDMR m_dmr = 0;
  bool m_initialised = false;
  HDEV m_dev = -1;
  HDRV m_drv = -1;
};

}  // namespace integration
