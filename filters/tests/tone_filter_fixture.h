// Fixture of the colour and tone filter tests: padded images over the stand-in driver.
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
#include "test_images.h"

namespace zo::test {

inline constexpr std::uint8_t kGuard = 0xA5;

// A deterministic sample value for pixel (x, y), element e, below limit.
inline unsigned Pattern(int x, int y, int e, unsigned limit) {
  return (unsigned(x) * 37u + unsigned(y) * 101u + unsigned(e) * 71u + unsigned(x * y) * 13u) % limit;
}

class ToneFilterTest : public RequestTest {
 protected:
  // An image whose packed lines are pad bytes longer than needed (odd for 8-bit samples, even for
  // wider ones), of exactly its size; every byte starts as kGuard. Planar formats keep their default
  // pitch.
  CImageLayout2D* Image(int format, int width, int height, int pad = -1) {
    if (pad < 0) pad = CImageLayout2D::GetChannelBitDepth(format) > 8 ? 6 : 5;
    return InstallTestImage(*m_driver, m_layouts, format, width, height, pad, kGuard);
  }
  // Copy of all bytes of an image buffer, taken before the filter runs.
  static std::vector<std::uint8_t> Snapshot(const CImageLayout2D& l) {
    return std::vector<std::uint8_t>(Bytes(l), Bytes(l) + l.GetDataSize() + l.GetFooterSize());
  }
  // Checks that every byte outside the image lines (the line padding) still holds kGuard.
  static void ExpectGuardIntact(const CImageLayout2D& l) {
    EXPECT_EQ(BytesChangedOutsideImage(l, kGuard), 0)
        << "bytes written outside the image of " << CImageLayout2D::GetPixelFormatAsString(l.GetPixelFormat());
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
