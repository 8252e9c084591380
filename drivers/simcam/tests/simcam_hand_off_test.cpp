// The way of a request between the application's threads and the device's generator thread: order,
// statistics, callers that hold the component lock, and resets while frames flow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "devhub/devhub.h"
#include "objmodel/objmodel.h"
#include "simcam_acquisition_fixture.h"

namespace {

using SimcamHandOff = simcam_test::SimcamDevice;

constexpr int kQueued = 4;  // the device's request count

class Counters : public SimcamHandOff {
 protected:
  int frameCount() {
    HLIST statistics = -1;
    HOBJ count = -1;
    int value = -1;
    EXPECT_EQ(DMR_FindList(m_drv, nullptr, dmltStatistics, 0, &statistics), DMR_NO_ERROR);
    EXPECT_EQ(OBJ_GetHandle(statistics, "FrameCount", &count), 0);
    EXPECT_EQ(OBJ_GetI(count, &value, 0), 0);
    return value;
  }
};

// Requests of small and large images come back in the order they were queued, each with the next
// frame number, and a request
// is counted in the frame count before it is delivered; several threads queueing and waiting at once get
// every request back once.
TEST_F(Counters, RequestsComeBackInOrderAndAreCountedFromOneThreadAndFromMany) {
  set("Camera/Aoi/W", "64");
  set("Camera/Aoi/H", "8");
  const int before = frameCount();
  std::deque<int> order;
  for (int i = 0; i < kQueued; ++i) order.push_back(queueRequest());
  int lastFrame = -1;
  constexpr int kFrames = 300;
  for (int frame = 0; frame < kFrames; ++frame) {
    const int nr = wait();
    ASSERT_EQ(nr, order.front()) << "frame " << frame;
    order.pop_front();
    const simcam_test::Frame f = take(nr);
    EXPECT_EQ(f.result, 0);
    if (lastFrame >= 0) {
      EXPECT_EQ(f.info.frameNr, lastFrame + 1);
    }
    lastFrame = f.info.frameNr;
    // Counted before it was delivered; the ones queued behind it may be counted already.
    const int counted = frameCount() - before;
    EXPECT_GE(counted, frame + 1);
    EXPECT_LE(counted, frame + kQueued);
    // Small images are handed on by the generator, large ones by a thread of their own: the order holds
    // across the change.
    if (frame % 10 == 0) set("Camera/Aoi/H", frame % 20 == 0 ? "1024" : "8");
    if (frame % 10 == 0) set("Camera/Aoi/W", frame % 20 == 0 ? "1024" : "64");
    if (frame + kQueued < kFrames) order.push_back(queueRequest());
  }
  EXPECT_EQ(frameCount(), before + kFrames);

  constexpr int kThreads = 4, kEach = 100;
  const int start = frameCount();
  std::atomic<int> delivered{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (DMR_ImageRequestSingle(m_drv, 0, nullptr) != DMR_NO_ERROR) {
          ++failed;
          continue;
        }
        int nr = -1;
        RequestResult result{};
        if (DMR_ImageRequestWaitFor(m_drv, simcam_test::kWaitMs, 0, &nr) != DMR_NO_ERROR ||
            DMR_GetImageRequestResult(m_drv, nr, &result) != DMR_NO_ERROR || result.result != 0 ||
            DMR_ImageRequestUnlock(m_drv, nr) != DMR_NO_ERROR) {
          ++failed;
          continue;
        }
        ++delivered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(delivered.load(), kThreads * kEach);
  EXPECT_EQ(frameCount(), start + kThreads * kEach);
}

// A caller that holds the component lock can still queue requests while the device delivers: the
// request goes through the worker then, and nothing waits for the lock's holder.
TEST_F(SimcamHandOff, CallerHoldingTheComponentLockQueuesRequests) {
  set("Camera/Aoi/W", "64");
  set("Camera/Aoi/H", "8");
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Half of the requests flow while the other half is queued in the hold.
    for (int i = 0; i < kQueued / 2; ++i) ASSERT_EQ(queue(), DMR_NO_ERROR);
    zoLockCompAccess(0);
    int queuedInHold = 0;
    for (int i = 0; i < kQueued / 2; ++i)
      queuedInHold += DMR_ImageRequestSingle(m_drv, 0, nullptr) == DMR_NO_ERROR;
    zoUnlockCompAccess();
    EXPECT_EQ(queuedInHold, kQueued / 2);
    for (int i = 0; i < kQueued / 2 + queuedInHold; ++i) {
      const int nr = wait();
      ASSERT_GE(nr, 0);
      EXPECT_EQ(take(nr).result, 0);
    }
  }
}

// Resets while another thread keeps requests flowing: every reset comes back, and afterwards every
// request is free again and the device delivers.
TEST_F(SimcamHandOff, ResetsWhileFramesFlowLoseNoRequest) {
  set("Camera/Aoi/W", "64");
  set("Camera/Aoi/H", "8");
  std::atomic<bool> stop{false};
  std::thread flow([&] {
    while (!stop.load()) {
      for (int i = 0; i < kQueued; ++i) DMR_ImageRequestSingle(m_drv, 0, nullptr);
      for (int i = 0; i < kQueued; ++i) {
        int nr = -1;
        if (DMR_ImageRequestWaitFor(m_drv, 50, 0, &nr) == DMR_NO_ERROR) DMR_ImageRequestUnlock(m_drv, nr);
      }
    }
  });
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(DMR_ImageRequestReset(m_drv, 0, 0), DMR_NO_ERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop.store(true);
  flow.join();
  ASSERT_EQ(DMR_ImageRequestReset(m_drv, 0, 0), DMR_NO_ERROR);
  // Every request is free: as many as there are can be queued, and each comes back once.
  int queued = 0;
  while (DMR_ImageRequestSingle(m_drv, 0, nullptr) == DMR_NO_ERROR) ++queued;
  EXPECT_GE(queued, kQueued);
  for (int i = 0; i < queued; ++i) EXPECT_EQ(take(wait()).result, 0);
  int nr = -1;
  EXPECT_NE(DMR_ImageRequestWaitFor(m_drv, 0, 0, &nr), DMR_NO_ERROR)
      << "request " << nr << " came back twice";
}

}  // namespace
