// Sixteen application threads on one virtual device at once: some acquire, some reset the request
// queue, some change the setting the requests use. Afterwards every request must be free again and
// deliver an image of the last setting: none is lost or left in a state. Run under ThreadSanitizer
// (label "threads").
#include <atomic>
#include <thread>
#include <vector>

#include "framework_test_driver.h"

namespace integration {
namespace {

constexpr int kAcquirers = 8;
constexpr int kResetters = 4;
constexpr int kSetters = 4;
constexpr int kRounds = 150;  // per thread
constexpr int kWaitMs = 60000;
// Results of the request, as the driver reports them.
constexpr int kResultOK = 0;
constexpr int kResultAborted = 3;

class RequestTraffic : public OpenedDevice {};

TEST_F(RequestTraffic, NoRequestIsLostUnderAcquireResetAndSettingChanges) {
  OpenDevice("VD000001");
  HLIST base = List(dmltSetting, "Base");
  ASSERT_EQ(OBJ_SetI(Handle(base, "Camera/FrameDelay_us"), 0, 0), 0);
  const HOBJ width = Handle(base, "Camera/Aoi/W");
  const HOBJ height = Handle(base, "Camera/Aoi/H");
  ASSERT_EQ(OBJ_SetI(width, 64, 0), 0);
  ASSERT_EQ(OBJ_SetI(height, 32, 0), 0);
  int requestCount = 0;
  ASSERT_EQ(OBJ_GetI(Handle(List(dmltSystemSettings), "RequestCount"), &requestCount, 0), 0);
  ASSERT_GT(requestCount, 1);

  std::atomic<int> failures{0};
  std::atomic<int> delivered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kAcquirers; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        const int queued = DMR_ImageRequestSingle(m_drv, 0, nullptr);
        if (queued != DMR_NO_ERROR && queued != DEV_NO_FREE_REQUEST_AVAILABLE) ++failures;
        int nr = -1;
        // A reset may unlock the result this thread waits for: a short wait that finds none is fine.
        const int waited = DMR_ImageRequestWaitFor(m_drv, 20, 0, &nr);
        if (waited != DMR_NO_ERROR || nr < 0) continue;
        RequestResult result{-1, -1};
        if (DMR_GetImageRequestResult(m_drv, nr, &result) != DMR_NO_ERROR) ++failures;
        // Only OK or aborted by a reset: a changed setting never fails a request.
        if (result.result != kResultOK && result.result != kResultAborted) ++failures;
        if (result.result == kResultOK) ++delivered;
        // The request may already have been unlocked by a reset's drain; either way it is free.
        const int unlocked = DMR_ImageRequestUnlock(m_drv, nr);
        if (unlocked != DMR_NO_ERROR && unlocked != DEV_REQUEST_CANT_BE_UNLOCKED) ++failures;
      }
    });
  }
  for (int t = 0; t < kResetters; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds / 5; ++i) {
        if (DMR_ImageRequestReset(m_drv, 0, 0) != DMR_NO_ERROR) ++failures;
        std::this_thread::yield();
      }
    });
  }
  for (int t = 0; t < kSetters; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (OBJ_SetI(t % 2 ? height : width, 32 + 16 * ((i + t) % 3), 0) != 0) ++failures;
        std::this_thread::yield();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  // Whatever is still queued or waiting comes back through one more reset; then every request is free.
  ASSERT_EQ(DMR_ImageRequestReset(m_drv, 0, 0), DMR_NO_ERROR);
  for (int nr = -1; DMR_ImageRequestWaitFor(m_drv, 0, 0, &nr) == DMR_NO_ERROR && nr >= 0;) {
    DMR_ImageRequestUnlock(m_drv, nr);
  }
  ASSERT_EQ(OBJ_SetI(width, 40, 0), 0);
  ASSERT_EQ(OBJ_SetI(height, 24, 0), 0);
  for (int i = 0; i < requestCount; ++i) {
    EXPECT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DMR_NO_ERROR)
        << "request " << i << " of " << requestCount;
  }
  EXPECT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DEV_NO_FREE_REQUEST_AVAILABLE);
  for (int i = 0; i < requestCount; ++i) {
    int nr = -1;
    ASSERT_EQ(DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr), DMR_NO_ERROR) << "request " << i << " is lost";
    RequestResult result{-1, -1};
    EXPECT_EQ(DMR_GetImageRequestResult(m_drv, nr, &result), DMR_NO_ERROR);
    EXPECT_EQ(result.result, kResultOK);
    ImageBuffer* image = nullptr;
    ASSERT_EQ(DMR_GetImageRequestBuffer(m_drv, nr, &image), DMR_NO_ERROR);
    EXPECT_EQ(image->iWidth, 40) << "the last setting was not taken";
    EXPECT_EQ(image->iHeight, 24);
    DMR_ReleaseImageRequestBufferDesc(&image);
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
  }
  EXPECT_GT(delivered.load(), 0);
}

