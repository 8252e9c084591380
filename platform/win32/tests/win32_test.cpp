// The window layer under Xvfb: client rectangles, message loops on window threads, posted
// messages, timers, double clicks, external resizes, the close box, and pixels on screen.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/win32.h"
#include "x_screen.h"
#include "skip_policy.h"

namespace win32 = platform::win32;
namespace gdi = platform::gdi;
using win32::LRESULT;
using win32::LPARAM;
using win32::UINT;
using win32::WPARAM;

namespace {

// What the window procedure saw, in order; read by the test thread.
struct Log {
  std::mutex mutex;
  std::vector<win32::MSG> messages;
  // Runs on whichever thread executes the procedure, hence the lock. The time isn't passed to a
  // procedure and is stored as 0.
  void add(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    std::lock_guard lock(mutex);
    messages.push_back({w, m, wp, lp, 0});
  }
  int count(UINT m) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (auto& msg : messages) n += msg.message == m;
    return n;
  }
  // Returns a copy, so the result stays valid while other messages arrive. Without a match it is
  // an empty message.
  win32::MSG last(UINT m) {
    std::lock_guard lock(mutex);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
      if (it->message == m) return *it;
    return {};
  }
};
// Shared by all tests and not cleared between them, so tests compare with counts taken earlier,
// check the window handle, or use a message number of their own.
Log g_log;

LRESULT proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  g_log.add(w, m, wp, lp);
  // The unusual code 7 lets a test tell this way out of the loop from the WM_QUIT posted by
  // ~WindowThread, which carries 0.
  if (m == win32::WM_DESTROY) win32::PostQuitMessage(7);
  return win32::DefWindowProc(w, m, wp, lp);
}

// RegisterClass returns false for a name already taken, so a second registration would fail the
// assertion.
void registerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    win32::WNDCLASS wc{win32::CS_DBLCLKS, proc, "TestClass", gdi::SysColorBrushHandle(gdi::COLOR_WINDOW), 0, 0};
    ASSERT_TRUE(win32::RegisterClass(&wc));
  });
}

// A window on a thread of its own that runs the message loop; exit code of the loop kept.
class WindowThread {
 public:
  // Returns once the window exists or its creation has failed, because it waits on the future. The
  // window is created inside the thread since messages go to the queue of the creating thread.
  WindowThread() {
    registerOnce();
    std::promise<HWND> made;
    auto future = made.get_future();
    thread_ = std::thread([this, &made] {
      // With the frame and caption taken off, 208 x 131 leaves a client area of 200 x 100.
      HWND w = win32::CreateWindow("TestClass", "test window", win32::WS_OVERLAPPEDWINDOW | win32::WS_VISIBLE, 0, 0,
                                   208, 131, nullptr);
      made.set_value(w);
      win32::MSG msg{};
      int r;
      while ((r = win32::GetMessage(&msg, nullptr, 0, 0)) > 0) win32::DispatchMessage(&msg);
      // GetMessage gives 0 for WM_QUIT, whose wParam is the exit code, and a negative value on
      // failure. The initial -2 means that the loop hasn't ended.
      exitCode_ = r == 0 ? int(msg.wParam) : -1;
    });
    window = future.get();
  }
  ~WindowThread() {
    // After join() the thread is no longer joinable and nothing is left to stop. Otherwise WM_QUIT
    // ends the loop, and the window goes in the thread's exit cleanup without a WM_DESTROY.
    if (thread_.joinable()) {
      win32::PostMessage(window, win32::WM_QUIT, 0, 0);
      thread_.join();
    }
  }
  int join() {
    thread_.join();
    return exitCode_;
  }
  HWND window = nullptr;

 private:
  std::thread thread_;
  std::atomic<int> exitCode_{-2};
};

class Win32Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!win32::HasDisplay()) ZO_SKIP_MISSING() << "no X server (run through run_with_xvfb.sh)";
    ASSERT_TRUE(screen);
  }
  // A second X connection, so what it reads comes from the server and not from the layer's own
  // records.
  xtest::Screen screen;
};

}  // namespace

