// Text: fonts looked up by fontconfig, glyphs rendered by FreeType and blended into the surface.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gdi_objects.h"

namespace platform::gdi {
namespace detail {

namespace {

// FreeType's library and faces are used by one thread at a time.
std::mutex& freeTypeMutex() {
  // Built on first use, so it exists whatever order other globals are initialised in. It is not
  // recursive: a thread that already holds it must not lock it again.
  static std::mutex m;
  return m;
}

// Initialises FreeType once. A failed initialisation is kept as null, so every later load then
// fails as well.
FT_Library freeType() {  // under freeTypeMutex
  static FT_Library library = [] {
    FT_Library l = nullptr;
    return FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  return library;
}

}  // namespace

struct FontFace {
  FT_Face face = nullptr;
  int ascent = 0, descent = 0, lineHeight = 0;  // pixels
  // Takes the mutex itself, so the last shared_ptr to a face must not be dropped while the same
  // thread holds the lock; that would deadlock.
  ~FontFace() {
    const std::lock_guard lock(freeTypeMutex());
    if (face) FT_Done_Face(face);
  }
};

namespace {

// Pixel height of the characters. A negative height is that size itself (-11 gives 11); a positive
// one is a cell height (20 gives 16, and 1 would round down to 0, so it is raised to 1).
int PixelSize(const LOGFONT& f) {
  if (f.lfHeight < 0) return -f.lfHeight;
  if (f.lfHeight > 0) return std::max(1, f.lfHeight * 4 / 5);  // a cell holds the character and its leading
  return 11;                                                    // 8 points at 96 dots per inch
}

// The file fontconfig chooses for the family, weight and slant; false when it finds none.
bool MatchFont(const LOGFONT& f, std::string* file, int* index) {
  FcConfig* config = FcConfigGetCurrent();  // initialises fontconfig on first use
  if (!config) return false;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  // The length is bounded by the field, because a name that fills it has no terminator.
  const std::string family(f.lfFaceName, strnlen(f.lfFaceName, sizeof f.lfFaceName));
  // "MS Shell Dlg", the dialog font's name, and unknown names fall back to the sans-serif family.
  FcPatternAddString(pattern, FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(family.empty() || family == "MS Shell Dlg" ? "sans-serif"
                                                                                                  : family.c_str()));
  // Fontconfig takes families in order of preference, so this second entry counts when the first
  // names nothing installed.
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, PixelSize(f));
  // Weights collapse to two: 500 asks for regular, 600 and above for bold.
  FcPatternAddInteger(pattern, FC_WEIGHT, f.lfWeight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, f.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Both substitutions must run before FcFontMatch, which expects a completed pattern.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  // The string belongs to the match pattern, so it is copied into *file before that pattern is
  // destroyed.
  FcChar8* path = nullptr;
  int faceIndex = 0;
  const bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
  if (found) {
    *file = reinterpret_cast<const char*>(path);
    // The index picks a face inside a collection file; a match without one means the first face.
    if (FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex) != FcResultMatch) faceIndex = 0;
    *index = faceIndex;
  }
  FcPatternDestroy(match);
  return found;
}

std::shared_ptr<FontFace> LoadFace(const LOGFONT& f) {
  std::string file;
  int index = 0;
  if (!MatchFont(f, &file, &index)) return nullptr;
  // Declared before the lock on purpose of order: on an early return the lock is released first,
  // and only then does ~FontFace take the mutex again.
  auto loaded = std::make_shared<FontFace>();
  const std::lock_guard lock(freeTypeMutex());
  FT_Library library = freeType();
  if (!library || FT_New_Face(library, file.c_str(), index, &loaded->face) != 0) {
    // A null face keeps the destructor from passing an unopened face to FT_Done_Face.
    loaded->face = nullptr;
    return nullptr;
  }
  // Width 0 means the same as the height. On failure the face is already open, and the destructor
  // closes it.
  if (FT_Set_Pixel_Sizes(loaded->face, 0, FT_UInt(PixelSize(f))) != 0) return nullptr;
  const FT_Size_Metrics& m = loaded->face->size->metrics;
  // Metrics are in 1/64 pixel, so adding 63 before the shift rounds up: 641 becomes 11. The
  // descender is negative below the baseline and is negated to a positive depth. The line height
  // is raised to ascent plus descent where the font asks for less, so a cell holds both.
  loaded->ascent = int((m.ascender + 63) >> 6);
  loaded->descent = int((-m.descender + 63) >> 6);
  loaded->lineHeight = std::max(int((m.height + 63) >> 6), loaded->ascent + loaded->descent);
  return loaded;
}

// Code points of UTF-8 text; a byte that starts no valid sequence stands for itself.
std::u32string Decode(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length; 0 marks a continuation byte or a value
    // that cannot lead.
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // Checked before the loop reads further bytes, so a sequence cut off by the end of the text is
    // rejected without reading past it.
    bool ok = n > 0 && i + std::size_t(n) <= text.size();
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
    for (int k = 1; ok && k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + std::size_t(k)]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      // Steps over one byte only, so the bytes after a bad lead are decoded afresh.
      out += char32_t(b);
      ++i;
    } else {
      out += cp;
      i += std::size_t(n);
    }
  }
  return out;
}

// The cast relies on Find returning an object of the requested kind or null.
Context* context(HDC dc) { return static_cast<Context*>(Find(dc, Kind::Context)); }

// Falls back to the stock font when none is selected; null when that could not be loaded either.
// The face stays owned by its Font, so the pointer must not outlive it.
FontFace* FaceOf(Context& c) {
  Font* font = c.font ? c.font : DefaultFont();
  return font ? font->face.get() : nullptr;
}

// Rounds 1/64 pixels to the nearest whole one: 480 (7.5 pixels) gives 8. A glyph that fails to
// load counts as 0, as in DrawLine, which skips it without moving the pen.
int Advance(FontFace& f, char32_t cp) {  // under freeTypeMutex
  if (FT_Load_Char(f.face, cp, FT_LOAD_DEFAULT) != 0) return 0;
  return int((f.face->glyph->advance.x + 32) >> 6);
}

// Sums the single advances without kerning, so the width of a text is the sum of the widths of its
// parts.
int Width(FontFace& f, std::u32string_view text) {  // under freeTypeMutex
  int width = 0;
  for (char32_t cp : text) width += Advance(f, cp);
  return width;
}

// Blends one line with its cell's top left at (x, y), inside clip.
void DrawLine(Context& c, FontFace& f, int x, int y, std::u32string_view text, const RECT& clip) {
  Surface& s = *c.target();
  // The clip cut down to the surface. Every write below is tested against these bounds, which
  // keeps row and column indices valid.
  const RECT bounds{std::max(clip.left, 0), std::max(clip.top, 0), std::min(clip.right, s.width()),
                    std::min(clip.bottom, s.height())};
  if (bounds.left >= bounds.right || bounds.top >= bounds.bottom) return;
  const std::lock_guard lock(freeTypeMutex());
  // Fills the text's cell before any glyph, so that glyph edges blend with the background colour.
  if (c.backgroundMode == OPAQUE) {
    const int right = std::min(x + Width(f, text), int(bounds.right));
    const int bottom = std::min(y + f.lineHeight, int(bounds.bottom));
    const std::uint32_t fill = PixelOf(c.backgroundColour);
    for (int py = std::max(y, int(bounds.top)); py < bottom; ++py)
      for (int px = std::max(x, int(bounds.left)); px < right; ++px) s.row(py)[px] = fill;
  }
  // Glyph positions count from the baseline: with y 5 and ascent 12 it is row 17, and a glyph with
  // bitmap_top 9 starts at row 8.
  const int baseline = y + f.ascent;
  const std::uint32_t ink = PixelOf(c.textColour);
  int penX = x;
  for (char32_t cp : text) {
    if (FT_Load_Char(f.face, cp, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = f.face->glyph;
    const FT_Bitmap& bitmap = g->bitmap;
    // Only 8-bit coverage is drawn; a glyph in another pixel mode leaves no ink but still moves
    // the pen.
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        const int py = baseline - g->bitmap_top + int(row);
        if (py < bounds.top || py >= bounds.bottom) continue;
        // The row is made signed before multiplying, since FreeType's pitch may be negative.
        const unsigned char* coverage = bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch;
        std::uint32_t* line = s.row(py);
        for (unsigned col = 0; col < bitmap.width; ++col) {
          const int px = penX + g->bitmap_left + int(col);
          const unsigned a = coverage[col];
          if (px < bounds.left || px >= bounds.right || a == 0) continue;
          const std::uint32_t under = line[px];
          std::uint32_t out = 0;
          // Blends each 8-bit channel by coverage, with 127 added to round to nearest: ink 200
          // over 255 at coverage 128 gives 58112 / 255 = 227. Coverage 255 gives the ink exactly.
          for (int shift = 0; shift <= 16; shift += 8) {
            const unsigned fg = (ink >> shift) & 0xFF, bg = (under >> shift) & 0xFF;
            out |= std::uint32_t((fg * a + bg * (255 - a) + 127) / 255) << shift;
          }
          line[px] = out;
        }
      }
    }
    penX += int((g->advance.x + 32) >> 6);
  }
}

// The text without mnemonic marks: "&x" shows "x", "&&" shows "&".
std::u32string StripPrefixes(std::u32string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Takes the character after a mark unexamined, which is how "&&" yields one "&". A lone mark
    // at the end is dropped, so "a&" gives "a".
    if (text[i] == U'&' && i + 1 < text.size()) ++i;
    else if (text[i] == U'&') continue;
    out += text[i];
  }
  return out;
}

