// The Direct3D 9 layer: devices need a window, surfaces draw through their contexts, present
// reaches the window, a lost device needs a reset, and injected failures give their codes.
#include <gtest/gtest.h>

#include "platform/d3d9/d3d9.h"
#include "platform/win32/win32.h"
#include "x_screen.h"
#include "skip_policy.h"

namespace d3d = platform::d3d9;
namespace gdi = platform::gdi;
namespace win32 = platform::win32;

namespace {

// Runs the Direct3D 9 layer against an X window and checks both the returned codes and the pixels
// that arrive. SetUp opens a 64x48 window and the Direct3D object but no device; the tests call
// create() themselves, so a failure can be armed before it. TearDown releases what the fixture
// holds and expects no live objects, so a test has to release each surface it obtained, the back
// buffer included, before it ends.
class D3d9Device : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!win32::HasDisplay()) ZO_SKIP_MISSING() << "no X server (run through run_with_xvfb.sh)";
    // The fixture is built anew for each test, but the window class is registered once per
    // process; the static keeps that answer for the later tests.
    static bool registered = [] {
      win32::WNDCLASS wc{0, win32::DefWindowProc, "D3dTest", nullptr, 0, 0};
      return win32::RegisterClass(&wc);
    }();
    ASSERT_TRUE(registered);
    window = win32::CreateWindow("D3dTest", "d3d", win32::WS_VISIBLE, 0, 0, 64, 48, nullptr);
    ASSERT_NE(window, nullptr);
    d3dObject = d3d::Direct3DCreate9(d3d::D3D_SDK_VERSION);
    ASSERT_NE(d3dObject, nullptr);
    parameters = {};
    parameters.BackBufferWidth = 64;
    parameters.BackBufferHeight = 48;
    parameters.BackBufferFormat = d3d::D3DFMT_A8R8G8B8;
    parameters.BackBufferCount = 1;
    parameters.hDeviceWindow = window;
  }
  // Runs even when SetUp skipped or failed, hence the null checks. Armed failures are cleared
  // first so that one left unused cannot reach the next test. The device is released before the
  // object that created it and before its window.
  void TearDown() override {
    d3d::ClearInjectedFailures();
    if (device) device->Release();
    if (d3dObject) d3dObject->Release();
    if (window) win32::DestroyWindow(window);
    EXPECT_EQ(d3d::LiveObjectCount(), 0);
  }
  d3d::HRESULT create() {
    // Stores into device, which TearDown releases; a second successful call without a release
    // between them would overwrite the first reference and leave a live object.
    return d3dObject->CreateDevice(d3d::D3DADAPTER_DEFAULT, d3d::D3DDEVTYPE_HAL, window,
                                   d3d::D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, &device);
  }
  HWND window = nullptr;
  d3d::IDirect3D9* d3dObject = nullptr;
  d3d::IDirect3DDevice9* device = nullptr;
  d3d::D3DPRESENT_PARAMETERS parameters{};
  xtest::Screen screen;
};

}  // namespace

TEST_F(D3d9Device, ASurfaceDrawnThroughItsContextIsPresentedOnTheWindow) {
  ASSERT_EQ(create(), d3d::D3D_OK);
  d3d::IDirect3DSurface9 *surface = nullptr, *back = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(64, 48, d3d::D3DFMT_A8R8G8B8, d3d::D3DPOOL_SYSTEMMEM, &surface, nullptr),
            d3d::D3D_OK);
  ASSERT_EQ(device->GetBackBuffer(0, 0, d3d::D3DBACKBUFFER_TYPE_MONO, &back), d3d::D3D_OK);
  HDC dc = nullptr;
  ASSERT_EQ(surface->GetDC(&dc), d3d::D3D_OK);
  HDC second = nullptr;
  EXPECT_EQ(surface->GetDC(&second), d3d::D3DERR_INVALIDCALL);  // one context at a time
  HBRUSH green = gdi::CreateSolidBrush(gdi::Rgb(0, 255, 0));
  const gdi::RECT r{4, 4, 8, 8};
  // The fill leaves out the right and bottom edges, so rows and columns 4 to 7 turn green. Index 5
  // * 64 + 5 = 325 below lies inside that square, index 0 outside it.
  gdi::FillRect(dc, &r, green);
  gdi::DeleteObject(green);
  EXPECT_EQ(surface->ReleaseDC(dc), d3d::D3D_OK);
  // Blue goes onto the back buffer before the copy, so a pixel the copy missed would still be blue
  // in the window.
  device->Clear(0, nullptr, d3d::D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  EXPECT_EQ(device->UpdateSurface(back, nullptr, surface, nullptr), d3d::D3DERR_INVALIDCALL);  // wrong pools
  ASSERT_EQ(device->UpdateSurface(surface, nullptr, back, nullptr), d3d::D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), d3d::D3D_OK);
  int w = 0, h = 0;
  auto pixels = screen.grab(win32::XWindowOf(window), &w, &h);
  ASSERT_EQ(w, 64);
  EXPECT_EQ(pixels[std::size_t(5 * w + 5)], 0x00FF00u);
  EXPECT_EQ(pixels[0], 0u);  // the surface's own black, copied over the blue clear
  back->Release();
  surface->Release();
}

