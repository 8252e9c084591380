// Format classes and pixel access of the defective-pixel filter and its detection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver_framework/image_layout_2d.h"

namespace zo::dp {

// Two independent traits are folded together: sample size (one or two bytes, see IsWide) and
// channel count (one or three, see IsPacked). CFltDefectivePixel::DetectDefectivePixels throws
// EInvalidInputFormat for none.
enum class FormatClass { none, mono8, mono16, packed8, packed16 };

// Mono depths from 10 to 16 bits share one class because each sample takes a whole uint16_t. A
// format not listed here ends up as none and is refused by the detection.
inline FormatClass ClassOf(int format) {
  switch (format) {
    case ibpfMono8:
      return FormatClass::mono8;
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono16:
      return FormatClass::mono16;
    case ibpfRGBx888Packed:
    case ibpfRGB888Packed:
    case ibpfBGR888Packed:
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444Packed:
      return FormatClass::packed8;
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444_10Packed:
      return FormatClass::packed16;
    default:
      return FormatClass::none;
  }
}

inline bool IsWide(FormatClass cls) { return cls == FormatClass::mono16 || cls == FormatClass::packed16; }
inline bool IsPacked(FormatClass cls) { return cls == FormatClass::packed8 || cls == FormatClass::packed16; }

// Channel k of pixel (c, r) at base + r * pitch + c * pixelBytes + k * sizeof(T). A fourth byte of
// RGBx888Packed is never touched.
template <class T>
struct Pixels {
  std::uint8_t* base;
  std::ptrdiff_t pitch;
  int pixelBytes;
  int channels;
  int width;
  int height;

  // Address, Get and Set check no bounds, so a coordinate that may lie outside the image has to
  // pass this test first.
  bool Inside(int c, int r) const { return c >= 0 && r >= 0 && c < width && r < height; }
  std::uint8_t* Address(int c, int r, int k) const {
    // With pixelBytes 6 and T uint16_t, channel 1 of pixel (2, 1) lies at base + pitch + 14.
    return base + pitch * r + std::ptrdiff_t(c) * pixelBytes + std::ptrdiff_t(k) * std::ptrdiff_t(sizeof(T));
  }
  unsigned Get(int c, int r, int k) const {
    T v;
    // Copying the bytes keeps the read valid at addresses not aligned for T.
    std::memcpy(&v, Address(c, r, k), sizeof(T));
    return v;
  }
  void Set(int c, int r, int k, unsigned v) const {
    // A value beyond the range of T wraps: 256 is stored as 0 in a uint8_t.
    const T t = T(v);
    std::memcpy(Address(c, r, k), &t, sizeof(T));
  }
};

template <class T>
Pixels<T> PixelsOf(const CImageLayout2D& layout) {
  // T is not checked against the format; the caller has to pick a two-byte T exactly when IsWide
  // holds.
  const bool packed = IsPacked(ClassOf(layout.GetPixelFormat()));
  return {layout.GetDataPointer(), layout.GetLinePitch(0), layout.GetBytesPerPixelOfLayout(),
          packed ? 3 : 1,          layout.GetWidth(),      layout.GetHeight()};
}

// Makes attributes 1 and 2 present (0 when they were absent).
inline void OffsetsOf(CImageLayout2D& layout) {
  // Offsets already present keep their values.
  for (int32_t key : {kLayoutAttrOffsetX, kLayoutAttrOffsetY})
    if (!layout.HasAttribute(key)) layout.SetAttribute(key, 0);
}

}  // namespace zo::dp
