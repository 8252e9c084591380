// Device contexts, selection, fills and the shapes overlays draw with.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "gdi_objects.h"

namespace platform::gdi {

using namespace detail;

// Resizes pixel surfaces and implements the device contexts that draw on them. Calls given an HDC
// look it up with context(), and drawing goes to the surface that the context's target() returns.
// Selections change through selectTyped, which keeps the counts DeleteObject consults before it
// frees an object. Rectangle, Ellipse and LineTo take their colours from the selected pen and
// brush, while FillRect is handed its brush. MoveToEx sets the point where LineTo starts, and
// LineTo leaves it at its end point.
void Surface::resize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // An unchanged size keeps the buffer, so row pointers stay valid. Any other size replaces it,
  // and pointers taken earlier must not be used again.
  if (width == width_ && height == height_) return;
  std::vector<std::uint32_t> next(std::size_t(width) * std::size_t(height), 0);
  for (int y = 0; y < std::min(height, height_); ++y) {
    // row() still steps by the old width here, while the new buffer steps by the new one. That is
    // why width_ and height_ are updated only after the copy.
    std::copy_n(row(y), std::min(width, width_), next.data() + std::size_t(y) * width);
  }
  pixels_.swap(next);
  width_ = width;
  height_ = height;
}

namespace {

Context* context(HDC dc) { return static_cast<Context*>(Find(dc, Kind::Context)); }

// Moves one selection from the old object to the new one; either may be null. Selecting the same
// object again lowers and then raises its count, leaving it unchanged.
void select(Object*& slot, Object* next) {
  if (slot) --slot->selections;
  slot = next;
  if (slot) ++slot->selections;
}

// A T*& cannot bind to an Object*&, so the slot goes through a base pointer and is cast back. The
// cast holds because the value stored is `next`, already a T.
template <typename T>
void selectTyped(T*& slot, T* next) {
  Object* base = slot;
  select(base, next);
  slot = static_cast<T*>(base);
}

// A new context starts with the stock white brush and black pen, so shapes come out white with a
// black outline until something else is selected.
Context* newContext() {
  auto c = std::make_unique<Context>();
  c->brush = static_cast<Brush*>(Find(GetStockObject(WHITE_BRUSH), Kind::Brush));
  c->pen = static_cast<Pen*>(Find(GetStockObject(BLACK_PEN), Kind::Pen));
  return static_cast<Context*>(Register(std::move(c)));
}

// Fills [x0, x1) x [y0, y1), clipped.
void fill(Surface& s, int x0, int y0, int x1, int y1, COLORREF colour) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, s.width());
  y1 = std::min(y1, s.height());
  const std::uint32_t p = PixelOf(colour);
  // When clipping leaves x1 below x0, the max turns the range into an empty one, so off-surface
  // and inverted rectangles paint nothing.
  for (int y = y0; y < y1; ++y) std::fill(s.row(y) + x0, s.row(y) + std::max(x1, x0), p);
}

void plot(Surface& s, int x, int y, std::uint32_t p) {
  if (x >= 0 && y >= 0 && x < s.width() && y < s.height()) s.row(y)[x] = p;
}

bool hasPen(const Context& c) { return c.pen && c.pen->style != PS_NULL; }
bool hasBrush(const Context& c) { return c.brush && !c.brush->isNull; }

}  // namespace

HDC CreateCompatibleDC(HDC reference) {
  // The reference is only checked, and nothing is taken from it. Null is accepted, but a handle
  // that is not a live context is refused.
  if (reference && !context(reference)) return nullptr;
  return reinterpret_cast<HDC>(newContext());
}

HDC CreateSurfaceDC(Surface* target) {
  if (!target) return nullptr;
  Context* c = newContext();
  // The context only borrows the surface. A non-null `external` also makes SelectObject refuse
  // bitmaps.
  c->external = target;
  return reinterpret_cast<HDC>(c);
}

bool DeleteDC(HDC dc) {
  Context* c = context(dc);
  if (!c) return false;
  // Deselecting lowers each object's count so that it can be deleted afterwards; the objects
  // themselves are kept. This has to come before Unregister, which destroys the context.
  selectTyped(c->bitmap, static_cast<Bitmap*>(nullptr));
  selectTyped(c->brush, static_cast<Brush*>(nullptr));
  selectTyped(c->pen, static_cast<Pen*>(nullptr));
  selectTyped(c->palette, static_cast<Palette*>(nullptr));
  selectTyped(c->font, static_cast<Font*>(nullptr));
  Unregister(c);
  return true;
}

