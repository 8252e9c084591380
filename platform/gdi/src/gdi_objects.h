// Internal records behind the drawing layer's handles, and the registry that checks them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi/gdi.h"

namespace platform::gdi::detail {

enum class Kind { Brush, Pen, Bitmap, Palette, Font, Context };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  int selections = 0;  // contexts this object is selected into
};

struct Brush : Object {
  Brush(COLORREF c, bool hollow) : Object(Kind::Brush), colour(c), isNull(hollow) {}
  COLORREF colour;
  bool isNull;
};

struct Pen : Object {
  Pen(int s, int w, COLORREF c) : Object(Kind::Pen), style(s), width(w < 1 ? 1 : w), colour(c) {}
  int style;
  int width;
  COLORREF colour;
};

struct Bitmap : Object {
  Bitmap(int w, int h) : Object(Kind::Bitmap), surface(w, h) {}
  Surface surface;
};

struct Palette : Object {
  Palette() : Object(Kind::Palette) {}
  std::vector<PALETTEENTRY> entries;
};

struct FontFace;  // the loaded FreeType face (text.cpp)

struct Font : Object {
  Font(const LOGFONT& f, std::shared_ptr<FontFace> loaded) : Object(Kind::Font), logFont(f), face(std::move(loaded)) {}
  LOGFONT logFont;
  std::shared_ptr<FontFace> face;
};

// The stock dialog font, null when no font can be loaded.
Font* DefaultFont();

struct Context : Object {
  Context() : Object(Kind::Context), defaultBitmap(1, 1) {}
  Surface* external = nullptr;  // surface DCs
  Bitmap* bitmap = nullptr;     // memory DCs: the selected bitmap
  Brush* brush = nullptr;
  Pen* pen = nullptr;
  Palette* palette = nullptr;
  Font* font = nullptr;  // null: the dialog font
  COLORREF textColour = 0;
  COLORREF backgroundColour = 0x00FFFFFF;
  int backgroundMode = OPAQUE;
  int stretchMode = 1;
  POINT position{0, 0};
  Surface defaultBitmap;  // what a memory DC draws into before a bitmap is selected
  Surface* target() { return external ? external : bitmap ? &bitmap->surface : &defaultBitmap; }
};

// Registers a new object and hands out its handle value.
void* Register(std::unique_ptr<Object> object);
// The live object behind a handle, of the kind asked for, or null.
Object* Find(const void* handle, Kind kind);
// Removes and frees a registered object.
void Unregister(Object* object);

}  // namespace platform::gdi::detail
