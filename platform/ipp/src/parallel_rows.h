// Splits the lines of large images into static bands over the OpenMP threads. Only primitives
// with real arithmetic per pixel use it: pure data movement already runs near memory speed on
// one thread, and a thread team costs more than it saves there on a busy machine.
#pragma once

#include <omp.h>

namespace platform::ipp::detail {

// Below this many bytes touched a thread team costs more than it saves.
inline constexpr long long kParallelBytes = 1LL << 20;

inline bool runParallel(int lines, long long bytes) {
  return lines > 1 && bytes >= kParallelBytes && !omp_in_parallel() && omp_get_max_threads() > 1;
}

// Calls body(first, end, band) for bands of lines [first, end) covering [0, lines), on the
// OpenMP threads (at most maxBands of them, numbered from 0) when the image is large. Bands are
// disjoint, so body may write its lines freely.
template <class Body>
void forEachBand(int lines, long long bytes, const Body& body, int maxBands = 1 << 30) {
  int bands = omp_get_max_threads();
  bands = bands < lines ? bands : lines;
  bands = bands < maxBands ? bands : maxBands;
  if (!runParallel(lines, bytes) || bands < 2) {
    body(0, lines, 0);
    return;
  }
#pragma omp parallel for schedule(static) num_threads(bands)
  for (int b = 0; b < bands; ++b) {
    body(static_cast<int>(static_cast<long long>(lines) * b / bands),
         static_cast<int>(static_cast<long long>(lines) * (b + 1) / bands), b);
  }
}

// forEachBand for a body that handles one line at a time.
template <class Body>
void forEachLine(int lines, long long bytes, const Body& body) {
  forEachBand(lines, bytes, [&](int first, int end, int) {
    for (int y = first; y < end; ++y) body(y);
  });
}

}  // namespace platform::ipp::detail
