// Fixture of the pixel-correction and defective-pixel tests: padded images with guard bytes over the
// stand-in driver, and sample access by pixel.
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

inline constexpr std::uint8_t kPadGuard = 0x5A;

class PixelFilterTest : public RequestTest {
 protected:
  // Every byte, padding and guard behind the lines included, starts as kPadGuard; the pixels as 0.
  CImageLayout2D* Image(int format, int width, int height, int pad = 6) {
    m_layouts.push_back(std::make_unique<CImageLayout2D>(format));
    CImageLayout2D* l = m_layouts.back().get();
    m_driver->InstallBuffer(l, format, width, height, 0, 0, 0, pad * height + 64, true);
    l->SetLinePitch(l->GetLinePitch(0) + pad, 0);
    std::memset(Data(*l), kPadGuard, l->GetDataSize() + l->GetFooterSize());
    for (int y = 0; y < height; ++y) std::memset(Line(*l, y), 0, LineBytes(*l));
    return l;
  }
  // Image of one sample per pixel from row-major values.
  CImageLayout2D* Mono(int format, int width, int height, const std::vector<int>& values) {
    CImageLayout2D* l = Image(format, width, height);
    for (int i = 0; i < width * height; ++i) Set(*l, i % width, i / width, values[size_t(i)]);
    return l;
  }

  static std::uint8_t* Data(const CImageLayout2D& l) { return l.GetDataPointer(); }
  static std::uint8_t* Line(const CImageLayout2D& l, int y) {
    return Data(l) + std::ptrdiff_t(l.GetLinePitch(0)) * y;
  }
  static size_t LineBytes(const CImageLayout2D& l) {
    return size_t(l.GetWidth()) * size_t(l.GetBytesPerPixelOfLayout());
  }
  static int SampleBytes(const CImageLayout2D& l) { return l.GetChannelBitDepthOfLayout(0) > 8 ? 2 : 1; }

  // Sample k of pixel (x, y).
  static int Get(const CImageLayout2D& l, int x, int y, int k = 0) {
    const std::uint8_t* p = Line(l, y) + x * l.GetBytesPerPixelOfLayout() + k * SampleBytes(l);
    if (SampleBytes(l) == 1) return *p;
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  static void Set(CImageLayout2D& l, int x, int y, int value, int k = 0) {
    std::uint8_t* p = Line(l, y) + x * l.GetBytesPerPixelOfLayout() + k * SampleBytes(l);
    if (SampleBytes(l) == 1) {
      *p = std::uint8_t(value);
      return;
    }
    const std::uint16_t v = std::uint16_t(value);
    std::memcpy(p, &v, 2);
  }
  // Channel-0 samples, row-major.
  static std::vector<int> Values(const CImageLayout2D& l) {
    std::vector<int> v;
    for (int y = 0; y < l.GetHeight(); ++y)
      for (int x = 0; x < l.GetWidth(); ++x) v.push_back(Get(l, x, y));
    return v;
  }
  static std::vector<std::uint8_t> Pixels(const CImageLayout2D& l) {
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < l.GetHeight(); ++y) bytes.insert(bytes.end(), Line(l, y), Line(l, y) + LineBytes(l));
    return bytes;
  }
  // Bytes outside the image lines (padding, guard) that no longer hold kPadGuard.
  static int Trampled(const CImageLayout2D& l) {
    const size_t total = l.GetDataSize() + l.GetFooterSize();
    int bad = 0;
    for (size_t i = 0; i < total; ++i) {
      const size_t y = i / size_t(l.GetLinePitch(0)), x = i % size_t(l.GetLinePitch(0));
      const bool inside = y < size_t(l.GetHeight()) && x < LineBytes(l);
      if (!inside && Data(l)[i] != kPadGuard) ++bad;
    }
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