TEST_F(Win32Window, ClientAreaIsTheOuterSizeLessFrameAndCaption) {
  WindowThread t;
  ASSERT_NE(t.window, nullptr);
  gdi::RECT client{};
  ASSERT_TRUE(win32::GetClientRect(t.window, &client));
  const int frame = win32::GetSystemMetrics(win32::SM_CXSIZEFRAME), caption = win32::GetSystemMetrics(win32::SM_CYCAPTION);
  EXPECT_EQ(client.right, 208 - 2 * frame);
  EXPECT_EQ(client.bottom, 131 - 2 * frame - caption);
  EXPECT_EQ(win32::GetWindowText(t.window), "test window");
  // Ties the test to a display that is 1280 pixels wide.
  EXPECT_EQ(win32::GetSystemMetrics(win32::SM_CXSCREEN), 1280);
  int w = 0, h = 0;
  // No wait is needed: ShowWindow syncs with the server before CreateWindow returns.
  EXPECT_FALSE(screen.grab(win32::XWindowOf(t.window), &w, &h).empty());
  EXPECT_EQ(w, client.right);
}

TEST_F(Win32Window, DrawingThroughTheWindowContextReachesTheScreen) {
  WindowThread t;
  HDC dc = win32::GetDC(t.window);
  ASSERT_NE(dc, nullptr);
  HBRUSH red = gdi::CreateSolidBrush(gdi::Rgb(255, 0, 0));
  const gdi::RECT r{10, 5, 20, 15};
  gdi::FillRect(dc, &r, red);
  // The drawing reaches the window only here, when the surface is copied and the connection
  // synced.
  EXPECT_EQ(win32::ReleaseDC(t.window, dc), 1);
  gdi::DeleteObject(red);
  int w = 0, h = 0;
  auto pixels = screen.grab(win32::XWindowOf(t.window), &w, &h);
  ASSERT_FALSE(pixels.empty());
  // Right and bottom edges are exclusive: the rectangle 10,5,20,15 covers x 10 to 19 and y 5 to
  // 14. The checks take its first pixel, its last one, and the pixel diagonally beyond it.
  EXPECT_EQ(pixels[std::size_t(5 * w + 10)], 0xFF0000u);
  EXPECT_EQ(pixels[std::size_t(14 * w + 19)], 0xFF0000u);
  EXPECT_EQ(pixels[std::size_t(15 * w + 20)], 0xFFFFFFu);  // the class background, COLOR_WINDOW
}

