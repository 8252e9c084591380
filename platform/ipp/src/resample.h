// Separable resampling of one channel of an image: the engine behind the resize primitives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ipp/types.h"

namespace platform::ipp::detail {

struct ResampleFilter {
  InterpolationType type;
  float b, c;  // cubic (B, C) parameters
};

// Source taps (clamped indices) and weights of destination position d along an axis of
// srcLen -> dstLen samples; linear fills 2 of each, cubic 4.
void resampleTaps(const ResampleFilter& f, int d, int srcLen, int dstLen, int* index,
                  float* weight);

// resampleTaps() of linear filtering for destination positions [0, count) into per-position
// arrays, with the same operations (one pass the compiler can vectorise).
void resampleLinearTaps(int count, int srcLen, int dstLen, int* i0, int* i1, float* w0,
                        float* w1);

// The source sample whose area holds the centre of destination sample d.
int nearestIndex(int d, int srcLen, int dstLen);

// Bytes of scratch that resample() needs for these sizes.
std::size_t resampleScratchBytes(int srcWidth, int dstWidth);

// Resamples the channel at src (samples `stride` apart, lines srcStep bytes apart) of a srcSize
// image into the channel at dst, whose full size is dstSize; only the top-left `region` pixels
// are written. scratch must hold resampleScratchBytes() bytes, 4-byte aligned.
template <class T>
void resample(const T* src, int stride, int srcStep, Size srcSize, T* dst, int dstStride,
              int dstStep, Size dstSize, Size region, const ResampleFilter& filter,
              std::uint8_t* scratch);

extern template void resample<std::uint8_t>(const std::uint8_t*, int, int, Size, std::uint8_t*,
                                            int, int, Size, Size, const ResampleFilter&,
                                            std::uint8_t*);
extern template void resample<std::uint16_t>(const std::uint16_t*, int, int, Size,
                                             std::uint16_t*, int, int, Size, Size,
                                             const ResampleFilter&, std::uint8_t*);

}  // namespace platform::ipp::detail
