// Nearest and linear resizing of packed images, all channels of a line in one pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ipp/types.h"

namespace platform::ipp::detail {

// Bytes of scratch that resizePacked() needs for N-channel images of these widths.
std::size_t resizePackedScratchBytes(int srcWidth, int dstWidth, int channels);

// Resizes the N-channel srcSize image into the top-left `region` of a dstSize image with
// `type` InterNearest or InterLinear, giving the same values as resample() per channel.
// scratch holds resizePackedScratchBytes() bytes, 64-byte aligned. Large images run their
// lines on the OpenMP threads.
template <int N, class T>
void resizePacked(const T* src, int srcStep, Size srcSize, T* dst, int dstStep, Size dstSize, Size region,
                  InterpolationType type, std::uint8_t* scratch);

}  // namespace platform::ipp::detail
