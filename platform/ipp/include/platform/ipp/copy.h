// Copies between packed and planar layouts, channel fills, bit-depth conversions and channel swaps.
//
// Every primitive takes line steps in bytes and a region of interest in pixels, touches no byte
// outside the region, and is reentrant. "CxC1"/"C1Cx" forms take the pointer of the channel
// to read or write inside the multi-channel image.
#pragma once

#include <cstdint>

#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace platform::ipp {

Status Copy_8u_C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi);
Status Copy_8u_C1C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi);
Status Copy_8u_C1C4R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi);
Status Copy_8u_C2C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi);
Status Copy_8u_C3C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi);
Status Copy_8u_C4C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi);
Status Copy_8u_C3P3R(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3], int dstStep,
                     Size roi);
Status Copy_8u_C4P4R(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[4], int dstStep,
                     Size roi);
Status Copy_8u_P3C3R(const std::uint8_t* const src[3], int srcStep, std::uint8_t* dst, int dstStep,
                     Size roi);
Status Copy_8u_P4C4R(const std::uint8_t* const src[4], int srcStep, std::uint8_t* dst, int dstStep,
                     Size roi);
// Three bytes of each four-byte pixel are copied; the fourth is dropped.
Status Copy_8u_AC4C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi);
// Three bytes into each four-byte pixel; the fourth destination byte keeps its value.
Status Copy_8u_C3AC4R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi);

Status Copy_16u_C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep, Size roi);
Status Copy_16u_C1C3R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                      Size roi);
Status Copy_16u_C1C4R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                      Size roi);
Status Copy_16u_C2C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                      Size roi);
Status Copy_16u_C3C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                      Size roi);
Status Copy_16u_C4C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                      Size roi);
Status Copy_16u_C3P3R(const std::uint16_t* src, int srcStep, std::uint16_t* const dst[3],
                      int dstStep, Size roi);
Status Copy_16u_P3C3R(const std::uint16_t* const src[3], int srcStep, std::uint16_t* dst,
                      int dstStep, Size roi);

Status Set_8u_C1R(std::uint8_t value, std::uint8_t* dst, int dstStep, Size roi);
// Fills one channel of a three-channel image; dst points at that channel of the first pixel.
Status Set_8u_C3CR(std::uint8_t value, std::uint8_t* dst, int dstStep, Size roi);
Status Set_16u_C3CR(std::uint16_t value, std::uint16_t* dst, int dstStep, Size roi);

Status Convert_8u16u_C1R(const std::uint8_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                         Size roi);
// Values above 255 saturate to 255.
Status Convert_16u8u_C1R(const std::uint16_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                         Size roi);

// Channel k of each result pixel is channel order[k] of the source pixel.
Status SwapChannels_8u_C3IR(std::uint8_t* srcDst, int step, Size roi, const int order[3]);
Status SwapChannels_8u_C4IR(std::uint8_t* srcDst, int step, Size roi, const int order[4]);
// Three of four bytes are reordered into dst; the fourth destination byte is not written.
Status SwapChannels_8u_AC4R(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                            Size roi, const int order[3]);
Status SwapChannels_16u_C3R(const std::uint16_t* src, int srcStep, std::uint16_t* dst, int dstStep,
                            Size roi, const int order[3]);

}  // namespace platform::ipp
