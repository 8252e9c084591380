// The test images of the filter tests, one implementation for all their fixtures: byte and sample access
// by pixel, images installed at exactly their size (or with guard bytes behind where a test checks
// what a filter writes past them), and the bytes a filter changed outside an image's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver_framework/buffer.h"
#include "driver_framework/driver_services.h"
#include "driver_framework/image_layout_2d.h"

namespace zo::test {

// Start of an image's data; null without a buffer.
inline std::uint8_t* Bytes(const CImageLayout2D& l) {
  return l.GetBuffer() ? static_cast<std::uint8_t*>(l.GetBuffer()->GetBufferPointer()) : nullptr;
}
inline std::uint16_t Load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(std::uint8_t* p, unsigned v) {
  const auto s = std::uint16_t(v);
  std::memcpy(p, &s, 2);
}
// Byte b of pixel (x, y) in plane c (packed formats: c = 0).
inline std::uint8_t* PixelAt(const CImageLayout2D& l, int x, int y, int b = 0, int c = 0) {
  const int pitch = int(CImageLayout2D::GetPixelPitch(l.GetPixelFormat(), c));
  return Bytes(l) + l.GetChannelOffset(c) + std::ptrdiff_t(l.GetLinePitch(c)) * y + std::ptrdiff_t(pitch) * x + b;
}
// Sample s of pixel (x, y) in plane c, of 8 or 16 bits as the format's channel depth says.
inline int Sample(const CImageLayout2D& l, int x, int y, int s = 0, int c = 0) {
  if (CImageLayout2D::GetChannelBitDepth(l.GetPixelFormat()) == 8) return *PixelAt(l, x, y, s, c);
  return Load16(PixelAt(l, x, y, 2 * s, c));
}
inline void SetSample(CImageLayout2D& l, int x, int y, int value, int s = 0, int c = 0) {
  if (CImageLayout2D::GetChannelBitDepth(l.GetPixelFormat()) == 8) {
    *PixelAt(l, x, y, s, c) = std::uint8_t(value);
    return;
  }
  Store16(PixelAt(l, x, y, 2 * s, c), unsigned(value));
}

// Guard bytes behind an image whose test checks that a filter writes nothing past it.
inline constexpr int kGuardBytes = 64;

// How an image's buffer ends. Exact: where the image does (line pitch x height bytes), so that
// AddressSanitizer reports any access past it; the default. Guarded: kGuardBytes more bytes, for the
// few tests that check by the bytes' values what a filter writes there.
enum class Spare { Exact, Guarded };

// Whether a format lies in planes; those keep their default pitch.
inline bool IsMultiPlane(int format) {
  return CImageLayout2D::IsPlanarFormat(format) && CImageLayout2D::GetChannelCount(format) > 1;
}

// Installs an image through driver and keeps it in layouts: its packed lines pad bytes longer than
// they need (multi-plane formats keep their default pitch), every byte of its buffer set to fill.
inline CImageLayout2D* InstallTestImage(DriverServices& driver, std::vector<std::unique_ptr<CImageLayout2D>>& layouts,
                                        int format, int width, int height, int pad, std::uint8_t fill,
                                        Spare spare = Spare::Exact) {
  layouts.push_back(std::make_unique<CImageLayout2D>(format));
  CImageLayout2D* l = layouts.back().get();
  driver.InstallBuffer(l, format, width, height, 0, 0, 0, 0, true);
  if (pad > 0 && !IsMultiPlane(format)) {
    l->SetLinePitch(l->GetLinePitch(0) + pad, 0);
    l->SetDataSize(size_t(l->GetLinePitch(0)) * size_t(height));
  }
  l->SetFooterSize(spare == Spare::Guarded ? size_t(kGuardBytes) : 0);
  l->GetBuffer()->EnsureSize(l->GetDataSize() + l->GetFooterSize());
  std::memset(Bytes(*l), fill, l->GetDataSize() + l->GetFooterSize());
  return l;
}

// Which of an image's total buffer bytes (data and footer) belong to its lines.
inline std::vector<bool> ImageLineBytes(const CImageLayout2D& l, size_t total) {
  std::vector<bool> inside(total, false);
  const int format = l.GetPixelFormat();
  const int planes = CImageLayout2D::IsPlanarFormat(format) ? l.GetChannelCountOfLayout() : 1;
  for (int c = 0; c < planes; ++c) {
    const size_t lineBytes = size_t(CImageLayout2D::GetDefaultLinePitch(format, l.GetWidth(), c));
    for (int y = 0; y < l.GetHeight(); ++y) {
      const size_t start = size_t(l.GetChannelOffset(c)) + size_t(l.GetLinePitch(c)) * size_t(y);
      for (size_t b = start; b < start + lineBytes && b < total; ++b) inside[b] = true;
    }
  }
  return inside;
}

// Bytes of an image's buffer (data, line padding and guard) outside its lines that no longer hold fill.
inline int BytesChangedOutsideImage(const CImageLayout2D& l, std::uint8_t fill) {
  const size_t total = l.GetDataSize() + l.GetFooterSize();
  const std::vector<bool> inside = ImageLineBytes(l, total);
  const std::uint8_t* p = Bytes(l);
  int changed = 0;
  for (size_t i = 0; i < total; ++i)
    if (!inside[i] && p[i] != fill) ++changed;
  return changed;
}

}  // namespace zo::test