// A child sits inside its parent's client area, unframed, and what it draws shows there; a parent that
// is no window of the layer makes no window.
TEST_F(Win32Window, AChildWindowDrawsInsideItsParent) {
  WindowThread t;
  ASSERT_NE(t.window, nullptr);
  // Its own class: the test class's procedure would post a quit message to this thread at the end.
  static const bool registered = [] {
    win32::WNDCLASS wc{0, win32::DefWindowProc, "ChildClass", gdi::SysColorBrushHandle(gdi::COLOR_WINDOW), 0, 0};
    return win32::RegisterClass(&wc);
  }();
  ASSERT_TRUE(registered);
  // The overlapped style is passed on purpose: with a parent it must not produce a frame, so the
  // client stays 40 x 25.
  HWND child = win32::CreateWindow("ChildClass", "child", win32::WS_OVERLAPPEDWINDOW | win32::WS_VISIBLE, 30, 20, 40,
                                   25, t.window);
  ASSERT_NE(child, nullptr);
  // Handles start at 0x10000, so 0x7777 can't belong to a window.
  EXPECT_EQ(win32::CreateWindow("ChildClass", "orphan", 0, 0, 0, 10, 10, reinterpret_cast<HWND>(std::intptr_t(0x7777))),
            nullptr);
  gdi::RECT client{};
  ASSERT_TRUE(win32::GetClientRect(child, &client));
  EXPECT_EQ(client.right, 40) << "a child has no frame";
  EXPECT_EQ(client.bottom, 25);
  HDC dc = win32::GetDC(child);
  ASSERT_NE(dc, nullptr);
  HBRUSH red = gdi::CreateSolidBrush(gdi::Rgb(255, 0, 0));
  gdi::FillRect(dc, &client, red);
  EXPECT_EQ(win32::ReleaseDC(child, dc), 1);
  gdi::DeleteObject(red);
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
  // The parent's background may be painted after the child's drawing shows: wait for both.
  const auto at = [&](int x, int y) { return pixels[std::size_t(y * w + x)]; };
  EXPECT_TRUE(xtest::waitUntil([&] {
    pixels = screen.grab(win32::XWindowOf(t.window), &w, &h);
    // At 30,20 with size 40 x 25, the child covers x 30 to 69 and y 20 to 44 of the parent. Two
    // opposite corners must be red, and the pixels just above and just to the right must keep the
    // parent's white.
    return !pixels.empty() && at(30, 20) == 0xFF0000u && at(69, 44) == 0xFF0000u && at(30, 19) == 0xFFFFFFu &&
           at(70, 20) == 0xFFFFFFu;
  })) << "the child's drawing is not inside the parent";
  ASSERT_FALSE(pixels.empty());
  // Checked again one by one, so that a timeout shows which pixel is wrong.
  EXPECT_EQ(at(30, 20), 0xFF0000u);
  EXPECT_EQ(at(69, 44), 0xFF0000u);
  EXPECT_EQ(at(30, 19), 0xFFFFFFu);
  EXPECT_EQ(at(70, 20), 0xFFFFFFu);
  // The child belongs to the test's thread, not to the parent's, so the end of WindowThread
  // wouldn't remove its record.
  EXPECT_TRUE(win32::DestroyWindow(child));
}

TEST_F(Win32Window, PostedMessagesAndTimersRunOnTheWindowThread) {
  WindowThread t;
  ASSERT_TRUE(win32::PostMessage(t.window, win32::WM_APP + 3, 11, 22));
  ASSERT_TRUE(xtest::waitUntil([&] { return g_log.count(win32::WM_APP + 3) == 1; }));
  EXPECT_EQ(g_log.last(win32::WM_APP + 3).lParam, 22);
  // Static, so the callback can reach it without a capture; only a captureless lambda converts to
  // a plain function pointer.
  static std::atomic<int> ticks{0};
  ticks = 0;
  ASSERT_NE(win32::SetTimer(t.window, 0, 10, [](HWND, UINT, std::uintptr_t, std::uint32_t) { ++ticks; }), 0u);
  ASSERT_TRUE(xtest::waitUntil([&] { return ticks >= 3; }));
  EXPECT_TRUE(win32::KillTimer(t.window, 0));
  // The first call removed the timer, so there is nothing left to stop.
  EXPECT_FALSE(win32::KillTimer(t.window, 0));
}

TEST_F(Win32Window, TwoQuickClicksAreADoubleClickAndFarApartTwoSingleOnes) {
  WindowThread t;
  const unsigned long x = win32::XWindowOf(t.window);
  const int downs = g_log.count(win32::WM_LBUTTONDOWN), doubles = g_log.count(win32::WM_LBUTTONDBLCLK);
  screen.click(x, 10, 10, 1000);
  // One pixel and 200 ms from the first press, within both limits. The low word checked below is
  // 11, the x of this second press.
  screen.click(x, 11, 10, 1200);
  ASSERT_TRUE(xtest::waitUntil([&] { return g_log.count(win32::WM_LBUTTONDBLCLK) == doubles + 1; }));
  EXPECT_EQ(win32::LowWord(g_log.last(win32::WM_LBUTTONDBLCLK).lParam), 11);
  screen.click(x, 10, 10, 5000);
  // One millisecond over the limit, so the same spot gives a second single click. The three single
  // clicks are the presses at 1000, at 5000 and this one.
  screen.click(x, 10, 10, 5000 + win32::DOUBLE_CLICK_MS + 1);
  ASSERT_TRUE(xtest::waitUntil([&] { return g_log.count(win32::WM_LBUTTONDOWN) == downs + 3; }));
  EXPECT_EQ(g_log.count(win32::WM_LBUTTONDBLCLK), doubles + 1);
}

