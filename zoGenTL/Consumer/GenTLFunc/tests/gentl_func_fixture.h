// The GenTL function object over the kit's test producer: a device entry from a real enumeration,
// a driver object with the framework's chain, and a small concrete layout of the function object.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "device_torvik.h"
#include "driver_framework/driver.h"
#include "gentl_func.h"
#include "objmodel/objmodel.h"
#include "support/log_writer.h"
#include "torvik_enumerator.h"

namespace gentlfunctest {

// The smallest layout: captures with the device's Width, Height and PixelFormat (Mono8).
class TestGenTLFunc : public zo::CGenTLFunc {
 public:
  explicit TestGenTLFunc(zo::CDriver* driver);
  ~TestGenTLFunc() override;

  int Execute(zo::CProcHead* request) override;
  int GetRawFormat(int) override { return 1; }
  void RegisterAdditionalRequestProperties(HOBJ, zo::RequestInfoDescriptorMap&) override {}
  // With m_probeLockOnAbort: like a layout whose request thread needs the request lock to give its
  // requests back, checks (bounded) that the lock is free while this runs.
  void AbortPendingWaits() override;
  void OnIdle(int32_t& idle_ms) override { m_lastIdle.store(idle_ms); }
  void PrepareRequestData(zo::CProcHead* request) override;
  int64_t GetPayloadSize(int streamIndex) override;
  void SetTLParamsLocked(bool locked) override {
    m_tlLocked.store(locked);
    ++m_tlLockCalls;
  }

  // Feature access for the tests (the test thread only).
  void SetFeature(const std::string& name, const std::string& value);
  int64_t IntFeature(const std::string& name);

  std::atomic<int> m_aborts{0};
  std::atomic<int32_t> m_lastIdle{0};
  std::atomic<bool> m_tlLocked{false};
  std::atomic<int> m_tlLockCalls{0};
  std::atomic<bool> m_probeLockOnAbort{false};
  std::atomic<bool> m_lockTaken{false};
  std::atomic<bool> m_lockFreeDuringAbort{false};
  std::thread m_probe;
};

class TestDriver : public zo::CDriver {
 public:
  explicit TestDriver(zo::DeviceTorvik& device);
  ~TestDriver() override;
  zo::CProcHead* CreateProcHead(HOBJ requestList) override;
  TestGenTLFunc& Func() { return *m_func; }

 private:
  TestGenTLFunc* m_func = nullptr;  // owned by the chain
};

struct DeviceOptions {
  std::string layout = "TestIF0:TestDev0";  // ZO_GENTL_TESTTECH_LAYOUT
  bool customDescription = true;            // the description of the fixture (with acquisition features)
  int32_t desiredAccess = 3;                // Control
  bool registerErrorEvent = false;
};

class GenTLFuncTest : public ::testing::Test {
 public:
  // Polls condition every 5 ms up to a generous bound; true once it holds.
  static bool WaitUntil(const std::function<bool()>& condition, int bound_ms = 20000);

 protected:
  void SetUp() override;
  void TearDown() override;
  // Enumerates the layout and opens its first device; fails the test when that is not possible.
  TestDriver& Open(const DeviceOptions& options = {});
  // Only the enumeration and the entry's settings; nothing opened.
  zo::DeviceTorvik& Enumerate(const DeviceOptions& options = {});
  zo::DeviceTorvik& Entry() { return *m_entry; }
  std::filesystem::path LogDirectory() const { return m_root / "Logs"; }
  // One request for queue; its number or the negative code.
  int Request(int queue = 0);
  // The result of the next request back in result queue 0; -1000 on a time-out.
  int WaitResult(int* number, int timeout_ms = 20000);
  void SetRequestQueue(int queue);

  std::filesystem::path m_root;
  HOBJ m_devices = -1;
  HOBJ m_custom = -1;
  std::unique_ptr<zo::LogMsgWriter> m_log;
  std::unique_ptr<zo::TorvikEnumerator> m_enumerator;
  zo::DeviceTorvik* m_entry = nullptr;
  std::unique_ptr<TestDriver> m_driver;
};

// The fixture's description of the test device: its registers plus in-memory acquisition features.
const char* FixtureDescription();

}  // namespace gentlfunctest
