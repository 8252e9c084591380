// Shared pieces of the Bayer kernels: line addressing, mirrored borders and the bilinear estimates.
#pragma once

#include <omp.h>

#include <cstddef>
#include <cstdint>

#include "platform/ipp/parallel.h"

namespace zo::bayer {

template <class T>
inline const T* LineAt(const T* image, int pitch, int y) {
  return reinterpret_cast<const T*>(reinterpret_cast<const std::uint8_t*>(image) + std::ptrdiff_t(pitch) * y);
}
template <class T>
inline T* LineAt(T* image, int pitch, int y) {
  return reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(image) + std::ptrdiff_t(pitch) * y);
}

// Index -1 reads 1, index n reads n - 2 (the edge itself is not repeated); n >= 2.
inline int Mirror(int i, int n) { return i < 0 ? 1 : (i >= n ? n - 2 : i); }

struct Rgb {
  unsigned b, g, r;
};

// The three lines around line y with mirrored neighbours.
template <class T>
struct Rows {
  const T* up;
  const T* cur;
  const T* dn;
};

template <class T>
inline Rows<T> RowsAt(const T* src, int pitch, int y, int h) {
  return {LineAt(src, pitch, Mirror(y - 1, h)), LineAt(src, pitch, y), LineAt(src, pitch, Mirror(y + 1, h))};
}

// Bilinear colours of pixel x of the middle line; xl and xr are its (mirrored) neighbour columns.
template <class T>
inline Rgb LinearEstimate(const Rows<T>& r, int xl, int x, int xr, int phase) {
  const unsigned s = r.cur[x];
  const unsigned h2 = unsigned(r.cur[xl]) + r.cur[xr];
  const unsigned v2 = unsigned(r.up[x]) + r.dn[x];
  const unsigned d4 = unsigned(r.up[xl]) + r.up[xr] + r.dn[xl] + r.dn[xr];
  switch (phase) {
    case 0:
      return {v2 >> 1, (s + (d4 >> 2)) >> 1, h2 >> 1};
    case 1:
      return {d4 >> 2, (h2 + v2) >> 2, s};
    case 2:
      return {s, (h2 + v2) >> 2, d4 >> 2};
    default:
      return {h2 >> 1, (s + (d4 >> 2)) >> 1, v2 >> 1};
  }
}

// Mosaics below this many pixels are demosaiced on the calling thread: their lines take less time
// than handing them to a thread team (on a busy machine a team waits for its slowest thread).
inline constexpr std::int64_t kTeamPixels = std::int64_t(1) << 18;

// Calls lineFn(y) for line 0 and line h - 1 on the calling thread and for the lines between in
// blocks on the primitives' thread team (each block to whichever thread is free), or on the calling
// thread alone for small mosaics.
template <class LineFn>
void ForEachLine(int w, int h, const LineFn& lineFn) {
  lineFn(0);
  const int inner = h - 2;
  const int threads = std::int64_t(w) * h >= kTeamPixels ? omp_get_max_threads() : 1;
  if (threads < 2 || inner < 2) {
    for (int y = 1; y < h - 1; ++y) lineFn(y);
  } else {
    const int perBlock = inner / (8 * threads) > 1 ? inner / (8 * threads) : 1;
    const int blocks = (inner + perBlock - 1) / perBlock;
    platform::ipp::ForEachPart(threads, blocks, [&](int b) {
      const int first = 1 + b * perBlock, end = first + perBlock < h - 1 ? first + perBlock : h - 1;
      for (int y = first; y < end; ++y) lineFn(y);
    });
  }
  if (h > 1) lineFn(h - 1);
}

// Calls emit(x, y, rgb) for every pixel, the lines as ForEachLine hands them out. Needs w, h >= 2.
template <class T, class Emit>
void ForEachLinearPixel(int parity, int w, int h, const T* src, int pitch, Emit emit) {
  auto line = [&](int y) {
    const Rows<T> rows = RowsAt(src, pitch, y, h);
    const int p0 = parity ^ (2 * (y & 1));
    emit(0, y, LinearEstimate(rows, 1, 0, 1, p0));
    for (int x = 1; x < w - 1; ++x) emit(x, y, LinearEstimate(rows, x - 1, x, x + 1, p0 ^ (x & 1)));
    emit(w - 1, y, LinearEstimate(rows, w - 2, w - 1, w - 2, p0 ^ ((w - 1) & 1)));
  };
  ForEachLine(w, h, line);
}

}  // namespace zo::bayer
