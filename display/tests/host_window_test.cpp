// A host program's own X11 window as the display's window: the program creates the window on a
// connection of its own, attaches it through the installed imgview_x11.h, shows the virtual
// device's images in it through flowbridge's display functions (bound by name, as LabVIEW does),
// draws a background brush and an overlay through imgview, and reads the window back itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devhub/devhub.h"
#include "imgview/imgview.h"
#include "imgview/imgview_x11.h"

#include <X11/Xlib.h>  // last: its macros clash with GoogleTest
#include <X11/Xutil.h>
#include "skip_policy.h"

namespace {

// The window is created at this size and the image is checked against it, so an unscaled image
// covers the window pixel for pixel.
constexpr int kW = 640, kH = 480;  // the virtual device's image

using InitFn = int32_t (*)(HWND, int32_t*);
using DeinitFn = int32_t (*)(uint32_t*);
using ModeFn = int32_t (*)(uint32_t, int32_t);
using RectangleFn = int32_t (*)(uint32_t, int32_t, int32_t, int32_t, int32_t);
using SetImageExFn = int32_t (*)(uint32_t, HDRV, int32_t);
using UpdateFn = int32_t (*)(uint32_t);

// Repeats one byte in all three colour channels, so 0x26 becomes 0x262626. v must not exceed 255,
// or its high bits spill into the next channel.
uint32_t Grey(unsigned v) { return v << 16 | v << 8 | v; }

// The program's own side: its X connection and window.
class HostWindow : public testing::Test {
 protected:
  void SetUp() override {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) ZO_SKIP_MISSING() << "no X server (run through run_with_xvfb.sh)";
    const int screen = DefaultScreen(m_display);
    m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, kW, kH, 0, 0,
                                   WhitePixel(m_display, screen));
    XMapWindow(m_display, m_window);
    // Sends the buffered create and map requests and waits until the server has handled them.
    // Without this the window id could reach the server over another connection before the window
    // exists.
    XSync(m_display, False);
    m_hwnd = zoDispAttachX11Window(m_window);
    ASSERT_NE(m_hwnd, nullptr);
  }
  void TearDown() override {
    // The handle is null after a skipped or failed SetUp. Detaching comes before XDestroyWindow,
    // so the handle never outlives its window.
    if (m_hwnd) {
      EXPECT_EQ(zoDispDetachX11Window(m_hwnd), 1);
    }
    if (m_display) {
      XDestroyWindow(m_display, m_window);
      XCloseDisplay(m_display);
    }
  }
  // The window's pixels as 0xRRGGBB, read on the program's own connection.
  std::vector<uint32_t> grab() {
    // This sync covers only the program's own connection. The grab relies on the display functions
    // having delivered their drawing by the time they return.
    XSync(m_display, False);
    // A failed read gives an empty vector, so callers assert the size before they index into it.
    XImage* image = XGetImage(m_display, m_window, 0, 0, kW, kH, AllPlanes, ZPixmap);
    std::vector<uint32_t> pixels;
    if (!image) return pixels;
    pixels.resize(std::size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) pixels[std::size_t(y) * kW + x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixels;
  }

  Display* m_display = nullptr;
  Window m_window = 0;
  // Null means nothing is attached, and TearDown relies on that. A test that detaches must clear
  // the handle.
  HWND m_hwnd = nullptr;
};

TEST_F(HostWindow, AttachRefusesWhatIsNoFreeWindowAndDetachKeepsTheWindow) {
  EXPECT_EQ(zoDispAttachX11Window(m_window), nullptr) << "attached twice";
  EXPECT_EQ(zoDispAttachX11Window(0), nullptr);
  EXPECT_EQ(zoDispAttachX11Window(m_window + 0x77777), nullptr);
  EXPECT_EQ(zoDispGetX11Window(m_hwnd), m_window);
  EXPECT_EQ(zoDispDetachX11Window(nullptr), 0);

  ASSERT_EQ(zoDispDetachX11Window(m_hwnd), 1);
  // Cleared at once so that TearDown does not detach a second time if attaching again fails below.
  m_hwnd = nullptr;
  XWindowAttributes attributes{};
  EXPECT_NE(XGetWindowAttributes(m_display, m_window, &attributes), 0) << "the program's window was destroyed";
  // Attaching again shows that the detach really freed the window, and it gives TearDown a valid
  // handle again.
  m_hwnd = zoDispAttachX11Window(m_window);
  EXPECT_NE(m_hwnd, nullptr);
}