Surface* GetDCSurface(HDC dc) {
  Context* c = context(dc);
  return c ? c->target() : nullptr;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (!context(dc) || width < 1 || height < 1) return nullptr;
  return static_cast<HBITMAP>(Register(std::make_unique<Bitmap>(width, height)));
}

Surface* GetBitmapSurface(HBITMAP bitmap) {
  auto* b = static_cast<Bitmap*>(Find(bitmap, Kind::Bitmap));
  return b ? &b->surface : nullptr;
}

// Tries the handle as each kind in turn and returns what it replaced, so the caller can restore it
// later. Palettes are not accepted here and go through SelectPalette.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  Context* c = context(dc);
  if (!c || !object) return nullptr;
  if (auto* b = static_cast<Bitmap*>(Find(object, Kind::Bitmap))) {
    if (c->external) return nullptr;  // surface contexts have no bitmap to replace
    // Selecting a bitmap again into the context that already holds it is allowed. Brushes, pens
    // and fonts have no such limit and may be shared between contexts.
    if (b->selections > 0 && c->bitmap != b) return nullptr;  // one context at a time
    // A memory DC's first bitmap replaces its default one; handing that back deselects.
    HGDIOBJ previous = c->bitmap ? static_cast<HGDIOBJ>(c->bitmap) : static_cast<HGDIOBJ>(&c->defaultBitmap);
    selectTyped(c->bitmap, b);
    return previous;
  }
  // The placeholder is recognised by its address inside this context, so one obtained from another
  // context does not match.
  if (object == &c->defaultBitmap) {
    HGDIOBJ previous = c->bitmap;
    selectTyped(c->bitmap, static_cast<Bitmap*>(nullptr));
    return previous;
  }
  if (auto* b = static_cast<Brush*>(Find(object, Kind::Brush))) {
    HGDIOBJ previous = c->brush;
    selectTyped(c->brush, b);
    return previous;
  }
  if (auto* p = static_cast<Pen*>(Find(object, Kind::Pen))) {
    HGDIOBJ previous = c->pen;
    selectTyped(c->pen, p);
    return previous;
  }
  if (auto* f = static_cast<Font*>(Find(object, Kind::Font))) {
    // With no font selected yet, the default font is returned, so the caller has a handle to
    // select back.
    HGDIOBJ previous = c->font ? c->font : DefaultFont();
    selectTyped(c->font, f);
    return previous;
  }
  return nullptr;
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, bool) {
  Context* c = context(dc);
  auto* p = static_cast<Palette*>(Find(palette, Kind::Palette));
  if (!c || !p) return nullptr;
  HPALETTE previous = reinterpret_cast<HPALETTE>(c->palette);
  selectTyped(c->palette, p);
  // Contexts start without a palette; hand back one the caller can select again.
  return previous ? previous : palette;
}

unsigned RealizePalette(HDC dc) { return context(dc) ? 0u : unsigned(GDI_ERROR); }

int SetStretchBltMode(HDC dc, int mode) {
  Context* c = context(dc);
  // Modes start at 1, which leaves 0 free to report failure. The mode is only stored;
  // StretchDIBits does not consult it.
  if (!c || mode < 1 || mode > 4) return 0;
  return std::exchange(c->stretchMode, mode);
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  Context* c = context(dc);
  if (!c || !rect) return 0;
  COLORREF colour;
  const auto value = reinterpret_cast<std::uintptr_t>(brush);
  // Handle values 1 to 31 stand for a system colour index plus 1 and are tested before the
  // registry lookup. Value 6 means index 5, COLOR_WINDOW, which is white.
  if (value >= 1 && value <= 31) {
    colour = GetSysColor(int(value) - 1);
  } else if (auto* b = static_cast<Brush*>(Find(brush, Kind::Brush))) {
    // A hollow brush counts as success but paints nothing.
    if (b->isNull) return 1;
    colour = b->colour;
  } else {
    return 0;
  }
  fill(*c->target(), rect->left, rect->top, rect->right, rect->bottom, colour);
  return 1;
}

