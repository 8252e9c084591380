// Drawing of the display: geometry from the bitmap rectangle to the display rectangle, the
// display modes, borders, the overlay path, the interpolating resize and mode 3.
#include <algorithm>
#include <cmath>

#include "direct3d9_wrapper.h"
#include "image_display.h"
#include "library_objects.h"
#include "platform/ipp/cpu.h"
#include "platform/ipp/geometry.h"
#include "platform/win32/win32.h"

namespace zo::imgview {

namespace gdi = platform::gdi;
namespace ipp = platform::ipp;
namespace win32 = platform::win32;

namespace {

// Draws the current image into the window or, in mode 3, onto a Direct3D surface. The setters
// store geometry and modes and drop whatever derived state no longer fits, chiefly the bitmap
// header, which the next update rebuilds. An update makes sure of the header, obtains a device
// context, converts the image, resizes it if interpolation applies, and then clips, draws and
// fills the borders. Drawing and resizing share one test for whether interpolation is in effect,
// so header, buffer and geometry agree on which picture is used. The window size is a recorded
// value, reread when the display rectangle is set.
double ratio(int display, int bitmap) { return bitmap <= 0 ? double(display) : double(display) / double(bitmap); }

void fill(HDC dc, int left, int top, int right, int bottom, HBRUSH brush) {
  const gdi::RECT r{left, top, right, bottom};
  gdi::FillRect(dc, &r, brush);
}

}  // namespace

// True when interpolation is on and at least one axis really scales: 320x240 shown at 640x240
// gives ratios 2.0 and 1.0, so it holds. Comparing with 1.0 is exact here, because equal integers
// divide to exactly 1.0. A bitmap extent of zero or less counts as a divisor of one.
bool TImageDisplayPrivate::resizingHolds() const {
  return interpolationMode != 0 && !(ratio(displayRect.width, bitmapRect.width) == 1.0 &&
                                     ratio(displayRect.height, bitmapRect.height) == 1.0);
}

// In mode 3 the size comes from the Direct3D screen. Otherwise it is the client area, whose left
// and top are zero, so right and bottom are its width and height. Without a window, or when the
// query fails, the earlier size stays.
void TImageDisplayPrivate::refreshWindowSize() {
  if (displayMode == 3) {
    windowWidth = direct3D->screenWidth();
    windowHeight = direct3D->screenHeight();
    return;
  }
  gdi::RECT client{0, 0, 0, 0};
  if (window && win32::GetClientRect(window, &client)) {
    windowWidth = client.right;
    windowHeight = client.bottom;
  }
}

// Direct3D is held only while mode 3 is set: leaving the mode releases it and entering sets it up.
// If the set-up fails, the mode is still 3, and setting 3 again returns early, so another attempt
// needs a change to a different mode first.
void TImageDisplayPrivate::SetDisplayMode(int mode) {
  if (mode == displayMode) return;
  if (displayMode == 3) direct3D->Deinit();
  displayMode = mode;
  if (mode == 3 && direct3D->Init() != 0) recordError(DISP_DIRECT3D_FAILED);
}

void TImageDisplayPrivate::SetDisplayRectangle(int left, int top, int width, int height) {
  refreshWindowSize();
  displayRect = {left, top, width, height};
  // The overlay bitmap is as large as the window was when it was made, so it is dropped here and
  // made anew at the next overlay drawing. GDI does not delete a bitmap that is still selected
  // into a context, hence the earlier one is selected back first.
  if (overlayBitmap) {
    if (memoryDC && previousBitmap) gdi::SelectObject(memoryDC, previousBitmap);
    previousBitmap = nullptr;
    gdi::DeleteObject(overlayBitmap);
    overlayBitmap = nullptr;
  }
  freeBitmapInfo();
  // Only the pointer is reset; nothing is freed here.
  displayBuffer = nullptr;
}

void TImageDisplayPrivate::SetBitmapRectangle(int left, int top, int width, int height) {
  bitmapRect = {left, top, width, height};
  freeBitmapInfo();
}

// The display owns this brush, so the old one is deleted before it is replaced. Mode 2 fills the
// destination with it.
void TImageDisplayPrivate::SetDDrawOverlayKeyColor(COLORREF colour) {
  if (keyColourBrush) gdi::DeleteObject(keyColourBrush);
  keyColourBrush = gdi::CreateSolidBrush(colour);
}

void TImageDisplayPrivate::SetInterpolationMode(int mode) {
  if (mode == interpolationMode) return;
  // Only a change between zero and non-zero can alter which buffer the header describes. Going
  // from 1 to 2 keeps the header, going from 0 to 1 drops it.
  const bool switched = (mode == 0) != (interpolationMode == 0);
  interpolationMode = mode;
  if (switched) freeBitmapInfo();
}

// Takes effect at the next drawing. A null callback returns mode 0 to drawing straight into the
// target context.
void TImageDisplayPrivate::SetOverlayCallbackFunction(TDisplayOverlayCallback callback, void* userData) {
  overlayCallback = callback;
  overlayUserData = userData;
}

void TImageDisplayPrivate::SetWindowHandle(HWND hwnd) {
  // A null handle is refused and the earlier window stays bound.
  if (!hwnd) {
    recordError(DISP_NO_WINDOW);
    return;
  }
  window = hwnd;
  gdi::RECT client{0, 0, 0, 0};
  win32::GetClientRect(window, &client);
  windowWidth = client.right;
  windowHeight = client.bottom;
}

void TImageDisplayPrivate::GetImage(void** data, int* width, int* height, int* bits, int* pitch) {
  // Each output pointer may be null, and the conversion runs only when the caller asks for the
  // data.
  if (data) {
    ConvertToDisplayBuffer();
    *data = resizingHolds() ? (resizeValid ? resize.data : nullptr) : displayBuffer;
  }
  if (width) *width = displayRect.width;
  if (height) *height = displayRect.height;
  if (bits) *bits = displayBits;
  if (pitch) *pitch = displayPitch;
}

// Covers the recorded window size and not a freshly queried one. With no background brush it falls
// back to a system colour, unlike drawImage, which then leaves the borders unpainted.
void TImageDisplayPrivate::Clear() {
  HDC dc = window ? win32::GetDC(window) : nullptr;
  if (!dc) {
    recordError(DISP_DRAWING_FAILED);
    return;
  }
  HPALETTE previous = palette ? gdi::SelectPalette(dc, palette, false) : nullptr;
  gdi::RealizePalette(dc);
  fill(dc, 0, 0, windowWidth, windowHeight,
       backgroundBrush ? backgroundBrush : gdi::SysColorBrushHandle(gdi::COLOR_MENUBAR));
  if (previous) gdi::SelectPalette(dc, previous, false);
  win32::ReleaseDC(window, dc);
}

// Prepares the three work areas of a resize in the order the library needs: query the sizes,
// allocate and initialise the specification, then ask that specification for the size of the work
// buffer. Returns true only when all of them are ready for use.
bool TImageDisplayPrivate::AllocateExternalResizeBuffer(int srcW, int srcH, int dstW, int dstH, int channels,
                                                        int interpolation) {
  static const char* const kName = "TImageDisplayPrivate::AllocateExternalResizeBuffer";
  const ipp::Size src{srcW, srcH}, dst{dstW, dstH};
  const auto type = ipp::InterpolationType(interpolation);
  int specSize = 0, initSize = 0;
  ipp::Status st = ipp::ResizeGetSize_8u(src, dst, type, 0, &specSize, &initSize);
  if (st != ipp::StsNoErr) {
    recordError(DISP_IMAGE_PROCESSING_FAILED);
    ImgviewLog().writeError("%s(%d): ippiResizeGetSize_8u(%dx%d, %dx%d, %d) did fail: %d\n", kName, 218, srcW, srcH,
                            dstW, dstH, interpolation, st);
    return false;
  }
  // The blocks are reused while both sizes stay the same. At least one byte is requested, so a
  // legitimate size of zero is not confused with a failed allocation.
  if (specSize != resizeSpecSize || initSize != resizeInitSize) {
    ipp::Free(resizeSpec);
    ipp::Free(resizeInit);
    resizeSpec = ipp::Malloc(std::max(specSize, 1));
    resizeInit = ipp::Malloc(std::max(initSize, 1));
    resizeSpecSize = specSize;
    resizeInitSize = initSize;
  }
  if (!resizeSpec || !resizeInit) {
    // No real size equals -1, so the next call sees a difference and allocates again.
    resizeSpecSize = resizeInitSize = -1;  // try again next time
    return false;
  }
  // The specification is initialised on every call, even in a reused block, because different
  // geometries or filters can need the same number of bytes.
  auto* spec = reinterpret_cast<ipp::ResizeSpec*>(resizeSpec);
  if (type == ipp::InterLinear) {
    st = ipp::ResizeLinearInit_8u(src, dst, spec);
  } else if (type == ipp::InterCubic) {
    st = ipp::ResizeCubicInit_8u(src, dst, 1.0f, 1.0f, spec, resizeInit);
  } else {
    st = ipp::ResizeNearestInit_8u(src, dst, spec);
  }
  if (st != ipp::StsNoErr) {
    recordError(DISP_IMAGE_PROCESSING_FAILED);
    ImgviewLog().writeError("%s(%d): ippiResize...Init_8u(%dx%d, %dx%d, ...) for interpolation mode %d did fail: %d\n",
                            kName, 248, srcW, srcH, dstW, dstH, interpolation, st);
    return false;
  }
  int workSize = 0;
  st = ipp::ResizeGetBufferSize_8u(spec, dst, channels, &workSize);
  if (workSize != resizeWorkSize) {
    ipp::Free(resizeWork);
    resizeWork = ipp::Malloc(std::max(workSize, 1));
    // As above, -1 after a failed allocation forces a new attempt.
    resizeWorkSize = resizeWork ? workSize : -1;
  }
  if (st != ipp::StsNoErr) {
    recordError(DISP_IMAGE_PROCESSING_FAILED);
    ImgviewLog().writeError("%s(%d): ippiResizeGetBufferSize_8u(%p, %dx%d, %d) did fail: %d\n", kName, 263,
                            static_cast<void*>(spec), dstW, dstH, channels, st);
    return false;
  }
  return resizeWork != nullptr;
}

// Scales the display buffer into the resize buffer, which drawImage then copies one to one. It
// needs the conversion to have run first. Mode 1 is linear, mode 2 cubic, and any other non-zero
// mode nearest neighbour.
void TImageDisplayPrivate::ResizeToDisplay() {
  if (!displayBuffer || !resizingHolds()) return;
  const int interpolation = interpolationMode == 1 ? ipp::InterLinear
                            : interpolationMode == 2 ? ipp::InterCubic
                                                     : ipp::InterNearest;
  if (bitmapRect.width == 0 || bitmapRect.height == 0 || displayRect.width == 0 || displayRect.height == 0) return;
  // A bitmap rectangle or display rectangle that reaches outside the image cannot be resized.
  if (bitmapRect.width < 0 || bitmapRect.height < 0 || displayRect.width < 0 || displayRect.height < 0 ||
      bitmapRect.width > imageWidth || bitmapRect.height > imageHeight)
    return;
  // Bitmap rows are padded to a multiple of four bytes: 101 pixels of 3 bytes take 303 bytes and
  // get a pitch of 304.
  const int outPitch = (displayRect.width * bytesPerPixel + 3) & ~3;
  const int channels = displayBits == 8 ? 1 : displayBits == 24 ? 3 : displayBits == 32 ? 4 : 0;
  if (channels == 0) return;
  const bool prepared = AllocateExternalResizeBuffer(bitmapRect.width, bitmapRect.height, displayRect.width,
                                                     displayRect.height, channels, interpolation);
  if (!resize.ensure(displayRect.width, displayRect.height, channels, &error)) return;
  // From here the buffer counts as empty until the resize succeeds, so a failure on the way cannot
  // pass off old pixels as the new picture.
  resizeValid = false;
  // Rows are written outPitch bytes apart, so a buffer with a smaller pitch would be overrun.
  if (!prepared || resize.pitch < outPitch) return;
  const auto* spec = reinterpret_cast<const ipp::ResizeSpec*>(resizeSpec);
  const ipp::Size dst{displayRect.width, displayRect.height};
  ipp::Status st = ipp::StsNoErr;
  // Picks the filter for the channel count chosen below. The nearest neighbour functions take no
  // border arguments and so need a call of their own.
  auto run = [&](auto nearest, auto linear, auto cubic) {
    if (interpolation == ipp::InterLinear) {
      st = linear(displayBuffer, displayPitch, resize.data, outPitch, ipp::Point{0, 0}, dst, ipp::BorderRepl, nullptr,
                  spec, resizeWork);
    } else if (interpolation == ipp::InterCubic) {
      st = cubic(displayBuffer, displayPitch, resize.data, outPitch, ipp::Point{0, 0}, dst, ipp::BorderRepl, nullptr,
                 spec, resizeWork);
    } else {
      st = nearest(displayBuffer, displayPitch, resize.data, outPitch, ipp::Point{0, 0}, dst, spec, resizeWork);
    }
  };
  if (channels == 1) run(ipp::ResizeNearest_8u_C1R, ipp::ResizeLinear_8u_C1R, ipp::ResizeCubic_8u_C1R);
  if (channels == 3) run(ipp::ResizeNearest_8u_C3R, ipp::ResizeLinear_8u_C3R, ipp::ResizeCubic_8u_C3R);
  if (channels == 4) run(ipp::ResizeNearest_8u_C4R, ipp::ResizeLinear_8u_C4R, ipp::ResizeCubic_8u_C4R);
  resizeValid = st == ipp::StsNoErr;
}

// Runs one complete drawing pass. The header is kept between calls and rebuilt only when a setter
// dropped it or when it describes the other of the two buffers.
void TImageDisplayPrivate::Update() {
  if (!holdsPlanes) {
    recordError(DISP_DRAWING_FAILED);
    return;
  }
  const bool resizing = resizingHolds();
  if (bitmapInfo && bitmapInfoForResize != resizing) freeBitmapInfo();
  if (!bitmapInfo) {
    const int outPitch = (displayRect.width * bytesPerPixel + 3) & ~3;
    // The header width is the pitch in pixels, padding included, so that the row length GDI
    // derives from it matches the buffer. A resized 8-bit picture 101 pixels wide has a pitch of
    // 104 and is described as 104 wide.
    const int w = resizing ? outPitch / bytesPerPixel : displayPitch / bytesPerPixel;
    const int h = resizing ? displayRect.height : imageHeight;
    bitmapInfoMemory = CreateBitmapInfo(w, h, displayBits);
    if (!bitmapInfoMemory) return;
    bitmapInfo = static_cast<gdi::BITMAPINFO*>(gdi::GlobalLock(bitmapInfoMemory));
    if (!bitmapInfo) {
      // Without this release the next update, finding no header, would allocate another block and
      // lose this one.
      gdi::GlobalFree(bitmapInfoMemory);
      bitmapInfoMemory = nullptr;
      recordError(DISP_ALLOCATION_FAILED);
      return;
    }
    bitmapInfoForResize = resizing;
  }
  HDC dc = nullptr;
  if (displayMode == 3) {
    direct3D->BeginDraw();
    dc = direct3D->GetSurfaceDC();
  } else if (window) {
    dc = win32::GetDC(window);
  }
  if (!dc) {
    recordError(DISP_DRAWING_FAILED);
  } else {
    // The order matters: the resize reads what the conversion produced, and drawImage picks one of
    // the two results.
    ConvertToDisplayBuffer();
    if (interpolationMode != 0) ResizeToDisplay();
    drawImage(dc);
  }
  if (displayMode == 3) {
    // The surface's context is given back before presenting. Present runs even when no context was
    // obtained, since BeginDraw has already been called.
    if (dc) direct3D->ReleaseSurfaceDC(dc);
    if (direct3D->Present() != 0) recordError(DISP_DIRECT3D_FAILED);
  } else if (dc) {
    win32::ReleaseDC(window, dc);
  }
}

// Steps 5 to 10 of an update, with the context at hand.
void TImageDisplayPrivate::drawImage(HDC dc) {
  HPALETTE previousPalette = palette ? gdi::SelectPalette(dc, palette, false) : nullptr;
  gdi::RealizePalette(dc);
  gdi::SetStretchBltMode(dc, gdi::COLORONCOLOR);

  const bool resizing = resizingHolds();
  // The resized picture is used only if it is valid and matches the current rectangle and pixel
  // size. Otherwise the image pointer is null and the direct path paints just the borders.
  const std::uint8_t* image = resizing ? (resizeValid && resize.width == displayRect.width &&
                                                  resize.height == displayRect.height && resize.element == bytesPerPixel
                                              ? resize.data
                                              : nullptr)
                                       : displayBuffer;
  int srcW, srcH, effW, effH;
  double sx = 1.0, sy = 1.0;
  // A resized picture already has its final size, so the scale factors stay 1.
  if (resizing) {
    srcW = effW = displayRect.width;
    srcH = effH = displayRect.height;
  } else {
    effW = imageWidth;
    effH = imageHeight;
    // A bitmap rectangle without a positive extent stands for the full image extent on that axis.
    srcW = bitmapRect.width > 0 ? bitmapRect.width : imageWidth;
    srcH = bitmapRect.height > 0 ? bitmapRect.height : imageHeight;
    sx = srcW < 1 ? double(displayRect.width) : double(displayRect.width) / srcW;
    sy = srcH < 1 ? double(displayRect.height) : double(displayRect.height) / srcH;
  }
  // Cuts the source rectangle to the image: left -10 with width 100 becomes left 0 and width 90.
  const int srcLeft = std::max(bitmapRect.left, 0), srcTop = std::max(bitmapRect.top, 0);
  const int srcRight = std::min(bitmapRect.left + srcW, effW), srcBottom = std::min(bitmapRect.top + srcH, effH);
  const int srcCX = std::max(srcRight - srcLeft, 0), srcCY = std::max(srcBottom - srcTop, 0);
  const int dstLeft = std::max(displayRect.left, 0), dstTop = std::max(displayRect.top, 0);
  // The destination follows from the clipped source times the scale, and is then cut to the
  // window.
  const int dstRight = std::min(int(srcCX * sx + displayRect.left), windowWidth);
  const int dstBottom = std::min(int(srcCY * sy + displayRect.top), windowHeight);
  const int dstCX = dstRight - dstLeft, dstCY = dstBottom - dstTop;
  // Where the window cuts the destination, only the source part that still shows is stretched,
  // so the image keeps its scale instead of being squeezed into the visible part.
  int drawLeft = srcLeft, drawTop = srcTop, drawCX = srcCX, drawCY = srcCY;
  // For example, 320 source pixels shown at left -100 with scale 2 in a 640 wide window cover 0 to
  // 540. Drawing then starts at source column 50 and takes 270 columns. Rounding up keeps a partly
  // visible last column, and the clamp stops it from reading past the source.
  if (sx > 0 && (dstLeft > displayRect.left || dstRight < int(srcCX * sx + displayRect.left))) {
    drawLeft = srcLeft + int((dstLeft - displayRect.left) / sx);
    drawCX = std::clamp(int(std::ceil(dstCX / sx)), 0, srcCX - (drawLeft - srcLeft));
  }
  if (sy > 0 && (dstTop > displayRect.top || dstBottom < int(srcCY * sy + displayRect.top))) {
    drawTop = srcTop + int((dstTop - displayRect.top) / sy);
    drawCY = std::clamp(int(std::ceil(dstCY / sy)), 0, srcCY - (drawTop - srcTop));
  }

  // In mode 3 the background brush only decides whether borders are painted; their colour is the
  // wrapper's black.
  HBRUSH border = displayMode == 3 ? (backgroundBrush ? direct3D->blackBrush() : nullptr) : backgroundBrush;
  // Nothing of the image is visible, so the entire window counts as border.
  if (dstCX < 1 || dstCY < 1) {
    if (border) fill(dc, 0, 0, windowWidth, windowHeight, border);
  } else {
    if (border) {
      // The top and bottom strips span the window's width, and the side strips only the rows
      // between them, so no strip touches the image area and repainting does not flicker there.
      if (dstTop > 0) fill(dc, 0, 0, windowWidth, dstTop, border);
      if (dstRight < windowWidth) fill(dc, dstRight, dstTop, windowWidth, dstBottom, border);
      if (dstLeft > 0) fill(dc, 0, dstTop, dstLeft, dstBottom, border);
      if (dstBottom < windowHeight) fill(dc, 0, dstBottom, windowWidth, windowHeight, border);
    }
    if (displayRect.width > 0 && displayRect.height > 0) {
      // Source rows are counted from the bottom here: with height 480, top 100 and 200 rows, the
      // start is 480 - 200 - 100 = 180.
      const int ySrc = std::max(effH - srcCY - srcTop, 0);
      const int yDraw = std::max(effH - drawCY - drawTop, 0);
      // Mode 2 paints only the key colour and no image pixels.
      if (displayMode == 2) {
        fill(dc, dstLeft, dstTop, dstRight, dstBottom, keyColourBrush);
      } else if (displayMode != 0 || !overlayCallback) {
        if (image) {
          // Mode 0 always goes through the stretching call, mode 3 only when the sizes differ, and
          // mode 1 is never scaled.
          const bool stretch = displayMode == 0 || (displayMode == 3 && (srcCX != dstCX || srcCY != dstCY));
          // Unscaled, the image covers only its own size of the destination; the rest gets the border.
          const int imageCX = stretch ? dstCX : std::min(dstCX, srcCX);
          const int imageCY = stretch ? dstCY : std::min(dstCY, srcCY);
          const int r = stretch ? gdi::StretchDIBits(dc, dstLeft, dstTop, dstCX, dstCY, drawLeft, yDraw, drawCX, drawCY,
                                                     image, bitmapInfo, gdi::DIB_RGB_COLORS, gdi::SRCCOPY)
                                : gdi::SetDIBitsToDevice(dc, dstLeft, dstTop, unsigned(imageCX), unsigned(dstCY), srcLeft,
                                                         ySrc, unsigned(ySrc), unsigned(srcCY), image, bitmapInfo,
                                                         gdi::DIB_RGB_COLORS);
          if (r == gdi::GDI_ERROR) recordError(DISP_DRAWING_FAILED);
          // A 320x240 image in a 640x480 destination leaves a right strip over the full height and
          // a lower strip only 320 wide, so the two do not overlap.
          if (border && imageCX < dstCX) fill(dc, dstLeft + imageCX, dstTop, dstRight, dstBottom, border);
          if (border && imageCY < dstCY) fill(dc, dstLeft, dstTop + imageCY, dstLeft + imageCX, dstBottom, border);
        }
      } else {
        drawWithOverlay(dc, image, drawLeft, yDraw, drawCX, drawCY, srcW, srcH, dstLeft, dstTop, dstCX, dstCY);
      }
    }
  }
  if (previousPalette) gdi::SelectPalette(dc, previousPalette, false);
}

// Mode 0 with an overlay: the image and the callback's drawing go into a window-sized bitmap
// from its origin, and that block is copied to the destination rectangle, so both reach it
// together wherever it lies.
void TImageDisplayPrivate::drawWithOverlay(HDC dc, const std::uint8_t* image, int srcLeft, int ySrc, int srcCX,
                                           int srcCY, int srcW, int srcH, int dstLeft, int dstTop, int dstCX,
                                           int dstCY) {
  // The memory context is made once and kept for later drawings, so its stretch mode is set only
  // here.
  if (!memoryDC) {
    memoryDC = gdi::CreateCompatibleDC(dc);
    if (!memoryDC) {
      recordError(DISP_DRAWING_FAILED);
      return;
    }
    gdi::SetStretchBltMode(memoryDC, gdi::COLORONCOLOR);
  }
  // The bitmap is made from the target context, because one compatible with a new memory context
  // would be monochrome.
  if (!overlayBitmap) overlayBitmap = gdi::CreateCompatibleBitmap(dc, windowWidth, windowHeight);
  previousBitmap = overlayBitmap ? gdi::SelectObject(memoryDC, overlayBitmap) : nullptr;
  if (image && gdi::StretchDIBits(memoryDC, 0, 0, dstCX, dstCY, srcLeft, ySrc, srcCX, srcCY, image, bitmapInfo,
                                  gdi::DIB_RGB_COLORS, gdi::SRCCOPY) == gdi::GDI_ERROR)
    recordError(DISP_DRAWING_FAILED);
  // Runs even when there is no image to draw. The callback gets the source size before clipping
  // and the display rectangle as it was set, while its context's origin corresponds to the visible
  // destination corner.
  overlayCallback(memoryDC, window, bitmapRect.left, bitmapRect.top, srcW, srcH, displayRect.left, displayRect.top,
                  displayRect.width, displayRect.height, overlayUserData);
  if (!gdi::BitBlt(dc, dstLeft, dstTop, dstCX, dstCY, memoryDC, 0, 0, gdi::SRCCOPY)) recordError(DISP_DRAWING_FAILED);
  // Leaves the overlay bitmap unselected between drawings, so that SetDisplayRectangle can delete
  // it.
  if (previousBitmap) gdi::SelectObject(memoryDC, previousBitmap);
  previousBitmap = nullptr;
}

}  // namespace zo::imgview
