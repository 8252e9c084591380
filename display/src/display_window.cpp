// Display windows: a top-level window with its own thread and message loop around one display.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <semaphore>
#include <thread>

#include "image_display.h"
#include "library_objects.h"
#include "platform/win32/win32.h"

#define ZO_EXPORT extern "C" __attribute__((visibility("default")))

namespace win32 = platform::win32;
namespace gdi = platform::gdi;

struct TDisplayWindow {
  HWND window = nullptr;
  bool threadStarted = false;  // stays set when the thread ended without a window
  char title[260] = {};
  TImageDisplay display{nullptr};
  std::atomic<TPreProcMessageHandler> messageHandler{nullptr};  // set by the application, read by the window thread
};

namespace {

using zo::imgview::WindowLock;

constexpr const char* kClassName = "GenericWClass";
constexpr std::uintptr_t kRefreshTimer = 0;

// Window handle to record. The map has a lock of its own: window threads read it while the
// caller of zoDispWindowShow holds the window lock.
std::mutex g_mapMutex;  // guards g_windows
std::map<HWND, TDisplayWindow*>* g_windows = nullptr;
bool g_classRegistered = false;  // set by window threads under the window lock's caller

// Window threads still running; unloading waits for them (they use the library's objects).
struct RunningThreads {
  std::mutex mutex;  // guards count
  std::condition_variable ended;
  int count = 0;
};
RunningThreads& running() {
  static RunningThreads* r = new RunningThreads;  // outlives the library's other statics
  return *r;
}
void threadEnds() {
  RunningThreads& r = running();
  {
    std::lock_guard lock(r.mutex);
    --r.count;
  }
  r.ended.notify_all();
}

TDisplayWindow* lookup(HWND window) {
  std::lock_guard lock(g_mapMutex);
  if (!g_windows) return nullptr;
  auto it = g_windows->find(window);
  return it == g_windows->end() ? nullptr : it->second;
}

void enter(HWND window, TDisplayWindow* record) {
  std::lock_guard lock(g_mapMutex);
  if (!g_windows) g_windows = new std::map<HWND, TDisplayWindow*>;
  g_windows->emplace(window, record);
}

void leave(HWND window) {
  std::lock_guard lock(g_mapMutex);
  if (!g_windows) return;
  g_windows->erase(window);
  if (g_windows->empty()) {
    delete g_windows;
    g_windows = nullptr;
  }
}

template <typename Body>
void onDisplay(TDisplayWindow& record, Body body) {
  std::lock_guard lock(record.display.lock);
  body(*record.display.p);
}

void setDisplayToClient(TDisplayWindow& record) {
  gdi::RECT client{0, 0, 0, 0};
  win32::GetClientRect(record.window, &client);
  onDisplay(record, [&](auto& d) { d.SetDisplayRectangle(0, 0, client.right, client.bottom); });
}

// Called on the window thread for every message of the window.
void defaultMessageHandler(TDisplayWindow* record, uint32_t message, uintptr_t, intptr_t) {
  if (!record) return;
  if (message == win32::WM_SIZE) {
    setDisplayToClient(*record);
  } else if (message == win32::WM_LBUTTONDBLCLK) {
    int width = 0, height = 0;
    onDisplay(*record, [&](auto& d) { d.GetImage(nullptr, &width, &height, nullptr, nullptr); });
    const int frameX = win32::GetSystemMetrics(win32::SM_CXSIZEFRAME);
    const int frameY = win32::GetSystemMetrics(win32::SM_CYSIZEFRAME);
    const int caption = win32::GetSystemMetrics(win32::SM_CYCAPTION);
    win32::SetWindowPos(record->window, nullptr, 0, 0, width + 2 * frameX, height + 2 * frameY + caption,
                        win32::SWP_NOMOVE | win32::SWP_NOZORDER);
  }
}

win32::LRESULT windowProc(HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam) {
  TDisplayWindow* record = lookup(window);
  const TPreProcMessageHandler handler = record ? record->messageHandler.load() : nullptr;
  if (handler) handler(record, message, wParam, lParam);
  switch (message) {
    case win32::WM_DESTROY: win32::PostQuitMessage(0); return 0;
    case win32::WM_MOVE:
    case win32::WM_SIZE:
    case win32::WM_ACTIVATE:
    case win32::WM_APP:
      if (record) onDisplay(*record, [](auto& d) { d.Update(); });
      return 0;
    default: return win32::DefWindowProc(window, message, wParam, lParam);
  }
}

constexpr int kClientWidth = 640;
constexpr int kClientHeight = 480;

bool registerClass() {
  if (g_classRegistered) return true;
  win32::WNDCLASS wc{};
  wc.style = win32::CS_DBLCLKS;
  wc.lpfnWndProc = windowProc;
  wc.lpszClassName = kClassName;
  wc.hbrBackground = gdi::SysColorBrushHandle(gdi::COLOR_BACKGROUND);
  wc.cursor = win32::IDC_CROSS;
  wc.icon = 101;
  g_classRegistered = win32::RegisterClass(&wc);
  return g_classRegistered;
}

// Message loop and clean-up of one display window; the record is this thread's to free.
void runWindow(TDisplayWindow* record, std::binary_semaphore* started) {
  if (!record) return started->release();
  if (!registerClass()) return started->release();
  // The outer size that gives a client area of 640x480, so that a VGA image is shown whole and unscaled.
  const int width = kClientWidth + 2 * win32::GetSystemMetrics(win32::SM_CXSIZEFRAME);
  const int height = kClientHeight + 2 * win32::GetSystemMetrics(win32::SM_CYSIZEFRAME) +
                     win32::GetSystemMetrics(win32::SM_CYCAPTION);
  HWND window = win32::CreateWindow(kClassName, record->title,
                                    win32::WS_VISIBLE | win32::WS_CLIPSIBLINGS | win32::WS_OVERLAPPEDWINDOW,
                                    win32::CW_USEDEFAULT, win32::CW_USEDEFAULT, width, height, nullptr);
  if (!window) return started->release();
  record->window = window;
  win32::ShowWindow(window, win32::SW_SHOWNORMAL);
  win32::UpdateWindow(window);
  enter(window, record);
  onDisplay(*record, [&](auto& d) {
    d.SetWindowHandle(window);
    d.SetDisplayMode(1);
  });
  setDisplayToClient(*record);
  started->release();  // the caller may go on; from here the record is this thread's

  win32::MSG msg{};
  while (win32::GetMessage(&msg, window, 0, 0) > 0) {
    win32::TranslateMessage(&msg);
    win32::DispatchMessage(&msg);
  }
  std::lock_guard lock(WindowLock());
  record->threadStarted = false;
  leave(window);
  win32::KillTimer(window, kRefreshTimer);
  delete record;
  // The window goes when this thread ends.
}

void windowThread(TDisplayWindow* record, std::binary_semaphore* started) {
  runWindow(record, started);
  threadEnds();
}

// Starts the window thread and waits until it has its window (or gave up). Window lock held.
void startThread(TDisplayWindow* record) {
  std::binary_semaphore started(0);
  {
    std::lock_guard lock(running().mutex);
    ++running().count;
  }
  try {
    std::thread(windowThread, record, &started).detach();
  } catch (...) {
    threadEnds();
    return;
  }
  record->threadStarted = true;
  started.acquire();
}

void refreshTimer(HWND window, win32::UINT, std::uintptr_t, std::uint32_t) {
  TDisplayWindow* record = lookup(window);
  if (!record) return;
  std::lock_guard lock(WindowLock());
  if (record->threadStarted) {
    win32::PostMessage(record->window, win32::WM_APP, 0, 0);
  } else {
    startThread(record);
  }
}

}  // namespace

