// Strided gather and scatter of 8-bit and 16-bit elements between an interleaved line and a plane.
#pragma once

#include <cstdint>

namespace zo {

// For every line, destination element x = source element x * stride, for x < width. Pitches in
// bytes. Status -8 for a null pointer, -6 for a width or height below 1, -16 for a pitch below 1,
// else 0. Runs in parallel over lines.
int StridedGather_8u(const std::uint8_t* source, int sourcePitch, std::uint8_t* destination, int destinationPitch,
                     int width, int height, int stride);
int StridedGather_16u(const std::uint16_t* source, int sourcePitch, std::uint16_t* destination,
                      int destinationPitch, int width, int height, int stride);

// The inverse: plane element x of every line goes to destination element x * stride.
int StridedScatter_8u(const std::uint8_t* plane, int planePitch, std::uint8_t* destination, int destinationPitch,
                      int width, int height, int stride);
int StridedScatter_16u(const std::uint16_t* plane, int planePitch, std::uint16_t* destination,
                       int destinationPitch, int width, int height, int stride);

}  // namespace zo
