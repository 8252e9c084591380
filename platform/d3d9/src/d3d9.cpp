// Direct3D 9 layer: software device, surfaces, present onto the device window, loss and reset.
#include "platform/d3d9/d3d9.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>
#include <map>
#include <mutex>

#include "platform/win32/win32.h"

namespace platform::d3d9 {

namespace {

// Implements the device in software: drawing goes into a back buffer held in memory, and Present
// copies its rows to the window's surface. Objects start with one reference, delete themselves
// when the last is released, and are counted in g_live. Calls that can be made to fail first ask
// injected(), which reads the environment text and uses up one pending failure. The lost_ flag
// links Present, TestCooperativeLevel and Reset: an injected loss sets it, and a successful Reset
// clears it.
std::atomic<int> g_live{0};
std::mutex g_injectMutex;  // guards g_injected
// Each entry holds the result to answer and how many calls it still applies to.
std::map<Call, std::pair<HRESULT, int>> g_injected;

// The position in this list is cast to Call, so the order must match the enum.
constexpr const char* kCallNames[] = {"Create9", "CreateDevice", "CreateOffscreenPlainSurface", "GetBackBuffer",
                                      "Present", "Reset", "GetDC"};
std::string g_environmentText;  // the ZO_D3D9_INJECT text parsed last; guarded by g_injectMutex

// ZO_D3D9_INJECT="Call=HRESULT*times;..." injects into a library that holds its own copy of
// this layer (the display library); a changed text replaces what is pending.
void readEnvironment() {
  // The caller must already hold g_injectMutex.
  const char* text = std::getenv("ZO_D3D9_INJECT");
  const std::string now = text ? text : "";
  // This runs on every injectable call, so unchanged text must return here; parsing it again would
  // restore failures that were already used up.
  if (now == g_environmentText) return;
  g_environmentText = now;
  g_injected.clear();
  std::size_t at = 0;
  while (at < now.size()) {
    // For "Present=0x88760868*1;Reset=0x8876086C" the first item ends at 20 and the next starts at
    // 21. No further semicolon is found, so min gives the length, 37, and at becomes 38, which
    // ends the loop.
    const std::size_t end = std::min(now.find(';', at), now.size());
    const std::string item = now.substr(at, end - at);
    at = end + 1;
    const std::size_t eq = item.find('='), star = item.find('*');
    if (eq == std::string::npos) continue;
    const std::string name = item.substr(0, eq);
    for (std::size_t i = 0; i < std::size(kCallNames); ++i) {
      if (name != kCallNames[i]) continue;
      // Base 0 accepts the 0x prefix. The code is read as unsigned because values such as
      // 0x88760868 do not fit a signed 32-bit number.
      const auto code = HRESULT(std::strtoul(item.c_str() + eq + 1, nullptr, 0));
      const int times = star == std::string::npos ? 1 : std::atoi(item.c_str() + star + 1);
      g_injected[Call(i)] = {code, times};
    }
  }
}

// The injected answer for this call, or D3D_OK.
HRESULT injected(Call call) {
  std::lock_guard lock(g_injectMutex);
  readEnvironment();
  auto it = g_injected.find(call);
  if (it == g_injected.end() || it->second.second <= 0) return D3D_OK;
  const HRESULT result = it->second.first;
  // With a count of 2, the first call leaves 1 and the second removes the entry, after which the
  // call behaves normally.
  if (--it->second.second == 0) g_injected.erase(it);
  return result;
}

}  // namespace

void InjectFailure(Call call, HRESULT result, int times) {
  std::lock_guard lock(g_injectMutex);
  // Replaces a pending failure of the same call; counts are not added up.
  g_injected[call] = {result, times};
}

void ClearInjectedFailures() {
  std::lock_guard lock(g_injectMutex);
  g_injected.clear();
}

int LiveObjectCount() { return g_live.load(); }

Unknown::Unknown() { ++g_live; }
Unknown::~Unknown() { --g_live; }

unsigned long Unknown::Release() {
  // The count is copied first because references_ no longer exists after the delete.
  const unsigned long left = --references_;
  if (left == 0) delete this;
  return left;
}

// ---- surfaces ----
HRESULT IDirect3DSurface9::GetDC(HDC* dc) {
  // A second context is refused until ReleaseDC has cleared dc_.
  if (!dc || dc_) return D3DERR_INVALIDCALL;
  if (const HRESULT r = injected(Call::GetDC); r != D3D_OK) return r;
  dc_ = gdi::CreateSurfaceDC(&pixels_);
  *dc = dc_;
  return dc_ ? D3D_OK : E_OUTOFMEMORY;
}

HRESULT IDirect3DSurface9::ReleaseDC(HDC dc) {
  if (!dc || dc != dc_) return D3DERR_INVALIDCALL;
  gdi::DeleteDC(dc_);
  dc_ = nullptr;
  return D3D_OK;
}

IDirect3DSurface9::~IDirect3DSurface9() {
  // The context draws into pixels_, so it goes first; members are destroyed only after this body.
  if (dc_) gdi::DeleteDC(dc_);
}

// ---- device ----
IDirect3DDevice9::IDirect3DDevice9(const D3DPRESENT_PARAMETERS& parameters) : parameters_(parameters) {
  // The new surface's first reference belongs to the device and is given up in the destructor or
  // in Reset.
  backBuffer_ = new IDirect3DSurface9(int(parameters.BackBufferWidth), int(parameters.BackBufferHeight),
                                      D3DPOOL_DEFAULT);
}

IDirect3DDevice9::~IDirect3DDevice9() {
  if (backBuffer_) backBuffer_->Release();
}

HRESULT IDirect3DDevice9::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                      IDirect3DSurface9** surface, void*) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  // The injected failure comes ahead of the argument checks, and *surface is already null by then.
  if (const HRESULT r = injected(Call::CreateOffscreenPlainSurface); r != D3D_OK) return r;
  if (width == 0 || height == 0 || (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8))
    return D3DERR_INVALIDCALL;
  if (lost_) return D3DERR_DEVICELOST;
  *surface = new IDirect3DSurface9(int(width), int(height), pool);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (const HRESULT r = injected(Call::GetBackBuffer); r != D3D_OK) return r;
  if (swapChain != 0 || index != 0) return D3DERR_INVALIDCALL;
  // The caller gets a reference of its own and must release it, or Reset will refuse.
  backBuffer_->AddRef();
  *surface = backBuffer_;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::Clear(unsigned, const void*, unsigned flags, std::uint32_t colour, float, unsigned) {
  if (!(flags & D3DCLEAR_TARGET)) return D3D_OK;
  gdi::Surface& s = backBuffer_->pixels();
  // The mask drops the alpha byte: 0xFF112233 is stored as 0x112233.
  for (int y = 0; y < s.height(); ++y) std::fill(s.row(y), s.row(y) + s.width(), colour & 0xFFFFFF);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::BeginScene() {
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::UpdateSurface(IDirect3DSurface9* source, const void*, IDirect3DSurface9* destination,
                                        const void*) {
  if (!source || !destination || source->pool() != D3DPOOL_SYSTEMMEM || destination->pool() != D3DPOOL_DEFAULT)
    return D3DERR_INVALIDCALL;
  gdi::Surface& in = source->pixels();
  gdi::Surface& out = destination->pixels();
  // Nothing is scaled or clipped here, so the row copy relies on both sizes being equal.
  if (in.width() != out.width() || in.height() != out.height()) return D3DERR_INVALIDCALL;
  for (int y = 0; y < in.height(); ++y) std::copy_n(in.row(y), in.width(), out.row(y));
  return D3D_OK;
}

HRESULT IDirect3DDevice9::Present(const void*, const void*, HWND overrideWindow, const void*) {
  if (lost_) return D3DERR_DEVICELOST;
  if (const HRESULT r = injected(Call::Present); r != D3D_OK) {
    // Only this code makes the loss last; other injected results fail the one call and leave the
    // device usable.
    if (r == D3DERR_DEVICELOST) lost_ = true;
    return r;
  }
  HWND window = overrideWindow ? overrideWindow : parameters_.hDeviceWindow;
  HDC dc = win32::GetDC(window);
  if (!dc) return D3DERR_INVALIDCALL;
  gdi::Surface& out = *gdi::GetDCSurface(dc);
  gdi::Surface& in = backBuffer_->pixels();
  // Clips to the smaller extent: an 800x600 buffer on a 640x700 window copies 640x600 pixels from
  // the top-left corner.
  const int w = std::min(in.width(), out.width()), h = std::min(in.height(), out.height());
  for (int y = 0; y < h; ++y) std::copy_n(in.row(y), w, out.row(y));
  win32::ReleaseDC(window, dc);
  return D3D_OK;
}

HRESULT IDirect3DDevice9::Reset(D3DPRESENT_PARAMETERS* parameters) {
  if (!parameters) return D3DERR_INVALIDCALL;
  if (const HRESULT r = injected(Call::Reset); r != D3D_OK) return r;
  // The device itself accounts for one reference, so 2 or more means someone outside has the
  // buffer. Checking before any change keeps the old buffer and parameters intact on refusal.
  if (backBuffer_->references() > 1) return D3DERR_INVALIDCALL;  // the caller still holds it
  parameters_ = *parameters;
  backBuffer_->Release();
  backBuffer_ = new IDirect3DSurface9(int(parameters_.BackBufferWidth), int(parameters_.BackBufferHeight),
                                      D3DPOOL_DEFAULT);
  lost_ = false;
  return D3D_OK;
}

HRESULT IDirect3DDevice9::TestCooperativeLevel() { return lost_ ? D3DERR_DEVICENOTRESET : D3D_OK; }

// ---- Direct3D object ----
HRESULT IDirect3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, unsigned,
                                 D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (const HRESULT r = injected(Call::CreateDevice); r != D3D_OK) return r;
  if (!parameters || adapter != D3DADAPTER_DEFAULT || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
  HWND window = parameters->hDeviceWindow ? parameters->hDeviceWindow : focusWindow;
  if (!win32::IsWindow(window)) return D3DERR_INVALIDCALL;
  if (parameters->BackBufferWidth == 0 || parameters->BackBufferHeight == 0) return D3DERR_INVALIDCALL;
  // The chosen window is written back to the caller's structure before the copy, so Present has a
  // target even when only focusWindow was given.
  parameters->hDeviceWindow = window;
  *device = new IDirect3DDevice9(*parameters);
  return D3D_OK;
}

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  // There is no result code to return here, so any injected failure becomes a null pointer.
  if (injected(Call::Create9) != D3D_OK) return nullptr;
  return new IDirect3D9;
}

}  // namespace platform::d3d9
