// Fixture of the format-conversion tests: padded images, and a codec of every pixel format
// into ideal grey, RGB or YUV values (8-bit units) that serves as the reference.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver_framework/buffer.h"
#include "driver_framework/filter.h"
#include "driver_framework/pixel_format.h"
#include "driver_framework/request_lists.h"
#include "filters/flt_format_convert.h"
#include "request_fixture.h"
#include "test_images.h"

namespace zo::test {

inline constexpr std::uint8_t kGuard = 0xA5;

inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

enum class Kind { Grey, RGB, YUV };

// One pixel in ideal form: grey in c[0], or R, G, B, or Y, U, V, in 8-bit units.
struct Ideal {
  double c[3] = {0, 0, 0};
  bool valid[3] = {true, true, true};
};

inline int Bits(int f) { return CImageLayout2D::GetChannelBitDepth(f); }
inline bool IsMono(int f) {
  return f == ibpfMono8 || f == ibpfMono10 || f == ibpfMono12 || f == ibpfMono14 || f == ibpfMono16 ||
         f == ibpfMono12Packed_V1 || f == ibpfMono12Packed_V2;
}
inline Kind KindOf(int f) {
  if (IsMono(f)) return Kind::Grey;
  return CImageLayout2D::IsYUVFormat(f) ? Kind::YUV : Kind::RGB;
}
inline bool IsPacked12(int f) { return f == ibpfMono12Packed_V1 || f == ibpfMono12Packed_V2; }
inline bool IsRGB16(int f) {
  return f == ibpfRGB101010Packed || f == ibpfRGB121212Packed || f == ibpfRGB141414Packed ||
         f == ibpfRGB161616Packed;
}
inline bool Is422Packed(int f) {
  return f == ibpfYUV422Packed || f == ibpfYUV422_UYVYPacked || f == ibpfYUV422_10Packed ||
         f == ibpfYUV422_UYVY_10Packed;
}
inline bool Is444Packed(int f) {
  return f == ibpfYUV444Packed || f == ibpfYUV444_UYVPacked || f == ibpfYUV444_10Packed ||
         f == ibpfYUV444_UYV_10Packed;
}

// Where the samples of pixel x of a line live, per format. Returns the byte offsets from the line
// start of channels 0..2 (grey: only 0; RGB: R, G, B; YUV: Y, U, V), -1 where the pixel has none,
// and the plane of each channel.
struct SamplePlace {
  int offset[3] = {-1, -1, -1};
  int plane[3] = {0, 0, 0};
  int bytes = 1;  // sample size
};

inline SamplePlace PlaceOf(int f, int x, int width) {
  SamplePlace p;
  const int wide = Bits(f) > 8 ? 2 : 1;
  p.bytes = wide;
  switch (f) {
    case ibpfMono8:
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono16:
      p.offset[0] = x * wide;
      break;
    case ibpfRGB888Packed:
      p = {{3 * x + 2, 3 * x + 1, 3 * x}, {0, 0, 0}, 1};
      break;
    case ibpfBGR888Packed:
      p = {{3 * x, 3 * x + 1, 3 * x + 2}, {0, 0, 0}, 1};
      break;
    case ibpfRGBx888Packed:
      p = {{4 * x + 2, 4 * x + 1, 4 * x}, {0, 0, 0}, 1};
      break;
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
      p = {{x, x, x}, {0, 1, 2}, 1};
      break;
    case ibpfYUV422Planar:
      p = {{x, x / 2 < width / 2 ? x / 2 : -1, x / 2 < width / 2 ? x / 2 : -1}, {0, 1, 2}, 1};
      break;
    case ibpfYUV444Packed:
    case ibpfYUV444_10Packed:
      p = {{3 * x * wide, (3 * x + 1) * wide, (3 * x + 2) * wide}, {0, 0, 0}, wide};
      break;
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444_UYV_10Packed:
      p = {{(3 * x + 1) * wide, 3 * x * wide, (3 * x + 2) * wide}, {0, 0, 0}, wide};
      break;
    case ibpfYUV422Packed:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVYPacked:
    case ibpfYUV422_UYVY_10Packed: {
      const int f1 = (f == ibpfYUV422Packed || f == ibpfYUV422_10Packed) ? 1 : 0;
      const int unit = x / 2;
      const bool hasV = 2 * unit + 1 < width;
      p.offset[0] = (2 * x + 1 - f1) * wide;
      p.offset[1] = (4 * unit + f1) * wide;
      p.offset[2] = hasV ? (4 * unit + f1 + 2) * wide : -1;
      break;
    }
    case ibpfYUV411_UYYVYY_Packed: {
      static const int yAt[4] = {1, 2, 4, 5};
      const int g = x / 4;
      const int bytes = width * 3 / 2;
      const int at[3] = {6 * g + yAt[x % 4], 6 * g, 6 * g + 3};
      for (int c = 0; c < 3; ++c) p.offset[c] = at[c] < bytes ? at[c] : -1;
      break;
    }
    default:
      break;
  }
  return p;
}

// The test image: grey, RGB with per-line colour plus per-pixel brightness, or YUV with per-pixel
// luma and per-line chroma, all well inside the ranges every conversion keeps.
inline Ideal SourceIdeal(Kind kind, int x, int y) {
  Ideal v;
  const double d = (x * 7 + y * 3) % 40;
  switch (kind) {
    case Kind::Grey:
      v.c[0] = 30 + (x * 23 + y * 41) % 200;
      break;
    case Kind::RGB:
      v.c[0] = 70 + (y * 13) % 90 + d;
      v.c[1] = 150 - (y * 7) % 80 + d;
      v.c[2] = 60 + (y * 29) % 110 + d;
      break;
    case Kind::YUV:
      v.c[0] = 60 + (x * 17 + y * 29) % 130;
      v.c[1] = 128 + (y * 7) % 41 - 20;
      v.c[2] = 128 + (y * 11) % 41 - 20;
      break;
  }
  return v;
}

// Reads pixel (x, y) of any supported format as ideal values.
inline Ideal Decode(const CImageLayout2D& l, int x, int y) {
  const int f = l.GetPixelFormat();
  const int w = l.GetWidth();
  Ideal v;
  const std::uint8_t* base = Bytes(l);
  if (IsPacked12(f)) {
    const std::int64_t n = std::int64_t(y) * w + x;
    const std::uint8_t* p = base + 3 * (n / 2);
    unsigned s;
    if (f == ibpfMono12Packed_V1)
      s = (n & 1) ? (p[1] >> 4) | (p[2] << 4) : p[0] | ((p[1] & 0x0F) << 8);
    else
      s = (n & 1) ? (p[2] << 4) | (p[1] >> 4) : (p[0] << 4) | (p[1] & 0x0F);
    v.c[0] = s / 16.0;
    v.valid[1] = v.valid[2] = false;
    return v;
  }
  if (f == ibpfBGR101010Packed_V2) {
    const std::uint32_t word = Load32(base + std::ptrdiff_t(l.GetLinePitch(0)) * y + 4 * x);
    v.c[0] = (word & 0x3FF) / 4.0;
    v.c[1] = ((word >> 10) & 0x3FF) / 4.0;
    v.c[2] = ((word >> 20) & 0x3FF) / 4.0;
    if (word >> 30) v.c[0] = -1000;  // bits 30-31 must stay clear
    return v;
  }
  if (IsRGB16(f)) {
    const std::uint8_t* line = base + std::ptrdiff_t(l.GetLinePitch(0)) * y;
    const double scale = double(1 << (Bits(f) - 8));
    for (int c = 0; c < 3; ++c) v.c[c] = Load16(line + 6 * x + 2 * (2 - c)) / scale;
    return v;
  }
  SamplePlace place = PlaceOf(f, x, w);
  // An odd 4:2:2 line's last pixel takes V from the unit before.
  if (Is422Packed(f) && place.offset[2] < 0 && x >= 2) place.offset[2] = PlaceOf(f, x - 2, w).offset[2];
  const double scale = double(1 << (Bits(f) - 8));
  const int channels = IsMono(f) ? 1 : 3;
  for (int c = 0; c < 3; ++c) {
    if (c >= channels || place.offset[c] < 0) {
      v.valid[c] = false;
      continue;
    }
    const int plane = place.plane[c];
    const std::uint8_t* line = base + l.GetChannelOffset(plane) + std::ptrdiff_t(l.GetLinePitch(plane)) * y;
    const unsigned s = place.bytes == 2 ? Load16(line + place.offset[c]) : line[place.offset[c]];
    v.c[c] = s / scale;
  }
  return v;
}

// Writes pixel (x, y) of any supported format from ideal values (integers in 8-bit units).
inline void Encode(CImageLayout2D& l, int x, int y, const Ideal& v) {
  const int f = l.GetPixelFormat();
  const int w = l.GetWidth();
  std::uint8_t* base = Bytes(l);
  const unsigned shift = unsigned(Bits(f) - 8);
  auto sample = [&](int c) { return unsigned(v.c[c]) << shift; };
  if (IsPacked12(f)) {
    const std::int64_t n = std::int64_t(y) * w + x;
    std::uint8_t* p = base + 3 * (n / 2);
    const unsigned s = unsigned(v.c[0]) << 4;
    const bool v1 = f == ibpfMono12Packed_V1;
    if (n & 1) {
      p[1] = std::uint8_t((p[1] & 0x0F) | ((s & 0x0F) << 4));
      p[2] = std::uint8_t(s >> 4);
    } else {
      p[0] = std::uint8_t(v1 ? s : s >> 4);
      p[1] = std::uint8_t((p[1] & 0xF0) | (v1 ? s >> 8 : s & 0x0F));
    }
    return;
  }
  if (f == ibpfBGR101010Packed_V2) {
    const std::uint32_t word = (unsigned(v.c[0]) << 2) | (unsigned(v.c[1]) << 12) | (unsigned(v.c[2]) << 22);
    Store32(base + std::ptrdiff_t(l.GetLinePitch(0)) * y + 4 * x, word);
    return;
  }
  if (IsRGB16(f)) {
    std::uint8_t* line = base + std::ptrdiff_t(l.GetLinePitch(0)) * y;
    for (int c = 0; c < 3; ++c) Store16(line + 6 * x + 2 * (2 - c), sample(c));
    return;
  }
  const SamplePlace place = PlaceOf(f, x, w);
  // Shared chroma is the same along a line, so any pixel of a unit may write it.
  for (int c = 0; c < (IsMono(f) ? 1 : 3); ++c) {
    if (place.offset[c] < 0) continue;
    const int plane = place.plane[c];
    std::uint8_t* line = base + l.GetChannelOffset(plane) + std::ptrdiff_t(l.GetLinePitch(plane)) * y;
    if (place.bytes == 2)
      Store16(line + place.offset[c], sample(c));
    else
      line[place.offset[c]] = std::uint8_t(sample(c));
  }
  if (f == ibpfRGBx888Packed) base[std::ptrdiff_t(l.GetLinePitch(0)) * y + 4 * x + 3] = 0x5A;
}

// Bytes that belong to the image lines of a layout (everything else must keep kGuard).
inline std::vector<bool> ImageBytes(const CImageLayout2D& l, size_t total) {
  std::vector<bool> inside(total, false);
  const int f = l.GetPixelFormat();
  const int w = l.GetWidth(), h = l.GetHeight();
  auto mark = [&](size_t from, size_t count) {
    for (size_t i = from; i < from + count && i < total; ++i) inside[i] = true;
  };
  if (IsPacked12(f)) {
    mark(0, (3 * size_t(w) * size_t(h) + 1) / 2);
    return inside;
  }
  const bool planar = f == ibpfRGBx888Planar || f == ibpfRGB888Planar || f == ibpfYUV422Planar;
  const int planes = planar ? 3 : 1;
  for (int c = 0; c < planes; ++c) {
    const size_t lineBytes = size_t(CImageLayout2D::GetDefaultLinePitch(f, w, c));
    for (int y = 0; y < h; ++y)
      mark(size_t(l.GetChannelOffset(c)) + size_t(l.GetLinePitch(c)) * size_t(y), lineBytes);
  }
  if (f == ibpfRGBx888Planar)
    mark(3 * size_t(w) * size_t(h), size_t(w) * size_t(h));  // the reserved fourth plane
  return inside;
}

class FormatConvertTest : public RequestTest {
 protected:
  // An image whose packed lines are `pad` bytes longer than needed (planar and packed 12-bit
  // formats keep their layout), of exactly its size; every byte starts as kGuard.
  CImageLayout2D* Image(int format, int width, int height, int pad = -1) {
    const bool planar = IsMultiPlane(format);
    if (pad < 0) pad = (planar || IsPacked12(format)) ? 0 : (Bits(format) > 8 ? 6 : 5);
    return InstallTestImage(*m_driver, m_layouts, format, width, height, pad, kGuard);
  }
  CImageLayout2D* Filled(int format, int width, int height, int pad = -1) {
    CImageLayout2D* l = Image(format, width, height, pad);
    const Kind kind = KindOf(format);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) Encode(*l, x, y, SourceIdeal(kind, x, y));
    return l;
  }
  static std::vector<std::uint8_t> Snapshot(const CImageLayout2D& l) {
    const CBuffer* b = l.GetBuffer();
    return std::vector<std::uint8_t>(Bytes(l), Bytes(l) + (b->GetAllocatedSize() - b->GetDataOffset()));
  }
  // Number of bytes outside the image lines that lost their guard value, or, with `before`, that
  // differ from what they held before.
  static int GuardDamage(const CImageLayout2D& l, const std::vector<std::uint8_t>* before = nullptr) {
    const CBuffer* b = l.GetBuffer();
    const size_t total = b->GetAllocatedSize() - b->GetDataOffset();
    const std::vector<bool> inside = ImageBytes(l, total);
    const std::uint8_t* p = Bytes(l);
    int bad = 0;
    for (size_t i = 0; i < total; ++i)
      if (!inside[i] && p[i] != (before && i < before->size() ? (*before)[i] : kGuard)) ++bad;
    return bad;
  }
  // Gives the filter's own output layout a roomy guarded buffer, so writes past the image show.
  void GuardOutput(CFltFormatConvert& filter, int width, int height) {
    CImageLayout2D* out = filter.GetCurrentOutputLayout();
    m_driver->InstallBuffer(out, ibpfRGB161616Packed, width + 4, height + 2, 0, 0, 0, 256, false);
    std::memset(Bytes(*out), kGuard,
                out->GetBuffer()->GetAllocatedSize() - out->GetBuffer()->GetDataOffset());
  }
  int Run(CFltFormatConvert& filter, CImageLayout2D* input, int output, CProcHead* request = nullptr) {
    filter.SetOutputFormat(output);
    filter.m_announcedInputFormat = input->GetPixelFormat();
    filter.SetEnabled(true);
    int outcome = -1;
    m_last = filter.Execute(m_driver.get(), request, input, outcome);
    return outcome;
  }
  std::string Log() const { return m_capture->text(); }

  CImageLayout2D m_scratch0{ibpfMono8};
  CImageLayout2D m_scratch1{ibpfMono8};
  CImageLayout2D* m_scratch[2] = {&m_scratch0, &m_scratch1};
  CImageLayout2D* m_last = nullptr;
  std::vector<std::unique_ptr<CImageLayout2D>> m_layouts;
};

}  // namespace zo::test
