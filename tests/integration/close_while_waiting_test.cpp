// Closing a device while application threads wait in DMR_ImageRequestWaitFor, through the device manager:
// with the virtual device and with the driver framework's test driver. The framework's driver object ends
// the waits itself before its result queues go (under AddressSanitizer a queue freed under a waiter is a
// heap use after free).
#include <atomic>
#include <thread>
#include <vector>

#include "framework_test_driver.h"

namespace integration {
namespace {

constexpr int kWaiters = 4;
constexpr int kLongWaitMs = 120000;  // far longer than any test may take: only the close ends the waits

struct Waiter {
  std::atomic<long> tid{0};
  std::atomic<bool> done{false};
  int result = 0;
  int request = -1;
  std::thread thread;
};

class CloseWhileWaiting : public OpenedDevice {
 protected:
  // Starts the waiters; each records its thread id before it calls the device manager.
  void StartWaiters(std::vector<Waiter>& waiters) {
    for (Waiter& w : waiters) {
      w.thread = std::thread([this, &w] {
        w.tid.store(CurrentThreadId());
        w.result = DMR_ImageRequestWaitFor(m_drv, kLongWaitMs, 0, &w.request);
        w.done.store(true);
      });
    }
  }
  // Closes the device and checks that every waiter came back abandoned, long before its time-out.
  void CloseAndCheck(std::vector<Waiter>& waiters) {
    const auto start = std::chrono::steady_clock::now();
    CloseDevice();
    for (Waiter& w : waiters) w.thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongWaitMs / 2));
    for (const Waiter& w : waiters) {
      EXPECT_TRUE(w.done.load());
      EXPECT_EQ(w.result, DMR_WAIT_ABANDONED);
      EXPECT_EQ(w.request, -1);
    }
  }
};

TEST_F(CloseWhileWaiting, TheFrameworkTestDriverEndsTheWaitsBeforeItsQueuesGo) {
  OpenDevice("TDW0001");
  FrameworkTestDriver& driver = FrameworkTestDriver::Instance();
  // Two requests are with the device when it closes.
  ASSERT_EQ(driver.SetMode("TDW0001", FrameworkTestDriver::kHold), 0);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DMR_NO_ERROR);
  ASSERT_TRUE(Eventually([&] { return driver.Counter("TDW0001", -1) == 2; }));
  std::vector<Waiter> waiters(kWaiters);
  StartWaiters(waiters);
  ASSERT_TRUE(Eventually([&] { return driver.ActiveWaits("TDW0001") == kWaiters; }))
      << driver.ActiveWaits("TDW0001") << " callers inside the driver's wait";
  CloseAndCheck(waiters);
}

TEST_F(CloseWhileWaiting, TheVirtualDeviceEndsTheWaitsBeforeItsQueuesGo) {
  OpenDevice("VD000001");
  HLIST base = List(dmltSetting, "Base");
  // One request in flight that will not finish before the close.
  ASSERT_EQ(OBJ_SetI(Handle(base, "Camera/FrameDelay_us"), 60000000, 0), 0);
  ASSERT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DMR_NO_ERROR);
  std::vector<Waiter> waiters(kWaiters);
  StartWaiters(waiters);
  // The library gives no count of its waiters: each waiter's thread must be blocked in the kernel.
  ASSERT_TRUE(Eventually([&] {
    for (const Waiter& w : waiters)
      if (w.tid.load() == 0 || w.done.load() || !IsBlocked(w.tid.load())) return false;
    return true;
  }));
  CloseAndCheck(waiters);
}

// An application that ends without DMR_Close: the driver libraries' objects go at process exit, in
// whatever order the libraries' static objects are destroyed, and the process still exits cleanly.
TEST(ExitWithoutClose, TheVirtualDeviceLetsTheProcessEndCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        HDMR dmr = 0;
        HDEV dev = 0;
        HDRV drv = 0;
        if (DMR_Init(&dmr) != DMR_NO_ERROR || DMR_GetDevice(&dev, dmdsmSerial, "VD000001", 0, '*') != DMR_NO_ERROR ||
            DMR_OpenDevice(dev, &drv) != DMR_NO_ERROR)
          std::_Exit(3);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace integration
