// Spin locks (a futex-style lock on the lock word, releasable from any thread) and kernel events.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "kernel_api.h"
#include "platform/sync.h"

namespace platform::kernel {
namespace {

// Lock word: 0 free, 1 held, 2 held with waiters.
void LockWord(std::atomic<uint32_t>& word) {
  uint32_t c = 0;
  if (word.compare_exchange_strong(c, 1, std::memory_order_acquire)) return;
  for (int spin = 0; spin < 100; ++spin) {
    c = 0;
    if (word.compare_exchange_weak(c, 1, std::memory_order_acquire)) return;
  }
  if (c != 2) c = word.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    word.wait(2, std::memory_order_relaxed);
    c = word.exchange(2, std::memory_order_acquire);
  }
}

void UnlockWord(std::atomic<uint32_t>& word) {
  const uint32_t previous = word.exchange(0, std::memory_order_release);
  if (previous == 0) detail::Fatal("spin lock %p released while not held", static_cast<void*>(&word));
  if (previous == 2) word.notify_one();
}

// Kernel events share a condition per bucket of their addresses: a driver sets one per frame (a
// buffer slot's), and a set wakes only the waiters of its bucket, not those of every device.
struct EventHub {
  std::mutex lock;  // guards the transitions of the bucket's KEVENTs together with the condition below
  std::condition_variable changed;
};
constexpr size_t kEventBuckets = 64;
EventHub& Hub(const KEVENT* event) {
  static EventHub* hubs = new EventHub[kEventBuckets];  // outlives every module, even at exit
  const auto address = reinterpret_cast<uintptr_t>(event);
  return hubs[(address >> 4 ^ address >> 10) % kEventBuckets];
}

}  // namespace

void KeInitializeSpinLock(KSPIN_LOCK* lock) { lock->state.store(0, std::memory_order_relaxed); }

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
  KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
  LockWord(lock->state);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql) {
  UnlockWord(lock->state);
  KeLowerIrql(oldIrql);
}

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) { LockWord(lock->state); }
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) { UnlockWord(lock->state); }

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, bool state) {
  event->notification = type == NotificationEvent;
  event->signalled.store(state ? 1 : 0);
}

void KeSetEvent(KEVENT* event) {
  EventHub& hub = Hub(event);
  {
    std::lock_guard<std::mutex> guard(hub.lock);
    event->signalled.store(1);
  }
  hub.changed.notify_all();
}

void KeClearEvent(KEVENT* event) {
  std::lock_guard<std::mutex> guard(Hub(event).lock);
  event->signalled.store(0);
}

NTSTATUS KeWaitForSingleObject(KEVENT* event, const int64_t* timeout) {
  EventHub& hub = Hub(event);
  std::unique_lock<std::mutex> guard(hub.lock);
  auto signalled = [&] { return event->signalled.load() != 0; };
  if (timeout == nullptr) {
    hub.changed.wait(guard, signalled);
  } else {
    // 100 ns units: negative relative to now, positive an absolute time of the counter's clock.
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = *timeout < 0 ? now + std::chrono::nanoseconds(-*timeout * 100)
                                       : std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*timeout * 100));
    // A deadline already past only looks: a wait on it would still sleep for the timer's slack.
    if (deadline <= now) {
      if (!signalled()) return STATUS_TIMEOUT;
    } else if (!hub.changed.wait_until(guard, deadline, signalled)) {
      return STATUS_TIMEOUT;
    }
  }
  if (!event->notification) event->signalled.store(0);
  return STATUS_SUCCESS;
}

// ---- user-mode event handles ----
namespace {
struct EventHandleTable {
  std::mutex lock;  // guards handles; held while an event is set by handle, so a withdraw waits for it
  std::unordered_set<uint64_t> handles;
};
EventHandleTable& EventHandles() {
  static EventHandleTable table;
  return table;
}
}  // namespace

uint64_t PublishEventHandle(platform::Event* event) {
  const uint64_t handle = reinterpret_cast<uintptr_t>(event);
  if (event == nullptr) return 0;
  std::lock_guard<std::mutex> guard(EventHandles().lock);
  EventHandles().handles.insert(handle);
  return handle;
}

void WithdrawEventHandle(platform::Event* event) {
  std::lock_guard<std::mutex> guard(EventHandles().lock);
  EventHandles().handles.erase(reinterpret_cast<uintptr_t>(event));
}

bool IsEventHandle(uint64_t handle) {
  std::lock_guard<std::mutex> guard(EventHandles().lock);
  return EventHandles().handles.count(handle) != 0;
}

bool SetEventByHandle(uint64_t handle) {
  std::lock_guard<std::mutex> guard(EventHandles().lock);
  if (EventHandles().handles.count(handle) == 0) return false;
  return reinterpret_cast<platform::Event*>(static_cast<uintptr_t>(handle))->set();
}

}  // namespace platform::kernel