// The lines of a text for a width (DT_WORDBREAK breaks between words; a word wider than the
// width stands on a line of its own).
std::vector<std::u32string> Lines(FontFace& f, const std::u32string& text, unsigned format, int width) {
  std::vector<std::u32string> lines;
  if (format & DT_SINGLELINE) {
    std::u32string one;
    // Each line-end character becomes a space, so "\r\n" gives two. The width and DT_WORDBREAK
    // have no effect here.
    for (char32_t cp : text) one += cp == U'\n' || cp == U'\r' ? U' ' : cp;
    lines.push_back(one);
    return lines;
  }
  std::size_t start = 0;
  // Runs with start equal to the size too, so an empty text gives one empty line and "a\n" gives
  // "a" and an empty line.
  while (start <= text.size()) {
    std::size_t end = text.find(U'\n', start);
    if (end == std::u32string::npos) end = text.size();
    std::u32string paragraph = text.substr(start, end - start);
    if (!paragraph.empty() && paragraph.back() == U'\r') paragraph.pop_back();
    if (!(format & DT_WORDBREAK)) {
      lines.push_back(paragraph);
    } else {
      // Held for the Width calls, so callers must enter without the lock.
      const std::lock_guard lock(freeTypeMutex());
      std::u32string line;
      std::size_t i = 0;
      while (i <= paragraph.size()) {
        std::size_t next = paragraph.find(U' ', i);
        if (next == std::u32string::npos) next = paragraph.size();
        const std::u32string word = paragraph.substr(i, next - i);
        // Spaces between words are kept in the candidate, but a line that is still empty takes the
        // word alone, which drops leading spaces.
        const std::u32string candidate = line.empty() ? word : line + U' ' + word;
        // Testing for an empty line first lets an overlong word through instead of breaking before
        // it. The space at a break is dropped.
        if (!line.empty() && Width(f, candidate) > width) {
          lines.push_back(line);
          line = word;
        } else {
          line = candidate;
        }
        i = next + 1;
      }
      lines.push_back(line);
    }
    start = end + 1;
  }
  return lines;
}

}  // namespace

