// Result codes of the image primitives: 0 on success, negative on a refused call.
#pragma once

namespace platform::ipp {

using Status = int;

inline constexpr Status StsNoErr = 0;
inline constexpr Status StsBadArgErr = -5;          // an argument outside its allowed values
inline constexpr Status StsSizeErr = -6;            // a width or height too small or negative
inline constexpr Status StsNullPtrErr = -8;         // a required pointer is null
inline constexpr Status StsNoMemErr = -9;           // no memory for an internal buffer
inline constexpr Status StsStepErr = -14;           // a line step too small for the region
inline constexpr Status StsInterpolationErr = -22;  // unsupported interpolation type
inline constexpr Status StsMaskSizeErr = -33;       // unsupported filter mask
inline constexpr Status StsChannelOrderErr = -60;   // a channel index outside the pixel
inline constexpr Status StsBorderErr = -225;        // unsupported border type
inline constexpr Status StsLUTNofLevelsErr = -106;  // too few LUT levels, or levels out of order
inline constexpr Status StsCoeffErr = -107;         // a singular or non-finite transform

}  // namespace platform::ipp
