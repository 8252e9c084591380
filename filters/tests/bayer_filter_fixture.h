// Fixture of the Bayer and gain/offset/knee filter tests: padded layouts over the stand-in driver.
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

inline constexpr std::uint8_t kLayoutGuard = 0x5A;

class FilterFixture : public RequestTest {
 protected:
  // A layout whose packed lines are pad bytes longer than needed, of exactly its size; every byte
  // starts as kLayoutGuard. Planar formats keep their default pitch.
  CImageLayout2D* Image(int format, int width, int height, int pad = 6) {
    return InstallTestImage(*m_driver, m_layouts, format, width, height, pad, kLayoutGuard);
  }
  // Counts bytes outside the image lines (the line padding) that no longer hold kLayoutGuard.
  static int Trampled(const CImageLayout2D& l) { return BytesChangedOutsideImage(l, kLayoutGuard); }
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
