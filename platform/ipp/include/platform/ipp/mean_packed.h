// Exact sums of 8- and 16-bit samples, and sums and means of 12-bit samples packed two into three
// bytes, over a region of an image.
//
// Sum_8u_C1R and Sum_16u_C1R take src at the region's first sample, like the other primitives
// (16-bit samples need no 2-byte alignment).
// V1 packs pixel pair (p0, p1) as p0[7:0], p1[3:0]p0[11:8], p1[11:4]; V2 as p0[11:4],
// p1[3:0]p0[3:0], p1[11:4]. Every line starts `step` bytes after the previous one with pixel 0;
// roi is in pixels of that line. The region must lie in the lines: x, y >= 0, width and height
// > 0, and step >= the bytes that pixels 0 .. x + width - 1 occupy. Reentrant, single-threaded;
// callers split large regions into bands of lines and add the sums.
#pragma once

#include <cstdint>

#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace platform::ipp {

// Bytes that the first `pixels` pixels of a packed 12-bit line occupy.
inline constexpr std::int64_t PackedLineBytes12(std::int64_t pixels) { return (3 * pixels + 1) / 2; }

Status Sum_8u_C1R(const std::uint8_t* src, int step, Size roi, std::uint64_t* sum);
Status Sum_16u_C1R(const std::uint16_t* src, int step, Size roi, std::uint64_t* sum);

Status Sum_12u_Packed_V1_C1R(const std::uint8_t* src, int step, Rect roi, std::uint64_t* sum);
Status Sum_12u_Packed_V2_C1R(const std::uint8_t* src, int step, Rect roi, std::uint64_t* sum);
Status Mean_12u_Packed_V1_C1R(const std::uint8_t* src, int step, Rect roi, double* mean);
Status Mean_12u_Packed_V2_C1R(const std::uint8_t* src, int step, Rect roi, double* mean);

}  // namespace platform::ipp
