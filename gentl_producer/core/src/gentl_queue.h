// The locked queue of the producer's events and output queues (zo::CQueue):
// first in, first out, with a maximum count, a closed flag, a kill (abort) request and the
// abort-only-while-a-waiter-is-woken flag. Closing wakes every waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace zo {

inline constexpr uint64_t kWaitForever = ~0ULL;

template <typename T>
class GenTLQueue {
 public:
  enum : int { kAbandoned = 0, kItem = 1, kTimeout = 2 };
  enum : int { kPushed = 0, kFull = -1, kClosed = -2 };

  explicit GenTLQueue(uint64_t maxCount = ~0ULL) : m_maxCount(maxCount) {}
  GenTLQueue(const GenTLQueue&) = delete;
  GenTLQueue& operator=(const GenTLQueue&) = delete;

  int push(const T& item) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_items.size() >= m_maxCount) return kFull;
      if (m_closed) return kClosed;
      m_items.push_back(item);
    }
    m_signal.notify_all();
    return kPushed;
  }

  // 1 with the oldest item taken, 2 on time-out, 0 when abandoned (a kill, or the queue closed while
  // empty). A kill requested while nobody waits is consumed by the next waiter that finds the queue
  // empty; with abort-only-while-waiting on it then has no effect. timeoutMs kWaitForever waits
  // without limit.
  // With take false the item is copied out and stays queued.
  int waitForItem(uint64_t timeoutMs, T* out, bool take = true) {
    return waitForItemIf(timeoutMs, out, [take](const T&) { return take; });
  }

  // As waitForItem; the oldest item is taken only when take(item) says so (decided under the lock).
  template <typename Take>
  int waitForItemIf(uint64_t timeoutMs, T* out, Take&& take) {
    std::unique_lock<std::mutex> guard(m_lock);
    const bool forever = timeoutMs >= (1ULL << 40);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    bool woken = false;
    for (;;) {
      if (!m_items.empty()) {
        if (out) *out = m_items.front();
        if (take(m_items.front())) m_items.pop_front();
        return kItem;
      }
      if (m_abortRequested) {
        m_abortRequested = false;
        if (!m_abortOnlyWhileWaiting || woken) return kAbandoned;
      }
      if (m_closed) return kAbandoned;
      // A zero time-out only looks: a wait with a deadline already past still sleeps for the
      // timer's slack.
      if (!forever && timeoutMs == 0) return kTimeout;
      if (forever) {
        m_signal.wait(guard);
      } else if (m_signal.wait_until(guard, deadline) == std::cv_status::timeout && m_items.empty() &&
                 !m_abortRequested && !m_closed) {
        return kTimeout;
      }
      woken = true;
    }
  }

  bool tryPop(T* out) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_items.empty()) return false;
    if (out) *out = m_items.front();
    m_items.pop_front();
    return true;
  }

  bool peek(T* out) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_items.empty()) return false;
    if (out) *out = m_items.front();
    return true;
  }

  size_t size() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_items.size();
  }

  // EventKill: the abort flag is set and a waiter woken.
  void requestAbort() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_abortRequested = true;
    }
    m_signal.notify_all();
  }

  // Refuses further pushes and wakes every waiter; queued items can still be taken.
  void close() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_closed = true;
    }
    m_signal.notify_all();
  }

  bool closed() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closed;
  }

  void setAbortOnlyWhileWaiting(bool on) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_abortOnlyWhileWaiting = on;
  }

  bool abortOnlyWhileWaiting() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_abortOnlyWhileWaiting;
  }

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_signal;
  std::deque<T> m_items;
  uint64_t m_maxCount;
  bool m_closed = false;
  bool m_abortRequested = false;
  bool m_abortOnlyWhileWaiting = true;
};

}  // namespace zo
