// Arrival and removal notices from the differences between successive lists of a back end.
#include <chrono>

#include "backend.h"

namespace platform::usb2drv::detail {

PresenceWatcher::PresenceWatcher(Lister list, unsigned pollMs) : m_list(std::move(list)), m_pollMs(pollMs) {
  std::vector<std::string> paths;
  if (m_list(paths)) m_present.insert(paths.begin(), paths.end());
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
    std::vector<std::string> paths;
    const bool listed = m_list(paths);
    std::set<std::string> now(paths.begin(), paths.end());
    if (!listed) now = m_present;
    for (const std::string& path : m_present)
      if (!now.count(path)) PostPathRemoved(path);
    for (const std::string& path : now)
      if (!m_present.count(path)) PostNotice(Notice::InterfaceArrival, path, 0);
    m_present.swap(now);
    lock.lock();
  }
}

}  // namespace platform::usb2drv::detail
