// The DPC thread: queued DPCs run in order at DISPATCH_LEVEL, and between them the same thread expires
// the one-shot and periodic timers (1 ms resolution), so a timer's tick wakes one thread, not two.
// It sleeps on a timer descriptor set to the earliest due time: a timer moved further out (a watchdog
// pushed back while work comes) moves the descriptor, and the thread does not wake for it.
// And the performance counter.
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "kernel_api.h"
#include "platform/kernel/pci_bus.h"
#include "platform/thread.h"

namespace platform::kernel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kNever = INT64_MAX;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

__attribute__((tls_model("initial-exec"))) thread_local bool t_onDpcThread = false;  // as t_irql (status.cpp)

struct QueuedDpc {
  KDPC* dpc;
  uint64_t sequence;
};

// The DPC queue. Its thread starts on first use and runs to the end of the process; the state is
// never destroyed, so a module thread that queues work during exit finds it intact.
class DpcQueue {
 public:
  DpcQueue()
      : m_timerFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)),
        m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_timerFd < 0 || m_wakeFd < 0) detail::Fatal("the DPC thread's descriptors could not be made");
  }

  bool Insert(KDPC* dpc, void* argument1, void* argument2) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (dpc->queued.load()) return false;
    dpc->argument1 = argument1;
    dpc->argument2 = argument2;
    dpc->queued.store(true);
    m_queue.push_back({dpc, ++m_lastSequence});
    StartLocked();
    // Queued on the DPC thread itself (a timer's expiry) or while it runs, nobody needs waking.
    if (m_sleeping && !m_woken) {
      m_woken = true;
      const uint64_t one = 1;
      (void)!::write(m_wakeFd, &one, sizeof one);
    }
    return true;
  }

  bool Remove(KDPC* dpc) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
      if (it->dpc == dpc) {
        m_queue.erase(it);
        dpc->queued.store(false);
        m_changed.notify_all();
        return true;
      }
    }
    return false;
  }

  // The earliest due time of the armed timers (kNever: none); called under the timers' lock, so the
  // descriptor always holds the latest earliest time.
  void ArmTimers(int64_t dueNs) {
    if (dueNs == m_armedNs) return;
    m_armedNs = dueNs;
    itimerspec when{};
    if (dueNs != kNever) {
      const int64_t at = std::max<int64_t>(dueNs, 1);  // 0 would disarm; a time already past fires at once
      when.it_value.tv_sec = static_cast<time_t>(at / 1000000000);
      when.it_value.tv_nsec = static_cast<long>(at % 1000000000);
    }
    timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &when, nullptr);
  }

  void Start() {
    if (m_started.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(m_lock);
    StartLocked();
  }

  void Flush() {
    if (t_onDpcThread) return;  // the DPCs before this one have run; waiting would wait for itself
    std::unique_lock<std::mutex> guard(m_lock);
    const uint64_t target = m_lastSequence;
    m_changed.wait(guard, [&] {
      const bool queuedBefore = !m_queue.empty() && m_queue.front().sequence <= target;
      const bool runningBefore = m_running != 0 && m_running <= target;
      return !queuedBefore && !runningBefore;
    });
  }

 private:
  void StartLocked() {
    if (m_started.load(std::memory_order_relaxed)) return;
    m_started.store(true, std::memory_order_release);
    std::thread([this] { Run(); }).detach();
  }

  // Until a DPC is queued or the earliest timer is due.
  void Sleep() {
    pollfd fds[2] = {{m_timerFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    uint64_t count = 0;
    if (fds[0].revents) (void)!::read(m_timerFd, &count, sizeof count);
    if (fds[1].revents) (void)!::read(m_wakeFd, &count, sizeof count);
  }

  void Run();

  const int m_timerFd;
  const int m_wakeFd;
  int64_t m_armedNs = kNever;  // what the timer descriptor is set to (the timers' lock guards it)
  std::atomic<bool> m_started{false};
  std::mutex m_lock;                  // guards everything below and the queued flag's transitions
  std::condition_variable m_changed;  // a DPC ran or left the queue (for Flush)
  std::deque<QueuedDpc> m_queue;
  uint64_t m_lastSequence = 0;
  uint64_t m_running = 0;   // sequence of the DPC that runs now, 0 when none
  bool m_sleeping = false;  // the thread waits on its descriptors
  bool m_woken = false;     // the wake descriptor was written since it went to sleep
};

DpcQueue& Dpcs() {
  static DpcQueue* queue = new DpcQueue;
  return *queue;
}

// Armed timers, by due time. A timer's DPC is queued under this lock, so that once KeCancelTimer
// returns the timer queues nothing more.
class TimerWheel {
 public:
  bool Set(KTIMER* timer, int64_t dueTime, int32_t periodMs, KDPC* dpc) {
    std::lock_guard<std::mutex> guard(m_lock);
    const int64_t now = NowNs();
    const int64_t due = dueTime < 0 ? now + -dueTime * 100 : dueTime * 100;
    bool wasSet = false;
    auto node = ExtractLocked(timer, wasSet);  // an armed timer moves with its own node
    timer->dueNs = due;
    timer->periodMs = periodMs < 0 ? 0 : periodMs;
    timer->dpc = dpc;
    timer->generation.fetch_add(1);
    timer->inserted.store(true);
    if (node.empty()) {
      m_armed.emplace(due, timer);
    } else {
      node.key() = due;
      m_armed.insert(std::move(node));
    }
    ArmLocked();
    return wasSet;
  }

  bool Cancel(KTIMER* timer) {
    std::lock_guard<std::mutex> guard(m_lock);
    timer->generation.fetch_add(1);
    const bool wasSet = RemoveLocked(timer);
    ArmLocked();
    return wasSet;
  }

  // Queues the DPC of every timer due by now (periodic ones are re-armed); returns when the next one is
  // due, kNever when none is armed. Called on the DPC thread, without the queue's lock.
  int64_t Expire(int64_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    while (!m_armed.empty() && m_armed.begin()->first <= now) {
      // A periodic timer goes back in with its own node: no allocation per tick.
      auto node = m_armed.extract(m_armed.begin());
      KTIMER* timer = node.mapped();
      if (timer->periodMs > 0) {
        const int64_t period = int64_t(timer->periodMs) * 1000000;
        timer->dueNs += period;
        // After a long stall, start over from now rather than firing a burst.
        if (timer->dueNs <= now) timer->dueNs = now + period;
        node.key() = timer->dueNs;
        m_armed.insert(std::move(node));
      } else {
        timer->inserted.store(false);
      }
      // Queued under this lock: once KeCancelTimer returns, the timer queues nothing more.
      if (timer->dpc != nullptr) Dpcs().Insert(timer->dpc, nullptr, nullptr);
    }
    ArmLocked();
    return m_armed.empty() ? kNever : m_armed.begin()->first;
  }

  int CancelWithin(const void* base) {
    std::lock_guard<std::mutex> guard(m_lock);
    int cancelled = 0;
    for (auto it = m_armed.begin(); it != m_armed.end();) {
      KTIMER* timer = it->second;
      Dl_info info{};
      const bool inModule = timer->dpc != nullptr &&
                            dladdr(reinterpret_cast<void*>(timer->dpc->routine), &info) != 0 &&
                            info.dli_fbase == base;
      if (!inModule) {
        ++it;
        continue;
      }
      it = m_armed.erase(it);
      timer->inserted.store(false);
      timer->generation.fetch_add(1);
      ++cancelled;
    }
    ArmLocked();
    return cancelled;
  }

 private:
  // The DPC thread wakes when the earliest armed timer is due.
  void ArmLocked() { Dpcs().ArmTimers(m_armed.empty() ? kNever : m_armed.begin()->first); }

  std::multimap<int64_t, KTIMER*>::node_type ExtractLocked(KTIMER* timer, bool& wasSet) {
    wasSet = timer->inserted.load();
    if (!wasSet) return {};
    timer->inserted.store(false);
    auto range = m_armed.equal_range(timer->dueNs);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == timer) return m_armed.extract(it);
    return {};
  }

  bool RemoveLocked(KTIMER* timer) {
    if (!timer->inserted.load()) return false;
    auto range = m_armed.equal_range(timer->dueNs);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == timer) {
        m_armed.erase(it);
        break;
      }
    }
    timer->inserted.store(false);
    return true;
  }

  std::mutex m_lock;  // guards the armed set and the fields of every armed timer
  std::multimap<int64_t, KTIMER*> m_armed;
};

