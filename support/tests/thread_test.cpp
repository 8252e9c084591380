// Tests of CThread: cooperative stop, timed end, priorities.
#include "support/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>

#include "support/sync.h"

namespace {

// getpriority may return -1 as a genuine nice value, so errno is cleared first to let that be told
// from a failure.
int ownNice() {
  errno = 0;
  return getpriority(PRIO_PROCESS, 0);  // 0: the calling thread
}

TEST(CThread, EndOnNeverStartedThreadReturnsTrue) {
  zo::CThread thread;
  EXPECT_TRUE(thread.end(0));
  // With no thread to wait for, even an unlimited timeout has to return at once.
  EXPECT_TRUE(thread.end(zo::INFINITE));
}

// Polls the running flag, then holds until released, so that its end is controlled by the test.
struct GatedWorker {
  zo::CThread thread;
  // Must be a manual-reset event: Run waits on it both in its polling loop and afterwards. If the
  // polling wait consumed the signal, the final unlimited wait would hang.
  zo::CEvent gate{true, false, nullptr};
  std::atomic<bool> sawStop{false};
  std::atomic<bool> returned{false};

  // The 1 ms wait paces the polling until the running flag clears. The second wait then keeps the
  // thread alive, so a test can look at the state between "asked to stop" and "ended". A gate
  // opened early lets both waits pass, and the loop then runs until the flag clears.
  static uint32_t Run(void* arg) {
    auto* self = static_cast<GatedWorker*>(arg);
    while (self->thread.isRunning()) {
      self->gate.waitFor(1);
    }
    self->sawStop = true;
    self->gate.waitFor(zo::INFINITE);
    self->returned = true;
    return 0;
  }
};

TEST(CThread, EndWithZeroTimeoutLeavesThreadRunningUntilLaterEnd) {
  GatedWorker worker;
  ASSERT_TRUE(worker.thread.begin(&GatedWorker::Run, &worker));
  EXPECT_TRUE(worker.thread.isRunning());
  // end(0) clears the running flag but does not wait, so it returns false and the object keeps its
  // thread. The gate is still closed, hence returned stays false.
  EXPECT_FALSE(worker.thread.end(0));
  EXPECT_FALSE(worker.thread.isRunning());
  EXPECT_FALSE(worker.returned);
  worker.gate.set();
  // A later end() on the same object completes the wait. It must succeed before worker is
  // destroyed, because the thread still uses its members.
  EXPECT_TRUE(worker.thread.end(zo::INFINITE));
  EXPECT_TRUE(worker.sawStop);
  EXPECT_TRUE(worker.returned);
}

TEST(CThread, SecondBeginWhileThreadHeldIsRefused) {
  GatedWorker worker;
  ASSERT_TRUE(worker.thread.begin(&GatedWorker::Run, &worker));
  // The refusal must leave the first thread untouched, since the end() below still has to stop it.
  EXPECT_FALSE(worker.thread.begin(&GatedWorker::Run, &worker));
  // Opened before the unlimited end(); with the gate closed the thread could not return and end()
  // would block forever.
  worker.gate.set();
  EXPECT_TRUE(worker.thread.end(zo::INFINITE));
}

TEST(CThread, DestructorStopsThePollingThread) {
  // Declared outside the inner block so that it outlives the thread object and can be read after
  // the destructor has waited.
  std::atomic<bool> returned{false};
  struct Args {
    zo::CThread* thread;
    std::atomic<bool>* returned;
  };
  {
    zo::CThread thread;
    Args args{&thread, &returned};
    ASSERT_TRUE(thread.begin(
        [](void* p) -> uint32_t {
          auto* a = static_cast<Args*>(p);
          // This event is not set by anyone; its timed wait merely paces the loop.
          zo::CEvent idle(true, false, nullptr);
          while (a->thread->isRunning()) {
            idle.waitFor(1);
          }
          *a->returned = true;
          return 0;
        },
        &args));
  }  // no end(): the destructor must ask the thread to stop before waiting
  EXPECT_TRUE(returned);
}

TEST(CThread, RequestStopClearsFlagWithoutWaiting) {
  GatedWorker worker;
  ASSERT_TRUE(worker.thread.begin(&GatedWorker::Run, &worker));
  // If this call waited for the thread it would hang here, because the gate opens two lines
  // further down.
  worker.thread.requestStop();
  EXPECT_FALSE(worker.thread.isRunning());
  worker.gate.set();
  EXPECT_TRUE(worker.thread.end(zo::INFINITE));
}

// Reports its own nice value whenever asked.
struct NiceProbe {
  zo::CThread thread;
  // Both events reset automatically, so one set() satisfies one wait and each question is paired
  // with one answer.
  zo::CEvent ask{false, false, nullptr};
  zo::CEvent answered{false, false, nullptr};
  std::atomic<int> nice{0};

