// A fixture for the tests over the test driver library: one fake device, opened, with one finished request.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "devhub/devhub.h"
#include "devhub_test_support.h"
#include "test_driver_state.h"

namespace device_test {

using zo::devhub::test::lastError;
using zo::devhub::test::lastErrorText;
using zo::devhub::test::outputDirectory;

// What the test driver library recorded; null when it is not loaded.
inline TestDriverState* driverState() {
  const std::filesystem::path file = outputDirectory() / "libzoTestDriver.so";
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!module) return nullptr;
  auto* state = reinterpret_cast<TestDriverGetStateFn>(dlsym(module, "TestDriverGetState"))();
  dlclose(module);  // DMR_Init holds its own reference
  return state;
}

// The device "T-1" of the test driver, opened. Subclasses set the driver's variables in
// configure() before the device manager starts.
class OpenTestDevice : public testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"zoTestDriver_DEVICES", "zoTestDriver_IMAGE",
                                               "zoTestDriver_MAINTENANCE", "ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS"};

  virtual void configure() {}

  void SetUp() override {
    for (const char* name : kVariables) unsetenv(name);
    setenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "zoTestDriver", 1);
    setenv("zoTestDriver_DEVICES", "T-1,FamT,ProdT,1", 1);
    configure();
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR) << lastErrorText();
    ASSERT_EQ(DMR_GetDevice(&m_hDev, dmdsmSerial, "T-1", 0, '*'), DMR_NO_ERROR);
    ASSERT_EQ(DMR_OpenDevice(m_hDev, &m_hDrv), DMR_NO_ERROR) << lastErrorText();
  }

  void TearDown() override {
    while (DMR_Close() == DMR_NO_ERROR) {
    }
    for (const char* name : kVariables) unsetenv(name);
  }

  // Queues one request and waits for it; its number.
  int finishRequest() {
    int used = -1;
    int finished = -1;
    EXPECT_EQ(DMR_ImageRequestSingle(m_hDrv, 0, &used), DMR_NO_ERROR);
    EXPECT_EQ(DMR_ImageRequestWaitFor(m_hDrv, 60000, 0, &finished), DMR_NO_ERROR);
    return finished;
  }

  HDEV m_hDev = -1;
  HDRV m_hDrv = -1;
};

// Byte k of frame f's data in a line of rowBytes bytes: the test driver's ramp.
inline unsigned char rampByte(int frame, size_t k, size_t rowBytes) {
  return static_cast<unsigned char>((frame + int(k % rowBytes) + int(k / rowBytes)) & 0xFF);
}

}  // namespace device_test
