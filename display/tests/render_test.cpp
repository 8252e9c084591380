// Drawing into an application's window under Xvfb, checked on screen against the pixels the
// test computes: the display modes, geometry, borders, overlays, resizing and Direct3D mode 3.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "imgview/imgview.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/win32.h"
#include "x_screen.h"
#include "skip_policy.h"

namespace gdi = platform::gdi;
namespace win32 = platform::win32;

namespace {

// Written as grabbed pixels, 0xRRGGBB. The brushes are made with gdi::Rgb, which takes the
// channels by name and order instead.
constexpr std::uint32_t kRed = 0xFF0000, kWhite = 0xFFFFFF, kGreen = 0x00FF00, kBlue = 0x0000FF;

std::uint32_t greyPixel(unsigned v) { return (v << 16) | (v << 8) | v; }

// A 160 x 120 window of the test's own (white), with a display on it and a grey ramp image.
class DisplayRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!win32::HasDisplay()) ZO_SKIP_MISSING() << "no X server (run through run_with_xvfb.sh)";
    // SetUp runs for every test, but a window class is registered once per process. The static
    // keeps the first result, so a failed registration fails each test at the assertion.
    static bool registered = [] {
      win32::WNDCLASS wc{0, win32::DefWindowProc, "RenderTest", gdi::SysColorBrushHandle(gdi::COLOR_WINDOW), 0, 0};
      return win32::RegisterClass(&wc);
    }();
    ASSERT_TRUE(registered);
    window = win32::CreateWindow("RenderTest", "render", win32::WS_VISIBLE, 0, 0, 160, 120, nullptr);
    ASSERT_NE(window, nullptr);
    display = zoDispInit(window);
    ASSERT_NE(display, nullptr);
    // Red differs from the window's white background and from any grey of the ramp, so a pixel
    // shows whether the display painted a border, the image or nothing.
    red = gdi::CreateSolidBrush(gdi::Rgb(255, 0, 0));
    zoDispSetBackgroundBrush(display, red);
  }
  void TearDown() override {
    // The tests may share one process, so an injected failure left in the environment would reach
    // the next one.
    unsetenv("ZO_D3D9_INJECT");
    // The display goes first because it still refers to the brush and the window.
    zoDispDeinit(&display);
    if (red) gdi::DeleteObject(red);
    if (window) win32::DestroyWindow(window);
  }
  // w x h grey ramp, rows padded to a multiple of 4 so it is drawn from this memory.
  void setRamp(int w, int h) {
    imageWidth = w;
    // Assigning may move the vector's memory. The display learns the new address only through the
    // zoDispSetImage call below.
    image.assign(std::size_t(w) * h, 0);
    // The steps differ by axis, 3 per column and 5 per row, so swapped or shifted axes show up.
    // Values wrap at 256: pixel (39, 29) is 262, stored as 6.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image[std::size_t(y) * w + x] = std::uint8_t((3 * x + 5 * y) & 0xFF);
    zoDispSetImage(display, image.data(), w, h, 8, w);
  }
  std::uint32_t imagePixel(int x, int y) const { return greyPixel(image[std::size_t(y) * imageWidth + x]); }
  // Grabs the window afresh on each call, so it shows the state after the latest update. 0xDEAD
  // stands for a failed grab or a point outside; its channels differ, so it never equals a grey.
  std::uint32_t at(int x, int y) {
    int w = 0, h = 0;
    auto pixels = screen.grab(win32::XWindowOf(window), &w, &h);
    return pixels.empty() || x >= w || y >= h ? 0xDEADu : pixels[std::size_t(y) * w + x];
  }
  // One grab for tests that check many pixels. They index rows by 160, hence the size
  // expectations.
  std::vector<std::uint32_t> grab() {
    int w = 0, h = 0;
    auto pixels = screen.grab(win32::XWindowOf(window), &w, &h);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    return pixels;
  }

  HWND window = nullptr;
  TImageDisplay* display = nullptr;
  HBRUSH red = nullptr;
  std::vector<std::uint8_t> image;
  int imageWidth = 0;
  xtest::Screen screen;
};