bool Rectangle(HDC dc, int left, int top, int right, int bottom) {
  Context* c = context(dc);
  if (!c) return false;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  Surface& s = *c->target();
  const int w = hasPen(*c) ? c->pen->width : 0;
  // The interior is inset by the pen width: a 10 by 10 rectangle at the origin with a 2-pixel pen
  // is filled from 2 up to, but not including, 8.
  if (hasBrush(*c)) fill(s, left + w, top + w, right - w, bottom - w, c->brush->colour);
  if (w > 0) {
    const COLORREF pc = c->pen->colour;
    // Four bands form the outline inside the rectangle. The min and max hold them within it when
    // the pen is thicker than the shape: a 6-pixel pen on a height of 4 stops at row 4.
    fill(s, left, top, right, std::min(top + w, bottom), pc);
    fill(s, left, std::max(bottom - w, top), right, bottom, pc);
    fill(s, left, top, std::min(left + w, right), bottom, pc);
    fill(s, std::max(right - w, left), top, right, bottom, pc);
  }
  return true;
}

bool Ellipse(HDC dc, int left, int top, int right, int bottom) {
  Context* c = context(dc);
  if (!c) return false;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  Surface& s = *c->target();
  const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
  const double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
  if (rx <= 0 || ry <= 0) return true;
  const int w = hasPen(*c) ? c->pen->width : 0;
  const double irx = rx - w, iry = ry - w;
  // The sign tests avoid a division by zero and reject negative radii, which squaring would hide.
  // When the pen is wider than a radius, no pixel counts as interior and the whole ellipse takes
  // the pen colour.
  auto inside = [](double dx, double dy, double ax, double ay) {
    return ax > 0 && ay > 0 && (dx * dx) / (ax * ax) + (dy * dy) / (ay * ay) <= 1.0;
  };
  for (int y = std::max(top, 0); y < std::min(bottom, s.height()); ++y) {
    for (int x = std::max(left, 0); x < std::min(right, s.width()); ++x) {
      // Distances are taken from pixel centres, which keeps the shape symmetrical: between 0 and
      // 10, the first and last pixels lie at -4.5 and +4.5.
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if (!inside(dx, dy, rx, ry)) continue;
      if (inside(dx, dy, irx, iry)) {
        if (hasBrush(*c)) s.row(y)[x] = PixelOf(c->brush->colour);
      } else if (w > 0) {
        s.row(y)[x] = PixelOf(c->pen->colour);
      }
    }
  }
  return true;
}

bool MoveToEx(HDC dc, int x, int y, POINT* previous) {
  Context* c = context(dc);
  if (!c) return false;
  if (previous) *previous = c->position;
  c->position = {x, y};
  return true;
}

bool LineTo(HDC dc, int x1, int y1) {
  Context* c = context(dc);
  if (!c) return false;
  int x = c->position.x, y = c->position.y;
  // Updated before the pen check, so a line with a null pen still moves the position.
  c->position = {x1, y1};
  if (!hasPen(*c)) return true;
  Surface& s = *c->target();
  const std::uint32_t p = PixelOf(c->pen->colour);
  // The pen is a w by w square around the point: width 3 covers x - 1 to x + 1, and width 2 covers
  // x and x + 1.
  const int w = c->pen->width, half = (w - 1) / 2;
  const int dx = std::abs(x1 - x), dy = -std::abs(y1 - y);
  const int sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
  int err = dx + dy;
  // Bresenham's algorithm with one error term, in which dy is negative. It stops on reaching the
  // end, so a zero-length line draws nothing. From (0,0) to (4,2) it visits (0,0), (1,1), (2,1)
  // and (3,2).
  while (x != x1 || y != y1) {
    for (int oy = 0; oy < w; ++oy)
      for (int ox = 0; ox < w; ++ox) plot(s, x - half + ox, y - half + oy, p);
    // Both tests use the value saved before err changes, so one pass can step in x and y together
    // for a diagonal move.
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  return true;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
  Context* c = context(dc);
  if (!c) return CLR_INVALID;
  Surface& s = *c->target();
  if (x < 0 || y < 0 || x >= s.width() || y >= s.height()) return CLR_INVALID;
  s.row(y)[x] = PixelOf(colour);
  // Clearing the top byte means a successful result can never equal CLR_INVALID.
  return colour & 0xFFFFFF;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  Context* c = context(dc);
  if (!c) return CLR_INVALID;
  Surface& s = *c->target();
  if (x < 0 || y < 0 || x >= s.width() || y >= s.height()) return CLR_INVALID;
  // Surfaces store red in the high byte and COLORREF in the low one, so pixel 0x00FF8000 is
  // returned as 0x000080FF.
  return ColourOfPixel(s.at(x, y));
}

}  // namespace platform::gdi
