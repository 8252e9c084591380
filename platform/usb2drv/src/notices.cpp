// The notice thread: plug-and-play notices to every registered sink, one at a time, in order.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "backend.h"

namespace platform::usb2drv {
namespace detail {
namespace {

// Takes notices from any thread into one queue and calls the sinks from a thread of its own, so a
// poster neither waits for a sink nor runs its code. The first post starts that thread. The mutex
// is released around each sink call, which lets a sink post, register or unregister.
struct PendingNotice {
  Notice notice;
  std::string path;
  uint64_t handleId;
};

class Dispatcher {
 public:
  static Dispatcher& instance() {
    static Dispatcher* d = new Dispatcher;  // lives to process exit: sinks may unregister from static destructors
    return *d;
  }

  void post(PendingNotice n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(n));
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    m_cv.notify_all();
  }

  int add(NoticeSink sink) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int token = ++m_lastToken;
    m_sinks.emplace(token, std::move(sink));
    return token;
  }

  void remove(int token) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_sinks.erase(token);
    // Waits out a call already running, so the caller may destroy what the sink refers to
    // afterwards. On the notice thread the wait is skipped, since it would wait for itself.
    if (std::this_thread::get_id() != m_threadId) m_cv.wait(lock, [&] { return m_calling != token; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_threadId = std::this_thread::get_id();
    for (;;) {
      m_cv.wait(lock, [&] { return !m_queue.empty(); });
      PendingNotice n = std::move(m_queue.front());
      m_queue.pop_front();
      std::vector<int> tokens;
      // Tokens are copied and looked up again because the map may change during each unlocked
      // call.
      for (auto& [token, sink] : m_sinks) tokens.push_back(token);
      for (int token : tokens) {
        auto it = m_sinks.find(token);
        if (it == m_sinks.end()) continue;
        // The copy survives a sink that unregisters itself while running.
        NoticeSink sink = it->second;
        m_calling = token;
        lock.unlock();
        sink(n.notice, n.path, n.handleId);
        lock.lock();
        m_calling = 0;
        m_cv.notify_all();
      }
    }
  }

  std::mutex m_mutex;  // guards everything below
  std::condition_variable m_cv;
  std::deque<PendingNotice> m_queue;
  std::map<int, NoticeSink> m_sinks;
  int m_lastToken = 0;
  int m_calling = 0;  // token of the sink being called, 0 between calls
  std::thread m_thread;
  std::thread::id m_threadId;
};

}  // namespace

void PostNotice(Notice notice, const std::string& path, uint64_t handleId) {
  Dispatcher::instance().post({notice, path, handleId});
}

}  // namespace detail

int RegisterNotices(NoticeSink sink) { return detail::Dispatcher::instance().add(std::move(sink)); }
void UnregisterNotices(int token) { detail::Dispatcher::instance().remove(token); }

}  // namespace platform::usb2drv