TimerWheel& Timers() {
  static TimerWheel* wheel = new TimerWheel;
  return *wheel;
}

void DpcQueue::Run() {
  pthread_setname_np(pthread_self(), "zo-kdpc");
  // DPCs run before every thread, the driver's and the producer's time-critical ones included: in
  // the real-time class where the process may take it, else at the best nice value it may set.
  platform::SetCurrentThreadRealTime(kDpcRealTimePriority);
  t_onDpcThread = true;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    guard.unlock();
    Timers().Expire(NowNs());  // queues the due timers' DPCs, sets the descriptor to the next one
    guard.lock();
    if (m_queue.empty()) {
      m_sleeping = true;
      guard.unlock();
      Sleep();
      guard.lock();
      m_sleeping = false;
      m_woken = false;
      continue;
    }
    const QueuedDpc item = m_queue.front();
    m_queue.pop_front();
    KDPC* dpc = item.dpc;
    PKDEFERRED_ROUTINE routine = dpc->routine;
    void* context = dpc->context;
    void* argument1 = dpc->argument1;
    void* argument2 = dpc->argument2;
    // Cleared before the run: the routine may queue its own DPC again.
    dpc->queued.store(false);
    m_running = item.sequence;
    guard.unlock();
    if (routine != nullptr) routine(dpc, context, argument1, argument2);
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
      detail::Fatal("DPC routine %p returned at IRQL %u", reinterpret_cast<void*>(routine), KeGetCurrentIrql());
    }
    guard.lock();
    m_running = 0;
    m_changed.notify_all();
  }
}

}  // namespace

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context) {
  dpc->routine = routine;
  dpc->context = context;
  dpc->argument1 = nullptr;
  dpc->argument2 = nullptr;
  dpc->queued.store(false);
}