// Holds the arguments of the latest call; -1 remains where the callback never ran.
struct OverlayCall {
  int calls = 0;
  int bitmapLeft = -1, sourceWidth = -1, displayLeft = -1, displayTop = -1;
};

void drawBlueSquare(HDC dc, HWND, int bitmapLeft, int, int sourceWidth, int, int displayLeft, int displayTop, int, int,
                    void* user) {
  auto* call = static_cast<OverlayCall*>(user);
  ++call->calls;
  call->bitmapLeft = bitmapLeft;
  call->sourceWidth = sourceWidth;
  call->displayLeft = displayLeft;
  call->displayTop = displayTop;
  HBRUSH blue = gdi::CreateSolidBrush(gdi::Rgb(0, 0, 255));
  // Covers 4 x 4 pixels at the context's origin, which the offset test below finds at the display
  // rectangle's corner.
  const gdi::RECT r{0, 0, 4, 4};
  gdi::FillRect(dc, &r, blue);
  gdi::DeleteObject(blue);
}

}  // namespace

TEST_F(DisplayRender, ScaledModeStretchesTheWholeImageIntoTheDisplayRectangle) {
  setRamp(40, 30);
  zoDispSetDisplayRectangle(display, 0, 0, 80, 60);
  zoDispUpdate(display);
  EXPECT_EQ(zoDispGetError(display), DISP_NO_ERROR);
  const auto pixels = grab();
  // Each source pixel fills a 2 x 2 block: window pixel (5, 3) shows source pixel (2, 1), whose
  // grey is 11.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) ASSERT_EQ(pixels[std::size_t(y) * 160 + x], imagePixel(x / 2, y / 2)) << x << "," << y;
  EXPECT_EQ(pixels[std::size_t(10 * 160 + 100)], kRed);  // right band
  EXPECT_EQ(pixels[std::size_t(100 * 160 + 10)], kRed);  // bottom band
}

TEST_F(DisplayRender, ABitmapRectangleIsScaledIntoADisplayRectangleClippedToTheWindow) {
  setRamp(160, 120);
  // The arguments are left, top, width and height. The 100 x 50 part is doubled to 200 x 100, and
  // cutting it off at column 160 must not change that scale: column 150 still shows source column
  // 85.
  zoDispSetBitmapRectangle(display, 10, 20, 100, 50);
  zoDispSetDisplayRectangle(display, 0, 0, 200, 100);  // wider than the window
  zoDispUpdate(display);
  const auto pixels = grab();
  for (int y = 0; y < 100; y += 3)
    for (int x = 0; x < 160; x += 3)
      ASSERT_EQ(pixels[std::size_t(y) * 160 + x], imagePixel(10 + x / 2, 20 + y / 2)) << x << "," << y;
  EXPECT_EQ(pixels[std::size_t(110 * 160 + 5)], kRed);
}

TEST_F(DisplayRender, UnscaledModeDrawsAtTheCornerAndBordersTheRestOfTheDestination) {
  setRamp(40, 30);
  zoDispSetDisplayMode(display, 1);
  zoDispSetDisplayRectangle(display, 10, 5, 80, 60);
  zoDispUpdate(display);
  const auto pixels = grab();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(pixels[std::size_t(5 + y) * 160 + 10 + x], imagePixel(x, y));
  // The destination beyond the image, right of it and below it, gets the border brush as the bands do.
  EXPECT_EQ(pixels[std::size_t(10 * 160 + 70)], kRed);
  // The destination spans columns 10 to 89 and rows 5 to 64, the image only columns 10 to 49 and
  // rows 5 to 34. This point lies past both, the next one only below the image.
  EXPECT_EQ(pixels[std::size_t(40 * 160 + 70)], kRed);
  EXPECT_EQ(pixels[std::size_t(50 * 160 + 20)], kRed);
  EXPECT_EQ(pixels[std::size_t(2 * 160 + 2)], kRed);      // top band
  EXPECT_EQ(pixels[std::size_t(20 * 160 + 5)], kRed);     // left band
}

