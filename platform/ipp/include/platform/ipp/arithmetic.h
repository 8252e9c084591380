// Per-sample arithmetic on images in place: constants, shifts, thresholds, and the mean.
//
// "Sfs" results are value / 2^scale rounded half to even, then saturated to the sample range;
// a negative scale multiplies by 2^-scale. Reentrant; callers split large images into line
// blocks themselves.
#pragma once

#include <cstdint>

#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace platform::ipp {

// Declares in-place operations that walk a region of 8-bit or 16-bit samples and report through a
// Status. The arithmetic forms compute with a constant, scale the result, round it and saturate
// it, in that order. With scale 1, 25 + 10 = 35 becomes 17.5 and then 18, while 250 + 10 at scale
// 0 stops at 255. The means leave the image unchanged and deliver their result through a pointer.
Status AddC_8u_C1IRSfs(std::uint8_t value, std::uint8_t* srcDst, int step, Size roi, int scale);
// Multi-channel forms take one constant per channel, in the channel order of the pixels.
Status AddC_8u_C3IRSfs(const std::uint8_t value[3], std::uint8_t* srcDst, int step, Size roi,
                       int scale);
Status AddC_8u_AC4IRSfs(const std::uint8_t value[3], std::uint8_t* srcDst, int step, Size roi,
                        int scale);
Status AddC_8u_C4IRSfs(const std::uint8_t value[4], std::uint8_t* srcDst, int step, Size roi,
                       int scale);
Status AddC_16u_C1IRSfs(std::uint16_t value, std::uint16_t* srcDst, int step, Size roi, int scale);
Status AddC_16u_C3IRSfs(const std::uint16_t value[3], std::uint16_t* srcDst, int step, Size roi,
                        int scale);
Status AddC_16u_C4IRSfs(const std::uint16_t value[4], std::uint16_t* srcDst, int step, Size roi,
                        int scale);

// Samples are unsigned, so a negative difference saturates to 0. With scale 1, a difference of 5
// gives 2.5 and rounds to 2, while 7 gives 3.5 and rounds to 4.
Status SubC_8u_C1IRSfs(std::uint8_t value, std::uint8_t* srcDst, int step, Size roi, int scale);
Status SubC_8u_C3IRSfs(const std::uint8_t value[3], std::uint8_t* srcDst, int step, Size roi,
                       int scale);
Status SubC_8u_AC4IRSfs(const std::uint8_t value[3], std::uint8_t* srcDst, int step, Size roi,
                        int scale);
Status SubC_8u_C4IRSfs(const std::uint8_t value[4], std::uint8_t* srcDst, int step, Size roi,
                       int scale);
Status SubC_16u_C1IRSfs(std::uint16_t value, std::uint16_t* srcDst, int step, Size roi, int scale);
Status SubC_16u_C3IRSfs(const std::uint16_t value[3], std::uint16_t* srcDst, int step, Size roi,
                        int scale);
Status SubC_16u_C4IRSfs(const std::uint16_t value[4], std::uint16_t* srcDst, int step, Size roi,
                        int scale);

// Scaling comes before saturation, so a product may exceed the sample range in between: 200 * 3 =
// 600 gives 150 with scale 2, but 255 with scale 0.
Status MulC_8u_C1IRSfs(std::uint8_t value, std::uint8_t* srcDst, int step, Size roi, int scale);
Status MulC_8u_C3IRSfs(const std::uint8_t value[3], std::uint8_t* srcDst, int step, Size roi,
                       int scale);
Status MulC_8u_AC4IRSfs(const std::uint8_t value[3], std::uint8_t* srcDst, int step, Size roi,
                        int scale);
Status MulC_8u_C4IRSfs(const std::uint8_t value[4], std::uint8_t* srcDst, int step, Size roi,
                       int scale);
// The full product needs 32 bits: 65535 * 65535 with scale 16 gives 65534.
Status MulC_16u_C1IRSfs(std::uint16_t value, std::uint16_t* srcDst, int step, Size roi, int scale);
Status MulC_16u_C3IRSfs(const std::uint16_t value[3], std::uint16_t* srcDst, int step, Size roi,
                        int scale);
Status MulC_16u_C4IRSfs(const std::uint16_t value[4], std::uint16_t* srcDst, int step, Size roi,
                        int scale);

// Shifts of 16 and more give 0.
Status LShiftC_16u_C1IR(std::uint32_t value, std::uint16_t* srcDst, int step, Size roi);
// Bits shifted out are lost without rounding: 0x1238 shifted by 4 gives 0x123.
Status RShiftC_16u_C1IR(std::uint32_t value, std::uint16_t* srcDst, int step, Size roi);

// Samples above the threshold become the threshold.
Status Threshold_GT_8u_C1IR(std::uint8_t* srcDst, int step, Size roi, std::uint8_t threshold);
Status Threshold_GT_16u_C1IR(std::uint16_t* srcDst, int step, Size roi, std::uint16_t threshold);
// Each channel is compared with its own threshold: {100, 200, 50} turns the pixel 10, 500, 70 into
// 10, 200, 50.
Status Threshold_GT_16u_C3IR(std::uint16_t* srcDst, int step, Size roi,
                             const std::uint16_t threshold[3]);

// The result is a double, so fractions survive: samples 1 and 2 give 1.5.
Status Mean_8u_C1R(const std::uint8_t* src, int step, Size roi, double* mean);
Status Mean_16u_C1R(const std::uint16_t* src, int step, Size roi, double* mean);

}  // namespace platform::ipp
