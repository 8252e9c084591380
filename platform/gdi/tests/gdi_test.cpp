// The drawing layer: DIB layouts, stretching, source rectangles from the bottom, shapes, blits
// and handle checks, read back from memory contexts.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"

namespace gdi = platform::gdi;
using gdi::Rgb;

namespace {

// A memory context with a bitmap of its own, filled with one colour.
struct Canvas {
  // The bitmap is selected before the fill, since a memory context without one draws into its own
  // 1 x 1 surface. The brush is passed directly and not selected, so it can be deleted at once.
  Canvas(int w, int h, COLORREF background = Rgb(1, 2, 3)) {
    dc = gdi::CreateCompatibleDC(nullptr);
    bitmap = gdi::CreateCompatibleBitmap(dc, w, h);
    previous = gdi::SelectObject(dc, bitmap);
    HBRUSH brush = gdi::CreateSolidBrush(background);
    const gdi::RECT all{0, 0, w, h};
    gdi::FillRect(dc, &all, brush);
    gdi::DeleteObject(brush);
  }
  // The old bitmap goes back first, because a selected bitmap cannot be deleted, and the context
  // goes last, because SelectObject needs it. Copying a Canvas would release the same handles
  // twice.
  ~Canvas() {
    gdi::SelectObject(dc, previous);
    gdi::DeleteObject(bitmap);
    gdi::DeleteDC(dc);
  }
  COLORREF at(int x, int y) const { return gdi::GetPixel(dc, x, y); }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ previous;
};

// A DIB header with room for 256 colours.
struct Dib {
  Dib(int w, int h, int bits, std::uint32_t compression = gdi::BI_RGB) {
    // Zeroing makes every colour entry black until a test sets it.
    std::memset(&storage, 0, sizeof storage);
    auto& head = info()->bmiHeader;
    head.biSize = 40;
    head.biWidth = w;
    // A negative height marks rows stored from the top down; the pixel buffer is sized by its
    // absolute value.
    head.biHeight = h;
    head.biPlanes = 1;
    head.biBitCount = std::uint16_t(bits);
    head.biCompression = compression;
    pixels.assign(std::size_t(gdi::DibStride(w, bits)) * std::size_t(h < 0 ? -h : h), 0);
  }
  gdi::BITMAPINFO* info() { return reinterpret_cast<gdi::BITMAPINFO*>(&storage); }
  gdi::RGBQUAD* colours() { return info()->bmiColors; }
  // The colours follow the header directly, giving bmiColors room for a full 8-bit table.
  struct {
    gdi::BITMAPINFOHEADER header;
    gdi::RGBQUAD colours[256];
  } storage;
  std::vector<std::uint8_t> pixels;
};

}  // namespace