TEST_F(DisplayRender, KeyColourModeFillsTheDestinationAndSkipsImageAndOverlay) {
  setRamp(40, 30);
  OverlayCall call;
  zoDispSetOverlayCallbackFunction(display, drawBlueSquare, &call);
  zoDispSetDDrawOverlayKeyColor(display, gdi::Rgb(0, 255, 0));
  zoDispSetDisplayMode(display, 2);
  zoDispSetDisplayRectangle(display, 0, 0, 40, 30);
  zoDispUpdate(display);
  EXPECT_EQ(at(5, 5), kGreen);
  EXPECT_EQ(at(39, 29), kGreen);
  EXPECT_EQ(at(45, 5), kRed);
  // The overlay is installed, yet key colour mode must not call it.
  EXPECT_EQ(call.calls, 0);
}

TEST_F(DisplayRender, AnOverlayAndTheImageReachAnOffsetDestinationTogether) {
  setRamp(40, 30);
  OverlayCall call;
  zoDispSetOverlayCallbackFunction(display, drawBlueSquare, &call);
  zoDispSetDisplayRectangle(display, 20, 10, 80, 60);
  zoDispUpdate(display);
  EXPECT_EQ(zoDispGetError(display), DISP_NO_ERROR);
  ASSERT_EQ(call.calls, 1);
  // The callback receives the width of the source image, not the 80 columns it is stretched to.
  EXPECT_EQ(call.sourceWidth, 40);
  EXPECT_EQ(call.displayLeft, 20);
  EXPECT_EQ(call.displayTop, 10);
  const auto pixels = grab();
  EXPECT_EQ(pixels[std::size_t(10 * 160 + 20)], kBlue);  // the overlay at the destination's corner
  EXPECT_EQ(pixels[std::size_t(13 * 160 + 23)], kBlue);
  // Starting at 4 steps past the overlay's square, which covers offsets 0 to 3.
  for (int y = 4; y < 60; y += 5)
    for (int x = 4; x < 80; x += 5)
      ASSERT_EQ(pixels[std::size_t(10 + y) * 160 + 20 + x], imagePixel(x / 2, y / 2)) << x << "," << y;
  EXPECT_EQ(pixels[std::size_t(5 * 160 + 5)], kRed);
  // Removing the callback and updating must bring back the image pixel that the square had
  // covered.
  zoDispSetOverlayCallbackFunction(display, nullptr, nullptr);
  zoDispUpdate(display);
  EXPECT_EQ(at(20, 10), imagePixel(0, 0));
}

TEST_F(DisplayRender, ADestinationBelowOnePixelPaintsOnlyTheBorder) {
  setRamp(40, 30);
  zoDispSetDisplayRectangle(display, 0, 0, 0, 60);
  zoDispUpdate(display);
  const auto pixels = grab();
  // With a width of 0 nothing of the image may appear, so the border brush covers the whole
  // window.
  for (std::uint32_t p : pixels) ASSERT_EQ(p, kRed);
  zoDispClear(display);
  EXPECT_EQ(at(80, 60), kRed);
  EXPECT_EQ(zoDispGetError(display), DISP_NO_ERROR);
}

