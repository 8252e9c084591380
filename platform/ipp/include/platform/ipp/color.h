// Colour conversions: grey, YUV (4:4:4 and 4:2:2, packed and planar), HLS, and the colour twist.
//
// Colour images are in R, G, B memory order. YUV is the full-range analog form:
// Y = 0.299 R + 0.587 G + 0.114 B, U = 0.492 (B - Y) + 128, V = 0.877 (R - Y) + 128, and back
// R = Y + 1.140 (V - 128), G = Y - 0.394 (U - 128) - 0.581 (V - 128), B = Y + 2.032 (U - 128);
// results round to nearest and saturate. Packed 4:2:2 is Y0 U Y1 V; planar 4:2:2 has U and V
// planes of width / 2 samples. Pixel pairs share the mean of their two chroma values; on an odd
// width the last pixel carries its own U in packed form and reuses the chroma of the pair
// before it when decoded. Reentrant.
#pragma once

#include <cstdint>

#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace platform::ipp {

// grey = (299 R + 587 G + 114 B) / 1000, rounded half up.
Status RGBToGray_8u_C3C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                          Size roi);
Status RGBToGray_8u_AC4C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                           Size roi);
Status RGBToGray_16u_C3C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst,
                           int dstStep, Size roi);

Status RGBToYUV_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                       Size roi);
Status YUVToRGB_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                       Size roi);

// The 4:2:2 forms need a width of at least 2.
Status RGBToYUV422_8u_C3C2R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                            Size roi);
Status RGBToYUV422_8u_C3P3R(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3],
                            const int dstStep[3], Size roi);
Status RGBToYUV422_8u_P3R(const std::uint8_t* const src[3], int srcStep,
                          std::uint8_t* const dst[3], const int dstStep[3], Size roi);
Status YUV422ToRGB_8u_C2C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                            Size roi);
Status YUV422ToRGB_8u_P3C3R(const std::uint8_t* const src[3], const int srcStep[3],
                            std::uint8_t* dst, int dstStep, Size roi);
Status YUV422ToRGB_8u_P3R(const std::uint8_t* const src[3], const int srcStep[3],
                          std::uint8_t* const dst[3], int dstStep, Size roi);
// The fourth byte of each destination pixel is not written.
Status YUV422ToRGB_8u_P3AC4R(const std::uint8_t* const src[3], const int srcStep[3],
                             std::uint8_t* dst, int dstStep, Size roi);
// Packed Y0 U Y1 V to Y, U, V planes and back, without colour conversion. The U and V planes
// may be the same memory (their values are then not used).
Status YCbCr422_8u_C2P3R(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3],
                         const int dstStep[3], Size roi);
Status YCbCr422_8u_P3C2R(const std::uint8_t* const src[3], const int srcStep[3],
                         std::uint8_t* dst, int dstStep, Size roi);

// Bytes H, L, S (each 0..255 for 0..360 degrees or 0..1) to planes dst[0] B, dst[1] G, dst[2] R.
Status HLSToBGR_8u_C3P3R(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3],
                         int dstStep, Size roi);

// out[r] = sum over c of twist[r][c] * in[c] + twist[r][3], rounded half to even and saturated.
Status ColorTwist32f_8u_C3IR(std::uint8_t* srcDst, int step, Size roi, const float twist[3][4]);
// The fourth byte of each pixel is not touched.
Status ColorTwist32f_8u_AC4IR(std::uint8_t* srcDst, int step, Size roi, const float twist[3][4]);
// Three planes of one line step, taken as channels 0, 1, 2.
Status ColorTwist32f_8u_IP3R(std::uint8_t* const srcDst[3], int step, Size roi,
                             const float twist[3][4]);
Status ColorTwist32f_16u_C3IR(std::uint16_t* srcDst, int step, Size roi, const float twist[3][4]);

}  // namespace platform::ipp
