// The display object: one image bound to one target window, its conversion into a displayable
// bitmap and its drawing. Bound to one thread at a time; the exports serialise callers with
// the display's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "imgview/imgview.h"
#include "platform/gdi/gdi.h"

namespace zo::imgview {

class Direct3D9Wrapper;

// An image buffer of the display: pointer, recorded size and element size, row pitch.
struct WorkBuffer {
  std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int element = 0;
  int pitch = 0;
  WorkBuffer() = default;
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  ~WorkBuffer() { release(); }
  void release();
  // Reallocates when the recorded size or element differs. A failed allocation keeps the size
  // recorded with a null pointer, so it is not tried again for that size. True when data is set.
  bool ensure(int w, int h, int elementSize, int* error);
};

struct Rect4 {
  int left = 0, top = 0, width = 0, height = 0;
};

class TImageDisplayPrivate {
 public:
  explicit TImageDisplayPrivate(HWND window);
  ~TImageDisplayPrivate();
  TImageDisplayPrivate(const TImageDisplayPrivate&) = delete;
  TImageDisplayPrivate& operator=(const TImageDisplayPrivate&) = delete;

  // ---- image and conversion ----
  void SetImage(const void* const* planes, std::uint32_t planeCount, int format, int width, int height,
                int bitsPerPixel, int pitch);
  void SetShift(int shift);
  int GetShift() const { return userShift; }
  int GetAppliedShift() const { return appliedShift; }
  void ConvertToDisplayBuffer();
  HGLOBAL CreateBitmapInfo(int width, int height, int bits);

  // ---- drawing ----
  void Update();
  void Clear();
  void SetDisplayMode(int mode);
  void SetDisplayRectangle(int left, int top, int width, int height);
  void SetBitmapRectangle(int left, int top, int width, int height);
  void SetBackgroundBrush(HBRUSH brush) { backgroundBrush = brush; }
  void SetDDrawOverlayKeyColor(COLORREF colour);
  void SetInterpolationMode(int mode);
  void SetOverlayCallbackFunction(TDisplayOverlayCallback callback, void* userData);
  void SetWindowHandle(HWND hwnd);
  void GetImage(void** data, int* width, int* height, int* bits, int* pitch);
  int GetDisplayMode() const { return displayMode; }
  int GetInterpolationMode() const { return interpolationMode; }
  HWND GetWindowHandle() const { return window; }

  // First failure since the last read stays.
  void recordError(int code) {
    if (error == 0) error = code;
  }
  int takeError() { return std::exchange(error, 0); }

 private:
  friend class Converter;

  void releaseOverlay();
  void freeBitmapInfo();
  void buildPalette();
  int computeAppliedShift();
  bool ensureConversionBuffer();
  // Resize state of Update step 6.
  bool resizingHolds() const;
  void ResizeToDisplay();
  bool AllocateExternalResizeBuffer(int srcW, int srcH, int dstW, int dstH, int channels, int interpolation);
  void refreshWindowSize();
  void drawImage(HDC dc);
  void drawWithOverlay(HDC dc, const std::uint8_t* image, int srcLeft, int ySrc, int srcCX, int srcCY, int srcW,
                       int srcH, int dstLeft, int dstTop, int dstCX, int dstCY);

  HWND window;
  std::unique_ptr<Direct3D9Wrapper> direct3D;
  platform::gdi::BITMAPINFO* bitmapInfo = nullptr;
  HGLOBAL bitmapInfoMemory = nullptr;
  // What the kept header describes: the resize buffer (true) or the display buffer.
  bool bitmapInfoForResize = false;
  HPALETTE palette = nullptr;
  HBITMAP overlayBitmap = nullptr;
  HGDIOBJ previousBitmap = nullptr;
  HDC memoryDC = nullptr;
  HBRUSH backgroundBrush;
  HBRUSH keyColourBrush;
  Rect4 bitmapRect;
  int displayPitch = 0;
  int bytesPerPixel = 1;
  int displayBits = 8;
  Rect4 displayRect;
  int windowWidth = 0, windowHeight = 0;
  int imageWidth = 0, imageHeight = 0;
  std::uint8_t* displayBuffer = nullptr;
  bool holdsPlanes = true;  // false after SetImage with no planes
  std::vector<const std::uint8_t*> planes{nullptr};
  int sourcePitch = 0;
  void* overlayUserData = nullptr;
  int error = 0;
  int displayMode = 0;
  int conversionKind = 0;
  WorkBuffer conversion;
  WorkBuffer auxiliary;
  WorkBuffer unpack;
  WorkBuffer resize;
  int resizeChannels = 0;
  bool resizeValid = false;  // the resize buffer holds a picture of its recorded size
  int msbIndex = 7;
  int userShift = 0;
  int appliedShift = 0;
  int displayFormat = 2;
  int interpolationMode = 0;
  std::uint8_t* resizeInit = nullptr;
  int resizeInitSize = 0;
  std::uint8_t* resizeSpec = nullptr;
  int resizeSpecSize = 0;
  std::uint8_t* resizeWork = nullptr;
  int resizeWorkSize = 0;
  TDisplayOverlayCallback overlayCallback = nullptr;
};

}  // namespace zo::imgview

// The object an application holds: the address is the display handle.
struct TImageDisplay {
  explicit TImageDisplay(HWND window) : p(std::make_unique<zo::imgview::TImageDisplayPrivate>(window)) {}
  virtual ~TImageDisplay() = default;
  std::unique_ptr<zo::imgview::TImageDisplayPrivate> p;
  // Serialises the application's calls with the window thread's drawing.
  std::recursive_mutex lock;
};
