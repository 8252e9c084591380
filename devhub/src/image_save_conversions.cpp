// Conversion of image buffer rows into FreeImage scan lines: shifts, reordering, unpacking, YUV to RGB.
#include "image_save_conversions.h"

#include <algorithm>
#include <cstring>

#include "freeimage_adapter.h"
#include "support/packed12.h"

namespace zo::devhub {

namespace {

using freeimage::FIT_BITMAP;
using freeimage::FIT_RGB16;
using freeimage::FIT_UINT16;

// Decides which FreeImage bitmap a pixel format needs, checks that a record's memory covers its
// dimensions, and converts one row at a time. The checks come first because convertRow and its
// helpers read without bounds tests. The flag for an 8-bit target must be the same for
// saveBitmapKind and convertRow, as it fixes the bytes per output pixel. Colour goes out as blue,
// green, red bytes or as red, green, blue words, the orders of FreeImage's 24-bit and RGB16
// bitmaps.
bool isPlanar(int format) {
  return format == ibpfRGB888Planar || format == ibpfRGBx888Planar || format == ibpfYUV422Planar ||
         format == ibpfYUV444Planar;
}

// These formats run through the whole image without line padding, so they are addressed by sample
// number and not by line pitch.
bool isPacked12(int format) { return format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2; }

// The number of bits a sample has beyond eight. Shifting right by it gives 8 bits; shifting left
// by 8 minus it fills 16 bits.
int monoShift(int format) {
  switch (format) {
    case ibpfMono10: return 2;
    case ibpfMono12: return 4;
    case ibpfMono14: return 6;
    case ibpfMono16: return 8;
    default: return 0;
  }
}

// The default of 8 serves RGB161616Packed, whose words then stay unshifted in a 16-bit target.
int rgbShift(int format) {
  switch (format) {
    case ibpfRGB101010Packed: return 2;
    case ibpfRGB121212Packed: return 4;
    case ibpfRGB141414Packed: return 6;
    default: return 8;
  }
}

bool isYUV10(int format) {
  return format == ibpfYUV422_10Packed || format == ibpfYUV422_UYVY_10Packed || format == ibpfYUV444_10Packed ||
         format == ibpfYUV444_UYV_10Packed;
}

// Rounds up for a non-negative a and a positive b: ceilDiv(5, 2) is 6 / 2 = 3.
int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Bytes one source row of a packed format is read over.
int64_t packedRowBytes(int format, int64_t w) {
  switch (format) {
    case ibpfMono8: return w;
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono16: return 2 * w;
    case ibpfRGB888Packed:
    case ibpfBGR888Packed:
    case ibpfYUV444Packed:
    case ibpfYUV444_UYVPacked: return 3 * w;
    case ibpfRGBx888Packed:
    case ibpfBGR101010Packed_V2:
    case ibpfMono32:
      return 4 * w;
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
    case ibpfYUV444_10Packed:
    case ibpfYUV444_UYV_10Packed: return 6 * w;
    case ibpfYUV422Packed:
    // Two pixels share a four-byte group, and an odd last pixel still reads its group's colour
    // bytes: a width of 5 needs 3 groups, 12 bytes.
    case ibpfYUV422_UYVYPacked: return 4 * ceilDiv(w, 2);
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed: return 8 * ceilDiv(w, 2);
    // Four pixels share six bytes, so a width of 5 counts as two groups, 12 bytes.
    case ibpfYUV411_UYYVYY_Packed: return 6 * ceilDiv(w, 4);
    default: return 0;
  }
}

// Bytes one row of planar channel c is read over.
int64_t planeRowBytes(int format, int c, int64_t w) {
  // Half-width colour planes round up: a width of 5 reads 3 bytes, matching the highest index x /
  // 2 = 2 in convertPlanarRow.
  return (format == ibpfYUV422Planar && c > 0) ? (w - 1) / 2 + 1 : w;
}

// The index counts words, not bytes. memcpy allows any address, as a row need not start on an even
// one.
inline uint16_t word(const uint8_t* p, int64_t index) {
  uint16_t value;
  std::memcpy(&value, p + 2 * index, sizeof value);
  return value;
}

inline void putWord(uint8_t* p, int64_t index, uint16_t value) { std::memcpy(p + 2 * index, &value, sizeof value); }

inline uint32_t dword(const uint8_t* p, int64_t index) {
  uint32_t value;
  std::memcpy(&value, p + 4 * index, sizeof value);
  return value;
}

int64_t clampTo(double value, int64_t maximum) {
  // Truncates towards zero before limiting: 141.9 gives 141, -3.7 gives 0 and 314 gives 255 for a
  // maximum of 255.
  const auto truncated = static_cast<int64_t>(value);
  return std::clamp<int64_t>(truncated, 0, maximum);
}

// Writes R, G, B to bytes 2, 1, 0 (8-bit) or words 0, 1, 2 (16-bit) of pixel x.
void putYUV(uint8_t* line, int x, int64_t y, int64_t u, int64_t v, bool eight) {
  // o is the value at which a colour component adds nothing. In 8 bits, y = 200, u = 128, v = 228
  // gives red 314, limited to 255, green 200 - 58.1, cut to 141, and blue 200.
  const int64_t o = eight ? 128 : 32768;
  const int64_t m = eight ? 255 : 65535;
  // Cuts off stray bits above the component's width, which a 10-bit sample stored in a 16-bit word
  // could bring along.
  y &= m;
  u &= m;
  v &= m;
  const int64_t r = clampTo(static_cast<double>(y) + 1.14 * static_cast<double>(v - o), m);
  const int64_t g =
      clampTo(static_cast<double>(y) - 0.394 * static_cast<double>(u - o) - 0.581 * static_cast<double>(v - o), m);
  const int64_t b = clampTo(static_cast<double>(y) + 2.032 * static_cast<double>(u - o), m);
  if (eight) {
    line[3 * x + 2] = static_cast<uint8_t>(r);
    line[3 * x + 1] = static_cast<uint8_t>(g);
    line[3 * x + 0] = static_cast<uint8_t>(b);
  } else {
    putWord(line, 3 * x + 0, static_cast<uint16_t>(r));
    putWord(line, 3 * x + 1, static_cast<uint16_t>(g));
    putWord(line, 3 * x + 2, static_cast<uint16_t>(b));
  }
}

// A 10-bit component brought to the result's width.
int64_t scale10(unsigned value, bool eight) { return eight ? value >> 2 : int64_t{value} << 6; }

void convertMono(const ImageBuffer& b, const uint8_t* src, bool eight, uint8_t* dst) {
  const int shift = monoShift(b.pixelFormat);
  // These two cases already have the target's width; the copy leaves out the source's line
  // padding.
  if (b.pixelFormat == ibpfMono8 || (b.pixelFormat == ibpfMono16 && !eight)) {
    std::memcpy(dst, src, static_cast<size_t>(b.iWidth) * static_cast<size_t>(b.pixelFormat == ibpfMono8 ? 1 : 2));
    return;
  }
  for (int x = 0; x < b.iWidth; ++x) {
    // A Mono12 sample 0xABC becomes 0xAB in 8 bits and 0xABC0 in 16 bits.
    const unsigned value = word(src, x);
    if (eight) {
      dst[x] = static_cast<uint8_t>(value >> shift);
    } else {
      putWord(dst, x, static_cast<uint16_t>(value << (8 - shift)));
    }
  }
}

void convertPacked12(const ImageBuffer& b, int r, bool eight, uint8_t* dst) {
  const auto* data = static_cast<const uint8_t*>(b.vpData);
  const bool v1 = b.pixelFormat == ibpfMono12Packed_V1;
  for (int x = 0; x < b.iWidth; ++x) {
    // Samples are numbered across the whole image: with a width of 5, row 2, x = 1 is sample 11. A
    // row can therefore begin in the middle of a byte. The 64-bit product avoids overflow on large
    // images.
    const int64_t n = int64_t{r} * b.iWidth + x;
    const unsigned value = v1 ? ReadMono12Packed_V1Sample(data, n) : ReadMono12Packed_V2Sample(data, n);
    if (eight) {
      dst[x] = static_cast<uint8_t>(value >> 4);
    } else {
      putWord(dst, x, static_cast<uint16_t>(value << 4));
    }
  }
}

void convertRGBWords(const ImageBuffer& b, const uint8_t* src, bool eight, uint8_t* dst) {
  const int shift = rgbShift(b.pixelFormat);
  for (int x = 0; x < b.iWidth; ++x) {
    for (int k = 0; k < 3; ++k) {
      const unsigned value = word(src, 3 * x + k);
      // The source holds blue first. That is already the order of the 8-bit target, while the
      // 16-bit target wants red first, hence the index 2 - k.
      if (eight) {
        dst[3 * x + k] = static_cast<uint8_t>(value >> shift);
      } else {
        putWord(dst, 3 * x + (2 - k), static_cast<uint16_t>(value << (8 - shift)));
      }
    }
  }
}

void convertBGR101010(const ImageBuffer& b, const uint8_t* src, bool eight, uint8_t* dst) {
  for (int x = 0; x < b.iWidth; ++x) {
    const uint32_t value = dword(src, x);
    if (eight) {
      // Red lies in bits 0 to 9, green in 10 to 19, blue in 20 to 29. Shifting by 22, 12 and 2
      // leaves each field's upper eight bits lowest, and the cast drops the rest.
      dst[3 * x + 0] = static_cast<uint8_t>(value >> 22);
      dst[3 * x + 1] = static_cast<uint8_t>(value >> 12);
      dst[3 * x + 2] = static_cast<uint8_t>(value >> 2);
    } else {
      putWord(dst, 3 * x + 0, static_cast<uint16_t>((value & 0x3FF) << 6));
      putWord(dst, 3 * x + 1, static_cast<uint16_t>(((value >> 10) & 0x3FF) << 6));
      putWord(dst, 3 * x + 2, static_cast<uint16_t>(((value >> 20) & 0x3FF) << 6));
    }
  }
}

void convertRGB8(const ImageBuffer& b, const uint8_t* src, uint8_t* dst) {
  switch (b.pixelFormat) {
    case ibpfRGB888Packed:
      std::memcpy(dst, src, static_cast<size_t>(b.iWidth) * 3);
      return;
    case ibpfRGBx888Packed:
      // The fourth byte of each source pixel is dropped, as the bitmap has three.
      for (int x = 0; x < b.iWidth; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
      return;
    default:  // ibpfBGR888Packed
      for (int x = 0; x < b.iWidth; ++x) {
        dst[3 * x + 0] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x + 0];
      }
  }
}

void convertYUV422(const ImageBuffer& b, const uint8_t* src, bool eight, uint8_t* dst) {
  const bool uyvy = b.pixelFormat == ibpfYUV422_UYVYPacked || b.pixelFormat == ibpfYUV422_UYVY_10Packed;
  const bool ten = isYUV10(b.pixelFormat);
  const int yOff = uyvy ? 1 : 0, uOff = uyvy ? 0 : 1, vOff = uyvy ? 2 : 3;
  for (int x = 0; x < b.iWidth; ++x) {
    // Neighbouring pixels share u and v through x / 2. With Y first, x = 5 reads y at index 10, u
    // at 9 and v at 11; these are word indices for 10-bit formats and byte indices otherwise.
    const int64_t yi = 2 * int64_t{x} + yOff, ui = 4 * int64_t{x / 2} + uOff, vi = 4 * int64_t{x / 2} + vOff;
    if (ten) {
      putYUV(dst, x, scale10(word(src, yi), eight), scale10(word(src, ui), eight), scale10(word(src, vi), eight), eight);
    } else {
      // Always 8-bit output, since saveBitmapKind gives 8-bit sources a 24-bit bitmap whatever the
      // target.
      putYUV(dst, x, src[yi], src[ui], src[vi], true);
    }
  }
}

void convertYUV444(const ImageBuffer& b, const uint8_t* src, bool eight, uint8_t* dst) {
  const bool uyv = b.pixelFormat == ibpfYUV444_UYVPacked || b.pixelFormat == ibpfYUV444_UYV_10Packed;
  const bool ten = isYUV10(b.pixelFormat);
  // Only y and u change places between the two orders; v is third in both.
  const int yOff = uyv ? 1 : 0, uOff = uyv ? 0 : 1, vOff = 2;
  for (int x = 0; x < b.iWidth; ++x) {
    const int64_t base = 3 * int64_t{x};
    if (ten) {
      putYUV(dst, x, scale10(word(src, base + yOff), eight), scale10(word(src, base + uOff), eight),
             scale10(word(src, base + vOff), eight), eight);
    } else {
      putYUV(dst, x, src[base + yOff], src[base + uOff], src[base + vOff], true);
    }
  }
}

void convertYUV411(const ImageBuffer& b, const uint8_t* src, uint8_t* dst) {
  static constexpr int kYOffset[4] = {1, 2, 4, 5};
  for (int x = 0; x < b.iWidth; ++x) {
    // x = 6 lies in the group starting at byte 6: its y is byte 10, and u and v are bytes 6 and 9.
    const uint8_t* group = src + 6 * int64_t{x / 4};
    putYUV(dst, x, group[kYOffset[x % 4]], group[0], group[3], true);
  }
}

void convertPlanarRow(const ImageBuffer& b, int r, uint8_t* dst) {
  const auto* data = static_cast<const uint8_t*>(b.vpData);
  const uint8_t* plane[3];
  for (int c = 0; c < 3; ++c) {
    // Each plane has its own offset and pitch; checkSourceLayout has verified these three
    // channels.
    plane[c] = data + b.pChannels[c].iChannelOffset + int64_t{r} * b.pChannels[c].iLinePitch;
  }
  const bool rgb = b.pixelFormat == ibpfRGB888Planar || b.pixelFormat == ibpfRGBx888Planar;
  const bool half = b.pixelFormat == ibpfYUV422Planar;
  for (int x = 0; x < b.iWidth; ++x) {
    if (rgb) {
      dst[3 * x + 0] = plane[2][x];
      dst[3 * x + 1] = plane[1][x];
      dst[3 * x + 2] = plane[0][x];
    } else {
      // In the half-width case pixels 4 and 5 both use colour sample 2.
      const int c = half ? x / 2 : x;
      putYUV(dst, x, plane[0][x], plane[1][c], plane[2][c], true);
    }
  }
}

}  // namespace

bool isSavablePixelFormat(int pixelFormat) {
  // Mono32 is left out because convertRow has no conversion for it, although its row size is
  // known.
  return pixelFormat >= 1 && pixelFormat <= 30 && pixelFormat != ibpfMono32 && pixelFormat != 19;
}

bool hasKnownLayout(int pixelFormat) { return isSavablePixelFormat(pixelFormat) || pixelFormat == ibpfMono32; }

SaveBitmapKind saveBitmapKind(int pixelFormat, bool eightBitTarget) {
  switch (pixelFormat) {
    case ibpfMono8: return {FIT_BITMAP, 8};
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono16:
    case ibpfMono12Packed_V1:
    // The choice depends on the target: Mono12 becomes 16-bit grey for PNG or TIFF, but 8-bit grey
    // for BMP or JPEG.
    case ibpfMono12Packed_V2: return eightBitTarget ? SaveBitmapKind{FIT_BITMAP, 8} : SaveBitmapKind{FIT_UINT16, 16};
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
    case ibpfBGR101010Packed_V2:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed:
    case ibpfYUV444_10Packed:
    case ibpfYUV444_UYV_10Packed: return eightBitTarget ? SaveBitmapKind{FIT_BITMAP, 24} : SaveBitmapKind{FIT_RGB16, 48};
    // Colour formats with 8-bit components land here and get 24 bits for every target.
    default: return {FIT_BITMAP, 24};
  }
}

std::string checkSourceLayout(const ImageBuffer& b) {
  const int format = b.pixelFormat;
  const int64_t w = b.iWidth, h = b.iHeight;
  if (isPacked12(format)) {
    const int64_t last = w * h - 1;
    // Bytes up to the end of the last sample: 5 samples give last = 4 and 4 + 2 + 2 = 8 bytes,
    // enough for their 60 bits.
    const int64_t needed = last + last / 2 + 2;
    return needed <= b.iSize ? std::string() : "its size is too small for its width and height";
  }
  const int needChannels = isPlanar(format) ? 3 : 1;
  if (b.iChannelCount < needChannels || !b.pChannels) return "it has too few channel descriptions";
  for (int c = 0; c < needChannels; ++c) {
    const ChannelData& channel = b.pChannels[c];
    const int64_t rowBytes = isPlanar(format) ? planeRowBytes(format, c, w) : packedRowBytes(format, w);
    // Packed formats are read from vpData itself, so a channel offset plays no part for them.
    const int64_t offset = isPlanar(format) ? channel.iChannelOffset : 0;
    if (offset < 0 || channel.iLinePitch < 0) return "a channel offset or line pitch is negative";
    // The last row needs its pixels but not its padding: Mono8 at 640x480 with a pitch of 648
    // needs 479 * 648 + 640 = 311032 bytes.
    if (offset + (h - 1) * channel.iLinePitch + rowBytes > b.iSize) {
      return "its channel offsets, line pitches and size do not agree with its width and height";
    }
  }
  return {};
}

void convertRow(const ImageBuffer& b, int r, bool eight, uint8_t* dst) {
  const int format = b.pixelFormat;
  // 12-bit packed and planar formats find their rows themselves, so they branch off before the
  // address is computed from channel 0's pitch.
  if (isPacked12(format)) return convertPacked12(b, r, eight, dst);
  if (isPlanar(format)) return convertPlanarRow(b, r, dst);
  const uint8_t* src = static_cast<const uint8_t*>(b.vpData) + int64_t{r} * b.pChannels[0].iLinePitch;
  switch (format) {
    case ibpfMono8:
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono16: return convertMono(b, src, eight, dst);
    case ibpfRGB888Packed:
    case ibpfRGBx888Packed:
    case ibpfBGR888Packed: return convertRGB8(b, src, dst);
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed: return convertRGBWords(b, src, eight, dst);
    case ibpfBGR101010Packed_V2: return convertBGR101010(b, src, eight, dst);
    case ibpfYUV422Packed:
    case ibpfYUV422_UYVYPacked:
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed: return convertYUV422(b, src, eight, dst);
    case ibpfYUV444Packed:
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444_10Packed:
    case ibpfYUV444_UYV_10Packed: return convertYUV444(b, src, eight, dst);
    case ibpfYUV411_UYYVYY_Packed: return convertYUV411(b, src, dst);
    default: return;
  }
}

}  // namespace zo::devhub