// Each layout holds a 2 x 2 picture: top row red, green; bottom row blue, white.
TEST(GdiDib, EveryLayoutDrawsTheSamePicture) {
  const COLORREF want[2][2] = {{Rgb(255, 0, 0), Rgb(0, 255, 0)}, {Rgb(0, 0, 255), Rgb(255, 255, 255)}};
  struct Case {
    const char* name;
    // 15 is this test's mark for 5-5-5 pixels, which the header declares as 16 bits without masks;
    // 16 stands for 5-6-5 with masks.
    int bits;
    bool topDown;
  };
  for (const Case c : {Case{"8 top-down", 8, true}, Case{"8 bottom-up", 8, false}, Case{"24", 24, true},
                       Case{"24 bottom-up", 24, false}, Case{"32", 32, true}, Case{"16 5-6-5", 16, true},
                       Case{"16 5-5-5", 15, true}, Case{"1 bit", 1, true}}) {
    SCOPED_TRACE(c.name);
    const bool fields565 = c.bits == 16;
    Dib dib(2, c.topDown ? -2 : 2, c.bits == 15 ? 16 : c.bits, fields565 ? gdi::BI_BITFIELDS : gdi::BI_RGB);
    const int stride = gdi::DibStride(2, c.bits == 15 ? 16 : c.bits);
    for (int top = 0; top < 2; ++top) {
      // In a bottom-up picture the top row comes last in memory, so row 0 goes to stored row 1.
      std::uint8_t* row = dib.pixels.data() + std::size_t(c.topDown ? top : 1 - top) * stride;
      for (int x = 0; x < 2; ++x) {
        const COLORREF v = want[top][x];
        const unsigned r = gdi::RedOf(v), g = gdi::GreenOf(v), b = gdi::BlueOf(v);
        switch (c.bits) {
          case 1: break;  // colours set below
          // Indices 0 to 3 number the pixels in reading order; the colour table below follows the
          // same order.
          case 8: row[x] = std::uint8_t(2 * top + x); break;
          // Channels are stored as blue, green, red.
          case 24: row[3 * x] = std::uint8_t(b), row[3 * x + 1] = std::uint8_t(g), row[3 * x + 2] = std::uint8_t(r); break;
          case 32: row[4 * x] = std::uint8_t(b), row[4 * x + 1] = std::uint8_t(g), row[4 * x + 2] = std::uint8_t(r); break;
          case 16: {
            // Five bits of red, six of green, five of blue, low byte first: pure red is 0xF800,
            // stored as 00 F8.
            const unsigned p = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
            row[2 * x] = std::uint8_t(p), row[2 * x + 1] = std::uint8_t(p >> 8);
            break;
          }
          case 15: {
            // Here green has five bits and red starts at bit 10, so pure red is 0x7C00.
            const unsigned p = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
            row[2 * x] = std::uint8_t(p), row[2 * x + 1] = std::uint8_t(p >> 8);
            break;
          }
        }
      }
    }
    if (c.bits == 8) {
      for (int i = 0; i < 4; ++i) {
        // Undoes the index: entry 2 is row 1, column 0, the blue pixel.
        const COLORREF v = want[i / 2][i % 2];
        dib.colours()[i] = {gdi::BlueOf(v), gdi::GreenOf(v), gdi::RedOf(v), 0};
      }
    }
    if (fields565) {
      // With BI_BITFIELDS the red, green and blue masks stand right after the header, where a
      // colour table would begin.
      const std::uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
      std::memcpy(dib.colours(), masks, sizeof masks);
    }
    if (c.bits == 1) {
      // Black and white only: 1 0 on top, 0 1 below.
      dib.colours()[1] = {255, 255, 255, 0};
      // The leftmost pixel is the highest bit, so 0x80 sets the first pixel of the top row and
      // 0x40 the second pixel of the bottom row. Entry 0 is still black from the zeroed storage.
      dib.pixels[0] = 0x80;
      dib.pixels[std::size_t(stride)] = 0x40;
    }
    Canvas canvas(2, 2);
    // Drawn at its own size, so a mismatch points to the decoding of the layout and not to
    // scaling. The result is the number of rows.
    ASSERT_EQ(gdi::StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, dib.pixels.data(), dib.info(), gdi::DIB_RGB_COLORS,
                                 gdi::SRCCOPY),
              2);
    // One bit cannot hold the four colours, so this case has its own expectations and skips the
    // shared ones.
    if (c.bits == 1) {
      EXPECT_EQ(canvas.at(0, 0), Rgb(255, 255, 255));
      EXPECT_EQ(canvas.at(1, 0), Rgb(0, 0, 0));
      EXPECT_EQ(canvas.at(1, 1), Rgb(255, 255, 255));
      continue;
    }
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(canvas.at(x, y), want[y][x]) << x << "," << y;
  }
}