namespace zo::imgview {

void EndWindowThreads() {
  {
    std::lock_guard lock(g_mapMutex);
    if (g_windows)
      for (const auto& [window, record] : *g_windows) win32::PostMessage(window, win32::WM_QUIT, 0, 0);
  }
  RunningThreads& r = running();
  std::unique_lock lock(r.mutex);
  r.ended.wait_for(lock, std::chrono::seconds(10), [&] { return r.count == 0; });
}

}  // namespace zo::imgview

ZO_EXPORT TDisplayWindow* zoDispWindowCreate(const char* name) {
  std::lock_guard lock(WindowLock());
  try {
    auto* record = new TDisplayWindow;
    std::snprintf(record->title, sizeof record->title, "< %s > Image Window %s", "Corvel GmbH", name ? name : "");
    record->messageHandler = defaultMessageHandler;
    return record;
  } catch (...) {
    return nullptr;
  }
}

ZO_EXPORT int zoDispWindowDestroy(TDisplayWindow* record) {
  std::lock_guard lock(WindowLock());
  if (!record) return 0;
  if (record->window) {
    win32::PostMessage(record->window, win32::WM_QUIT, 0, 0);
  } else {
    // No thread will free it (never shown, or its thread found no window), and a quit message
    // without a window would land in the caller's own queue.
    delete record;
  }
  return 0;
}

