// Drawing layer: device contexts over 32-bit pixel surfaces, device-independent bitmaps (top-down
// and bottom-up, colour tables, bit fields), brushes, pens, palettes and the blits the display uses.
//
// Every surface is 32 bits per pixel, bytes B, G, R, X, rows top-down. A device context draws
// into the bitmap selected into it (memory DCs) or into a surface given by the window and
// Direct3D layers. Coordinates outside the surface are clipped. Handles are checked: a handle
// this layer did not make is refused (false, null or GDI_ERROR), never dereferenced.
// Objects and contexts are thread-safe to create and delete; one context must be used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gdi/handles.h"

namespace platform::gdi {

constexpr COLORREF Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
constexpr std::uint8_t RedOf(COLORREF c) { return std::uint8_t(c); }
constexpr std::uint8_t GreenOf(COLORREF c) { return std::uint8_t(c >> 8); }
constexpr std::uint8_t BlueOf(COLORREF c) { return std::uint8_t(c >> 16); }

// A pixel of a surface as stored: 0x00RRGGBB (bytes B, G, R, 0 in memory).
constexpr std::uint32_t PixelOf(COLORREF c) {
  return (std::uint32_t(RedOf(c)) << 16) | (std::uint32_t(GreenOf(c)) << 8) | BlueOf(c);
}
constexpr COLORREF ColourOfPixel(std::uint32_t p) {
  return Rgb(std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p));
}

struct RECT {
  std::int32_t left, top, right, bottom;
};
struct POINT {
  std::int32_t x, y;
};

// 40 bytes, as stored in a DIB header.
struct BITMAPINFOHEADER {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;  // negative: top-down rows
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  std::uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
// The header and its colour table or (for BI_BITFIELDS) its three masks.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct PALETTEENTRY {
  std::uint8_t peRed, peGreen, peBlue, peFlags;
};
struct LOGPALETTE {
  std::uint16_t palVersion;
  std::uint16_t palNumEntries;
  PALETTEENTRY palPalEntry[1];
};

inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_BITFIELDS = 3;
inline constexpr unsigned DIB_RGB_COLORS = 0;
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;
inline constexpr int GDI_ERROR = -1;
inline constexpr int COLORONCOLOR = 3;
inline constexpr unsigned GMEM_MOVEABLE = 0x2;
inline constexpr unsigned GMEM_ZEROINIT = 0x40;
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;
// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int DEFAULT_GUI_FONT = 17;  // the 8-point sans-serif dialog font
// System colours; a brush handle of value index + 1 (1 to 31) paints that colour.
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_MENUBAR = 30;
COLORREF GetSysColor(int index);
HBRUSH SysColorBrushHandle(int index);  // the handle value index + 1

// ---- movable global memory (DIB headers, palettes) ----
HGLOBAL GlobalAlloc(unsigned flags, std::size_t bytes);
void* GlobalLock(HGLOBAL block);
bool GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);  // null on success
std::size_t GlobalSize(HGLOBAL block);
// Test hook: the next `count` GlobalAlloc calls fail.
void FailNextGlobalAllocs(int count);

// ---- objects ----
HBRUSH CreateSolidBrush(COLORREF colour);
HPEN CreatePen(int style, int width, COLORREF colour);
HPALETTE CreatePalette(const LOGPALETTE* palette);
HGDIOBJ GetStockObject(int which);
bool DeleteObject(HGDIOBJ object);  // stock objects and objects selected into a DC are kept
// Number of live objects and contexts this layer made (tests watch for leaks).
int LiveObjectCount();

// ---- surfaces and contexts ----
class Surface {
 public:
  Surface(int width = 0, int height = 0) { resize(width, height); }
  int width() const { return width_; }
  int height() const { return height_; }
  std::uint32_t* row(int y) { return pixels_.data() + std::size_t(y) * std::size_t(width_); }
  const std::uint32_t* row(int y) const {
    return pixels_.data() + std::size_t(y) * std::size_t(width_);
  }
  std::uint32_t at(int x, int y) const { return row(y)[x]; }
  // Keeps the overlapping top-left part; new pixels are black.
  void resize(int width, int height);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

HDC CreateCompatibleDC(HDC reference);  // reference may be null
bool DeleteDC(HDC dc);
// A context that draws into a surface the caller keeps alive until DeleteDC.
HDC CreateSurfaceDC(Surface* target);
// The surface a context draws into now (the selected bitmap of a memory DC), or null.
Surface* GetDCSurface(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);  // null for sizes below 1
Surface* GetBitmapSurface(HBITMAP bitmap);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);  // the object it replaces, null on failure
HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool background);
unsigned RealizePalette(HDC dc);  // true-colour surfaces: 0 entries mapped
int SetStretchBltMode(HDC dc, int mode);  // the previous mode, 0 on failure

