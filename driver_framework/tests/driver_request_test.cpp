// Requests through the request queue, the worker thread, the chain and the result queues of an opened
// test device: their states, results, images and statistics, resets, abandoned waits and closing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "driver_harness.h"

namespace dh {
namespace {

using namespace std::chrono_literals;

// Request states and results as the request lists publish them.
enum : int { rsIdle = 0, rsReady = 3 };
enum : int { rrOK = 0, rrTimeout = 1, rrRequestAborted = 3, rrFrameIncomplete = 4 };

constexpr const char* kSerial = "TD0003";
constexpr int kRequestCount = 4;
// A result that is expected comes at once; the bound only keeps a lost one from hanging the test, and is
// generous so that a busy machine never looks like a fault.
constexpr int kResultWaitMs = 60000;

// Polls until condition holds; the bound is generous, so that a busy machine never looks like a fault.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs a function when the scope ends, also when an assertion left the test early.
class Finally {
 public:
  explicit Finally(std::function<void()> f) : m_f(std::move(f)) {}
  ~Finally() { m_f(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  std::function<void()> m_f;
};

class RequestFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = &DriverLibrary::Instance();
    device = std::make_unique<OpenDevice>(kSerial);
    ASSERT_NE(device->root(), INVALID_ID);
  }
  void TearDown() override { device.reset(); }

  HOBJ Control(const char* name) const {
    return device->Find(std::string("DriverData/ImagingSubsystem/ImageRequestCtrl/Base/") + name);
  }
  int Counter(int counter) const { return library->Counter(device->id(), counter); }
  // The worker asks the device before each of its waits: two questions after the change, and it has
  // seen the answer.
  void SetNotReady() const {
    library->SetReady(device->id(), 0);
    const int asked = Counter(tdcReadyQueries);
    ASSERT_TRUE(Eventually([&] { return Counter(tdcReadyQueries) >= asked + 2; }));
  }
  // Gives back whatever the device holds and makes it ready again.
  void ReleaseEverything() const {
    library->SetMode(device->id(), tdmImmediate);
    library->SetReady(device->id(), 1);
    library->Release(device->id(), 1000, rrRequestAborted);
  }
  int Held() const { return Counter(-1); }
  // Takes every request back that reached a result queue; the count.
  int Drain(int queue = 0) const {
    int n = 0;
    for (int r = device->WaitFor(0, queue); r >= 0; r = device->WaitFor(0, queue), ++n) EXPECT_EQ(device->Unlock(r), 0);
    return n;
  }
  // Every request can be queued and comes back: none was lost.
  void ExpectAllRequestsUsable() const {
    library->SetMode(device->id(), tdmImmediate);
    library->SetReady(device->id(), 1);
    std::vector<int> numbers;
    for (int i = 0; i < kRequestCount; ++i) numbers.push_back(device->Single());
    for (int n : numbers) ASSERT_GE(n, 0);
    for (int i = 0; i < kRequestCount; ++i) {
      const int r = device->WaitFor(kResultWaitMs);
      ASSERT_GE(r, 0);
      EXPECT_EQ(device->Unlock(r), 0);
    }
  }

  DriverLibrary* library = nullptr;
  std::unique_ptr<OpenDevice> device;
};

TEST_F(RequestFlowTest, RequestsComeBackWithStateResultImageAndStatistics) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(device->Single(), i);
  for (int frame = 0; frame < 3; ++frame) {
    const int r = device->WaitFor(kResultWaitMs);
    ASSERT_EQ(r, frame);
    EXPECT_EQ(GetInt(device->RequestEntry(r, "State")), rsReady);
    EXPECT_EQ(GetInt(device->RequestEntry(r, "Result")), rrOK);
    EXPECT_EQ(GetText(device->RequestEntry(r, "Info/FrameID")), std::to_string(frame));
    const HOBJ image = device->RequestEntry(r, "Image");
    ASSERT_EQ(GetInt(ChildByName(image, "Width")), 64);
    ASSERT_EQ(GetInt(ChildByName(image, "Height")), 4);
    const auto* pixels = static_cast<const uint8_t*>(GetPointer(ChildByName(image, "Data")));
    ASSERT_NE(pixels, nullptr);
    const int pitch = GetInt(ChildByName(image, "LinePitch"));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 64; x += 9) EXPECT_EQ(pixels[y * pitch + x], uint8_t(frame + x + y)) << x << "," << y;
    }
    EXPECT_EQ(device->Unlock(r), 0);
    EXPECT_EQ(device->Unlock(r), -2115);
    EXPECT_EQ(GetInt(device->RequestEntry(r, "State")), rsIdle);
  }
  EXPECT_EQ(device->Statistic("FrameCount"), 3);
  EXPECT_EQ(device->Statistic("ErrorCount"), 0);
  // Device time stamps 10 ms apart with frame ids: the average is there from the second interval on.
  EXPECT_NEAR(GetDouble(device->Find("DriverData/Statistics/FramesPerSecond")), 100.0, 1e-6);
  EXPECT_NEAR(GetDouble(device->Find("DriverData/Statistics/BandwidthConsumed")), 25.6, 1e-6);

  objmodelSetLastError(-1, "marker");
  EXPECT_EQ(device->WaitFor(0), -2119);
  EXPECT_EQ(LastError().second, "marker");
  EXPECT_EQ(device->WaitFor(0, 1), -2144);
  EXPECT_EQ(device->Unlock(kRequestCount), -2116);

  EXPECT_EQ(device->Call("DriverData/Statistics/ResetStatistics@i"), 0);
  EXPECT_EQ(device->Statistic("FrameCount"), 0);
  EXPECT_EQ(GetDouble(device->Find("DriverData/Statistics/FramesPerSecond")), 0.0);
}

