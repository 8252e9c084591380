// Direct3D 9 layer: the device, off-screen surfaces with their device contexts, the back
// buffer, present onto the device window, device loss and reset, and failure injection for
// tests. Objects are reference counted (Release frees at zero) and bound to one thread.
//
// Present puts the back buffer on the device window's client area, from its top-left corner
// and clipped to it. A device loses itself when a test injects the loss; from then on Present
// answers D3DERR_DEVICELOST and TestCooperativeLevel D3DERR_DEVICENOTRESET until Reset succeeds.
// Reset refuses (D3DERR_INVALIDCALL) while the caller still holds the back buffer.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/gdi/handles.h"

namespace platform::d3d9 {

using HRESULT = std::int32_t;
using UINT = unsigned;

inline constexpr HRESULT D3D_OK = 0;
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000EU);
inline constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = HRESULT(0x8876017CU);
inline constexpr HRESULT D3DERR_DEVICELOST = HRESULT(0x88760868U);
inline constexpr HRESULT D3DERR_DEVICENOTRESET = HRESULT(0x88760869U);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = HRESULT(0x8876086AU);
inline constexpr HRESULT D3DERR_INVALIDCALL = HRESULT(0x8876086CU);

inline constexpr UINT D3D_SDK_VERSION = 32;
inline constexpr UINT D3DADAPTER_DEFAULT = 0;
inline constexpr unsigned D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
inline constexpr unsigned D3DCLEAR_TARGET = 0x1;

enum D3DFORMAT : int { D3DFMT_UNKNOWN = 0, D3DFMT_A8R8G8B8 = 21, D3DFMT_X8R8G8B8 = 22 };
enum D3DPOOL : int { D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2 };
enum D3DDEVTYPE : int { D3DDEVTYPE_HAL = 1 };
enum D3DBACKBUFFER_TYPE : int { D3DBACKBUFFER_TYPE_MONO = 0 };
enum D3DSWAPEFFECT : int { D3DSWAPEFFECT_DISCARD = 1 };
enum D3DMULTISAMPLE_TYPE : int { D3DMULTISAMPLE_NONE = 0 };

struct D3DPRESENT_PARAMETERS {
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  unsigned MultiSampleQuality;
  D3DSWAPEFFECT SwapEffect;
  HWND hDeviceWindow;
  int Windowed;
  int EnableAutoDepthStencil;
  D3DFORMAT AutoDepthStencilFormat;
  unsigned Flags;
  UINT FullScreen_RefreshRateInHz;
  UINT PresentationInterval;
};

class Unknown {
 public:
  Unknown();
  Unknown(const Unknown&) = delete;
  Unknown& operator=(const Unknown&) = delete;
  unsigned long AddRef() { return ++references_; }
  unsigned long Release();
  unsigned long references() const { return references_; }

 protected:
  virtual ~Unknown();

 private:
  unsigned long references_ = 1;
};

class IDirect3DDevice9;

class IDirect3DSurface9 : public Unknown {
 public:
  IDirect3DSurface9(int width, int height, D3DPOOL pool) : pixels_(width, height), pool_(pool) {}
  HRESULT GetDC(HDC* dc);  // one context at a time
  HRESULT ReleaseDC(HDC dc);
  gdi::Surface& pixels() { return pixels_; }
  D3DPOOL pool() const { return pool_; }

 protected:
  ~IDirect3DSurface9() override;

 private:
  gdi::Surface pixels_;
  D3DPOOL pool_;
  HDC dc_ = nullptr;
};

class IDirect3DDevice9 : public Unknown {
 public:
  explicit IDirect3DDevice9(const D3DPRESENT_PARAMETERS& parameters);
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, void* sharedHandle);
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                        IDirect3DSurface9** surface);
  // Fills the back buffer with colour (0xAARRGGBB); depth and stencil are not kept.
  HRESULT Clear(unsigned count, const void* rects, unsigned flags, std::uint32_t colour, float z,
                unsigned stencil);
  HRESULT BeginScene();
  HRESULT EndScene();
  // Whole surfaces of one size: source in system memory, destination in the default pool.
  HRESULT UpdateSurface(IDirect3DSurface9* source, const void* sourceRect,
                        IDirect3DSurface9* destination, const void* destPoint);
  HRESULT Present(const void* sourceRect, const void* destRect, HWND overrideWindow,
                  const void* dirtyRegion);
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters);
  HRESULT TestCooperativeLevel();
  bool lost() const { return lost_; }

 protected:
  ~IDirect3DDevice9() override;

 private:
  D3DPRESENT_PARAMETERS parameters_;
  IDirect3DSurface9* backBuffer_ = nullptr;
  bool inScene_ = false;
  bool lost_ = false;
};

class IDirect3D9 : public Unknown {
 public:
  // A device for a live window; D3DERR_INVALIDCALL without one.
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, unsigned behaviour,
                       D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device);
};

// Null when no Direct3D object can be made (or a test injected that).
IDirect3D9* Direct3DCreate9(UINT sdkVersion);

// ---- failure injection (tests) ----
enum class Call { Create9, CreateDevice, CreateOffscreenPlainSurface, GetBackBuffer, Present, Reset, GetDC };
// The next `times` calls answer `result`; a Present answering D3DERR_DEVICELOST loses the device.
// The environment variable ZO_D3D9_INJECT ("Present=0x88760868*1;Reset=0x8876086C") does the
// same for a copy of this layer inside another library; a new text replaces what is pending.
void InjectFailure(Call call, HRESULT result, int times = 1);
void ClearInjectedFailures();
// Live objects of this layer (devices, surfaces, Direct3D objects), for leak checks.
int LiveObjectCount();

}  // namespace platform::d3d9