// A 4 x 4 grey ramp (value 10 * row + column) as an 8-bit top-down DIB.
class GdiRamp : public ::testing::Test {
 protected:
  // Four 8-bit pixels fill a row of 4 bytes without padding, so the pixel at x, y is byte 4 * y +
  // x. The table maps each index to the grey of the same value, so a colour read back names its
  // source row and column.
  GdiRamp() : dib(4, -4, 8) {
    for (int i = 0; i < 256; ++i) dib.colours()[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) dib.pixels[std::size_t(4 * y + x)] = std::uint8_t(10 * y + x);
  }
  static COLORREF grey(int v) { return Rgb(std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)); }
  Dib dib;
};

TEST_F(GdiRamp, StretchTakesNearestSourcePixelsOfARectangleCountedFromTheBottom) {
  Canvas canvas(8, 8);
  // Source block: columns 1..2, the rows 1..2 from the top (ySrc 1 from the bottom), doubled.
  ASSERT_NE(gdi::StretchDIBits(canvas.dc, 2, 2, 4, 4, 1, 1, 2, 2, dib.pixels.data(), dib.info(), gdi::DIB_RGB_COLORS,
                               gdi::SRCCOPY),
            gdi::GDI_ERROR);
  // Each source pixel covers a 2 x 2 block: (2, 2) and (3, 3) both come from row 1, column 1,
  // hence 11. From x = 4 the source column is 2, and at (5, 5) the row is 2 as well, hence 22.
  EXPECT_EQ(canvas.at(2, 2), grey(11));
  EXPECT_EQ(canvas.at(3, 3), grey(11));
  EXPECT_EQ(canvas.at(4, 2), grey(12));
  EXPECT_EQ(canvas.at(5, 5), grey(22));
  EXPECT_EQ(canvas.at(1, 1), Rgb(1, 2, 3));  // outside the destination
  EXPECT_EQ(canvas.at(6, 6), Rgb(1, 2, 3));
}

TEST_F(GdiRamp, SetDIBitsDrawsABandUnscaledAndClipped) {
  // The 8 x 8 size asked for exceeds both the picture and the canvas, so the call has to cut it on
  // both sides.
  Canvas canvas(3, 3);
  // Scan lines 1..3 from the bottom are rows 0..2 from the top; only 3 x 3 fit the canvas.
  EXPECT_EQ(gdi::SetDIBitsToDevice(canvas.dc, 0, 0, 8, 8, 1, 1, 1, 3, dib.pixels.data(), dib.info(), gdi::DIB_RGB_COLORS),
            3);
  // Source column 1 lands on canvas column 0, so the corner shows 1; two pixels further each way
  // is row 2, column 3, which is 23.
  EXPECT_EQ(canvas.at(0, 0), grey(1));
  EXPECT_EQ(canvas.at(2, 2), grey(23));
}

TEST_F(GdiRamp, BadHeadersAndContextsAreRefused) {
  Canvas canvas(2, 2);
  // Seven bits per pixel is not a DIB depth; the rest of the header is well formed, so the depth
  // alone causes the refusal.
  Dib bad(4, 4, 7);
  EXPECT_EQ(gdi::StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, bad.pixels.data(), bad.info(), gdi::DIB_RGB_COLORS,
                               gdi::SRCCOPY),
            gdi::GDI_ERROR);
  // A non-null address that was not handed out as a handle, so a null check would not be enough to
  // refuse it.
  int notAContext = 0;
  EXPECT_EQ(gdi::StretchDIBits(reinterpret_cast<HDC>(&notAContext), 0, 0, 2, 2, 0, 0, 2, 2, dib.pixels.data(),
                               dib.info(), gdi::DIB_RGB_COLORS, gdi::SRCCOPY),
            gdi::GDI_ERROR);
  EXPECT_EQ(gdi::StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, nullptr, dib.info(), gdi::DIB_RGB_COLORS, gdi::SRCCOPY),
            gdi::GDI_ERROR);
  EXPECT_FALSE(gdi::DeleteObject(&notAContext));
  EXPECT_FALSE(gdi::DeleteDC(reinterpret_cast<HDC>(&notAContext)));
  // Column 5 lies outside the 2-pixel canvas.
  EXPECT_EQ(gdi::GetPixel(canvas.dc, 5, 0), gdi::CLR_INVALID);
}