Font* DefaultFont() {
  // Runs once; a failed load is remembered as null and not tried again.
  static Font* font = [] {
    LOGFONT f{-11, FW_NORMAL, 0, "MS Shell Dlg"};
    auto loaded = LoadFace(f);
    if (!loaded) return static_cast<Font*>(nullptr);
    auto object = std::make_unique<Font>(f, std::move(loaded));
    object->stock = true;
    return static_cast<Font*>(Register(std::move(object)));
  }();
  return font;
}

}  // namespace detail

using namespace detail;

// The face is loaded before anything is registered, so a font handle is given out only with a
// usable face behind it.
HFONT CreateFontIndirect(const LOGFONT* font) {
  if (!font) return nullptr;
  auto loaded = LoadFace(*font);
  if (!loaded) return nullptr;
  return static_cast<HFONT>(Register(std::make_unique<Font>(*font, std::move(loaded))));
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  Context* c = context(dc);
  if (!c) return CLR_INVALID;
  return std::exchange(c->textColour, colour);
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
  Context* c = context(dc);
  if (!c) return CLR_INVALID;
  return std::exchange(c->backgroundColour, colour);
}

// Returns the previous mode; 0 reports a bad context or an unknown mode, and nothing changes then.
int SetBkMode(HDC dc, int mode) {
  Context* c = context(dc);
  if (!c || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(c->backgroundMode, mode);
}

namespace {
// A negative length means zero-terminated text; otherwise exactly that many bytes are taken. The
// text must not be null, which callers check first.
std::string_view TextOf(const char* text, int length) {
  return length < 0 ? std::string_view(text) : std::string_view(text, std::size_t(length));
}
}  // namespace

bool TextOut(HDC dc, int x, int y, const char* text, int length) {
  Context* c = context(dc);
  FontFace* f = c ? FaceOf(*c) : nullptr;
  if (!f || !text) return false;
  // Starts at the text position, so ink that overhangs left of x or above y is cut; DrawLine
  // limits the far edges to the surface.
  const RECT all{x, y, 1 << 30, 1 << 30};
  DrawLine(*c, *f, x, y, Decode(TextOf(text, length)), all);
  return true;
}

bool GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size) {
  Context* c = context(dc);
  FontFace* f = c ? FaceOf(*c) : nullptr;
  if (!f || !text || !size) return false;
  const std::u32string codes = Decode(TextOf(text, length));
  const std::lock_guard lock(freeTypeMutex());
  *size = {Width(*f, codes), f->lineHeight};
  return true;
}