ZO_EXPORT int zoDispWindowShow(TDisplayWindow* record) {
  std::lock_guard lock(WindowLock());
  if (!record) return 0;
  if (!record->threadStarted) {
    startThread(record);
  } else if (record->window) {
    win32::PostMessage(record->window, win32::WM_APP, 0, 0);
  }
  return 0;
}

ZO_EXPORT HWND zoDispWindowGetWindowHandle(TDisplayWindow* record) {
  std::lock_guard lock(WindowLock());
  return record ? record->window : nullptr;
}

ZO_EXPORT TImageDisplay* zoDispWindowGetDisplayHandle(TDisplayWindow* record) {
  std::lock_guard lock(WindowLock());
  return record ? &record->display : nullptr;
}

ZO_EXPORT int zoDispWindowSetRefreshTime(TDisplayWindow* record, int milliseconds) {
  std::lock_guard lock(WindowLock());
  if (!record || !record->window) return 0;
  win32::KillTimer(record->window, kRefreshTimer);
  if (milliseconds > 0) win32::SetTimer(record->window, kRefreshTimer, win32::UINT(milliseconds), refreshTimer);
  return 1;
}

ZO_EXPORT int zoDispWindowSetMessageHandler(TDisplayWindow* record, TPreProcMessageHandler handler) {
  std::lock_guard lock(WindowLock());
  if (record) record->messageHandler = handler;
  return 0;
}

ZO_EXPORT TPreProcMessageHandler zoDispWindowGetMessageHandler(TDisplayWindow* record) {
  std::lock_guard lock(WindowLock());
  return record ? record->messageHandler.load() : nullptr;
}

ZO_EXPORT TDisplayWindow* zoInitDisplayWindow(const char*) __attribute__((alias("zoDispWindowCreate")));
ZO_EXPORT int zoDestroyImageWindow(TDisplayWindow*) __attribute__((alias("zoDispWindowDestroy")));
ZO_EXPORT int zoShowDisplayWindow(TDisplayWindow*) __attribute__((alias("zoDispWindowShow")));
ZO_EXPORT HWND zoGetDisplayWindowHWnd(TDisplayWindow*) __attribute__((alias("zoDispWindowGetWindowHandle")));
ZO_EXPORT TImageDisplay* zoGetDisplayStructure(TDisplayWindow*) __attribute__((alias("zoDispWindowGetDisplayHandle")));
ZO_EXPORT int zoSetDisplayWindowRefreshTime(TDisplayWindow*, int) __attribute__((alias("zoDispWindowSetRefreshTime")));
ZO_EXPORT int zoInstallPreProcHandler(TDisplayWindow*, TPreProcMessageHandler)
    __attribute__((alias("zoDispWindowSetMessageHandler")));
