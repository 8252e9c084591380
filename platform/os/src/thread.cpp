// Threads over pthreads: start with a stack size, join with a time-out, per-thread nice values.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "platform/process.h"
#include "platform/sync.h"

namespace platform {
namespace {

// The seven priorities as nice values of the thread (Linux keeps a nice value per thread):
//   0 idle 19, 1 lowest 10, 2 below normal 5, 3 normal 0, 4 above normal -5, 5 highest -10,
//   6 time critical -15. Real-time scheduling is not used: the Windows time-critical level of
// a normal process is not a real-time priority either. Other values mean normal.
int NiceForPriority(int priority) {
  static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -15};
  if (priority < kPriorityIdle || priority > kPriorityTimeCritical) priority = kPriorityNormal;
  return kNice[priority];
}

// Without the right to lower the nice value that far, takes the lowest one permitted.
bool ApplyNice(uint32_t tid, int wanted) {
  const auto who = static_cast<id_t>(tid);
  for (int nice = wanted; nice <= 19; ++nice) {
    if (setpriority(PRIO_PROCESS, who, nice) == 0) return true;
    if (errno != EACCES && errno != EPERM) return false;
  }
  return true;  // not reached: raising the nice value to 19 is always permitted
}

bool ApplyPriority(uint32_t tid, int priority) { return ApplyNice(tid, NiceForPriority(priority)); }

size_t RoundedStackSize(size_t stackSize) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto minimum = static_cast<size_t>(PTHREAD_STACK_MIN);  // not constant in glibc 2.34+
  size_t size = stackSize < minimum ? minimum : stackSize;
  return (size + page - 1) / page * page;
}

}  // namespace

struct Thread::Impl {
  // Shared by the owner and the running thread; freed after the join.
  struct Run {
    ThreadRoutine routine = nullptr;
    void* arg = nullptr;
    std::mutex mutex;  // guards the fields below
    std::condition_variable changed;
    bool started = false;
    bool done = false;
    uint32_t tid = 0;
    uint32_t exitCode = 0;
  };

  pthread_t handle{};
  std::unique_ptr<Run> run;  // null while no thread exists
  uint32_t tid = 0;
  uint32_t exitCode = 0;

  static void* Trampoline(void* p) {
    auto* run = static_cast<Run*>(p);
    {
      std::lock_guard<std::mutex> lock(run->mutex);
      run->tid = CurrentThreadId();
      run->started = true;
    }
    run->changed.notify_all();
    uint32_t code = run->routine(run->arg);
    std::lock_guard<std::mutex> lock(run->mutex);
    run->exitCode = code;
    run->done = true;
    run->changed.notify_all();  // under the lock: the owner frees run once it sees done
    return nullptr;
  }
};

Thread::Thread() : impl_(std::make_unique<Impl>()) {}

Thread::~Thread() {
  if (joinable()) join(kInfinite);
}

bool Thread::start(ThreadRoutine routine, void* arg, size_t stackSize) {
  if (!routine || joinable()) return false;
  auto run = std::make_unique<Impl::Run>();
  run->routine = routine;
  run->arg = arg;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = stackSize == 0 || pthread_attr_setstacksize(&attr, RoundedStackSize(stackSize)) == 0;
  ok = ok && pthread_create(&impl_->handle, &attr, &Impl::Trampoline, run.get()) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  std::unique_lock<std::mutex> lock(run->mutex);
  run->changed.wait(lock, [&] { return run->started; });
  impl_->tid = run->tid;
  lock.unlock();
  impl_->run = std::move(run);
  return true;
}

bool Thread::join(uint32_t timeoutMs) {
  Impl::Run* run = impl_->run.get();
  if (!run) return true;
  {
    std::unique_lock<std::mutex> lock(run->mutex);
    auto done = [&] { return run->done; };
    if (timeoutMs == kInfinite) {
      run->changed.wait(lock, done);
    } else if (!run->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
      return false;  // still running; a later join may wait again
    }
    impl_->exitCode = run->exitCode;
  }
  pthread_join(impl_->handle, nullptr);  // the routine has returned: this is quick
  impl_->run.reset();
  impl_->tid = 0;
  return true;
}

bool Thread::joinable() const { return impl_->run != nullptr; }

bool Thread::setPriority(int priority) { return joinable() && ApplyPriority(impl_->tid, priority); }

uint32_t Thread::id() const { return impl_->tid; }
uint32_t Thread::exitCode() const { return impl_->exitCode; }

bool SetCurrentThreadPriority(int priority) { return ApplyPriority(CurrentThreadId(), priority); }

bool SetCurrentThreadRealTime(int rtPriority) {
  sched_param param{};
  param.sched_priority =
      std::clamp(rtPriority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
  // On Linux the call with 0 applies to the calling thread only.
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) return true;
  ApplyNice(CurrentThreadId(), -20);  // no CAP_SYS_NICE or no real-time share in the cgroup
  return false;
}

}  // namespace platform