TEST(GdiShapes, PensBrushesAndLinesDrawWhereOverlaysExpect) {
  Canvas canvas(20, 20, Rgb(0, 0, 0));
  HPEN pen = gdi::CreatePen(gdi::PS_SOLID, 1, Rgb(255, 0, 0));
  HBRUSH brush = gdi::CreateSolidBrush(Rgb(0, 0, 255));
  // The previous objects are kept so that they can be put back; the pen and brush can be deleted
  // only after that.
  HGDIOBJ oldPen = gdi::SelectObject(canvas.dc, pen);
  HGDIOBJ oldBrush = gdi::SelectObject(canvas.dc, brush);
  // Covers columns and rows 2 to 7, with the one-pixel outline inside that range.
  ASSERT_TRUE(gdi::Rectangle(canvas.dc, 2, 2, 8, 8));
  EXPECT_EQ(canvas.at(2, 2), Rgb(255, 0, 0));   // outline
  EXPECT_EQ(canvas.at(7, 7), Rgb(255, 0, 0));   // right and bottom exclusive
  EXPECT_EQ(canvas.at(8, 8), Rgb(0, 0, 0));
  EXPECT_EQ(canvas.at(4, 4), Rgb(0, 0, 255));   // interior
  // With the hollow brush the ellipse leaves its interior alone, so the black at its centre is the
  // canvas.
  gdi::SelectObject(canvas.dc, gdi::GetStockObject(gdi::NULL_BRUSH));
  ASSERT_TRUE(gdi::Ellipse(canvas.dc, 10, 10, 20, 20));
  EXPECT_EQ(canvas.at(15, 15), Rgb(0, 0, 0));   // hollow
  EXPECT_EQ(canvas.at(15, 10), Rgb(255, 0, 0)); // top of the outline
  EXPECT_EQ(canvas.at(10, 10), Rgb(0, 0, 0));   // corner outside
  // Sets the start point that the next LineTo draws from; row 19 is the last one of the canvas.
  gdi::MoveToEx(canvas.dc, 0, 19, nullptr);
  gdi::LineTo(canvas.dc, 5, 19);
  EXPECT_EQ(canvas.at(0, 19), Rgb(255, 0, 0));
  EXPECT_EQ(canvas.at(4, 19), Rgb(255, 0, 0));
  EXPECT_EQ(canvas.at(5, 19), Rgb(0, 0, 0));    // end point not drawn
  gdi::SelectObject(canvas.dc, oldPen);
  gdi::SelectObject(canvas.dc, oldBrush);
  EXPECT_TRUE(gdi::DeleteObject(pen));
  EXPECT_TRUE(gdi::DeleteObject(brush));
}

TEST(GdiContexts, BlitsClipSelectedObjectsStayAndNothingLeaks) {
  // Taken before the inner scope, whose end destroys both canvases, so equal counts mean that
  // every handle made inside was released.
  const int before = gdi::LiveObjectCount();
  {
    Canvas a(4, 4, Rgb(9, 9, 9));
    Canvas b(4, 4, Rgb(0, 0, 0));
    // The 4 x 4 block placed at (2, 2) overhangs the target, so just its top left 2 x 2 pixels
    // arrive.
    EXPECT_TRUE(gdi::BitBlt(b.dc, 2, 2, 4, 4, a.dc, 0, 0, gdi::SRCCOPY));
    EXPECT_EQ(b.at(3, 3), Rgb(9, 9, 9));
    EXPECT_EQ(b.at(1, 1), Rgb(0, 0, 0));
    // The refusal must leave the bitmap intact, since the Canvas destructor still deselects and
    // deletes it.
    EXPECT_FALSE(gdi::DeleteObject(a.bitmap));  // still selected
    // System colour brushes are handle values 1 to 31.
    const gdi::RECT r{0, 0, 1, 1};
    EXPECT_EQ(gdi::FillRect(b.dc, &r, gdi::SysColorBrushHandle(gdi::COLOR_MENUBAR)), 1);
    EXPECT_EQ(b.at(0, 0), gdi::GetSysColor(gdi::COLOR_MENUBAR));
  }
  EXPECT_EQ(gdi::LiveObjectCount(), before);
}

