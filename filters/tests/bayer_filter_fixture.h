// Fixture of the Bayer and gain/offset/knee filter tests: padded layouts with guard bytes over the stand-in
// driver.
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
#include "request_fixture.h"

namespace zo::test {

inline constexpr std::uint8_t kLayoutGuard = 0x5A;

inline std::uint8_t* Bytes(const CImageLayout2D& l) {
  return static_cast<std::uint8_t*>(l.GetBuffer()->GetBufferPointer());
}
// Byte b of pixel (x, y) in plane c.
inline std::uint8_t* PixelAt(const CImageLayout2D& l, int x, int y, int b = 0, int c = 0) {
  const int pitch = int(CImageLayout2D::GetPixelPitch(l.GetPixelFormat(), c));
  return Bytes(l) + l.GetChannelOffset(c) + std::ptrdiff_t(l.GetLinePitch(c)) * y +
         std::ptrdiff_t(pitch) * x + b;
}
inline int Sample(const CImageLayout2D& l, int x, int y, int s = 0, int c = 0) {
  if (CImageLayout2D::GetChannelBitDepth(l.GetPixelFormat()) == 8) return *PixelAt(l, x, y, s, c);
  std::uint16_t v;
  std::memcpy(&v, PixelAt(l, x, y, 2 * s, c), 2);
  return v;
}
inline void SetSample(CImageLayout2D& l, int x, int y, int value, int s = 0, int c = 0) {
  if (CImageLayout2D::GetChannelBitDepth(l.GetPixelFormat()) == 8) {
    *PixelAt(l, x, y, s, c) = std::uint8_t(value);
    return;
  }
  const std::uint16_t v = std::uint16_t(value);
  std::memcpy(PixelAt(l, x, y, 2 * s, c), &v, 2);
}

class FilterFixture : public RequestTest {
 protected:
  // A layout whose packed lines are pad bytes longer than needed, with guard bytes behind the
  // data; every byte starts as kLayoutGuard. Planar formats keep their default pitch.
  CImageLayout2D* Image(int format, int width, int height, int pad = 6) {
    m_layouts.push_back(std::make_unique<CImageLayout2D>(format));
    CImageLayout2D* l = m_layouts.back().get();
    const bool planar = CImageLayout2D::IsPlanarFormat(format) && CImageLayout2D::GetChannelCount(format) > 1;
    const int extra = planar ? 0 : pad * height;
    m_driver->InstallBuffer(l, format, width, height, 0, 0, 0, extra + 64, true);
    if (!planar) l->SetLinePitch(l->GetLinePitch(0) + pad, 0);
    std::memset(Bytes(*l), kLayoutGuard, l->GetDataSize() + l->GetFooterSize());
    return l;
  }
  // Counts bytes outside the image lines (padding, guard) that no longer hold kLayoutGuard.
  static int Trampled(const CImageLayout2D& l) {
    const size_t total = l.GetDataSize() + l.GetFooterSize();
    std::vector<bool> inside(total, false);
    const int format = l.GetPixelFormat();
    const int planes = CImageLayout2D::IsPlanarFormat(format) ? l.GetChannelCountOfLayout() : 1;
    for (int c = 0; c < planes; ++c) {
      const int lineBytes = CImageLayout2D::GetDefaultLinePitch(format, l.GetWidth(), c);
      for (int y = 0; y < l.GetHeight(); ++y)
        for (int b = 0; b < lineBytes; ++b)
          inside[size_t(l.GetChannelOffset(c)) + size_t(l.GetLinePitch(c)) * size_t(y) + size_t(b)] = true;
    }
    int bad = 0;
    for (size_t i = 0; i < total; ++i)
      if (!inside[i] && Bytes(l)[i] != kLayoutGuard) ++bad;
    return bad;
  }
  int Run(CFltBase& filter, CImageLayout2D* input) {
    filter.SetEnabled(true);
    int outcome = -1;
    m_last = filter.Execute(m_driver.get(), nullptr, input, outcome);
    return outcome;
  }
  std::string Log() const { return m_capture->text(); }

  CImageLayout2D* m_last = nullptr;
  std::vector<std::unique_ptr<CImageLayout2D>> m_layouts;
};

}  // namespace zo::test