TEST_F(D3d9Device, ALostDeviceAnswersLostUntilResetAndResetNeedsTheBackBufferBack) {
  ASSERT_EQ(create(), d3d::D3D_OK);
  d3d::InjectFailure(d3d::Call::Present, d3d::D3DERR_DEVICELOST);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), d3d::D3DERR_DEVICELOST);
  // The failure was injected once, so this second answer shows that the lost state stays with the
  // device.
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), d3d::D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), d3d::D3DERR_DEVICENOTRESET);
  d3d::IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, d3d::D3DBACKBUFFER_TYPE_MONO, &back), d3d::D3D_OK);
  // The reference to the back buffer taken just above blocks the reset; once it is released, the
  // same parameters succeed.
  EXPECT_EQ(device->Reset(&parameters), d3d::D3DERR_INVALIDCALL);
  back->Release();
  ASSERT_EQ(device->Reset(&parameters), d3d::D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), d3d::D3D_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), d3d::D3D_OK);
}

TEST_F(D3d9Device, InjectedFailuresAndMissingWindowsGiveTheirCodes) {
  struct Case {
    d3d::Call call;
    d3d::HRESULT code;
  };
  // CreateDevice comes first, while device is still null; the later cases create it on demand and
  // share it. A failure is armed for one call, so the create() or surface creation that merely
  // prepares a case must still succeed.
  for (const Case c : {Case{d3d::Call::CreateDevice, d3d::D3DERR_NOTAVAILABLE},
                       Case{d3d::Call::CreateOffscreenPlainSurface, d3d::D3DERR_OUTOFVIDEOMEMORY},
                       Case{d3d::Call::GetBackBuffer, d3d::D3DERR_INVALIDCALL}, Case{d3d::Call::Reset, d3d::D3DERR_DEVICELOST},
                       Case{d3d::Call::GetDC, d3d::E_OUTOFMEMORY}}) {
    SCOPED_TRACE(int(c.call));
    d3d::InjectFailure(c.call, c.code);
    d3d::HRESULT r = d3d::D3D_OK;
    d3d::IDirect3DSurface9* surface = nullptr;
    if (c.call == d3d::Call::CreateDevice) {
      r = create();
      EXPECT_EQ(device, nullptr);
    } else {
      if (!device) {
        ASSERT_EQ(create(), d3d::D3D_OK);
      }
      if (c.call == d3d::Call::CreateOffscreenPlainSurface)
        r = device->CreateOffscreenPlainSurface(8, 8, d3d::D3DFMT_A8R8G8B8, d3d::D3DPOOL_SYSTEMMEM, &surface, nullptr);
      if (c.call == d3d::Call::GetBackBuffer) r = device->GetBackBuffer(0, 0, d3d::D3DBACKBUFFER_TYPE_MONO, &surface);
      if (c.call == d3d::Call::Reset) r = device->Reset(&parameters);
      if (c.call == d3d::Call::GetDC) {
        ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, d3d::D3DFMT_A8R8G8B8, d3d::D3DPOOL_SYSTEMMEM, &surface, nullptr),
                  d3d::D3D_OK);
        HDC dc = nullptr;
        r = surface->GetDC(&dc);
        surface->Release();
        surface = nullptr;
      }
    }
    EXPECT_EQ(r, c.code);
    EXPECT_EQ(surface, nullptr);
  }
  d3d::InjectFailure(d3d::Call::Create9, d3d::E_OUTOFMEMORY);
  EXPECT_EQ(d3d::Direct3DCreate9(d3d::D3D_SDK_VERSION), nullptr);
  EXPECT_EQ(d3d::Direct3DCreate9(31), nullptr);  // another SDK version
  d3d::IDirect3DDevice9* none = nullptr;
  // CreateDevice can take its window from the parameters or from its own argument, so both are
  // null here.
  parameters.hDeviceWindow = nullptr;
  EXPECT_EQ(d3dObject->CreateDevice(d3d::D3DADAPTER_DEFAULT, d3d::D3DDEVTYPE_HAL, nullptr, 0, &parameters, &none),
            d3d::D3DERR_INVALIDCALL);
  EXPECT_EQ(none, nullptr);
}
