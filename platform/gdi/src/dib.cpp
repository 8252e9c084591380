// Device-independent bitmaps onto surfaces (StretchDIBits, SetDIBitsToDevice) and BitBlt.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gdi_objects.h"

namespace platform::gdi {

using namespace detail;

namespace {

// Reads rows of one DIB as 0x00RRGGBB pixels.
class DibReader {
 public:
  // Reads the header and the colour table or masks, but no pixels. It must return true before
  // pixel() is used. The length of `bits` is not known here, so the caller has to supply stride
  // times height bytes.
  bool open(const void* bits, const BITMAPINFO* info) {
    if (!bits || !info) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0) return false;
    bits_ = static_cast<const std::uint8_t*>(bits);
    width_ = h.biWidth;
    height_ = std::abs(h.biHeight);
    topDown_ = h.biHeight < 0;
    depth_ = h.biBitCount;
    // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so 12
    // bytes for 9 bytes of colour.
    stride_ = DibStride(width_, depth_);
    switch (depth_) {
      case 1:
      case 4:
      case 8: {
        // A biClrUsed of 0 means a full table. Larger counts are cut to what the depth can index,
        // at most 256, which keeps the loop inside table_. Entries not supplied stay black.
        const unsigned count = h.biClrUsed ? std::min<unsigned>(h.biClrUsed, 1u << depth_) : 1u << depth_;
        for (unsigned i = 0; i < count; ++i) {
          const RGBQUAD& q = info->bmiColors[i];
          table_[i] = (std::uint32_t(q.rgbRed) << 16) | (std::uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
        }
        return true;
      }
      case 16:
        if (h.biCompression == BI_BITFIELDS) {
          // With BI_BITFIELDS the three masks stand where the colour table would be.
          std::memcpy(masks_, info->bmiColors, sizeof masks_);
        } else if (h.biCompression == BI_RGB) {
          masks_[0] = 0x7C00, masks_[1] = 0x03E0, masks_[2] = 0x001F;
        } else {
          return false;
        }
        // expand() counts the mask's trailing zeros, which is undefined for a zero mask, so such a
        // header is refused here.
        return masks_[0] && masks_[1] && masks_[2];
      case 24:
      case 32: return h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS;
      default: return false;
    }
  }
  int width() const { return width_; }
  int height() const { return height_; }
  // Row `top` counted from the top of the picture.
  std::uint32_t pixel(int top, int x) const {
    // Bottom-up DIBs store the last picture row first: with height 10, top 0 is stored row 9.
    // Neither top nor x is checked here, so callers must test both against height() and width().
    const std::uint8_t* row = bits_ + std::size_t(topDown_ ? top : height_ - 1 - top) * stride_;
    switch (depth_) {
      // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
      case 1: return table_[(row[x >> 3] >> (7 - (x & 7))) & 1];
      // Even columns are in the high four bits, odd columns in the low four.
      case 4: return table_[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
      case 8: return table_[row[x]];
      case 16: {
        const std::uint32_t v = std::uint32_t(row[2 * x]) | (std::uint32_t(row[2 * x + 1]) << 8);
        return (expand(v, masks_[0]) << 16) | (expand(v, masks_[1]) << 8) | expand(v, masks_[2]);
      }
      case 24: {
        const std::uint8_t* p = row + 3 * x;
        return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
      }
      default: {
        const std::uint8_t* p = row + 4 * x;
        return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
      }
    }
  }

 private:
  // The masked field scaled to 8 bits.
  static std::uint32_t expand(std::uint32_t v, std::uint32_t mask) {
    const int shift = __builtin_ctz(mask);
    const int bits = __builtin_popcount(mask);
    const std::uint32_t field = (v & mask) >> shift;
    // Wide fields lose their low bits. Fields of 4 to 7 bits are shifted up and their top bits
    // repeated below, so full intensity reaches 255: for 5 bits, 31 gives 0xF8 | 0x07 = 0xFF.
    // Clamping to 0 keeps the shift count from going negative for narrower fields.
    return bits >= 8 ? field >> (bits - 8) : (field << (8 - bits)) | (field >> (2 * bits - 8 > 0 ? 2 * bits - 8 : 0));
  }

  const std::uint8_t* bits_ = nullptr;
  int width_ = 0, height_ = 0, depth_ = 0, stride_ = 0;
  bool topDown_ = true;
  std::uint32_t table_[256] = {};
  std::uint32_t masks_[3] = {};
};

// The downcast is sound because Find returns only a registered object of the kind asked for, and
// null otherwise.
Context* context(HDC dc) { return static_cast<Context*>(Find(dc, Kind::Context)); }

}  // namespace

// Walks the clipped destination and maps each pixel back to a source pixel, rounding down.
// Destination pixels whose source falls outside the DIB are left as they were.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info,
                  unsigned usage, std::uint32_t rop) {
  Context* c = context(dc);
  DibReader dib;
  if (!c || usage != DIB_RGB_COLORS || rop != SRCCOPY || !dib.open(bits, info)) return GDI_ERROR;
  // Besides refusing empty or negative sizes, this keeps the divisions below from dividing by
  // zero.
  if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
  Surface& s = *c->target();
  // ySrc counts from the bottom: for a DIB 100 rows high, ySrc 0 and srcHeight 40 give 60, so
  // picture rows 60 to 99 are used.
  const int topOfBlock = dib.height() - ySrc - srcHeight;  // first source row, from the top
  const int y0 = std::max(yDest, 0), y1 = std::min(yDest + destHeight, s.height());
  const int x0 = std::max(xDest, 0), x1 = std::min(xDest + destWidth, s.width());
  // The column mapping is the same for each row, so it is worked out once. The max keeps the size
  // at 0 when the target lies wholly off the surface.
  std::vector<int> columns(std::size_t(std::max(x1 - x0, 0)));
  for (int x = x0; x < x1; ++x) {
    // Measured from the unclipped xDest, so clipping does not shift the picture. The product is
    // 64-bit to avoid overflow. Stretching 2 columns to 4 picks 0, 0, 1, 1.
    columns[std::size_t(x - x0)] = xSrc + int(std::int64_t(x - xDest) * srcWidth / destWidth);
  }
  for (int y = y0; y < y1; ++y) {
    const int top = topOfBlock + int(std::int64_t(y - yDest) * srcHeight / destHeight);
    if (top < 0 || top >= dib.height()) continue;
    std::uint32_t* out = s.row(y);
    for (int x = x0; x < x1; ++x) {
      const int sx = columns[std::size_t(x - x0)];
      if (sx >= 0 && sx < dib.width()) out[x] = dib.pixel(top, sx);
    }
  }
  // The full srcHeight is returned, even when clipping left some rows out.
  return srcHeight;
}

int SetDIBitsToDevice(HDC dc, int xDest, int yDest, unsigned width, unsigned height, int xSrc,
                      int, unsigned startScan, unsigned lines, const void* bits,
                      const BITMAPINFO* info, unsigned usage) {
  Context* c = context(dc);
  DibReader dib;
  if (!c || usage != DIB_RGB_COLORS || !dib.open(bits, info)) return GDI_ERROR;
  Surface& s = *c->target();
  const int rows = int(std::min<unsigned>({lines, height, unsigned(dib.height())}));
  const int topOfBlock = dib.height() - int(startScan) - int(lines);
  int drawn = 0;
  for (int r = 0; r < rows; ++r) {
    const int top = topOfBlock + r, y = yDest + r;
    if (top < 0 || top >= dib.height() || y < 0 || y >= s.height()) continue;
    std::uint32_t* out = s.row(y);
    for (int i = 0; i < int(width); ++i) {
      const int sx = xSrc + i, x = xDest + i;
      if (sx >= 0 && sx < dib.width() && x >= 0 && x < s.width()) out[x] = dib.pixel(top, sx);
    }
    // Counts rows that passed the vertical checks, even if every column in them was clipped.
    ++drawn;
  }
  return drawn;
}

// Both rectangles count rows from the top, unlike the DIB calls above. Each pixel is clipped
// against both surfaces, and a width or height below 1 copies nothing yet returns true.
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc,
            std::uint32_t rop) {
  Context* d = context(dest);
  Context* s = context(src);
  if (!d || !s || rop != SRCCOPY) return false;
  Surface& out = *d->target();
  const Surface& in = *s->target();
  for (int r = 0; r < height; ++r) {
    const int sy = ySrc + r, dy = y + r;
    if (sy < 0 || sy >= in.height() || dy < 0 || dy >= out.height()) continue;
    for (int i = 0; i < width; ++i) {
      const int sx = xSrc + i, dx = x + i;
      if (sx >= 0 && sx < in.width() && dx >= 0 && dx < out.width()) out.row(dy)[dx] = in.at(sx, sy);
    }
  }
  return true;
}

}  // namespace platform::gdi
