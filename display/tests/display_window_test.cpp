// Display windows under Xvfb: their own thread and message loop, redraws on show, timer,
// resize and double click, closing, and the application's calls meeting the window's drawing.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imgview/imgview.h"
#include "platform/win32/win32.h"
#include "x_screen.h"
#include "skip_policy.h"

namespace win32 = platform::win32;

namespace {

// Repeats the value in all three colour bytes, the form in which grabbed pixels are compared: 7
// becomes 0x070707.
std::uint32_t grey(unsigned v) { return (v << 16) | (v << 8) | v; }

// Gives each test a window record that has not been shown yet. Tests call showRamp to get the
// window itself and its display.
class DisplayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!win32::HasDisplay()) ZO_SKIP_MISSING() << "no X server (run through run_with_xvfb.sh)";
    record = zoDispWindowCreate("Cam1");
    ASSERT_NE(record, nullptr);
  }
  void TearDown() override {
    if (!record) return;
    // Read before the destroy call, because the record must not be used afterwards.
    HWND handle = zoDispWindowGetWindowHandle(record);
    zoDispWindowDestroy(record);
    if (handle) {
      // The window ends on its own thread. Waiting for it here keeps the pixel vectors alive until
      // nothing can draw from them.
      EXPECT_TRUE(xtest::waitUntil([&] { return !win32::IsWindow(handle); }));
    }
  }
  // Shows the window with a 64 x 48 ramp drawn from `pixels`.
  void showRamp() {
    pixels.resize(64 * 48);
    // Column times 3 plus row, at most 63 * 3 + 47 = 236, so no value wraps. Pixel (10, 3) is 33.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i % 64 * 3 + i / 64);
    // The window handle exists only after the first show, so it is fetched next. The second show
    // then draws the image set in between.
    zoDispWindowShow(record);
    window = zoDispWindowGetWindowHandle(record);
    ASSERT_NE(window, nullptr);
    display = zoDispWindowGetDisplayHandle(record);
    zoDispSetImage(display, pixels.data(), 64, 48, 8, 64);
    zoDispWindowShow(record);
  }
  std::uint32_t at(int x, int y) {
    int w = 0, h = 0;
    auto p = screen.grab(win32::XWindowOf(window), &w, &h);
    // The fallback is not a grey value, so a failed grab or a point outside the window never
    // matches an expected pixel.
    return p.empty() || x >= w || y >= h ? 0xDEADu : p[std::size_t(y) * w + x];
  }
  // Drawing happens on the window's thread, so the pixel is polled instead of being read once.
  bool shows(int x, int y, std::uint32_t v) {
    return xtest::waitUntil([&] { return at(x, y) == v; });
  }
  int displayWidth() {
    int w = 0;
    zoDispGetImage(display, nullptr, &w, nullptr, nullptr, nullptr);
    return w;
  }
  void forget() {  // the window is gone and has freed the record
    record = nullptr;
  }

  TDisplayWindow* record = nullptr;
  HWND window = nullptr;
  TImageDisplay* display = nullptr;
  // The display may draw straight from these, so they are members that outlive the window and not
  // locals of a test.
  std::vector<std::uint8_t> pixels, changed;
  xtest::Screen screen;
};

}  // namespace

TEST_F(DisplayWindow, ShowingDrawsTheImageAndASecondShowOnlyRedraws) {
  showRamp();
  EXPECT_EQ(win32::GetWindowText(window), "< Corvel GmbH > Image Window Cam1");
  EXPECT_TRUE(shows(10, 3, grey(pixels[3 * 64 + 10])));
  EXPECT_TRUE(shows(63, 47, grey(pixels[47 * 64 + 63])));
  EXPECT_EQ(zoDispGetDisplayMode(display), 1);
  {
    platform::gdi::RECT client{};
    win32::GetClientRect(window, &client);
    // The display rectangle follows the client area, not the 64 x 48 image.
    EXPECT_EQ(displayWidth(), client.right);
    // A new window's client area is a whole VGA image, the frame and caption around it.
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
  }
  changed = pixels;  // a new image: only a redraw shows it
  changed[0] = 200;
  zoDispSetImage(display, changed.data(), 64, 48, 8, 64);
  zoDispWindowShow(record);
  EXPECT_EQ(zoDispWindowGetWindowHandle(record), window);
  EXPECT_TRUE(shows(0, 0, grey(200)));
}