TEST_F(DisplayRender, InterpolationDrawsTheResizedImageOfTheDisplayRectanglesSize) {
  setRamp(40, 30);
  zoDispSetInterpolationMode(display, 1);
  zoDispSetDisplayRectangle(display, 0, 0, 80, 60);
  zoDispUpdate(display);  // bitmap rectangle 0 x 0: no resize runs, nothing but the border
  // White is the window's own background: the display rectangle stays untouched while the border
  // around it is painted.
  EXPECT_EQ(at(10, 10), kWhite);
  EXPECT_EQ(at(100, 10), kRed);
  zoDispSetBitmapRectangle(display, 0, 0, 40, 30);
  zoDispUpdate(display);
  EXPECT_EQ(zoDispGetError(display), DISP_NO_ERROR);
  void* data = nullptr;
  int w = 0, h = 0, bits = 0;
  zoDispGetImage(display, &data, &w, &h, &bits, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 60);
  const auto* resized = static_cast<const std::uint8_t*>(data);
  const auto pixels = grab();
  // The screen is compared with the resized image the display hands out, so this loop does not
  // depend on the interpolation formula.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) ASSERT_EQ(pixels[std::size_t(y) * 160 + x], greyPixel(resized[std::size_t(y) * 80 + x]));
  // Linear: between two source pixels lies a value between theirs.
  EXPECT_GT(resized[2], image[0]);
  // Source pixels 0 and 2 hold 0 and 6, so any value from 1 to 5 passes and the exact sampling
  // position stays open.
  EXPECT_LT(resized[2], image[2]);
}

TEST_F(DisplayRender, Direct3DModePresentsTheImageOnTheWindow) {
  setRamp(40, 30);
  zoDispSetDisplayMode(display, 3);
  ASSERT_EQ(zoDispGetError(display), DISP_NO_ERROR);
  zoDispSetDisplayRectangle(display, 0, 0, 40, 30);
  zoDispUpdate(display);
  EXPECT_EQ(zoDispGetError(display), DISP_NO_ERROR);
  EXPECT_EQ(at(0, 0), imagePixel(0, 0));
  EXPECT_EQ(at(39, 29), imagePixel(39, 29));
  EXPECT_EQ(at(100, 100), 0u);  // the surface beyond the image: black borders
  // Leaving Direct3D mode must not destroy the window, which belongs to the application.
  zoDispSetDisplayMode(display, 0);
  EXPECT_TRUE(win32::IsWindow(window));
}

TEST_F(DisplayRender, AFailedDirect3DStartKeepsTheApplicationsWindow) {
  // Set before the mode change, because that call creates the device whose failure is wanted.
  setenv("ZO_D3D9_INJECT", "CreateDevice=0x8876086A*1", 1);
  zoDispSetDisplayMode(display, 3);
  // The mode stays at 3 although the start failed; only the error code tells the caller.
  EXPECT_EQ(zoDispGetDisplayMode(display), 3);
  EXPECT_EQ(zoDispGetError(display), DISP_DIRECT3D_FAILED);
  EXPECT_TRUE(win32::IsWindow(window));
  EXPECT_TRUE(screen.exists(win32::XWindowOf(window)));
}

TEST_F(DisplayRender, ALostDeviceWhoseResetFailsReportsItAndRecoversLater) {
  setRamp(40, 30);
  zoDispSetDisplayMode(display, 3);
  zoDispSetDisplayRectangle(display, 0, 0, 40, 30);
  ASSERT_EQ(zoDispGetError(display), DISP_NO_ERROR);
  // Set only after mode 3 has started cleanly, so the failures hit the first update and not the
  // start.
  setenv("ZO_D3D9_INJECT", "Present=0x88760868*1;Reset=0x8876086C*1", 1);
  zoDispUpdate(display);  // lost, and the reset fails
  EXPECT_EQ(zoDispGetError(display), DISP_DIRECT3D_FAILED);
  zoDispUpdate(display);  // no surface to draw into; this present resets the device again
  EXPECT_EQ(zoDispGetError(display), DISP_DRAWING_FAILED);
  // The third update must show the image again without the image or the mode being set anew.
  zoDispUpdate(display);
  EXPECT_EQ(zoDispGetError(display), DISP_NO_ERROR);
  EXPECT_EQ(at(10, 10), imagePixel(10, 10));
}
