// The DPC thread: queued DPCs run in order at DISPATCH_LEVEL, and between them the same thread expires
// the one-shot and periodic timers (1 ms resolution), so a timer's tick wakes one thread, not two.
// And the performance counter.
#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "kernel_api.h"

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
  bool Insert(KDPC* dpc, void* argument1, void* argument2) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (dpc->queued.load()) return false;
    dpc->argument1 = argument1;
    dpc->argument2 = argument2;
    dpc->queued.store(true);
    m_queue.push_back({dpc, ++m_lastSequence});
    StartLocked();
    // Only the DPC thread waits for new work (a flush waits for older DPCs): queued on that thread
    // itself (a timer's expiry), nobody needs waking.
    if (!t_onDpcThread) m_changed.notify_all();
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

  // A timer was set to become due at dueNs: the thread looks at the timers again before it sleeps.
  // A thread that already means to wake by then finds it when it does: a timer moved further out
  // (a watchdog pushed back while work comes) costs no wake-up.
  void TimersChanged(int64_t dueNs) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_started && m_plannedWake != 0 && dueNs >= m_plannedWake) return;
    m_timersChanged = true;
    StartLocked();
    m_changed.notify_all();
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
    if (m_started) return;
    m_started = true;
    std::thread([this] { Run(); }).detach();
  }

  void Run();

  std::mutex m_lock;  // guards everything below and the queued flag's transitions
  std::condition_variable m_changed;
  std::deque<QueuedDpc> m_queue;
  uint64_t m_lastSequence = 0;
  uint64_t m_running = 0;  // sequence of the DPC that runs now, 0 when none
  bool m_timersChanged = false;
  bool m_started = false;
  // When the thread wakes at the latest to expire timers: the next due time it last saw (kNever:
  // none armed); 0 while it is yet to look.
  int64_t m_plannedWake = 0;
};

DpcQueue& Dpcs() {
  static DpcQueue* queue = new DpcQueue;
  return *queue;
}

// Armed timers, by due time. A timer's DPC is queued under this lock, so that once KeCancelTimer
// returns the timer queues nothing more.
class TimerWheel {
 public:
  bool Set(KTIMER* timer, int64_t dueTime, int32_t periodMs, KDPC* dpc, int64_t& dueNs) {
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
    dueNs = due;
    return wasSet;
  }

  bool Cancel(KTIMER* timer) {
    std::lock_guard<std::mutex> guard(m_lock);
    timer->generation.fetch_add(1);
    return RemoveLocked(timer);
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
    return cancelled;
  }

 private:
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
  t_onDpcThread = true;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    m_plannedWake = 0;  // until Expire has looked, every timer set wakes the thread
    guard.unlock();
    const int64_t nextDue = Timers().Expire(NowNs());
    guard.lock();
    // A timer set since Expire looked is due no earlier than this, or it has flagged a change.
    m_plannedWake = nextDue;
    bool expireAgain = false;
    while (m_queue.empty() && !expireAgain) {
      if (m_timersChanged) {
        m_timersChanged = false;
        expireAgain = true;
      } else if (nextDue == kNever) {
        m_changed.wait(guard);
      } else if (m_changed.wait_until(guard, Clock::time_point(std::chrono::nanoseconds(nextDue))) ==
                 std::cv_status::timeout) {
        expireAgain = true;
      }
    }
    if (m_queue.empty()) continue;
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
  int64_t dueNs = 0;
  const bool wasSet = Timers().Set(timer, dueTime, periodMs, dpc, dueNs);
  Dpcs().TimersChanged(dueNs);
  return wasSet;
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
