// Adaptive homogeneity-directed demosaicing of a Bayer mosaic into R, G, B pixels.
//
// For every pixel, green is interpolated both horizontally and vertically, red and blue follow
// as colour differences, and the direction whose CIELab neighbourhood is more homogeneous wins
// (both are averaged on a tie). The mosaic is mirrored at the region's edges, so no sample
// outside srcRoi is read. The grid names the colours of the first two samples of the image's
// first line. Reentrant; large images run bands of lines on the OpenMP threads.
//
// The plain forms take their work memory from the heap on every call; tmp must be non-null but is
// not written. The WithBuffer forms work in the caller's buffer of bufferBytes bytes, as many
// bands at once as it holds scratch for; DemosaicAHDGetBufferSize gives the size that lets every
// OpenMP thread take part. A buffer too small for one band gives StsSizeErr.
#pragma once

#include <cstdint>

#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace platform::ipp {

// dst receives srcRoi.width x srcRoi.height pixels of three samples.
Status DemosaicAHD_8u_C1C3R(const std::uint8_t* src, Rect srcRoi, Size srcSize, int srcStep,
                            std::uint8_t* dst, int dstStep, BayerGrid grid, std::uint8_t* tmp,
                            int tmpStep);
Status DemosaicAHD_16u_C1C3R(const std::uint16_t* src, Rect srcRoi, Size srcSize, int srcStep,
                             std::uint16_t* dst, int dstStep, BayerGrid grid, std::uint16_t* tmp,
                             int tmpStep);

Status DemosaicAHDGetBufferSize(Size roi, int* bufferBytes);
Status DemosaicAHDWithBuffer_8u_C1C3R(const std::uint8_t* src, Rect srcRoi, Size srcSize, int srcStep,
                                      std::uint8_t* dst, int dstStep, BayerGrid grid, std::uint8_t* buffer,
                                      int bufferBytes);
Status DemosaicAHDWithBuffer_16u_C1C3R(const std::uint16_t* src, Rect srcRoi, Size srcSize, int srcStep,
                                       std::uint16_t* dst, int dstStep, BayerGrid grid, std::uint8_t* buffer,
                                       int bufferBytes);

}  // namespace platform::ipp
