// Closing a simulated device while requests are pending or a caller waits for one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "devhub/devhub.h"
#include "simcam_acquisition_fixture.h"

namespace {

using SimcamClosing = simcam_test::SimcamDevice;

TEST_F(SimcamClosing, CloseWithRequestsPendingEndsAtOnce) {
  set("Camera/FrameDelay_us", "60000000");
  std::vector<int> numbers;
  for (int i = 0; i < 4; ++i) {
    numbers.push_back(queueRequest());
    ASSERT_GE(numbers.back(), 0);
  }
  // All of them with the device: one in the frame delay, the others queued behind it.
  ASSERT_TRUE(simcam_test::WaitUntil([&] {
    for (int nr : numbers)
      if (requestResult(nr).state != kRequestStateCapturing) return false;
    return true;
  }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
  m_drv = -1;
  // Not a speed check: a close that waited for the frame delays would take minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(SimcamClosing, CloseDuringAWaitEndsTheWait) {
  set("Camera/FrameDelay_us", "60000000");
  ASSERT_GE(DMR_ImageRequestSingle(m_drv, 0, nullptr), 0);
  std::atomic<int> waitResult{1};
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    int nr = -1;
    waiting = true;
    waitResult = DMR_ImageRequestWaitFor(m_drv, 30000, 0, &nr);
  });
  while (!waiting) std::this_thread::yield();
  // No state shows the waiter blocked inside the wait; the close must end it either way (a close that
  // comes first makes the wait fail at once), so this pause only makes the blocked case the likely one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
  waiter.join();
  // Abandoned, or the request the close handed back: never a time-out after 30 s.
  EXPECT_NE(waitResult.load(), 1);
  EXPECT_NE(waitResult.load(), DEV_WAIT_FOR_REQUEST_FAILED);
  m_drv = -1;
}

TEST_F(SimcamClosing, CloseWithResultsNobodyFetchedEndsCleanly) {
  for (int i = 0; i < 2; ++i) ASSERT_GE(DMR_ImageRequestSingle(m_drv, 0, nullptr), 0);
  int waiting = 0;
  EXPECT_TRUE(simcam_test::WaitUntil([&] {
    EXPECT_EQ(DMR_ImageRequestResultQueueElementCount(m_drv, 0, &waiting), DMR_NO_ERROR);
    return waiting == 2;
  }));
  EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
  m_drv = -1;
}

}  // namespace