TEST_F(RequestFlowTest, RequestToUseChoosesTheRequest) {
  library->SetMode(device->id(), tdmHold);
  ASSERT_EQ(SetInt(Control("RequestToUse"), 2), 0);
  EXPECT_EQ(device->Single(), 2);
  EXPECT_EQ(device->Single(), -2137);
  ASSERT_EQ(SetInt(Control("RequestToUse"), kRequestCount), 0);
  EXPECT_EQ(device->Single(), -2116);
  ASSERT_EQ(SetInt(Control("RequestToUse"), -1), 0);
  for (int expected : {0, 1, 3}) EXPECT_EQ(device->Single(), expected);
  EXPECT_EQ(device->Single(), -2118);
  EXPECT_EQ(LastError().first, -2118);
  ASSERT_TRUE(Eventually([&] { return Held() == kRequestCount; }));
  EXPECT_EQ(library->Release(device->id(), kRequestCount, rrTimeout), kRequestCount);
  for (int i = 0; i < kRequestCount; ++i) {
    const int r = device->WaitFor(kResultWaitMs);
    ASSERT_GE(r, 0);
    EXPECT_EQ(GetInt(device->RequestEntry(r, "Result")), rrTimeout);
    EXPECT_EQ(device->Unlock(r), 0);
  }
  EXPECT_EQ(device->Statistic("TimedOutRequestsCount"), kRequestCount);
  EXPECT_EQ(device->Statistic("ErrorCount"), kRequestCount);
}

TEST_F(RequestFlowTest, IncompleteAndAbortedRequestsAreCountedApart) {
  library->SetMode(device->id(), tdmHold);
  for (int i = 0; i < 3; ++i) ASSERT_GE(device->Single(), 0);
  ASSERT_TRUE(Eventually([&] { return Held() == 3; }));
  for (int result : {rrFrameIncomplete, rrRequestAborted, rrOK}) EXPECT_EQ(library->Release(device->id(), 1, result), 1);
  for (int i = 0; i < 3; ++i) {
    const int r = device->WaitFor(kResultWaitMs);
    ASSERT_GE(r, 0);
    EXPECT_EQ(device->Unlock(r), 0);
  }
  EXPECT_EQ(device->Statistic("FrameCount"), 3);
  EXPECT_EQ(device->Statistic("ErrorCount"), 2);
  EXPECT_EQ(device->Statistic("FramesIncompleteCount"), 1);
  EXPECT_EQ(device->Statistic("AbortedRequestsCount"), 1);
  EXPECT_DOUBLE_EQ(GetDouble(device->Find("DriverData/Statistics/MissingDataAverage_pc")), 25.0);
  // Frames 0 and 2 are 20 ms apart; the aborted frame 1 in between does not count.
  EXPECT_NEAR(GetDouble(device->Find("DriverData/Statistics/FramesPerSecond")), 50.0, 1e-6);
  // Nothing for more than ten intervals: the idle worker clears the rate.
  EXPECT_TRUE(Eventually([&] { return GetDouble(device->Find("DriverData/Statistics/FramesPerSecond")) == 0.0; }));
  EXPECT_EQ(GetDouble(device->Find("DriverData/Statistics/BandwidthConsumed")), 0.0);
}

TEST_F(RequestFlowTest, ResultQueueOfTheControlReceivesTheRequest) {
  device.reset();
  device = std::make_unique<OpenDevice>("TD0004");
  ASSERT_EQ(SetInt(Control("ResultQueue"), 1), 0);
  const int n = device->Single();
  ASSERT_GE(n, 0);
  ASSERT_TRUE(Eventually([&] { return device->Call("DriverData/Methods/ImageRequestResultQueueElementCount@ii", {1}) == 1; }));
  EXPECT_EQ(device->WaitFor(0, 0), -2119);
  EXPECT_EQ(device->WaitFor(0, 1), n);
  EXPECT_EQ(device->Unlock(n), 0);
}