  // Reports once on starting, before any question. A test must consume that first answered signal
  // before it calls current(), or current() would return on it with a value from before the
  // question. The 5 ms timeout lets the loop notice a stop request when nobody asks.
  static uint32_t Run(void* arg) {
    auto* self = static_cast<NiceProbe*>(arg);
    self->nice = ownNice();
    self->answered.set();
    while (self->thread.isRunning()) {
      if (self->ask.waitFor(5) == zo::kWaitSignalled) {
        self->nice = ownNice();
        self->answered.set();
      }
    }
    return 0;
  }
  // Runs on the test's thread: it asks, waits for the answer and then reads the value which the
  // probed thread stored before signalling.
  int current() {
    ask.set();
    EXPECT_EQ(answered.waitFor(zo::INFINITE), zo::kWaitSignalled);
    return nice;
  }
};

TEST(CThread, PriorityOutsideRangeAppliesNormal) {
  NiceProbe probe;
  ASSERT_TRUE(probe.thread.begin(&NiceProbe::Run, &probe));
  ASSERT_EQ(probe.answered.waitFor(zo::INFINITE), zo::kWaitSignalled);
  ASSERT_TRUE(probe.thread.setPriority(3));
  const int normal = probe.current();
  // Values on either side of the range are accepted, not refused: setPriority returns true and the
  // thread gets the same nice value as with 3.
  for (int priority : {7, -1}) {
    EXPECT_TRUE(probe.thread.setPriority(priority));
    EXPECT_EQ(probe.current(), normal) << priority;
  }
  // Lowering is always permitted, so a real change shows.
  EXPECT_TRUE(probe.thread.setPriority(1));
  // A larger nice value means a lower priority, so going from 3 to 1 must raise it.
  EXPECT_GT(probe.current(), normal);
  EXPECT_TRUE(probe.thread.end(zo::INFINITE));
}

TEST(CThread, PrioritySetBeforeBeginIsAppliedAtStart) {
  // On Linux a new thread inherits its creator's nice value, so this is what the thread would have
  // if the stored priority were ignored.
  const int mainNice = ownNice();
  NiceProbe probe;
  EXPECT_TRUE(probe.thread.setPriority(0));  // no thread yet: stored
  EXPECT_EQ(probe.thread.priority(), 0);
  ASSERT_TRUE(probe.thread.begin(&NiceProbe::Run, &probe));
  ASSERT_EQ(probe.answered.waitFor(zo::INFINITE), zo::kWaitSignalled);
  const int started = probe.current();
  EXPECT_TRUE(probe.thread.end(zo::INFINITE));
  // 19 is the highest nice value; if the test program already runs there, lowering the priority
  // cannot show.
  if (mainNice < 19) {
    EXPECT_GT(started, mainNice);
  }
}

TEST(CThread, ThreadMaySetItsOwnPriority) {
  // The thread object sits in the argument block so that the thread can reach it. The new thread
  // may run before beginEx has returned to the starter, and setPriority has to work even then. The
  // result is read after end(), when the write is complete.
  struct Args {
    zo::CThread thread;
    std::atomic<bool> applied{false};
  } args;
  ASSERT_TRUE(args.thread.beginEx(
      [](void* p) -> uint32_t {
        auto* a = static_cast<Args*>(p);
        a->applied = a->thread.setPriority(2);
        return 0;
      },
      256 * 1024, &args));
  EXPECT_TRUE(args.thread.end(zo::INFINITE));
  EXPECT_TRUE(args.applied);
}

}  // namespace
