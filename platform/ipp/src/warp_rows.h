// Source positions of the nearest-neighbour affine warp, a chunk of a destination line at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::ipp::detail {

// Destination pixels handled per call of warpNearestOffsets().
inline constexpr int kWarpChunk = 128;

struct WarpLine {
  const double (*inverse)[3];  // destination -> source
  int srcWidth, srcHeight;
  std::ptrdiff_t srcStep;  // bytes from one source line to the next
  int pixelBytes;
  bool replicate;  // outside pixels take the nearest edge pixel, else the fill
};

// The column terms of a destination chunk starting at x0: ax[i] = inverse[0][0] * (x0 + i) and
// ay[i] = inverse[1][0] * (x0 + i), shared by every line of a tile.
void warpColumnTerms(const WarpLine& w, double x0, int n, double* ax, double* ay);

// For destination pixels (x0 + i, yd), i < n <= kWarpChunk, given their column terms: the byte
// offset from the source origin of the source pixel nearest to the mapped position (halves round
// up), clamped to the image; -1 marks a pixel outside the image under a constant border.
// Returns true when every pixel's position was inside the image (so no offset is -1); false may
// also mean that the path did not tell.
bool warpNearestOffsets(const WarpLine& w, const double* ax, const double* ay, double yd, int n,
                        std::ptrdiff_t* offset);

// True when every pixel of the chunk line (as for warpNearestOffsets) maps beyond one same edge of
// the source, so that under a constant border all of them take the fill. Positions are monotonic
// along a line in each axis, so its two ends tell. False may also mean that the check did not tell.
bool warpChunkOutside(const WarpLine& w, const double* ax, const double* ay, double yd, int n);

// The rule above in scalar code, and its AVX2 path (source images below 2^51 bytes), which gives
// the same offsets.
bool warpNearestOffsetsScalar(const WarpLine& w, const double* ax, const double* ay, double yd, int n,
                              std::ptrdiff_t* offset);
bool warpNearestOffsetsAvx2(const WarpLine& w, const double* ax, const double* ay, double yd, int n,
                            std::ptrdiff_t* offset);

}  // namespace platform::ipp::detail
