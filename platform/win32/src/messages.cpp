// Per-thread message queues, posting, the message loop calls and timers.
#include <algorithm>
#include <chrono>
#include <list>

#include "window_state.h"

namespace platform::win32 {
namespace detail {

void Queue::post(const MSG& msg) {
  {
    std::lock_guard lock(mutex);
    messages.push_back(msg);
  }
  ready.notify_all();
}

std::uint32_t TickMs() {
  using namespace std::chrono;
  return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

struct Timer {
  HWND window;
  std::uintptr_t id;
  std::chrono::milliseconds period;
  std::chrono::steady_clock::time_point due;
  TIMERPROC procedure;
  bool pending = false;
};

// One thread for every timer of the process; it only posts WM_TIMER.
class TimerService {
 public:
  static TimerService& instance() {
    static TimerService* service = new TimerService;  // its thread runs until the process ends
    return *service;
  }
  void set(HWND window, std::uintptr_t id, unsigned ms, TIMERPROC procedure) {
    {
      std::lock_guard lock(mutex_);
      removeLocked(window, id);
      const auto period = std::chrono::milliseconds(std::max(ms, 1u));
      timers_.push_back({window, id, period, std::chrono::steady_clock::now() + period, procedure});
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
  }
  bool kill(HWND window, std::uintptr_t id) {
    std::lock_guard lock(mutex_);
    return removeLocked(window, id);
  }
  void killAll(HWND window) {
    std::lock_guard lock(mutex_);
    timers_.remove_if([&](const Timer& t) { return t.window == window; });
  }
  // A WM_TIMER of this timer left the queue: the next one may be posted.
  void delivered(HWND window, std::uintptr_t id) {
    std::lock_guard lock(mutex_);
    for (Timer& t : timers_)
      if (t.window == window && t.id == id) t.pending = false;
  }

 private:
  bool removeLocked(HWND window, std::uintptr_t id) {
    const auto before = timers_.size();
    timers_.remove_if([&](const Timer& t) { return t.window == window && t.id == id; });
    return timers_.size() != before;
  }
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto next = std::chrono::steady_clock::now() + std::chrono::hours(1);
      for (const Timer& t : timers_) next = std::min(next, t.due);
      wake_.wait_until(lock, next);
      const auto now = std::chrono::steady_clock::now();
      for (Timer& t : timers_) {
        if (t.due > now) continue;
        t.due = now + t.period;
        if (t.pending) continue;
        if (auto record = FindWindow(t.window)) {
          t.pending = true;
          record->queue->post({t.window, WM_TIMER, t.id, LPARAM(reinterpret_cast<std::intptr_t>(t.procedure)), TickMs()});
        }
      }
    }
  }

  std::mutex mutex_;  // guards timers_ and thread_
  std::condition_variable wake_;
  std::list<Timer> timers_;
  std::thread thread_;
};

}  // namespace

void KillTimersOf(HWND window) { TimerService::instance().killAll(window); }

}  // namespace detail

using namespace detail;

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!window) {
    QueueOfThisThread()->post({nullptr, message, wParam, lParam, TickMs()});
    return true;
  }
  auto record = FindWindow(window);
  if (!record) return false;
  record->queue->post({window, message, wParam, lParam, TickMs()});
  return true;
}

void PostQuitMessage(int exitCode) { QueueOfThisThread()->post({nullptr, WM_QUIT, WPARAM(exitCode), 0, TickMs()}); }

namespace {

bool takeMessage(Queue& queue, MSG* msg) {
  if (queue.messages.empty()) return false;
  *msg = queue.messages.front();
  queue.messages.pop_front();
  return true;
}

}  // namespace

int GetMessage(MSG* msg, HWND window, UINT, UINT) {
  if (!msg) return -1;
  auto queue = QueueOfThisThread();
  std::unique_lock lock(queue->mutex);
  for (;;) {
    if (takeMessage(*queue, msg)) return msg->message == WM_QUIT ? 0 : 1;
    if (window && !FindWindow(window)) return -1;
    queue->ready.wait(lock);
  }
}

bool PeekMessage(MSG* msg, HWND, UINT, UINT, UINT remove) {
  if (!msg) return false;
  auto queue = QueueOfThisThread();
  std::lock_guard lock(queue->mutex);
  if (queue->messages.empty()) return false;
  *msg = queue->messages.front();
  if (remove & PM_REMOVE) queue->messages.pop_front();
  return true;
}

bool TranslateMessage(const MSG*) { return false; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  if (msg->message == WM_TIMER) TimerService::instance().delivered(msg->hwnd, msg->wParam);
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (msg->message == WM_PAINT) {
    if (auto record = FindWindow(msg->hwnd)) {
      std::lock_guard lock(record->stateMutex);
      record->paintPending = false;
    }
  }
  return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto record = FindWindow(window);
  if (!record) return 0;
  if (record->owner != std::this_thread::get_id()) {
    PostMessage(window, message, wParam, lParam);
    return 0;
  }
  return record->windowClass.lpfnWndProc(window, message, wParam, lParam);
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_PAINT: UpdateWindow(window); return 0;
    default: return 0;
  }
}

std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT milliseconds, TIMERPROC procedure) {
  if (!FindWindow(window)) return 0;
  TimerService::instance().set(window, id, milliseconds, procedure);
  return id ? id : 1;
}

bool KillTimer(HWND window, std::uintptr_t id) { return TimerService::instance().kill(window, id); }

}  // namespace platform::win32