TEST_F(RequestFlowTest, DeviceThatIsNotReadyKeepsRequestsQueued) {
  library->SetMode(device->id(), tdmHold);
  const int first = device->Single();
  ASSERT_TRUE(Eventually([&] { return Held() == 1; }));
  SetNotReady();
  const int second = device->Single();
  ASSERT_GE(second, 0);
  // Returned requests are still served while new ones wait.
  EXPECT_EQ(library->Release(device->id(), 1, rrOK), 1);
  EXPECT_EQ(device->WaitFor(kResultWaitMs), first);
  EXPECT_EQ(Counter(tdcExecutes), 1);
  library->SetReady(device->id(), 1);
  EXPECT_EQ(device->Unlock(first), 0);  // the unlock wakes the worker, which asks the device again
  ASSERT_TRUE(Eventually([&] { return Held() == 1; }));
  EXPECT_EQ(library->Release(device->id(), 1, rrOK), 1);
  EXPECT_EQ(device->WaitFor(kResultWaitMs), second);
  EXPECT_EQ(device->Unlock(second), 0);
}

TEST_F(RequestFlowTest, FailedPreparationGivesTheRequestBack) {
  library->FailPrepare(device->id(), -2199);
  EXPECT_EQ(device->Single(), -2199);
  // The device's own report, not cleared by the give-back's writes.
  EXPECT_EQ(LastError(), std::make_pair(-2199, std::string("The test device refused the request")));
  EXPECT_EQ(Counter(tdcDiscarded), 1);
  EXPECT_EQ(GetInt(device->RequestEntry(0, "State")), rsIdle);
  library->FailPrepare(device->id(), 0);
  ExpectAllRequestsUsable();
}

TEST_F(RequestFlowTest, TrialModeRunsTheTrialExecution) {
  ASSERT_EQ(SetInt(Control("Mode"), 3), 0);
  const int n = device->Single();
  EXPECT_EQ(device->WaitFor(kResultWaitMs), n);
  EXPECT_EQ(device->Unlock(n), 0);
  EXPECT_EQ(Counter(tdcTrialExecutes), 1);
  // Live mode hides what a live acquisition does not use.
  ASSERT_EQ(SetInt(Control("Mode"), 1), 0);
  EXPECT_NE(FlagsOf(Control("RequestToUse")) & cfInvisible, 0);
  ASSERT_EQ(SetInt(Control("Mode"), 0), 0);
  EXPECT_EQ(FlagsOf(Control("RequestToUse")) & cfInvisible, 0);
}