TEST_F(Win32Window, ResizesFromOutsideAndFromSetWindowPosPostTheClientSize) {
  WindowThread t;
  screen.resize(win32::XWindowOf(t.window), 300, 200);
  ASSERT_TRUE(xtest::waitUntil([&] {
    auto m = g_log.last(win32::WM_SIZE);
    // The handle is compared because the log may still end with a WM_SIZE from an earlier test's
    // window.
    return m.hwnd == t.window && win32::LowWord(m.lParam) == 300 && win32::HighWord(m.lParam) == 200;
  }));
  gdi::RECT client{};
  win32::GetClientRect(t.window, &client);
  EXPECT_EQ(client.right, 300);
  // The outer size 108 x 131 becomes 108 - 8 = 100 by 131 - 8 - 23 = 100. The client rectangle is
  // right at once, while the message and the pixels need a wait.
  ASSERT_TRUE(win32::SetWindowPos(t.window, nullptr, 0, 0, 108, 131, win32::SWP_NOMOVE | win32::SWP_NOZORDER));
  win32::GetClientRect(t.window, &client);
  EXPECT_EQ(client.right, 100);
  EXPECT_EQ(client.bottom, 100);
  ASSERT_TRUE(xtest::waitUntil([&] { return win32::LowWord(g_log.last(win32::WM_SIZE).lParam) == 100; }));
  int w = 0, h = 0;
  ASSERT_TRUE(xtest::waitUntil([&] { return !screen.grab(win32::XWindowOf(t.window), &w, &h).empty() && w == 100; }));
}

TEST_F(Win32Window, TheCloseBoxDestroysTheWindowAndEndsItsLoop) {
  WindowThread t;
  // Fetched before the close, since XWindowOf returns 0 once the window is gone.
  const unsigned long x = win32::XWindowOf(t.window);
  const int destroys = g_log.count(win32::WM_DESTROY);
  screen.requestClose(x);
  EXPECT_EQ(t.join(), 7);  // WM_CLOSE -> DestroyWindow -> WM_DESTROY -> PostQuitMessage(7)
  EXPECT_EQ(g_log.count(win32::WM_DESTROY), destroys + 1);
  EXPECT_FALSE(win32::IsWindow(t.window));
  EXPECT_FALSE(win32::PostMessage(t.window, win32::WM_APP, 0, 0));
  EXPECT_FALSE(screen.exists(x));
}

TEST_F(Win32Window, AWindowGoesWithTheThreadThatMadeIt) {
  registerOnce();
  HWND window = nullptr;
  std::thread([&] {
    window = win32::CreateWindow("TestClass", "short", win32::WS_VISIBLE, 0, 0, 50, 50, nullptr);
  }).join();
  // The handle is read after join(), when the thread's exit cleanup has already removed the
  // window.
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(win32::IsWindow(window));
}

TEST_F(Win32Window, NullWindowPostsGoToTheCallersOwnQueue) {
  win32::MSG msg{};
  // Empties what earlier tests left in this thread's queue, so that the next message read is the
  // one posted here.
  while (win32::PeekMessage(&msg, nullptr, 0, 0, win32::PM_REMOVE)) {
  }
  EXPECT_TRUE(win32::PostMessage(nullptr, win32::WM_APP, 1, 2));
  ASSERT_TRUE(win32::PeekMessage(&msg, nullptr, 0, 0, win32::PM_REMOVE));
  EXPECT_EQ(msg.message, win32::WM_APP);
  EXPECT_FALSE(win32::PeekMessage(&msg, nullptr, 0, 0, win32::PM_REMOVE));
  EXPECT_EQ(win32::CreateWindow("NoSuchClass", "x", 0, 0, 0, 10, 10, nullptr), nullptr);
}
