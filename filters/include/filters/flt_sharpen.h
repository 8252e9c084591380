// Sharpen filter: 3 x 3 sharpening of Mono8 and RGBx888Packed images, per channel or in luminance.
#pragma once

#include <cstdint>

#include "driver_framework/filter.h"
#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace zo {

// Runs on the thread that processes the request; the work layouts are shared with the Bayer
// filter of the same front end, which runs on that thread too.
class CFltSharpen : public CFltBase {
 public:
  // Copies a region of an 8-bit image; the region width counts pixels of the primitive's kind.
  using CopyFn = platform::ipp::Status (*)(const std::uint8_t*, int, std::uint8_t*, int, platform::ipp::Size);
  // Converts Y, U, V planes (4:2:2) back to the bytes 0..2 of four-byte pixels.
  using YUVToRGBFn = platform::ipp::Status (*)(const std::uint8_t* const[3], const int[3], std::uint8_t*, int,
                                               platform::ipp::Size);

  // workLayouts: the front end's two work layouts (not owned; used by the Y method).
  explicit CFltSharpen(CImageLayout2D* const* workLayouts);
  ~CFltSharpen() override;

  CImageLayout2D* DoExecute(DriverServices* driver, CProcHead* request, CImageLayout2D* input) override;
  bool RequiresOutputBuffer() const override { return IsEnabled(); }

  // Sharpens one 8-bit plane of the region size into destination; the frame is copied.
  void Mono8(const CImageLayout2D& source, CImageLayout2D& destination);
  // Sharpens bytes 0..2 of each pixel into the output layout; the frame is copied.
  void RGBx888Packed(const CImageLayout2D& source);
  // Sharpens only the luminance. Once the output is complete, the first width bytes of each source
  // line are overwritten with the sharpened luminance; after a failure the source is unchanged.
  void RGBx888Packed_YMethod(CImageLayout2D& source, DriverServices* driver);
  void CopyBorder(CopyFn copy, const CImageLayout2D& source, CImageLayout2D& destination,
                  int lastColumnOffset);

  // 1: RGBx888Packed images are sharpened in their luminance; any other value: per channel.
  int32_t m_YMethod = 0;
  // The conversion back to RGB in the luminance method (replaceable, e.g. to test its failure).
  YUVToRGBFn m_pYUVToRGB;

 private:
  void Sharpen(const CImageLayout2D& source, CImageLayout2D& destination, int channels, const char* routine);

  platform::ipp::Size m_regionSize{0, 0};
  CImageLayout2D* const* m_ppWorkLayouts;
};

}  // namespace zo
