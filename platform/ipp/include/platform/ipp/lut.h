// Look-up tables of the "levels and values" kind, applied in place.
//
// Samples below the first level stay as they are. From the first level on, a sample maps by
// the interpolation type: nearest takes the value of the highest level not above the sample;
// linear interpolates between the two levels around it; cubic fits the cubic through the four
// levels around it (fewer near the ends). Samples at or above the last level take the last
// value. Results round to nearest and saturate. Levels must not decrease; at least 2 levels.
// The specification is caller memory of LUT_GetSize bytes, 8-byte aligned (use Malloc); once
// initialised it may be read by several threads at once.
#pragma once

#include <cstdint>

#include "platform/ipp/status.h"
#include "platform/ipp/types.h"

namespace platform::ipp {

struct LUTSpec;

// channels: C1, C3 or AC4 (three tables for the first three of four samples).
Status LUT_GetSize(InterpolationType interpolation, DataType dataType, Channels channels, Size roi,
                   const int nLevels[], int* specSize);
// values[c] and levels[c] hold nLevels[c] entries for channel c.
Status LUT_Init_8u(InterpolationType interpolation, Channels channels, Size roi,
                   const std::int32_t* const values[], const std::int32_t* const levels[],
                   const int nLevels[], LUTSpec* spec);
Status LUT_Init_16u(InterpolationType interpolation, Channels channels, Size roi,
                    const std::int32_t* const values[], const std::int32_t* const levels[],
                    const int nLevels[], LUTSpec* spec);

Status LUT_8u_C1IR(std::uint8_t* srcDst, int step, Size roi, const LUTSpec* spec);
Status LUT_8u_C3IR(std::uint8_t* srcDst, int step, Size roi, const LUTSpec* spec);
Status LUT_8u_AC4IR(std::uint8_t* srcDst, int step, Size roi, const LUTSpec* spec);
Status LUT_16u_C1IR(std::uint16_t* srcDst, int step, Size roi, const LUTSpec* spec);
Status LUT_16u_C3IR(std::uint16_t* srcDst, int step, Size roi, const LUTSpec* spec);

}  // namespace platform::ipp
