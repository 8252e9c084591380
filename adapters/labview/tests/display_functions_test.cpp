// flowbridge's display functions under Xvfb: a display by index over imgview, overlay shapes drawn
// into it and read back from the screen, and the codes of bad indices and boxes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "display_functions.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/win32.h"
#include "x_screen.h"  // Xlib last: its macros clash with GoogleTest
#include "skip_policy.h"

namespace gdi = platform::gdi;
namespace win32 = platform::win32;

namespace {

// Drives the display functions end to end against an X server and judges them by the pixels that
// reach the screen. The fixture makes a window, opens a display on it and gives it a uniform grey
// image, so a shape stands out by its colour and a removed one shows as grey again. Shapes live in
// an overlay set, which a test has to open before it registers any and closes at the end. The
// second test looks at return codes alone.
constexpr int32_t kInvalidParameter = -2108;
constexpr int kW = 64, kH = 48;

class FlowbridgeDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first, since registering a class and making a window need the X server. TearDown
    // runs even after SetUp ends early, which is why window and display start with values it can
    // recognise as unset.
    if (!win32::HasDisplay()) ZO_SKIP_MISSING() << "no X server (run through run_with_xvfb.sh)";
    // A function-local static, so the class is registered once per process and the second test's
    // fixture reuses the result.
    static bool registered = [] {
      win32::WNDCLASS wc{0, win32::DefWindowProc, "FlowbridgeTest", gdi::SysColorBrushHandle(gdi::COLOR_WINDOW), 0, 0};
      return win32::RegisterClass(&wc);
    }();
    ASSERT_TRUE(registered);
    window = win32::CreateWindow("FlowbridgeTest", "flowbridge", win32::WS_VISIBLE, 0, 0, kW, kH, nullptr);
    ASSERT_NE(window, nullptr);
    int32_t index = -1;
    ASSERT_EQ(QFB_DISP_Init(window, &index), 0);
    display = uint32_t(index);
    // Each 8-bit sample of 0x40 appears on the screen as the grey 0x404040 that the tests compare
    // with.
    image.assign(std::size_t(kW) * kH, 0x40);
    ASSERT_EQ(QFB_DISP_SetImage(display, image.data(), kW, kH, 8, kW), 0);
    ASSERT_EQ(QFB_DISP_SetDisplayRectangle(display, 0, 0, kW, kH), 0);
  }
  void TearDown() override {
    // The display goes before the window it was opened on. 0xFFFFFFFF means there is no display to
    // close, either because SetUp never got that far or because the test closed it.
    if (display != 0xFFFFFFFFu) QFB_DISP_Deinit(&display);
    if (window) win32::DestroyWindow(window);
  }
  // Updates the display and waits until the pixel shows the colour.
  bool shows(int x, int y, uint32_t rgb) {
    // The X server draws asynchronously, so every attempt updates and grabs again until the pixel
    // matches or the wait gives up.
    return xtest::waitUntil([&] {
      QFB_DISP_Update(display);
      int w = 0, h = 0;
      auto pixels = screen.grab(win32::XWindowOf(window), &w, &h);
      // The index uses the grabbed width, not kW. A grab that is empty or too small counts as not
      // yet drawn instead of being read out of bounds.
      return !pixels.empty() && x < w && y < h && pixels[std::size_t(y) * w + x] == rgb;
    });
  }

  HWND window = nullptr;
  uint32_t display = 0xFFFFFFFFu;
  std::vector<uint8_t> image;
  xtest::Screen screen;
};

