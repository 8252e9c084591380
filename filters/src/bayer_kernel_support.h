// Shared pieces of the Bayer kernels: line addressing, mirrored borders and the bilinear estimates.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Calls emit(x, y, rgb) for every pixel: line 0 and line h - 1 on the calling thread, the lines in
// between in parallel. Needs w, h >= 2.
template <class T, class Emit>
void ForEachLinearPixel(int parity, int w, int h, const T* src, int pitch, Emit emit) {
  auto line = [&](int y) {
    const Rows<T> rows = RowsAt(src, pitch, y, h);
    const int p0 = parity ^ (2 * (y & 1));
    emit(0, y, LinearEstimate(rows, 1, 0, 1, p0));
    for (int x = 1; x < w - 1; ++x) emit(x, y, LinearEstimate(rows, x - 1, x, x + 1, p0 ^ (x & 1)));
    emit(w - 1, y, LinearEstimate(rows, w - 2, w - 1, w - 2, p0 ^ ((w - 1) & 1)));
  };
  line(0);
#pragma omp parallel for schedule(static)
  for (int y = 1; y < h - 1; ++y) line(y);
  line(h - 1);
}

}  // namespace zo::bayer