TEST_F(RequestFlowTest, ResetWithRequestsInFlightWaitsForThem) {
  library->SetMode(device->id(), tdmHoldThroughAbort);
  ASSERT_GE(device->Single(), 0);
  ASSERT_GE(device->Single(), 0);
  ASSERT_TRUE(Eventually([&] { return Held() == 2; }));
  SetNotReady();
  ASSERT_GE(device->Single(), 0);  // stays in the request queue

  auto waiter = std::async(std::launch::async, [&] { return device->WaitFor(kResultWaitMs); });
  std::atomic<bool> resetDone{false};
  auto reset = std::async(std::launch::async, [&] {
    const int r = device->Reset();
    resetDone = true;
    return r;
  });
  Finally release([&] { ReleaseEverything(); });
  ASSERT_TRUE(Eventually([&] { return Counter(tdcDiscarded) == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(resetDone.load());
  EXPECT_EQ(Counter(tdcLastDeviceControl), 4);  // dcAbort
  EXPECT_EQ(library->Release(device->id(), 2, rrRequestAborted), 2);
  EXPECT_EQ(reset.get(), 0);
  EXPECT_EQ(waiter.get(), -2135);
  EXPECT_EQ(device->WaitFor(0), -2119);  // requests that came back meanwhile never reached a result queue
  EXPECT_EQ(device->Statistic("AbortedRequestsCount"), 2);
  EXPECT_EQ(device->Statistic("ErrorCount"), 0);
  ExpectAllRequestsUsable();
}

TEST_F(RequestFlowTest, ResetAbandonsOneWaiterPerQueue) {
  auto first = std::async(std::launch::async, [&] { return device->WaitFor(1500); });
  auto second = std::async(std::launch::async, [&] { return device->WaitFor(1500); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(device->Reset(), 0);
  const int a = first.get();
  const int b = second.get();
  EXPECT_EQ(std::min(a, b), -2135);
  EXPECT_EQ(std::max(a, b), -2119);
  // A waiter that starts afterwards waits normally.
  const int n = device->Single();
  EXPECT_EQ(device->WaitFor(kResultWaitMs), n);
  EXPECT_EQ(device->Unlock(n), 0);
}

TEST_F(RequestFlowTest, ClosingWithRequestsEverywhereEndsCleanly) {
  ASSERT_GE(device->Single(), 0);  // finished, never picked up
  ASSERT_TRUE(Eventually([&] { return device->Call("DriverData/Methods/ImageRequestResultQueueElementCount@ii", {0}) == 1; }));
  library->SetMode(device->id(), tdmHoldThroughAbort);
  ASSERT_GE(device->Single(), 0);
  ASSERT_TRUE(Eventually([&] { return Held() == 1; }));
  SetNotReady();
  ASSERT_GE(device->Single(), 0);
  // A reset that can only finish when the held request comes back, which it never does.
  auto reset = std::async(std::launch::async, [&] { return device->Reset(); });
  Finally release([&] {
    if (device->root() != INVALID_ID) ReleaseEverything();
  });
  ASSERT_TRUE(Eventually([&] { return Counter(tdcDiscarded) == 1; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device->Close(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // ends; a close that waited would not
  EXPECT_EQ(reset.get(), -2122);  // released, but not reported as done
  EXPECT_EQ(RootChild(kSerial), INVALID_ID);
  device = std::make_unique<OpenDevice>(kSerial);
  ASSERT_NE(device->root(), INVALID_ID);
  ExpectAllRequestsUsable();
}

TEST_F(RequestFlowTest, ConcurrentTrafficAndResetsLoseNoRequest) {
  std::atomic<bool> stop{false};
  auto worker = [&] {
    int done = 0;
    while (!stop.load() && done < 40) {
      const int n = device->Single();
      if (n < 0) {
        std::this_thread::yield();
        continue;
      }
      const int r = device->WaitFor(500);
      if (r >= 0) {
        EXPECT_EQ(device->Unlock(r), 0);
        ++done;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back(worker);
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(device->Reset(), 0);
  }
  stop = true;
  for (auto& t : threads) t.join();
  Drain();
  ExpectAllRequestsUsable();
}

std::atomic<int> g_frameCountChanges{0};
void CountFrameCountChange(HOBJ, void*) { ++g_frameCountChanges; }

// Two devices publish their statistics at once, one of them with a callback on a statistic (its
// update then needs the whole object model); a thread holding the component lock meanwhile sees
// neither count move, and every frame is counted and reported once.
TEST_F(RequestFlowTest, StatisticsOfDevicesAtOnceStandStillForTheComponentLock) {
  constexpr int kFrames = 60;
  OpenDevice other("TD0004");
  ASSERT_NE(other.root(), INVALID_ID);
  const HOBJ counted = device->Find("DriverData/Statistics/FrameCount");
  HCALLBACK changed = -1;
  ASSERT_EQ(zoCompCreateFeatureChangedCallback(CountFrameCountChange, nullptr, 0, &changed, 0), 0);
  ASSERT_EQ(zoCompAttachCallback(counted, changed, 0), 0);
  Finally detach([&] {
    zoCompDetachCallback(counted, changed, 0);
    zoCompDeleteCallback(changed, 0);
  });
  g_frameCountChanges = 0;
  std::atomic<int> capturing{2}, moved{0};
  auto capture = [&](const OpenDevice* d) {
    for (int frame = 0; frame < kFrames; ++frame) {
      ASSERT_GE(d->Single(), 0);
      const int r = d->WaitFor(kResultWaitMs);
      ASSERT_GE(r, 0);
      EXPECT_EQ(d->Unlock(r), 0);
    }
  };
  std::thread first([&] { capture(device.get()); --capturing; });
  std::thread second([&] { capture(&other); --capturing; });
  while (capturing.load() > 0) {
    zoLockCompAccess(0);
    const int a = device->Statistic("FrameCount"), b = other.Statistic("FrameCount");
    std::this_thread::sleep_for(200us);
    if (device->Statistic("FrameCount") != a || other.Statistic("FrameCount") != b) ++moved;
    zoUnlockCompAccess();
    std::this_thread::sleep_for(1ms);
  }
  first.join();
  second.join();
  EXPECT_EQ(moved.load(), 0);
  EXPECT_EQ(device->Statistic("FrameCount"), kFrames);
  EXPECT_EQ(other.Statistic("FrameCount"), kFrames);
  EXPECT_EQ(g_frameCountChanges.load(), kFrames);
}

}  // namespace
}  // namespace dh