// The virtual device's horizontal ramp through flowbridge, unscaled: every pixel of the window is
// the ramp's grey and the request's own byte.
TEST_F(HostWindow, FlowbridgeShowsTheVirtualDevicesImagesInTheProgramsWindow) {
  // RTLD_NOW resolves every undefined function at load time, so a missing dependency fails here
  // with a dlerror text and not in the middle of a later call.
  void* flowbridge = dlopen(FLOWBRIDGE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(flowbridge, nullptr) << dlerror();
  // dlsym returns an untyped address. The compiler cannot check these casts, so each alias must
  // match the exported function's signature exactly.
  auto init = reinterpret_cast<InitFn>(dlsym(flowbridge, "QFB_DISP_Init"));
  auto deinit = reinterpret_cast<DeinitFn>(dlsym(flowbridge, "QFB_DISP_Deinit"));
  auto setMode = reinterpret_cast<ModeFn>(dlsym(flowbridge, "QFB_DISP_SetDisplayMode"));
  auto setRectangle = reinterpret_cast<RectangleFn>(dlsym(flowbridge, "QFB_DISP_SetDisplayRectangle"));
  auto setImageEx = reinterpret_cast<SetImageExFn>(dlsym(flowbridge, "QFB_DISP_SetImageEx"));
  auto update = reinterpret_cast<UpdateFn>(dlsym(flowbridge, "QFB_DISP_Update"));
  ASSERT_TRUE(init && deinit && setMode && setRectangle && setImageEx && update);

  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  HDEV hDev = INVALID_ID;
  ASSERT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "VD000001", 0, '*'), DMR_NO_ERROR);
  HDRV hDrv = INVALID_ID;
  ASSERT_EQ(DMR_OpenDevice(hDev, &hDrv), DMR_NO_ERROR);
  HLIST hBase = INVALID_ID;
  ASSERT_EQ(DMR_FindList(hDrv, "Base", dmltSetting, 0, &hBase), DMR_NO_ERROR);
  // Both properties are set before the image is requested. Mono8 gives one byte per pixel, which
  // the comparison with the buffer below depends on.
  for (const auto& [path, value] : {std::pair{"Camera/TestMode", "HorizontalMonoRamp"},
                                    std::pair{"ImageDestination/PixelFormat", "Mono8"}}) {
    HOBJ hProp = INVALID_ID;
    ASSERT_EQ(OBJ_GetHandle(hBase, path, &hProp), DMR_NO_ERROR) << path;
    ASSERT_EQ(OBJ_SetS(hProp, value, 0), DMR_NO_ERROR) << path;
  }

  int32_t index = -1;
  ASSERT_EQ(init(m_hwnd, &index), 0);
  const auto display = uint32_t(index);
  ASSERT_EQ(setMode(display, 1), 0);
  ASSERT_EQ(setRectangle(display, 0, 0, kW, kH), 0);
  ASSERT_EQ(DMR_ImageRequestSingle(hDrv, 0, nullptr), DMR_NO_ERROR);
  int requestNr = -1;
  // Fills in the number of the finished request. Fetching the buffer, showing it and unlocking it
  // all refer to the request by this number.
  ASSERT_EQ(DMR_ImageRequestWaitFor(hDrv, 60000, 0, &requestNr), DMR_NO_ERROR);
  ImageBuffer* buffer = nullptr;
  ASSERT_EQ(DMR_GetImageRequestBuffer(hDrv, requestNr, &buffer), DMR_NO_ERROR);
  ASSERT_EQ(buffer->iWidth, kW);
  ASSERT_EQ(buffer->iHeight, kH);
  ASSERT_EQ(setImageEx(display, hDrv, requestNr), 0);
  ASSERT_EQ(update(display), 0);

  const std::vector<uint32_t> shown = grab();
  ASSERT_EQ(shown.size(), std::size_t(kW) * kH);
  const auto* data = static_cast<const uint8_t*>(buffer->vpData);
  // Buffer rows are stepped by their own pitch, which need not equal the image width.
  const int pitch = buffer->pChannels[0].iLinePitch;
  int notRamp = 0, notRequest = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t pixel = shown[std::size_t(y) * kW + x];
      // Rounding x down to its bar's left edge gives the bar's grey: x = 100 becomes 96, and 96 *
      // 256 / 640 is 38. The last bar starts at 608 and gives 243, so the value stays within a
      // byte.
      notRamp += pixel != Grey(unsigned((x - x % 32) * 256 / kW));  // bars of 32 columns
      notRequest += pixel != Grey(data[std::size_t(y) * pitch + x]);
    }
  EXPECT_EQ(notRamp, 0) << "first pixels " << std::hex << shown[0] << " " << shown[100];
  EXPECT_EQ(notRequest, 0);

  // The display is closed while the request's buffer is still held. After that the buffer is
  // released, the request unlocked and the device closed; the library is unloaded last because the
  // function pointers die with it.
  EXPECT_EQ(deinit(reinterpret_cast<uint32_t*>(&index)), 0);
  DMR_ReleaseImageRequestBufferDesc(&buffer);
  DMR_ImageRequestUnlock(hDrv, requestNr);
  DMR_ImageRequestReset(hDrv, 0, 0);
  EXPECT_EQ(DMR_CloseDevice(hDrv, hDev), DMR_NO_ERROR);
  EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  dlclose(flowbridge);
}

