// Source positions of the nearest-neighbour affine warp, a chunk of a destination line at a time.
#pragma once

#include <cstdint>

namespace platform::ipp::detail {

// Destination pixels handled per call of warpNearestPositions().
inline constexpr int kWarpChunk = 128;

struct WarpLine {
  const double (*inverse)[3];  // destination -> source
  int srcWidth, srcHeight;
  bool replicate;  // outside pixels take the nearest edge pixel, else the fill
};

// The column terms of a destination chunk starting at x0: ax[i] = inverse[0][0] * (x0 + i) and
// ay[i] = inverse[1][0] * (x0 + i), shared by every line of a tile.
void warpColumnTerms(const WarpLine& w, double x0, int n, double* ax, double* ay);

// For destination pixels (x0 + i, yd), i < n <= kWarpChunk, given their column terms: the source
// column and line nearest to the mapped position (halves round up), clamped to the image; column
// -1 marks a pixel outside the image under a constant border.
void warpNearestPositions(const WarpLine& w, const double* ax, const double* ay, double yd, int n, int* column,
                          int* row);

}  // namespace platform::ipp::detail
