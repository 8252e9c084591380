// The 3 x 3 sharpening filter with border handling.
//
// Kernel: 2 at the centre and -1/8 at each of the eight neighbours; results round half to even
// and saturate. Pixels outside the region are the region's edge pixels (BorderRepl) or the
// border value (BorderConst); no byte outside the source region is read. Source and destination
// must not overlap. Reentrant.
#pragma once

#include <cstdint>

#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace platform::ipp {

Status FilterSharpenBorderGetBufferSize(Size roi, MaskSize mask, DataType srcType,
                                        DataType dstType, int numChannels, int* bufferSize);
Status FilterSharpenBorder_8u_C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                  int dstStep, Size roi, MaskSize mask, BorderType border,
                                  std::uint8_t borderValue, std::uint8_t* buffer);
// Bytes 0..2 of each pixel are sharpened; the fourth destination byte is not written. The
// border values (three) may be null for zeros.
Status FilterSharpenBorder_8u_AC4R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                   int dstStep, Size roi, MaskSize mask, BorderType border,
                                   const std::uint8_t borderValue[3], std::uint8_t* buffer);

}  // namespace platform::ipp
