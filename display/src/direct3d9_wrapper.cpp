// The Direct3D 9 back end: device and surfaces, present, and recovery from a lost device.
#include "direct3d9_wrapper.h"

#include "library_objects.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/win32.h"
#include "support/string_utils.h"

namespace zo::imgview {

namespace d3d = platform::d3d9;
namespace gdi = platform::gdi;
namespace win32 = platform::win32;

// Owns the full-screen device of one window and moves frames from a system-memory surface to the
// back buffer. Init makes the device, the surface and the back buffer reference in that order and
// sets initialised_ last, which Present requires. A frame runs through GetSurfaceDC, drawing,
// ReleaseSurfaceDC and Present. When Present finds the device lost, restoreSurfaces resets it and
// makes both surfaces anew. ReleaseObjects undoes all of this for Deinit, InitFail and the derived
// destructor.
DirectXWrapper::DirectXWrapper(HWND window, const char* name)
    : window_(window),
      screenWidth_(win32::GetSystemMetrics(win32::SM_CXSCREEN)),
      screenHeight_(win32::GetSystemMetrics(win32::SM_CYSCREEN)),
      blackBrush_(gdi::CreateSolidBrush(gdi::Rgb(0, 0, 0))),
      name_(name) {}

// The derived destructor has already released the Direct3D objects, because a virtual call from
// here would no longer reach its ReleaseObjects.
DirectXWrapper::~DirectXWrapper() { gdi::DeleteObject(blackBrush_); }

void DirectXWrapper::Deinit() {
  ReleaseObjects();
  // The zero position and size are ignored because of the two flags; only the topmost state
  // changes.
  if (window_) win32::SetWindowPos(window_, win32::HWND_NOTOPMOST, 0, 0, 0, 0, win32::SWP_NOMOVE | win32::SWP_NOSIZE);
  initialised_ = false;
}

// Works after a partly finished Init, since ReleaseObjects tests each pointer. Handing the result
// back lets Init fail in one return statement.
int DirectXWrapper::InitFail(int result, const std::string& message) {
  ReleaseObjects();
  ImgviewLog().writeError("%s(%d): %s: %s\n", "DirectXWrapper::InitFail", 43, name_.c_str(), message.c_str());
  return result;
}

namespace {

std::string failureText(const char* call, const char* arguments, d3d::HRESULT result) {
  char text[512];
  // Longer text is cut to 511 characters and still terminated. The code appears signed and in hex,
  // as in -2147467259(0x80004005).
  std::snprintf(text, sizeof text, "%s%s FAILED: %d(0x%08x)", call, arguments, result, unsigned(result));
  return text;
}

}  // namespace

Direct3D9Wrapper::Direct3D9Wrapper(HWND window) : DirectXWrapper(window, "imgview(Direct3D9 mode)") {
  parameters_.BackBufferWidth = unsigned(screenWidth_);
  parameters_.BackBufferHeight = unsigned(screenHeight_);
  parameters_.BackBufferFormat = d3d::D3DFMT_A8R8G8B8;
  parameters_.BackBufferCount = 1;
  parameters_.MultiSampleType = d3d::D3DMULTISAMPLE_NONE;
  parameters_.SwapEffect = d3d::D3DSWAPEFFECT_DISCARD;
  parameters_.hDeviceWindow = window;
  // Zero asks for exclusive full-screen mode, so the size and format above must be given
  // explicitly. Reset uses these same parameters again.
  parameters_.Windowed = 0;
}

Direct3D9Wrapper::~Direct3D9Wrapper() {
  ReleaseObjects();
  initialised_ = false;
}

void Direct3D9Wrapper::ReleaseObjects() {
  // The context goes back while its surface still exists, then surfaces, device and d3d_ follow in
  // reverse order of creation. Nulling each pointer lets Deinit and the destructor both run this.
  if (surfaceDC_ && surface_) surface_->ReleaseDC(surfaceDC_);
  surfaceDC_ = nullptr;
  if (surface_) surface_->Release();
  surface_ = nullptr;
  if (backBuffer_) backBuffer_->Release();
  backBuffer_ = nullptr;
  if (device_) device_->Release();
  device_ = nullptr;
  if (d3d_) d3d_->Release();
  d3d_ = nullptr;
}

int Direct3D9Wrapper::Init() {
  d3d_ = d3d::Direct3DCreate9(d3d::D3D_SDK_VERSION);
  if (!d3d_) return 1;
  d3d::HRESULT r = d3d_->CreateDevice(d3d::D3DADAPTER_DEFAULT, d3d::D3DDEVTYPE_HAL, window_,
                                      d3d::D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters_, &device_);
  if (r < 0)
    return InitFail(r, failureText("pD3D_->CreateDevice",
                                   "( D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hWnd_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, "
                                   "&d3dpp_, &pD3DDevice_ )",
                                   r));
  // UpdateSurface needs a system-memory source in the same format as the back buffer, hence this
  // pool and format.
  r = device_->CreateOffscreenPlainSurface(unsigned(screenWidth_), unsigned(screenHeight_), d3d::D3DFMT_A8R8G8B8,
                                           d3d::D3DPOOL_SYSTEMMEM, &surface_, nullptr);
  if (r < 0)
    return InitFail(r, failureText("pD3DDevice_->CreateOffscreenPlainSurface",
                                   "( screenW_, screenH_, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &pSurface_, NULL )", r));
  r = device_->GetBackBuffer(0, 0, d3d::D3DBACKBUFFER_TYPE_MONO, &backBuffer_);
  if (r < 0)
    return InitFail(r, failureText("pD3DDevice_->GetBackBuffer", "( 0, 0, D3DBACKBUFFER_TYPE_MONO, &pBackBuffer_ )", r));
  initialised_ = true;
  return 0;
}

// After a lost device: reset, then make the surfaces again. Each step's result is checked, so a
// failed reset or surface leaves nothing half made and the next Present tries again.
int Direct3D9Wrapper::restoreSurfaces() {
  if (surface_) surface_->Release();
  surface_ = nullptr;
  if (backBuffer_) backBuffer_->Release();
  backBuffer_ = nullptr;
  // Reset fails while a back buffer reference is held, so both surfaces were released first. If it
  // fails, the null pointers send the next Present back here.
  d3d::HRESULT r = device_->Reset(&parameters_);
  if (r != d3d::D3D_OK) return r;
  r = device_->CreateOffscreenPlainSurface(unsigned(screenWidth_), unsigned(screenHeight_), d3d::D3DFMT_A8R8G8B8,
                                           d3d::D3DPOOL_SYSTEMMEM, &surface_, nullptr);
  if (r != d3d::D3D_OK) return r;
  return device_->GetBackBuffer(0, 0, d3d::D3DBACKBUFFER_TYPE_MONO, &backBuffer_);
}

int Direct3D9Wrapper::Present() {
  if (!initialised_ || !device_) return 0;
  if (!surface_ || !backBuffer_) return restoreSurfaces();
  device_->Clear(0, nullptr, d3d::D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  // A scene that cannot begin skips only the copy; the device's Present still runs and can report
  // the loss.
  if (device_->BeginScene() == d3d::D3D_OK) {
    device_->UpdateSurface(surface_, nullptr, backBuffer_, nullptr);
    device_->EndScene();
  }
  const d3d::HRESULT r = device_->Present(nullptr, nullptr, nullptr, nullptr);
  if (r == d3d::D3DERR_DEVICELOST) return restoreSurfaces();
  return r;
}

// Hands out one context at a time: a second call gets null until ReleaseSurfaceDC. Direct3D treats
// a surface with an open context as locked, so it must be returned before Present copies the
// surface.
HDC Direct3D9Wrapper::GetSurfaceDC() {
  if (!surface_ || surfaceDC_) return nullptr;
  HDC dc = nullptr;
  if (surface_->GetDC(&dc) != d3d::D3D_OK) return nullptr;
  surfaceDC_ = dc;
  return dc;
}

void Direct3D9Wrapper::ReleaseSurfaceDC(HDC dc) {
  if (!surface_ || !dc || dc != surfaceDC_) return;
  surface_->ReleaseDC(dc);
  surfaceDC_ = nullptr;
}

}  // namespace zo::imgview