// Two devices acquiring at once, each watched by a reader of its statistics: each device's "FrameCount"
// counts exactly the requests it returned, and a reader never sees it go back.
TEST_F(RequestTraffic, StatisticsOfDevicesAcquiringAtOnceCountEveryReturnedRequest) {
  constexpr int kFrames = 300;
  constexpr int kQueued = 4;
  OpenDevice("VD000001");
  HDEV secondDev = -1;
  HDRV second = -1;
  ASSERT_EQ(DMR_GetDevice(&secondDev, dmdsmSerial, "VD000002", 0, '*'), DMR_NO_ERROR);
  ASSERT_EQ(DMR_OpenDevice(secondDev, &second), DMR_NO_ERROR);
  struct Device {
    HDRV drv;
    HOBJ frameCount = INVALID_ID;
    HOBJ errorCount = INVALID_ID;
    int before = 0;
    int errorsBefore = 0;
    int returned = 0;
    int failures = 0;
    int readerFailures = 0;  // the reader's own, apart from the acquiring thread's
  };
  Device devices[] = {{m_drv}, {second}};
  for (Device& d : devices) {
    HLIST base = -1, statistics = -1;
    ASSERT_EQ(DMR_FindList(d.drv, "Base", dmltSetting, 0, &base), DMR_NO_ERROR);
    ASSERT_EQ(DMR_FindList(d.drv, nullptr, dmltStatistics, 0, &statistics), DMR_NO_ERROR);
    ASSERT_EQ(OBJ_SetI(Handle(base, "Camera/FrameDelay_us"), 0, 0), 0);
    ASSERT_EQ(OBJ_SetI(Handle(base, "Camera/Aoi/W"), 64, 0), 0);
    ASSERT_EQ(OBJ_SetI(Handle(base, "Camera/Aoi/H"), 32, 0), 0);
    d.frameCount = Handle(statistics, "FrameCount");
    d.errorCount = Handle(statistics, "ErrorCount");
    ASSERT_EQ(OBJ_GetI(d.frameCount, &d.before, 0), 0);
    ASSERT_EQ(OBJ_GetI(d.errorCount, &d.errorsBefore, 0), 0);
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (Device& d : devices) {
    threads.emplace_back([&d] {
      int queued = 0;
      for (; queued < kQueued; ++queued) d.failures += DMR_ImageRequestSingle(d.drv, 0, nullptr) != DMR_NO_ERROR;
      while (d.returned < kFrames) {
        int nr = -1;
        if (DMR_ImageRequestWaitFor(d.drv, kWaitMs, 0, &nr) != DMR_NO_ERROR) {
          ++d.failures;
          return;
        }
        ++d.returned;
        RequestResult result{-1, -1};
        d.failures += DMR_GetImageRequestResult(d.drv, nr, &result) != DMR_NO_ERROR || result.result != kResultOK;
        d.failures += DMR_ImageRequestUnlock(d.drv, nr) != DMR_NO_ERROR;
        if (queued < kFrames) d.failures += DMR_ImageRequestSingle(d.drv, 0, nullptr) != DMR_NO_ERROR;
        queued += queued < kFrames;
      }
    });
    threads.emplace_back([&d, &done] {
      for (int last = d.before, now = 0; !done.load();) {
        d.readerFailures += OBJ_GetI(d.frameCount, &now, 0) != 0 || now < last;
        last = now;
        std::this_thread::yield();
      }
    });
  }
  threads[0].join();
  threads[2].join();
  done = true;
  threads[1].join();
  threads[3].join();
  for (const Device& d : devices) {
    EXPECT_EQ(d.failures, 0);
    EXPECT_EQ(d.readerFailures, 0);
    EXPECT_EQ(d.returned, kFrames);
    int frames = 0, errors = -1;
    EXPECT_EQ(OBJ_GetI(d.frameCount, &frames, 0), 0);
    EXPECT_EQ(OBJ_GetI(d.errorCount, &errors, 0), 0);
    EXPECT_EQ(frames - d.before, kFrames);
    EXPECT_EQ(errors, d.errorsBefore);
  }
  EXPECT_EQ(DMR_CloseDevice(second, secondDev), DMR_NO_ERROR);
}

}  // namespace
}  // namespace integration
