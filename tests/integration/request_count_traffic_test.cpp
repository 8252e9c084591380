// "RequestCount" changed by one application thread while others keep requests flowing through the
// virtual device's whole processing chain: every chain element's per-request data (CFuncObj::GetData)
// is read and grown by the application, worker and device threads while the change resizes it. Run
// under ThreadSanitizer (label "threads").
#include <atomic>
#include <thread>
#include <vector>

#include "framework_test_driver.h"

namespace integration {
namespace {

constexpr int kTrafficThreads = 3;
constexpr int kCountChanges = 60;
constexpr int kWaitMs = 10000;

class RequestCountTraffic : public OpenedDevice {};

TEST_F(RequestCountTraffic, ChangingTheCountWhileRequestsAreInFlightIsSafe) {
  OpenDevice("VD000001");
  HLIST base = List(dmltSetting, "Base");
  ASSERT_EQ(OBJ_SetI(Handle(base, "Camera/FrameDelay_us"), 0, 0), 0);
  ASSERT_EQ(OBJ_SetI(Handle(base, "Camera/Aoi/W"), 64, 0), 0);
  ASSERT_EQ(OBJ_SetI(Handle(base, "Camera/Aoi/H"), 32, 0), 0);
  const HOBJ requestCount = Handle(List(dmltSystemSettings), "RequestCount");
  ASSERT_NE(requestCount, INVALID_ID);

  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> traffic;
  for (int t = 0; t < kTrafficThreads; ++t) {
    traffic.emplace_back([&] {
      while (!stop.load()) {
        const int queued = DMR_ImageRequestSingle(m_drv, 0, nullptr);
        if (queued != DMR_NO_ERROR) {
          // All requests busy, or the count is just being lowered: try again.
          if (queued != DEV_NO_FREE_REQUEST_AVAILABLE) ++failures;
          std::this_thread::yield();
          continue;
        }
        int nr = -1;
        if (DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr) != DMR_NO_ERROR || nr < 0) {
          ++failures;
          continue;
        }
        RequestResult result{-1, -1};
        if (DMR_GetImageRequestResult(m_drv, nr, &result) != DMR_NO_ERROR || result.result != 0) ++failures;
        if (DMR_ImageRequestUnlock(m_drv, nr) != DMR_NO_ERROR) ++failures;
        ++delivered;
      }
    });
  }
  // The count goes up and down while the traffic runs; a lowering refused because requests are in use
  // snaps back, which is fine.
  for (int i = 0; i < kCountChanges; ++i) {
    const int target = 2 + (i * 7) % 9;
    EXPECT_EQ(OBJ_SetI(requestCount, target, 0), 0) << target;
    const int before = delivered.load();
    ASSERT_TRUE(Eventually([&] { return delivered.load() > before; })) << "the traffic stopped";
  }
  stop.store(true);
  for (std::thread& t : traffic) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(delivered.load(), kCountChanges);
}

}  // namespace
}  // namespace integration
