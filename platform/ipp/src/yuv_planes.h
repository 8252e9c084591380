// Plane-wise analog YUV formulas of yuv_math.h with the fastest code the processor allows.
#pragma once

#include <cstdint>

namespace platform::ipp::detail {

// y, u, v [x] from r, g, b [x] for x < n, rounded as rgbToYuv and to8u do.
void rgbToYuvPlanes(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* y,
                    std::uint8_t* u, std::uint8_t* v, int n);

// r, g, b [x] from y, u, v [x] for x < n, as yuvToRgb does.
void yuvToRgbPlanes(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* r,
                    std::uint8_t* g, std::uint8_t* b, int n);

// The two above in their 16-byte vector form, whatever the processor prefers; false (nothing
// written) without SSE4.1.
bool rgbToYuvPlanes16(const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, std::uint8_t* y,
                      std::uint8_t* u, std::uint8_t* v, int n);
bool yuvToRgbPlanes16(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* r,
                      std::uint8_t* g, std::uint8_t* b, int n);

}  // namespace platform::ipp::detail