int DrawText(HDC dc, const char* text, int length, RECT* rect, unsigned format) {
  Context* c = context(dc);
  FontFace* f = c ? FaceOf(*c) : nullptr;
  if (!f || !text || !rect) return 0;
  std::u32string codes = Decode(TextOf(text, length));
  // Marks go before lines are broken and measured, so they take no width.
  if (!(format & DT_NOPREFIX)) codes = StripPrefixes(codes);
  const int width = rect->right - rect->left;
  const std::vector<std::u32string> lines = Lines(*f, codes, format, width);
  std::vector<int> widths;
  {
    // Scoped so that the mutex is free again before DrawLine locks it.
    const std::lock_guard lock(freeTypeMutex());
    for (const auto& line : lines) widths.push_back(Width(*f, line));
  }
  const int height = int(lines.size()) * f->lineHeight;
  // Measuring moves only the right and bottom edges and returns before any drawing.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + (widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end()));
    rect->bottom = rect->top + height;
    return height;
  }
  int y = rect->top;
  if (format & DT_SINGLELINE) {
    // Applies to single lines; other text starts at the top. A box from 0 to 60 with a line height
    // of 14 puts the line at 23.
    if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - f->lineHeight) / 2;
    else if (format & DT_BOTTOM) y = rect->bottom - f->lineHeight;
  }
  // Even the unclipped rectangle is cut to the surface by DrawLine.
  const RECT clip = (format & DT_NOCLIP) ? RECT{-(1 << 30), -(1 << 30), 1 << 30, 1 << 30} : *rect;
  for (std::size_t i = 0; i < lines.size(); ++i, y += f->lineHeight) {
    int x = rect->left;
    // A line wider than the box gets a start left of it, and the clip then trims both ends.
    if (format & DT_CENTER) x = rect->left + (width - widths[i]) / 2;
    else if (format & DT_RIGHT) x = rect->right - widths[i];
    DrawLine(*c, *f, x, y, lines[i], clip);
  }
  return height;
}

}  // namespace platform::gdi
