// Grey, YUV 4:4:4 and packed YUV 4:2:2 conversions of packed pixels whose channels lie in another order.
//
// An order names, for each channel the conversion expects, the source channel that holds it, as
// SwapChannels does: RGBToGray with order {2, 1, 0} reads B, G, R pixels. On the output side,
// channel c of each written pixel is the result channel dstOrder[c]. The arithmetic is that of the
// forms in color.h. Orders must be permutations of 0, 1, 2; otherwise StsChannelOrderErr. Reentrant.
#pragma once

#include <cstdint>

#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace platform::ipp {

Status RGBToGray_8u_C3C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                          const int srcOrder[3]);
// The fourth channel of each pixel is ignored.
Status RGBToGray_8u_AC4C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                           const int srcOrder[3]);
Status RGBToGray_16u_C3C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep, Size roi,
                           const int srcOrder[3]);

// src and dst may be the same image.
Status RGBToYUV_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                       const int srcOrder[3], const int dstOrder[3]);
Status YUVToRGB_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                       const int srcOrder[3], const int dstOrder[3]);

// Width at least 2, as RGBToYUV422_8u_C3C2R.
Status RGBToYUV422_8u_C3C2R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                            const int srcOrder[3]);
// Packed 4:2:2 lines of Y0 U Y1 V, or U Y0 V Y1 when uFirst (an odd line ends in Y U, or U Y), to
// three-byte pixels; width at least 2, as YUV422ToRGB_8u_C2C3R.
Status YUV422ToRGB_8u_C2C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi,
                            bool uFirst, const int dstOrder[3]);

}  // namespace platform::ipp
