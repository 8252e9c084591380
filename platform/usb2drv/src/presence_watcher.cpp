// Arrival and removal notices from the differences between successive lists of a back end.
#include <chrono>

#include "backend.h"

namespace platform::usb2drv::detail {

// Compares each new list with the last one and posts what disappeared, appeared or changed its
// instance. The constructor takes the first list on the caller's thread and posts nothing for it;
// the thread then lists after a Wake or, with a poll time, at each timeout.
PresenceWatcher::PresenceWatcher(Lister list, unsigned pollMs) : m_list(std::move(list)), m_pollMs(pollMs) {
  if (!m_list(m_present)) m_present.clear();
  m_thread = std::thread([this] { run(); });
}

PresenceWatcher::~PresenceWatcher() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void PresenceWatcher::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_woken = true;
  }
  m_cv.notify_all();
}

void PresenceWatcher::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    auto ready = [&] { return m_woken || m_stop; };
    if (m_pollMs) m_cv.wait_for(lock, std::chrono::milliseconds(m_pollMs), ready);
    else m_cv.wait(lock, ready);
    if (m_stop) return;
    m_woken = false;
    lock.unlock();
    Present now;
    // A failed list counts as no change, so it cannot look like a mass unplug.
    if (!m_list(now)) now = m_present;
    for (const auto& [path, instance] : m_present) {
      auto found = now.find(path);
      // Another instance at the same path gives a removal here and an arrival in the next loop.
      if (found == now.end() || found->second != instance) PostPathRemoved(path);
    }
    for (const auto& [path, instance] : now) {
      auto known = m_present.find(path);
      if (known == m_present.end() || known->second != instance) PostNotice(Notice::InterfaceArrival, path, 0);
    }
    m_present.swap(now);
    lock.lock();
  }
}

}  // namespace platform::usb2drv::detail
