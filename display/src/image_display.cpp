// The display object: construction, the image it holds, the shift, the grey palette and the
// DIB header.
#include "image_display.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "direct3d9_wrapper.h"
#include "driver_framework/cpu_features.h"
#include "platform/ipp/cpu.h"
#include "platform/win32/win32.h"

namespace zo::imgview {

namespace gdi = platform::gdi;
namespace win32 = platform::win32;

// Holds the picture of a display and decides how it must be converted for drawing through GDI.
// SetImage drops what belonged to the previous image, has chooseConversion pick the conversion
// kind, display depth and top bit, and stores the plane pointers without copying pixels.
// computeAppliedShift combines that top bit with the user's shift, and CreateBitmapInfo builds a
// header for a given size and depth. Failed buffer, palette and header allocations are reported as
// an error code, not thrown.
constexpr int kRowAlignment = 64;

void WorkBuffer::release() {
  platform::ipp::Free(data);
  data = nullptr;
  width = height = element = pitch = 0;
}

bool WorkBuffer::ensure(int w, int h, int elementSize, int* error) {
  // An unchanged size keeps the buffer. The size is stored before allocating, so after a failure
  // the same request returns false at once without trying again.
  if (w == width && h == height && elementSize == element) return data != nullptr;
  release();
  width = w;
  height = h;
  element = elementSize;
  if (w <= 0 || h <= 0) return false;
  // Rounds each row up to a multiple of 64 bytes: 100 pixels of 3 bytes need 300, which becomes
  // 320. The 64-bit arithmetic keeps large sizes from overflowing before the INT_MAX test.
  const std::int64_t rowBytes = (std::int64_t(w) * elementSize + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  const std::int64_t total = rowBytes * h;
  if (total <= INT_MAX) data = platform::ipp::Malloc(int(total));
  if (!data) {
    // An error that is already recorded is kept, so the first one is reported.
    if (error && *error == 0) *error = DISP_ALLOCATION_FAILED;
    return false;
  }
  pitch = int(rowBytes);
  return true;
}

TImageDisplayPrivate::TImageDisplayPrivate(HWND hwnd)
    : window(hwnd),
      direct3D(std::make_unique<Direct3D9Wrapper>(hwnd)),
      backgroundBrush(gdi::SysColorBrushHandle(gdi::COLOR_MENUBAR)),
      keyColourBrush(gdi::CreateSolidBrush(gdi::Rgb(0, 0, 0))) {
  gdi::RECT client{0, 0, 0, 0};
  // Without a window the rectangle stays empty and the display starts with size 0 by 0.
  if (window) win32::GetClientRect(window, &client);
  displayRect = {0, 0, client.right, client.bottom};
  windowWidth = client.right;
  windowHeight = client.bottom;
  WriteCpuFeatures(nullptr, nullptr);
}

TImageDisplayPrivate::~TImageDisplayPrivate() {
  releaseOverlay();
  if (palette) gdi::DeleteObject(palette);
  if (keyColourBrush) gdi::DeleteObject(keyColourBrush);
  freeBitmapInfo();
  platform::ipp::Free(resizeInit);
  platform::ipp::Free(resizeSpec);
  platform::ipp::Free(resizeWork);
  direct3D.reset();
}

void TImageDisplayPrivate::releaseOverlay() {
  if (memoryDC) {
    // GDI does not delete a bitmap that is selected into a context, so the previous one is put
    // back before the context and then the bitmap are deleted.
    if (previousBitmap) gdi::SelectObject(memoryDC, previousBitmap);
    gdi::DeleteDC(memoryDC);
    memoryDC = nullptr;
    previousBitmap = nullptr;
  }
  if (overlayBitmap) {
    gdi::DeleteObject(overlayBitmap);
    overlayBitmap = nullptr;
  }
}

void TImageDisplayPrivate::freeBitmapInfo() {
  if (bitmapInfoMemory) {
    gdi::GlobalUnlock(bitmapInfoMemory);
    gdi::GlobalFree(bitmapInfoMemory);
  }
  bitmapInfoMemory = nullptr;
  bitmapInfo = nullptr;
}

namespace {

// The outcome of chooseConversion. msbIndex is the position of the highest used bit of a sample,
// 11 for 12-bit data; displayBits has no default, so each Choice must supply it.
struct Choice {
  int kind = 0;
  int displayBits;
  int msbIndex = 7;
};

int yuv422Msb(int bits) { return bits == 20 ? 9 : 7; }

Choice chooseConversion(int format, int bits, int width, int pitch) {
  Choice c{0, bits, 7};
  switch (format) {
    case 2:
      if (bits == 32) {
        c.kind = 5;
      } else if (bits >= 9) {
        c.kind = 4;
        c.msbIndex = bits - 1;
      } else {
        // Rows can stay as they are only if they are unpadded and a multiple of 4 bytes, as a DIB
        // requires. Width and pitch 640 give kind 0; width and pitch 642, or width 640 with pitch
        // 704, give kind 1.
        c.kind = (pitch % 4 != 0 || pitch != width) ? 1 : 0;
      }
      if (c.kind != 0) c.displayBits = 8;
      return c;
    case 7:
    case 12:
      if (bits == 12) c = {format == 7 ? 3 : 2, 8, 11};
      return c;
    case 0:
      if (bits == 24) c.kind = (pitch % 4 == 0 && pitch == width * 3) ? 0 : 10;
      if (bits == 32) c.kind = (pitch % 4 == 0 && pitch == width * 4) ? 0 : 11;
      return c;
    case 8: c.kind = 6; return c;
    case 1: return {8, 24, 7};
    case 3: return {15, 24, yuv422Msb(bits)};
    case 4: return {16, 24, 7};
    // Three samples share the bit count, so 30 bits mean 10 per sample and a top bit of 9; 48 bits
    // give 15.
    case 5: return {9, 24, bits / 3 - 1};
    case 6: return {12, 24, yuv422Msb(bits)};
    case 9: return {13, 24, bits / 3 - 1};
    case 10: return {14, 24, bits / 3 - 1};
    case 11: return {7, 24, bits / 3 - 1};
    case 13: return {17, 24, 7};
    default: return c;
  }
}

}  // namespace

void TImageDisplayPrivate::SetImage(const void* const* newPlanes, std::uint32_t planeCount, int format, int width,
                                    int height, int bitsPerPixel, int pitch) {
  releaseOverlay();
  displayFormat = format;
  width = std::max(width, 0);
  height = std::max(height, 0);
  const Choice choice = chooseConversion(format, bitsPerPixel, width, pitch);
  conversionKind = choice.kind;
  displayBits = std::max(choice.displayBits, 1);
  msbIndex = choice.msbIndex;
  bytesPerPixel = (displayBits + 7) / 8;
  imageWidth = width;
  imageHeight = height;
  displayBuffer = nullptr;
  holdsPlanes = planeCount > 0 && newPlanes;
  planes.clear();
  if (holdsPlanes) {
    for (std::uint32_t i = 0; i < planeCount; ++i) planes.push_back(static_cast<const std::uint8_t*>(newPlanes[i]));
  }
  sourcePitch = pitch;
  // DIB rows end on a 4-byte boundary: 641 pixels of 3 bytes take 1923 bytes, rounded up to 1924.
  displayPitch = int((std::int64_t(width) * bytesPerPixel + 3) & ~std::int64_t(3));
  freeBitmapInfo();
  // Built once and kept for later images; if it failed, the next SetImage tries again.
  if (!palette) buildPalette();
}

void TImageDisplayPrivate::buildPalette() {
  // LOGPALETTE already contains one entry, so 255 more make 256.
  const std::size_t bytes = sizeof(gdi::LOGPALETTE) + 255 * sizeof(gdi::PALETTEENTRY);
  HGLOBAL block = gdi::GlobalAlloc(gdi::GMEM_MOVEABLE | gdi::GMEM_ZEROINIT, bytes);
  auto* logical = block ? static_cast<gdi::LOGPALETTE*>(gdi::GlobalLock(block)) : nullptr;
  if (!logical) {
    if (block) gdi::GlobalFree(block);
    recordError(DISP_ALLOCATION_FAILED);
    return;
  }
  logical->palVersion = 0x300;
  logical->palNumEntries = 256;
  for (int i = 0; i < 256; ++i) {
    const auto v = std::uint8_t(i);
    logical->palPalEntry[i] = {v, v, v, 0};
  }
  palette = gdi::CreatePalette(logical);
  gdi::GlobalUnlock(block);
  gdi::GlobalFree(block);
}

void TImageDisplayPrivate::SetShift(int shift) {
  shift = std::clamp(shift, 0, 8);
  // An unchanged shift keeps displayBuffer; a real change drops it, because its pixels depend on
  // the shift.
  if (shift == userShift) return;
  userShift = shift;
  displayBuffer = nullptr;
}

int TImageDisplayPrivate::computeAppliedShift() {
  const int excess = msbIndex - 7;
  // For 12-bit data the excess over 8 bits is 4, so a user shift of 1 leaves 3 and a shift of 4 or
  // more leaves 0. The result never exceeds 8.
  appliedShift = userShift < excess ? std::min(excess - userShift, 8) : 0;
  return appliedShift;
}

// Returns an unlocked block that the caller must lock to read and finally free, or null after
// recording the error. An 8-bit header takes 40 + 256 * 4 = 1064 bytes, a 16-bit one 40 + 12 = 52,
// and 24 or 32 bits need only the 40.
HGLOBAL TImageDisplayPrivate::CreateBitmapInfo(int width, int height, int bits) {
  std::size_t colourBytes = 0;
  if (bits >= 1 && bits <= 8) {
    colourBytes = (std::size_t(1) << bits) * 4;
  } else if (bits == 15 || bits == 16) {
    colourBytes = 12;
  }
  HGLOBAL block = gdi::GlobalAlloc(gdi::GMEM_MOVEABLE | gdi::GMEM_ZEROINIT, 40 + colourBytes);
  auto* info = block ? static_cast<gdi::BITMAPINFO*>(gdi::GlobalLock(block)) : nullptr;
  if (!info) {
    if (block) gdi::GlobalFree(block);
    recordError(DISP_ALLOCATION_FAILED);
    return nullptr;
  }
  gdi::BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = 40;
  h.biWidth = width;
  // A negative height marks the rows as stored from top to bottom.
  h.biHeight = -height;
  h.biPlanes = 1;
  h.biBitCount = std::uint16_t(bits == 15 ? 16 : bits);
  h.biCompression = (bits == 15 || bits == 16) ? gdi::BI_BITFIELDS : gdi::BI_RGB;
  auto* colours = reinterpret_cast<std::uint8_t*>(info) + 40;
  if (bits == 1) {
    // Entry 0 stays black from the zeroed block and entry 1 becomes white. Only three bytes are
    // set because the fourth is reserved and must be zero.
    std::memset(colours + 4, 0xFF, 3);
  } else if (bits == 8) {
    for (int i = 0; i < 256; ++i) std::memset(colours + 4 * i, i, 3);
  } else if (bits == 15 || bits == 16) {
    // 15 bits are stored in 16-bit pixels, so the masks tell the 5-5-5 layout from 5-6-5.
    const std::uint32_t masks[2][3] = {{0x7C00, 0x03E0, 0x001F}, {0xF800, 0x07E0, 0x001F}};
    std::memcpy(colours, masks[bits == 16 ? 1 : 0], 12);
  }
  gdi::GlobalUnlock(block);
  return block;
}

}  // namespace zo::imgview