TEST_F(DisplayWindow, ResizingSetsTheDisplayRectangleToTheClientArea) {
  showRamp();
  screen.resize(win32::XWindowOf(window), 300, 200);
  // The resize reaches the display through the window's messages, so the new width arrives with a
  // delay.
  EXPECT_TRUE(xtest::waitUntil([&] { return displayWidth() == 300; }));
  EXPECT_TRUE(shows(5, 5, grey(pixels[5 * 64 + 5])));
}

TEST_F(DisplayWindow, DoubleClickFitsTheFrameAroundTheDisplayRectangle) {
  showRamp();
  zoDispSetDisplayRectangle(display, 0, 0, 200, 150);
  const unsigned long x = win32::XWindowOf(window);
  // Two clicks at the same point make up the double click.
  screen.click(x, 20, 20, 10000);
  screen.click(x, 20, 20, 10100);
  platform::gdi::RECT client{};
  // The client rectangle is checked first and the real X window afterwards, as each may take the
  // new size at its own time.
  EXPECT_TRUE(xtest::waitUntil([&] {
    win32::GetClientRect(window, &client);
    return client.right == 200 && client.bottom == 150;
  }));
  EXPECT_TRUE(xtest::waitUntil([&] {
    int w = 0, h = 0;
    return !screen.grab(x, &w, &h).empty() && w == 200 && h == 150;
  }));
}

TEST_F(DisplayWindow, TheRefreshTimerRedrawsUntilStopped) {
  EXPECT_EQ(zoDispWindowSetRefreshTime(record, 10), 0);  // no window yet
  showRamp();
  EXPECT_EQ(zoDispWindowSetRefreshTime(record, 10), 1);
  // A new image set without a redraw: only the timer's redraws show it. (Writing into the memory
  // the window draws from would race with those draws.)
  changed = pixels;
  // This is pixel (1, 1), which the ramp gave the value 4, so 7 can only come from the new image.
  changed[64 + 1] = 7;
  zoDispSetImage(display, changed.data(), 64, 48, 8, 64);
  EXPECT_TRUE(shows(1, 1, grey(7)));
  // A time of 0 stops the timer and still counts as success while the window exists.
  EXPECT_EQ(zoDispWindowSetRefreshTime(record, 0), 1);
}

TEST_F(DisplayWindow, TheCloseBoxEndsTheThreadAndTheWindow) {
  showRamp();
  const unsigned long x = win32::XWindowOf(window);
  screen.requestClose(x);
  EXPECT_TRUE(xtest::waitUntil([&] { return !win32::IsWindow(window); }));
  EXPECT_FALSE(screen.exists(x));
  // Without this, TearDown would use the record that closing has freed.
  forget();
}

TEST_F(DisplayWindow, AMessageHandlerSeesEveryMessageInsteadOfTheDefault) {
  // A handler is a plain function pointer and cannot capture, so its results go to statics. They
  // are atomic because the window's thread writes them while the test reads.
  static std::atomic<int> seen{0};
  static std::atomic<TDisplayWindow*> from{nullptr};
  // Statics keep their values when the test is repeated in one process.
  seen = 0;
  TPreProcMessageHandler original = zoDispWindowGetMessageHandler(record);
  ASSERT_NE(original, nullptr);
  const TPreProcMessageHandler counting = [](TDisplayWindow* w, uint32_t message, uintptr_t, intptr_t) {
    if (message == win32::WM_APP) {
      from = w;
      ++seen;
    }
  };
  zoDispWindowSetMessageHandler(record, counting);
  EXPECT_EQ(zoDispWindowGetMessageHandler(record), counting);
  showRamp();
  EXPECT_TRUE(xtest::waitUntil([&] { return seen >= 1; }));
  EXPECT_EQ(from.load(), record);
  // The default handler is put back before TearDown, which relies on the window handling its
  // messages normally.
  zoDispWindowSetMessageHandler(record, original);
}

