// Fixture of the colour and tone filter tests: padded images with guard bytes over the stand-in driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver_framework/filter.h"
#include "driver_framework/pixel_format.h"
#include "driver_framework/request_lists.h"
#include "request_fixture.h"

namespace zo::test {

inline constexpr std::uint8_t kGuard = 0xA5;
inline constexpr int kGuardBytes = 64;

// Start of the image data of a layout.
inline std::uint8_t* Data(const CImageLayout2D& layout) {
  return static_cast<std::uint8_t*>(layout.GetBuffer()->GetBufferPointer());
}

// Byte address of sample element e of pixel (x, y) in channel plane c (packed formats: c = 0).
inline std::uint8_t* At(const CImageLayout2D& l, int x, int y, int byteInPixel = 0, int c = 0) {
  const int pitch = int(CImageLayout2D::GetPixelPitch(l.GetPixelFormat(), c));
  return Data(l) + l.GetChannelOffset(c) + std::ptrdiff_t(l.GetLinePitch(c)) * y + std::ptrdiff_t(pitch) * x +
         byteInPixel;
}
inline std::uint16_t Get16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Set16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

// A deterministic sample value for pixel (x, y), element e, below limit.
inline unsigned Pattern(int x, int y, int e, unsigned limit) {
  return (unsigned(x) * 37u + unsigned(y) * 101u + unsigned(e) * 71u + unsigned(x * y) * 13u) % limit;
}

class ToneFilterTest : public RequestTest {
 protected:
  // An image whose packed lines are pad bytes longer than needed (odd for 8-bit samples, even for
  // wider ones), with guard bytes behind the data; every byte starts as kGuard. Planar formats
  // keep their default pitch.
  CImageLayout2D* Image(int format, int width, int height, int pad = -1) {
    if (pad < 0) pad = CImageLayout2D::GetChannelBitDepth(format) > 8 ? 6 : 5;
    m_layouts.push_back(std::make_unique<CImageLayout2D>(format));
    CImageLayout2D* l = m_layouts.back().get();
    const bool planar = CImageLayout2D::IsPlanarFormat(format);
    const int extra = planar ? 0 : pad * height;
    m_driver->InstallBuffer(l, format, width, height, 0, 0, 0, extra + kGuardBytes, true);
    if (!planar) l->SetLinePitch(l->GetLinePitch(0) + pad, 0);
    std::memset(Data(*l), kGuard, l->GetDataSize() + l->GetFooterSize());
    return l;
  }
  // Copy of all bytes of an image buffer, taken before the filter runs.
  static std::vector<std::uint8_t> Snapshot(const CImageLayout2D& l) {
    return std::vector<std::uint8_t>(Data(l), Data(l) + l.GetDataSize() + l.GetFooterSize());
  }
  // Checks that every byte outside the image lines (padding, guard) still holds kGuard.
  static void ExpectGuardIntact(const CImageLayout2D& l) {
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
    const std::uint8_t* p = Data(l);
    int bad = 0;
    for (size_t i = 0; i < total; ++i)
      if (!inside[i] && p[i] != kGuard) ++bad;
    EXPECT_EQ(bad, 0) << "bytes written outside the image of " << CImageLayout2D::GetPixelFormatAsString(format);
  }
  int Run(CFltBase& filter, CImageLayout2D* input, CProcHead* request = nullptr) {
    filter.SetEnabled(true);
    int outcome = -1;
    m_last = filter.Execute(m_driver.get(), request, input, outcome);
    return outcome;
  }
  std::string Log() const { return m_capture->text(); }

  CImageLayout2D* m_last = nullptr;
  std::vector<std::unique_ptr<CImageLayout2D>> m_layouts;
};

}  // namespace zo::test