TEST(GdiGlobalMemory, BlocksLockFreeAndInjectedFailuresFail) {
  HGLOBAL block = gdi::GlobalAlloc(gdi::GMEM_MOVEABLE | gdi::GMEM_ZEROINIT, 16);
  ASSERT_NE(block, nullptr);
  auto* bytes = static_cast<std::uint8_t*>(gdi::GlobalLock(block));
  ASSERT_NE(bytes, nullptr);
  // The last of the 16 bytes shows that GMEM_ZEROINIT reached the end of the block.
  EXPECT_EQ(bytes[15], 0);
  // False is the normal answer when the last lock is released, not an error.
  EXPECT_FALSE(gdi::GlobalUnlock(block));  // no locks left
  // Null means success here; the lock attempt on the next line shows that the freed handle is no
  // longer accepted.
  EXPECT_EQ(gdi::GlobalFree(block), nullptr);
  EXPECT_EQ(gdi::GlobalLock(block), nullptr);
  // The single failure is used up by the next allocation, so the one after it succeeds.
  gdi::FailNextGlobalAllocs(1);
  EXPECT_EQ(gdi::GlobalAlloc(gdi::GMEM_MOVEABLE, 8), nullptr);
  HGLOBAL again = gdi::GlobalAlloc(gdi::GMEM_MOVEABLE, 8);
  EXPECT_NE(again, nullptr);
  gdi::GlobalFree(again);
}