// Passed to the callback as its user data. The test owns the brush and pen and deletes them only
// after the display is gone.
struct Overlay {
  HBRUSH fill;
  HPEN pen;
  int calls = 0;
};

// Draws with the program's own brush and pen into the overlay context.
void DrawOverlay(HDC hdc, HWND, int, int, int, int, int, int, int, int, void* userData) {
  auto* o = static_cast<Overlay*>(userData);
  ++o->calls;
  // Right and bottom are exclusive: the box covers columns 20 to 59 and rows 20 to 49.
  const ZoDispRect box{20, 20, 60, 50};
  zoDispFillRect(hdc, &box, o->fill);
  // The earlier pen is put back after drawing, so the program's pen is no longer selected in the
  // context when the test deletes it.
  HGDIOBJ previous = zoDispSelectObject(hdc, o->pen);
  zoDispMoveTo(hdc, 0, 100);
  // The end point is not drawn, so the line covers columns 0 to 199. The pixel at 200 must still
  // show the image.
  zoDispLineTo(hdc, 200, 100);
  zoDispSelectObject(hdc, previous);
}

// imgview straight on the program's window: its image, the program's background brush around the
// display rectangle and the overlay drawn with the program's brush and pen.
TEST_F(HostWindow, BackgroundBrushAndOverlayDrawingReachTheProgramsWindow) {
  constexpr int iw = 320, ih = 240;
  std::vector<uint8_t> image(std::size_t(iw) * ih);
  for (int y = 0; y < ih; ++y)
    for (int x = 0; x < iw; ++x) image[std::size_t(y) * iw + x] = uint8_t((x + y) & 0xFF);
  TImageDisplay* display = zoDispInit(m_hwnd);
  ASSERT_NE(display, nullptr);
  // Brush and pen colours hold red in the lowest byte, while grabbed pixels hold it in the
  // highest. 0x0000FF here therefore reads back as 0xFF0000.
  HBRUSH red = zoDispCreateSolidBrush(0x0000FF);
  Overlay overlay{zoDispCreateSolidBrush(0xFF0000), zoDispCreatePen(ZO_PS_SOLID, 1, 0x00FF00)};
  ASSERT_TRUE(red && overlay.fill && overlay.pen);
  zoDispSetBackgroundBrush(display, red);
  zoDispSetImage(display, image.data(), iw, ih, 8, iw);
  zoDispSetDisplayRectangle(display, 0, 0, iw, ih);
  zoDispSetOverlayCallbackFunction(display, &DrawOverlay, &overlay);
  zoDispUpdate(display);
  EXPECT_EQ(zoDispGetError(display), DISP_NO_ERROR);
  EXPECT_GE(overlay.calls, 1);

  const std::vector<uint32_t> shown = grab();
  ASSERT_EQ(shown.size(), std::size_t(kW) * kH);
  auto at = [&](int x, int y) { return shown[std::size_t(y) * kW + x]; };
  EXPECT_EQ(at(400, 10), 0xFF0000u) << "background brush";
  EXPECT_EQ(at(10, 300), 0xFF0000u);
  EXPECT_EQ(at(30, 30), 0x0000FFu) << "overlay box";
  EXPECT_EQ(at(150, 100), 0x00FF00u) << "overlay line";
  int wrong = 0;
  for (int y = 0; y < ih; ++y)
    for (int x = 0; x < iw; ++x) {
      // Leaves out exactly the pixels that DrawOverlay paints; all others must show the image
      // unchanged.
      const bool drawnOver = (x >= 20 && x < 60 && y >= 20 && y < 50) || (y == 100 && x < 200);
      if (!drawnOver) wrong += at(x, y) != Grey(unsigned((x + y) & 0xFF));
    }
  EXPECT_EQ(wrong, 0);

  // The display was given the brush and the overlay data, so it goes before they do.
  zoDispDeinit(&display);
  EXPECT_EQ(zoDispDeleteObject(red), 1);
  EXPECT_EQ(zoDispDeleteObject(overlay.fill), 1);
  EXPECT_EQ(zoDispDeleteObject(overlay.pen), 1);
}

}  // namespace