// ---- drawing ----
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);  // right and bottom exclusive
bool Rectangle(HDC dc, int left, int top, int right, int bottom);
bool Ellipse(HDC dc, int left, int top, int right, int bottom);
bool MoveToEx(HDC dc, int x, int y, POINT* previous);
bool LineTo(HDC dc, int x, int y);  // the end point is not drawn
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
COLORREF GetPixel(HDC dc, int x, int y);  // CLR_INVALID outside the surface
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Source rectangles count rows from the bottom of the DIB (ySrc 0 is its last row), for
// top-down and bottom-up DIBs alike. Nearest-neighbour stretching; negative sizes are refused.
// Returns the number of source rows drawn, GDI_ERROR for a bad context or header.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info,
                  unsigned usage, std::uint32_t rop);
// Unscaled: the scan lines startScan .. startScan + lines - 1 of the DIB (counted from its bottom;
// `bits` holds the whole DIB), at most `height` of them from the top of that band, columns from
// xSrc, drawn with their top row at yDest. ySrc is not used. Returns the rows drawn, or GDI_ERROR.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, unsigned width, unsigned height, int xSrc,
                      int ySrc, unsigned startScan, unsigned lines, const void* bits,
                      const BITMAPINFO* info, unsigned usage);
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc,
            std::uint32_t rop);

// ---- text: fonts found by fontconfig, glyphs rendered by FreeType (anti-aliased) ----
struct SIZE {
  std::int32_t cx, cy;
};
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr int LF_FACESIZE = 32;
struct LOGFONT {
  std::int32_t lfHeight;  // < 0: character height in pixels; > 0: cell height; 0: 11 pixels
  std::int32_t lfWeight;  // FW_NORMAL, FW_BOLD; 0 is normal
  std::uint8_t lfItalic;
  char lfFaceName[LF_FACESIZE];  // a family name; fontconfig substitutes ("MS Shell Dlg" becomes sans-serif)
};
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr unsigned DT_LEFT = 0x0000;
inline constexpr unsigned DT_CENTER = 0x0001;
inline constexpr unsigned DT_RIGHT = 0x0002;
inline constexpr unsigned DT_VCENTER = 0x0004;  // with DT_SINGLELINE
inline constexpr unsigned DT_BOTTOM = 0x0008;   // with DT_SINGLELINE
inline constexpr unsigned DT_WORDBREAK = 0x0010;
inline constexpr unsigned DT_SINGLELINE = 0x0020;
inline constexpr unsigned DT_NOCLIP = 0x0100;
inline constexpr unsigned DT_CALCRECT = 0x0400;
inline constexpr unsigned DT_NOPREFIX = 0x0800;
// Null when no font can be found or loaded.
HFONT CreateFontIndirect(const LOGFONT* font);
COLORREF SetTextColor(HDC dc, COLORREF colour);  // the previous one, CLR_INVALID on failure
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);  // the previous mode, 0 on failure
// Texts are UTF-8; length -1 takes the text to its terminating zero. A context draws with the
// dialog font until another is selected. Glyphs are blended in the text colour; in OPAQUE mode the
// text's cell is filled with the background colour first. (x, y) is the top left of the cell.
bool TextOut(HDC dc, int x, int y, const char* text, int length);
bool GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size);
// Lines broken at '\n' (and, with DT_WORDBREAK, between words to fit the width), aligned and clipped
// to rect; with DT_CALCRECT nothing is drawn and rect's right and bottom are set. A single '&' marks
// a mnemonic and is not shown ("&&" shows one) unless DT_NOPREFIX. Returns the text's height, 0 on failure.
int DrawText(HDC dc, const char* text, int length, RECT* rect, unsigned format);

// Row length in bytes of a DIB line: rounded up to 4 bytes.
constexpr int DibStride(int width, int bits) { return ((width * bits + 31) / 32) * 4; }

}  // namespace platform::gdi