namespace {

// Ink of a text: pixels that differ from the canvas's colour, and their bounding box.
struct InkBox {
  // The edges are inclusive and start inverted, so with no ink right stays below left and a loop
  // over the box does nothing.
  int count = 0, left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
};
// The size must not exceed the canvas: GetPixel answers CLR_INVALID outside it, which would count
// as ink.
InkBox InkOf(const Canvas& c, int w, int h, COLORREF background = Rgb(255, 255, 255)) {
  InkBox ink;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (c.at(x, y) != background) {
        ++ink.count;
        ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
      }
  return ink;
}

TEST(GdiText, TextOutBlendsTheTextColourIntoTheCellFromItsTopLeft) {
  Canvas c(200, 40, Rgb(255, 255, 255));
  // A new context starts in opaque mode, which would paint the cell first; here the glyphs blend
  // with the canvas itself.
  gdi::SetBkMode(c.dc, gdi::TRANSPARENT);
  // The setter returns the previous colour, black in a new context.
  EXPECT_EQ(gdi::SetTextColor(c.dc, Rgb(200, 0, 0)), Rgb(0, 0, 0));
  ASSERT_TRUE(gdi::TextOut(c.dc, 10, 5, "Hello", -1));
  const InkBox ink = InkOf(c, 200, 40);
  EXPECT_GT(ink.count, 40);
  EXPECT_GE(ink.left, 10);
  EXPECT_GE(ink.top, 5);
  // A generous limit for the 11-pixel stock font, as its exact line height depends on the font
  // installed.
  EXPECT_LT(ink.bottom, 5 + 20);
  gdi::SIZE extent{};
  ASSERT_TRUE(gdi::GetTextExtentPoint32(c.dc, "Hello", 5, &extent));
  EXPECT_LE(ink.right, 10 + extent.cx);
  EXPECT_GT(extent.cx, 20);
  EXPECT_GE(extent.cy, 11);
  // The glyphs' cores are the text colour; edges are blends towards white, never another hue.
  bool full = false;
  for (int y = ink.top; y <= ink.bottom; ++y)
    for (int x = ink.left; x <= ink.right; ++x) {
      const COLORREF p = c.at(x, y);
      full = full || p == Rgb(200, 0, 0);
      // Red blends 200 with 255 and so cannot fall below 200. Green and blue both blend 0 with 255
      // by the same coverage, so they stay equal at every edge pixel.
      EXPECT_GE(gdi::RedOf(p), 200);
      EXPECT_EQ(gdi::GreenOf(p), gdi::BlueOf(p));
    }
  EXPECT_TRUE(full);
  // Bad handles and texts are refused.
  EXPECT_FALSE(gdi::TextOut(nullptr, 0, 0, "x", 1));
  EXPECT_FALSE(gdi::TextOut(c.dc, 0, 0, nullptr, 1));
  // 7 is neither of the two modes.
  EXPECT_EQ(gdi::SetBkMode(c.dc, 7), 0);
}

TEST(GdiText, OpaqueModeFillsTheCellWithTheBackgroundColour) {
  Canvas c(100, 30, Rgb(255, 255, 255));
  // The mode is left alone, as a new context is already opaque.
  gdi::SetBkColor(c.dc, Rgb(0, 0, 255));
  ASSERT_TRUE(gdi::TextOut(c.dc, 0, 0, "ab", 2));
  gdi::SIZE extent{};
  ASSERT_TRUE(gdi::GetTextExtentPoint32(c.dc, "ab", 2, &extent));
  // The cell covers columns 0 to cx - 1 and rows 0 to cy - 1, so this is its last row and the two
  // checks below it read the first pixels beyond.
  EXPECT_EQ(c.at(0, extent.cy - 1), Rgb(0, 0, 255));  // below the baseline of 'a'
  EXPECT_EQ(c.at(extent.cx, 0), Rgb(255, 255, 255));   // right of the cell
  EXPECT_EQ(c.at(0, extent.cy), Rgb(255, 255, 255));   // below it
}

TEST(GdiText, DrawTextAlignsBreaksClipsAndMeasures) {
  Canvas c(120, 60, Rgb(255, 255, 255));
  gdi::SetBkMode(c.dc, gdi::TRANSPARENT);
  gdi::RECT box{0, 0, 120, 60};
  gdi::SIZE word{};
  ASSERT_TRUE(gdi::GetTextExtentPoint32(c.dc, "OK", 2, &word));
  // Centred on one line: the ink sits around the box's centre.
  EXPECT_EQ(gdi::DrawText(c.dc, "OK", -1, &box, gdi::DT_CENTER | gdi::DT_VCENTER | gdi::DT_SINGLELINE), word.cy);
  InkBox ink = InkOf(c, 120, 60);
  // The tolerance allows for side bearings and rounding; the vertical one is larger because the
  // line's cell is centred, not its ink.
  EXPECT_NEAR((ink.left + ink.right) / 2, 60, 3);
  EXPECT_NEAR((ink.top + ink.bottom) / 2, 30, 4);

  // Measuring draws nothing; a mnemonic mark takes no room, "&&" shows one ampersand.
  Canvas m(120, 60, Rgb(255, 255, 255));
  // Starts with no width at all: without DT_WORDBREAK the width plays no part in measuring, and
  // the call sets right and bottom.
  gdi::RECT calc{5, 5, 5, 5};
  EXPECT_EQ(gdi::DrawText(m.dc, "&OK", -1, &calc, gdi::DT_CALCRECT), word.cy);
  EXPECT_EQ(calc.right - calc.left, word.cx);
  EXPECT_EQ(calc.bottom - calc.top, word.cy);
  EXPECT_EQ(InkOf(m, 120, 60).count, 0);
  gdi::SIZE amp{};
  // This call does not interpret marks, so it gives the plain width of one ampersand.
  gdi::GetTextExtentPoint32(m.dc, "&", 1, &amp);
  calc = {0, 0, 0, 0};
  gdi::DrawText(m.dc, "&&", -1, &calc, gdi::DT_CALCRECT);
  EXPECT_EQ(calc.right, amp.cx);
  calc = {0, 0, 0, 0};
  gdi::DrawText(m.dc, "&&", -1, &calc, gdi::DT_CALCRECT | gdi::DT_NOPREFIX);
  // Widths are sums of single advances, so two ampersands measure exactly twice one.
  EXPECT_EQ(calc.right, 2 * amp.cx);

  // Word breaks: three words in a narrow box take three lines; line ends make lines too.
  gdi::RECT narrow{0, 0, word.cx * 2, 0};
  // Two words fit in 2 * word.cx only without the space between them, so each word ends up on its
  // own line.
  EXPECT_EQ(gdi::DrawText(m.dc, "OK OK OK", -1, &narrow, gdi::DT_CALCRECT | gdi::DT_WORDBREAK), 3 * word.cy);
  gdi::RECT lines{0, 0, 100, 0};
  EXPECT_EQ(gdi::DrawText(m.dc, "a\nb", -1, &lines, gdi::DT_CALCRECT), 2 * word.cy);
  // The line end becomes a space, so the same text now takes one line. The rectangle was changed
  // by the call before, which does not matter because no words are broken.
  EXPECT_EQ(gdi::DrawText(m.dc, "a\nb", -1, &lines, gdi::DT_CALCRECT | gdi::DT_SINGLELINE), word.cy);

  // Clipped to the rectangle.
  Canvas clip(120, 60, Rgb(255, 255, 255));
  gdi::SetBkMode(clip.dc, gdi::TRANSPARENT);
  // A 4 x 4 box covering columns and rows 10 to 13, much smaller than the text, so ink must reach
  // it and stop at its edges.
  gdi::RECT small{10, 10, 14, 14};
  gdi::DrawText(clip.dc, "WWWW", -1, &small, gdi::DT_LEFT);
  ink = InkOf(clip, 120, 60);
  EXPECT_GT(ink.count, 0);
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.right, 13);
  EXPECT_LE(ink.bottom, 13);
  EXPECT_EQ(gdi::DrawText(clip.dc, "x", -1, nullptr, 0), 0);
}