TEST_F(DisplayWindow, DirectXModeOnADisplayWindowFailsForItsDisplayHasNoWindowOfItsOwn) {
  showRamp();
  // Clears anything pending, since only the first error since the last read would be reported.
  zoDispGetError(display);
  zoDispSetDisplayMode(display, 3);
  EXPECT_EQ(zoDispGetError(display), DISP_DIRECT3D_FAILED);
  zoDispSetDisplayMode(display, 1);
}

TEST_F(DisplayWindow, ApplicationChangesAndWindowUpdatesShareTheDisplay) {
  showRamp();
  zoDispWindowSetRefreshTime(record, 1);
  // The display may draw directly from this local vector, so it must be let go before the test
  // returns.
  std::vector<std::uint8_t> large(640 * 480, 90);
  for (int i = 0; i < 200; ++i) {
    // Alternates an image whose rows can be used in place with one that needs a copy, so the
    // image's size and memory change while the 1 ms timer keeps redrawing.
    if (i % 2) {
      zoDispSetImage(display, large.data(), 640, 480, 8, 640);
    } else {
      zoDispSetImage(display, pixels.data(), 64, 48, 8, 62);  // copied rows
    }
    zoDispSetDisplayRectangle(display, 0, 0, 100 + i, 100);
  }
  // Ends on a known image. All its pixels are 90, so the checked point has that value whatever the
  // scaling.
  zoDispSetImage(display, large.data(), 640, 480, 8, 640);
  EXPECT_TRUE(shows(100, 50, grey(90)));
  zoDispWindowSetRefreshTime(record, 0);
  zoDispSetImage(display, nullptr, 0, 0, 8, 0);  // the window may still draw: let go of `large` first
}

TEST(DisplayWindowRecord, TitlesAreCutAndNullRecordsIgnored) {
  EXPECT_EQ(zoDispWindowGetWindowHandle(nullptr), nullptr);
  EXPECT_EQ(zoDispWindowGetDisplayHandle(nullptr), nullptr);
  EXPECT_EQ(zoDispWindowGetMessageHandler(nullptr), nullptr);
  EXPECT_EQ(zoDispWindowSetRefreshTime(nullptr, 10), 0);
  EXPECT_EQ(zoDispWindowShow(nullptr), 0);
  EXPECT_EQ(zoDispWindowDestroy(nullptr), 0);
  if (!win32::HasDisplay()) ZO_SKIP_MISSING() << "no X server (run through run_with_xvfb.sh)";
  // The name alone is longer than the limit; the caption, prefix included, is cut to 259
  // characters. This test also goes through the second set of function names.
  TDisplayWindow* record = zoInitDisplayWindow(std::string(300, 'n').c_str());
  zoShowDisplayWindow(record);
  HWND window = zoGetDisplayWindowHWnd(record);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(win32::GetWindowText(window).size(), 259u);
  zoDestroyImageWindow(record);
  EXPECT_TRUE(xtest::waitUntil([&] { return !win32::IsWindow(window); }));
}

TEST(DisplayWindowRecord, ARecordNeverShownIsFreedAndPostsNothingToTheCaller) {
  win32::MSG msg{};
  // Empties this thread's queue first, so that a message found at the end can only have arrived
  // during the test.
  while (win32::PeekMessage(&msg, nullptr, 0, 0, win32::PM_REMOVE)) {
  }
  TDisplayWindow* record = zoDispWindowCreate("never shown");
  ASSERT_NE(record, nullptr);
  EXPECT_NE(zoDispWindowGetDisplayHandle(record), nullptr);
  // A record without a window returns 0 here, yet it is still released.
  EXPECT_EQ(zoDispWindowDestroy(record), 0);
  EXPECT_FALSE(win32::PeekMessage(&msg, nullptr, 0, 0, win32::PM_REMOVE));
}
