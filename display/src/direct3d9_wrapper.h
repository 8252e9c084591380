// The Direct3D 9 back end of display mode 3: GDI draws into an off-screen surface's context,
// which Present copies to the back buffer and shows on the target window.
#pragma once

#include <string>

#include "platform/d3d9/d3d9.h"
#include "platform/gdi/handles.h"

namespace zo::imgview {

class DirectXWrapper {
 public:
  DirectXWrapper(HWND window, const char* name);
  virtual ~DirectXWrapper();
  DirectXWrapper(const DirectXWrapper&) = delete;
  DirectXWrapper& operator=(const DirectXWrapper&) = delete;

  virtual void ReleaseObjects() = 0;
  virtual int Init() = 0;
  virtual void Deinit();
  virtual void BeginDraw() {}
  virtual int Present() = 0;
  virtual HDC GetSurfaceDC() = 0;
  virtual void ReleaseSurfaceDC(HDC dc) = 0;

  int screenWidth() const { return screenWidth_; }
  int screenHeight() const { return screenHeight_; }
  HBRUSH blackBrush() const { return blackBrush_; }
  bool initialised() const { return initialised_; }

 protected:
  // Releases what Init made and logs the failure; the window is the caller's and stays.
  int InitFail(int result, const std::string& message);

  HWND window_;
  bool initialised_ = false;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  HBRUSH blackBrush_;
  std::string name_;
};

class Direct3D9Wrapper : public DirectXWrapper {
 public:
  explicit Direct3D9Wrapper(HWND window);
  ~Direct3D9Wrapper() override;

  void ReleaseObjects() override;
  int Init() override;
  int Present() override;
  HDC GetSurfaceDC() override;
  void ReleaseSurfaceDC(HDC dc) override;

 private:
  int restoreSurfaces();

  platform::d3d9::IDirect3D9* d3d_ = nullptr;
  platform::d3d9::IDirect3DDevice9* device_ = nullptr;
  platform::d3d9::IDirect3DSurface9* surface_ = nullptr;
  platform::d3d9::IDirect3DSurface9* backBuffer_ = nullptr;
  platform::d3d9::D3DPRESENT_PARAMETERS parameters_{};
  HDC surfaceDC_ = nullptr;
};

}  // namespace zo::imgview