bool KeInsertQueueDpc(KDPC* dpc, void* argument1, void* argument2) {
  return Dpcs().Insert(dpc, argument1, argument2);
}
bool KeRemoveQueueDpc(KDPC* dpc) { return Dpcs().Remove(dpc); }
void KeFlushQueuedDpcs() { Dpcs().Flush(); }

void KeInitializeTimer(KTIMER* timer) {
  timer->generation.store(0);
  timer->inserted.store(false);
  timer->dueNs = 0;
  timer->periodMs = 0;
  timer->dpc = nullptr;
}

bool KeSetTimerEx(KTIMER* timer, int64_t dueTime, int32_t periodMs, KDPC* dpc) {
  Dpcs().Start();
  return Timers().Set(timer, dueTime, periodMs, dpc);
}

bool KeCancelTimer(KTIMER* timer) { return Timers().Cancel(timer); }

// Every timer here runs at 1 ms resolution already; requests are only acknowledged.
uint32_t ExSetTimerResolution(uint32_t, bool) { return 10000; }

int64_t KeQueryPerformanceCounter(int64_t* frequency) {
  if (frequency != nullptr) *frequency = 10000000;
  return NowNs() / 100;
}

namespace detail {
bool OnDpcThread() { return t_onDpcThread; }
int CancelTimersOfModule(const void* base) { return Timers().CancelWithin(base); }
}  // namespace detail

}  // namespace platform::kernel
