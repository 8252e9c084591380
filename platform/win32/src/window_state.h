// Internal state of the window layer: window records, thread queues and the X connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win32/win32.h"

namespace platform::win32::detail {

struct Queue {
  std::mutex mutex;  // guards messages
  std::condition_variable ready;
  std::deque<MSG> messages;
  void post(const MSG& msg);
};

struct WindowRecord {
  HWND handle = nullptr;
  std::string title;
  WNDCLASS windowClass{};
  std::thread::id owner;
  std::shared_ptr<Queue> queue;
  unsigned long xwindow = 0;
  bool framed = false;
  bool foreign = false;  // an application's X window: never destroyed here, gets no messages

  std::mutex stateMutex;  // guards the geometry, alive and the click state
  int x = 0, y = 0, clientWidth = 0, clientHeight = 0;
  bool alive = true;
  bool paintPending = false;
  std::uint32_t lastPressTime = 0;
  int lastPressX = -100, lastPressY = -100;

  std::recursive_mutex surfaceMutex;  // held from GetDC to ReleaseDC
  gdi::Surface surface;
};

std::shared_ptr<WindowRecord> FindWindow(HWND handle);
std::shared_ptr<Queue> QueueOfThisThread();
std::uint32_t TickMs();
// Timers of a window that goes away.
void KillTimersOf(HWND window);

}  // namespace platform::win32::detail
