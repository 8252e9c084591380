// Threads: start, timed join, stack size, ids and priorities.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "child_process.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "skip_policy.h"

namespace platform {
namespace {

// Returning 42 lets the join test tell this function's own exit code from a default of zero.
uint32_t WaitForStop(void* arg) {
  static_cast<Event*>(arg)->wait(kInfinite);
  return 42;
}

// A thread parked on an event until the test ends.
struct ParkedThread {
  // Declared before the thread, so it is destroyed after it: members go in reverse order, and the
  // parked thread waits on this event.
  std::unique_ptr<Event> stop = Event::create(true, false, nullptr);
  Thread thread;
  ParkedThread() { EXPECT_TRUE(thread.start(&WaitForStop, stop.get(), 0)); }
  // The event must be set before the join, since the parked thread waits without a timeout and an
  // endless join would never return.
  ~ParkedThread() {
    stop->set();
    thread.join(kInfinite);
  }
  // On Linux a nice value belongs to a thread, and PRIO_PROCESS accepts a thread id. A failed
  // lookup gives -1, which the priority table below never expects.
  int nice() const { return getpriority(PRIO_PROCESS, static_cast<id_t>(thread.id())); }
};

TEST(Thread, TimedJoinLeavesARunningThreadJoinable) {
  Thread idle;
  EXPECT_TRUE(idle.join(0));  // nothing to wait for
  EXPECT_FALSE(idle.setPriority(kPriorityNormal));
  EXPECT_EQ(idle.id(), 0u);

  auto stop = Event::create(true, false, nullptr);
  Thread thread;
  ASSERT_TRUE(thread.start(&WaitForStop, stop.get(), 0));
  EXPECT_FALSE(thread.start(&WaitForStop, stop.get(), 0));  // one thread per object
  // Both joins time out because stop is still unset; neither may use up the thread, or the endless
  // join below would have nothing to collect.
  EXPECT_FALSE(thread.join(0));
  EXPECT_FALSE(thread.join(20));
  EXPECT_TRUE(thread.joinable());
  stop->set();
  EXPECT_TRUE(thread.join(kInfinite));
  EXPECT_FALSE(thread.joinable());
  EXPECT_EQ(thread.exitCode(), 42u);
  EXPECT_EQ(thread.id(), 0u);
}

struct StackProbe {
  size_t stackSize = 0;
  uint32_t tid = 0;
};

uint32_t ProbeStack(void* arg) {
  auto* probe = static_cast<StackProbe*>(arg);
  pthread_attr_t attr;
  // If the attributes cannot be read, stackSize stays 0 and the test fails instead of passing
  // unseen.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &probe->stackSize);
    pthread_attr_destroy(&attr);
  }
  probe->tid = CurrentThreadId();
  return 7;
}

TEST(Thread, StartsWithTheRequestedStackAndReportsItsKernelId) {
  // One byte over 3 MiB (3145729) is no multiple of a page, so a size rounded down would fail the
  // check below.
  constexpr size_t kRequested = 3 * 1024 * 1024 + 1;
  StackProbe probe;
  Thread thread;
  ASSERT_TRUE(thread.start(&ProbeStack, &probe, kRequested));
  // Read before the join, after which id() is 0 again.
  uint32_t id = thread.id();
  ASSERT_TRUE(thread.join(kInfinite));
  EXPECT_GE(probe.stackSize, kRequested);
  EXPECT_EQ(id, probe.tid);
  EXPECT_NE(id, CurrentThreadId());
  EXPECT_EQ(thread.exitCode(), 7u);
}

TEST(Thread, PrioritiesSetTheThreadsNiceValue) {
  ParkedThread parked;
  const int mainNice = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(parked.thread.id()), -1) != 0) {
    ZO_SKIP_MISSING() << "needs the right to lower nice values (CAP_SYS_NICE, or RLIMIT_NICE above 20)";
  }
  // The order matters: 7 comes right after 6, so the nice value must really go from -15 back to 0,
  // and the second 5 puts it at -10 so that -1 has something to reset.
  const struct {
    int priority;
    int nice;
  } cases[] = {{0, 19}, {1, 10}, {2, 5}, {3, 0}, {4, -5}, {5, -10}, {6, -15}, {7, 0}, {5, -10}, {-1, 0}};
  for (const auto& c : cases) {
    EXPECT_TRUE(parked.thread.setPriority(c.priority)) << c.priority;
    EXPECT_EQ(parked.nice(), c.nice) << c.priority;
  }
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId())), mainNice);
}

TEST(Thread, TimeCriticalWithoutPrivilegeStillSucceeds) {
  // The child process inherits this nice value, so a refused raise must leave its thread at the
  // same number.
  const int nice = getpriority(PRIO_PROCESS, 0);
  testing::ChildProcess child({"priority-unprivileged"});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.readLine(), "applied 1 nice " + std::to_string(nice) + " current 1");
  EXPECT_EQ(child.wait(), 0);
}

TEST(Thread, RealTimeTakesTheFifoClassAndAChildStartsAtNormal) {
  int policy = -1, childPolicy = -1;
  sched_param param{};
  bool taken = false;
  // A thread of its own takes the real-time class, so the test runner's thread keeps its normal
  // policy.
  std::thread([&] {
    taken = SetCurrentThreadRealTime(3);
    // The kernel reports the reset-on-fork flag combined with the policy; unmasked, the value
    // would not equal SCHED_FIFO.
    policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    sched_getparam(0, &param);
    const pid_t child = fork();
    // The policy travels back as the exit status. If fork or waitpid fails, childPolicy stays -1
    // and cannot pass for SCHED_OTHER, which is 0.
    if (child == 0) _exit(sched_getscheduler(0));
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) childPolicy = WEXITSTATUS(status);
  }).join();
  if (!taken)
    ZO_SKIP_MISSING() << "needs the right to the real-time class (CAP_SYS_NICE, or RLIMIT_RTPRIO of 3 or more)";
  EXPECT_EQ(policy, SCHED_FIFO);
  EXPECT_EQ(param.sched_priority, 3);
  EXPECT_EQ(childPolicy, SCHED_OTHER);
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);  // the calling thread only
}

TEST(Thread, RealTimeWithoutPrivilegeFallsBackQuietly) {
  testing::ChildProcess child({"realtime-unprivileged"});
  ASSERT_TRUE(child.started());
  // The helper prints the change in nice value, not the value itself, so 0 holds whatever nice
  // value the tests start with.
  EXPECT_EQ(child.readLine(), "taken 0 policy " + std::to_string(SCHED_OTHER) + " nice 0");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace platform
