// A bounded FIFO queue whose arrivals are announced by its event and, optionally, to a parent event.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "support/sync.h"

namespace zo {

template <typename T>
class CQueue;

// The event several queues report to, so one worker serves several queues. It names the queue
// that last announced items. One worker waits on it; producers set it from any thread.
template <typename T>
class CQueueEvent : public CEvent {
 public:
  CQueueEvent(bool manualReset, bool initialState, const char* name) : CEvent(manualReset, initialState, name) {}

  CQueue<T>* signallingQueue() const { return m_signallingQueue.load(); }
  void setSignallingQueue(CQueue<T>* queue) { m_signallingQueue.store(queue); }
  // Set when a queue already held items as its observation was switched on.
  bool pending() const { return m_pending.load(); }
  void setPending(bool on) { m_pending.store(on); }

 private:
  std::atomic<CQueue<T>*> m_signallingQueue{nullptr};
  std::atomic<bool> m_pending{false};
};

// Items are copied in by push and out by waitForItem. Thread-safe; several threads may wait on
// one queue and each item goes to exactly one of them.
template <typename T>
class CQueue {
 public:
  // maxCount 0xFFFFFFFF means no practical limit. parent may be null.
  explicit CQueue(uint32_t maxCount = 0xFFFFFFFFu, CQueueEvent<T>* parent = nullptr)
      : m_maxCount(maxCount), m_event(true, false, nullptr), m_parent(parent) {}
  CQueue(const CQueue&) = delete;
  CQueue& operator=(const CQueue&) = delete;

  // 0 queued, -1 full (tested first), -2 terminated.
  int push(const T& item) { return append(item, true); }

  // As push, but a thread that sleeps in waitForItem is not woken: it finds the item when it next looks
  // or after wake(). For a producer that knows a later moment at which the consumer has work.
  int pushQuietly(const T& item) { return append(item, false); }

  // Wakes a thread that sleeps in waitForItem, so that it looks at the queue again.
  void wake() {
    CCriticalSectionLocker guard(m_lock);
    if (!m_items.empty()) m_event.set();
  }

  // 1 an item was taken (copied into out unless out is null), 0 aborted, 2 time-out or failed wait.
  // An abort that arrived while nobody waited is dropped; the time-out restarts with each empty wake-up.
  int waitForItem(uint32_t timeoutMs, T* out) {
    int lastWait = 0;
    for (;;) {
      {
        CCriticalSectionLocker guard(m_lock);
        if (!m_items.empty()) {
          if (out && out != &m_items.front()) {
            *out = m_items.front();
          }
          m_items.pop_front();
          return 1;
        }
        m_event.reset();
        if (m_abortRequested) {
          m_abortRequested = false;
          if (!m_abortOnlyWhileWaiting || lastWait == 1) {
            return 0;
          }
        }
      }
      const int result = m_event.waitFor(timeoutMs);
      if (result != 1) {
        return result;
      }
      lastWait = 1;
    }
  }

  // With a parent and on: observation on, and a queue that already holds items names itself in the
  // parent and sets its pending flag (the parent event is not set); true. Otherwise observation off; false.
  bool setObserverEnabled(bool on) {
    if (m_parent && on) {
      CCriticalSectionLocker guard(m_lock);
      m_observerEnabled.exchange(true);
      if (!m_items.empty()) {
        m_parent->setSignallingQueue(this);
        m_parent->setPending(true);
      }
      return true;
    }
    m_observerEnabled.exchange(false);
    return false;
  }

  // Wakes a waiter with result 0; dropped by the next waiter when nobody waits now.
  void abortWait() {
    CCriticalSectionLocker guard(m_lock);
    m_abortRequested = true;
    m_event.set();
  }

  // Refuses further pushes; queued items can still be taken.
  void terminate() {
    CCriticalSectionLocker guard(m_lock);
    m_terminated = true;
  }

  size_t itemCount() const {
    CCriticalSectionLocker guard(m_lock);
    return m_items.size();
  }

 private:
  int append(const T& item, bool announce) {
    CCriticalSectionLocker guard(m_lock);
    if (m_items.size() >= m_maxCount) {
      return -1;
    }
    if (m_terminated) {
      return -2;
    }
    m_items.push_back(item);
    if (!announce) return 0;
    m_event.set();
    if (m_observerEnabled.load() && m_parent) {
      m_parent->setSignallingQueue(this);
      m_parent->set();
    }
    return 0;
  }

  std::deque<T> m_items;          // guarded by m_lock, as are the flags below except m_observerEnabled
  mutable CCriticalSection m_lock;
  uint32_t m_maxCount;
  CEvent m_event;                 // manual reset: set by push and abortWait, reset under the lock before a wait
  CQueueEvent<T>* m_parent;
  std::atomic<bool> m_observerEnabled{false};
  bool m_terminated = false;
  bool m_abortRequested = false;
  bool m_abortOnlyWhileWaiting = true;
};

}  // namespace zo