TEST(GdiText, FontsAreObjectsOfTheirOwn) {
  const int before = gdi::LiveObjectCount();
  // 30 pixels against the stock font's 11 is a factor of about 2.7, which leaves room for the
  // checks below that ask for more than double.
  gdi::LOGFONT big{-30, gdi::FW_BOLD, 0, "DejaVu Sans"};
  HFONT font = gdi::CreateFontIndirect(&big);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(gdi::CreateFontIndirect(nullptr), nullptr);
  {
    Canvas c(300, 60);
    gdi::SIZE small{}, large{};
    gdi::GetTextExtentPoint32(c.dc, "Text", -1, &small);
    HGDIOBJ previous = gdi::SelectObject(c.dc, font);
    // No font was selected before, yet the result is the stock font's handle, so it can be handed
    // back to SelectObject like any other.
    EXPECT_EQ(previous, gdi::GetStockObject(gdi::DEFAULT_GUI_FONT));
    gdi::GetTextExtentPoint32(c.dc, "Text", -1, &large);
    EXPECT_GT(large.cx, 2 * small.cx);
    EXPECT_GT(large.cy, 2 * small.cy);
    EXPECT_FALSE(gdi::DeleteObject(font)) << "deleted while selected";
    // Deselecting is what lets the deletion after this scope succeed.
    gdi::SelectObject(c.dc, previous);
  }
  EXPECT_TRUE(gdi::DeleteObject(font));
  // Deleting a stock object reports success, but the object stays.
  EXPECT_TRUE(gdi::DeleteObject(gdi::GetStockObject(gdi::DEFAULT_GUI_FONT)));  // kept
  EXPECT_EQ(gdi::LiveObjectCount(), before);
}

}  // namespace
