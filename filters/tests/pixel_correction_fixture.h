// Fixture of the pixel-correction and defective-pixel tests: padded images over the stand-in driver, and
// sample access by pixel.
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
#include "test_images.h"

namespace zo::test {

inline constexpr std::uint8_t kPadGuard = 0x5A;

class PixelFilterTest : public RequestTest {
 protected:
  // An image of exactly its size whose lines are pad bytes longer than needed: the padding holds
  // kPadGuard, the pixels 0.
  CImageLayout2D* Image(int format, int width, int height, int pad = 6) {
    CImageLayout2D* l = InstallTestImage(*m_driver, m_layouts, format, width, height, pad, kPadGuard);
    for (int y = 0; y < height; ++y) std::memset(Line(*l, y), 0, LineBytes(*l));
    return l;
  }
  // Image of one sample per pixel from row-major values.
  CImageLayout2D* Mono(int format, int width, int height, const std::vector<int>& values) {
    CImageLayout2D* l = Image(format, width, height);
    for (int i = 0; i < width * height; ++i) Set(*l, i % width, i / width, values[size_t(i)]);
    return l;
  }

  static std::uint8_t* Line(const CImageLayout2D& l, int y) {
    return Bytes(l) + std::ptrdiff_t(l.GetLinePitch(0)) * y;
  }
  static size_t LineBytes(const CImageLayout2D& l) {
    return size_t(l.GetWidth()) * size_t(l.GetBytesPerPixelOfLayout());
  }
  // Sample k of pixel (x, y).
  static int Get(const CImageLayout2D& l, int x, int y, int k = 0) { return Sample(l, x, y, k); }
  static void Set(CImageLayout2D& l, int x, int y, int value, int k = 0) { SetSample(l, x, y, value, k); }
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
  // Bytes outside the image lines (the line padding) that no longer hold kPadGuard.
  static int Trampled(const CImageLayout2D& l) { return BytesChangedOutsideImage(l, kPadGuard); }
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