TEST_F(FlowbridgeDisplay, OverlayShapesAreDrawnOverTheImageUntilDeleted) {
  EXPECT_TRUE(shows(5, 5, 0x404040));
  uint32_t set = 0xFFFFFFFFu;
  ASSERT_EQ(QFB_DISP_OverlayHandler(display, &set, 1), 0);
  int32_t box = -1, line = -1;
  // The last argument 1 fills the box, so (20, 20), inside 10 to 30, turns red. The line runs
  // along y = 40, which puts (30, 40) on it and clear of the box.
  ASSERT_EQ(QFB_DISP_OverlayRegisterShape(display, set, &box, 1, 10, 10, 30, 30, int32_t(gdi::Rgb(255, 0, 0)), 1), 0);
  ASSERT_EQ(QFB_DISP_OverlayRegisterShape(display, set, &line, 2, 0, 40, 63, 40, int32_t(gdi::Rgb(0, 0, 255)), 0), 0);
  EXPECT_NE(box, line);
  EXPECT_TRUE(shows(20, 20, 0xFF0000));  // filled
  EXPECT_TRUE(shows(30, 40, 0x0000FF));

  // Keeps the index and changes colour and fill. The edge pixel (10, 20) must turn green while the
  // inside falls back to the image's grey.
  ASSERT_EQ(QFB_DISP_OverlayModifyShape(display, set, uint32_t(box), 1, 10, 10, 30, 30, int32_t(gdi::Rgb(0, 255, 0)), 0),
            0);
  EXPECT_TRUE(shows(10, 20, 0x00FF00));  // outline only now
  EXPECT_TRUE(shows(20, 20, 0x404040));

  // Deleting sets the caller's index to 0 and must leave the line, a shape of the same set, on the
  // screen.
  ASSERT_EQ(QFB_DISP_OverlayDeleteShape(display, set, &box), 0);
  EXPECT_EQ(box, 0);
  EXPECT_TRUE(shows(10, 20, 0x404040));
  EXPECT_TRUE(shows(30, 40, 0x0000FF));

  // Closing the set with the line still in it has to take the line off the screen too.
  ASSERT_EQ(QFB_DISP_OverlayHandler(display, &set, 0), 0);
  EXPECT_EQ(set, 0u);
  EXPECT_TRUE(shows(30, 40, 0x404040));
}

TEST_F(FlowbridgeDisplay, BadIndicesPointersAndBoxesAreRefused) {
  int32_t index = 0;
  EXPECT_EQ(QFB_DISP_Init(nullptr, &index), kInvalidParameter);
  EXPECT_EQ(QFB_DISP_Init(window, nullptr), kInvalidParameter);
  EXPECT_EQ(QFB_DISP_Update(display + 100), kInvalidParameter);
  EXPECT_EQ(QFB_DISP_SetDisplayMode(display + 100, 0), kInvalidParameter);
  EXPECT_EQ(QFB_DISP_SetImageEx(display + 100, 0, 0), kInvalidParameter);
  EXPECT_EQ(QFB_DISP_OverlayHandler(display, nullptr, 1), kInvalidParameter);

  uint32_t set = 0;
  ASSERT_EQ(QFB_DISP_OverlayHandler(display, &set, 1), 0);
  int32_t shape = -1;
  EXPECT_EQ(QFB_DISP_OverlayRegisterShape(display, set, &shape, 0, 20, 0, 10, 5, 0, 0), kInvalidParameter);
  // Compared as unsigned, -1 is 4294967295 and lies beyond the right edge 10.
  EXPECT_EQ(QFB_DISP_OverlayRegisterShape(display, set, &shape, 0, -1, 0, 10, 5, 0, 0), kInvalidParameter);
  // Here -10 becomes 4294967286, which is beyond 1, so the box is accepted. This call also fills
  // in shape, from which the unknown indices below are derived.
  EXPECT_EQ(QFB_DISP_OverlayRegisterShape(display, set, &shape, 0, 1, 0, -10, 5, 0, 0), 0);  // unsigned compare
  EXPECT_EQ(QFB_DISP_OverlayRegisterShape(display, set + 7, &shape, 0, 0, 0, 1, 1, 0, 0), kInvalidParameter);
  EXPECT_EQ(QFB_DISP_OverlayModifyShape(display, set, uint32_t(shape) + 9, 0, 0, 0, 1, 1, 0, 0), kInvalidParameter);
  int32_t missing = shape + 9;
  EXPECT_EQ(QFB_DISP_OverlayDeleteShape(display, set, &missing), 0);  // nothing named: nothing done
  EXPECT_EQ(missing, shape + 9);
  uint32_t wrongSet = set + 5;
  EXPECT_EQ(QFB_DISP_OverlayHandler(display, &wrongSet, 0), kInvalidParameter);
  ASSERT_EQ(QFB_DISP_OverlayHandler(display, &set, 0), 0);

  // Closing through a copy leaves the old index in display, so the next call can show that a
  // closed index is refused. Afterwards display is reset by hand to keep TearDown from closing it
  // again.
  uint32_t copy = display;
  ASSERT_EQ(QFB_DISP_Deinit(&copy), 0);
  EXPECT_EQ(copy, 0xFFFFFFFFu);
  EXPECT_EQ(QFB_DISP_Deinit(&display), kInvalidParameter);
  display = 0xFFFFFFFFu;
}

}  // namespace
