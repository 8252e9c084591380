// Test images of the Bayer and gain tests: padded lines between guard bytes, mosaics and references.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "test_images.h"

namespace zo::test {

inline constexpr std::uint8_t kGuardByte = 0xA5;

// w x h pixels of bpp bytes, lines pitch = w * bpp + pad bytes apart, with guard bytes on each side: the
// kGuardBytes of a plane a kernel writes (its test checks them), none for a source (Source: then
// AddressSanitizer sees a read past the plane).
struct Plane {
  // Odd padding for byte samples, even padding for 16-bit samples (2 and 6 bytes per pixel).
  Plane(int width, int height, int bytesPerPixel, int pad = -1, int guardBytes = kGuardBytes)
      : w(width),
        h(height),
        bpp(bytesPerPixel),
        pitch(width * bytesPerPixel +
              (pad >= 0 ? pad : (bytesPerPixel % 2 == 0 && bytesPerPixel != 4 ? 6 : 5))),
        guard(guardBytes),
        mem(size_t(2 * guard + pitch * height), kGuardByte) {}
  static Plane Source(int width, int height, int bytesPerPixel, int pad = -1) {
    return Plane(width, height, bytesPerPixel, pad, 0);
  }
  std::uint8_t* data() { return mem.data() + guard; }
  const std::uint8_t* data() const { return mem.data() + guard; }
  std::uint8_t& at(int x, int y, int b = 0) { return data()[std::ptrdiff_t(pitch) * y + x * bpp + b]; }
  std::uint8_t at(int x, int y, int b = 0) const { return data()[std::ptrdiff_t(pitch) * y + x * bpp + b]; }
  std::uint16_t get16(int x, int y, int s = 0) const {
    return Load16(data() + std::ptrdiff_t(pitch) * y + x * bpp + 2 * s);
  }
  void set16(int x, int y, std::uint16_t v, int s = 0) { Store16(&at(x, y, 2 * s), v); }
  const std::uint16_t* data16() const { return reinterpret_cast<const std::uint16_t*>(data()); }
  std::uint16_t* data16() { return reinterpret_cast<std::uint16_t*>(data()); }
  // Counts bytes outside the first usedBytes of each line that changed.
  int Trampled(int usedBytes) const {
    int bad = 0;
    for (size_t i = 0; i < mem.size(); ++i) {
      const std::ptrdiff_t off = std::ptrdiff_t(i) - guard;
      const bool inside = off >= 0 && off < std::ptrdiff_t(pitch) * h && off % pitch < usedBytes;
      if (!inside && mem[i] != kGuardByte) ++bad;
    }
    return bad;
  }

  int w, h, bpp, pitch, guard;
  std::vector<std::uint8_t> mem;
};

inline Plane RandomMosaic(int w, int h, int bytes, unsigned limit, unsigned seed) {
  Plane p = Plane::Source(w, h, bytes, bytes == 1 ? 3 : 6);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned v = rng() % limit;
      if (bytes == 1)
        p.at(x, y) = std::uint8_t(v);
      else
        p.set16(x, y, std::uint16_t(v));
    }
  return p;
}

inline Plane UniformMosaic(int w, int h, int bytes, unsigned v) {
  Plane p = Plane::Source(w, h, bytes, bytes == 1 ? 3 : 6);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (bytes == 1)
        p.at(x, y) = std::uint8_t(v);
      else
        p.set16(x, y, std::uint16_t(v));
    }
  return p;
}

inline int PhaseOf(int parity, int x, int y) { return parity ^ (x & 1) ^ (2 * (y & 1)); }

// Bilinear reference with mirrored borders: blue, green, red of pixel (x, y).
struct Bgr {
  int b, g, r;
  bool operator==(const Bgr&) const = default;
};

inline Bgr LinearReference(const Plane& p, int parity, int x, int y) {
  auto m = [](int i, int n) { return i < 0 ? 1 : (i >= n ? n - 2 : i); };
  auto S = [&](int dx, int dy) {
    const int xx = m(x + dx, p.w), yy = m(y + dy, p.h);
    return p.bpp == 1 ? int(p.at(xx, yy)) : int(p.get16(xx, yy));
  };
  const int diag = (S(-1, -1) + S(1, -1) + S(-1, 1) + S(1, 1)) >> 2;
  const int greenAtGreen = (S(0, 0) + diag) >> 1;
  const int cross = (S(-1, 0) + S(1, 0) + S(0, -1) + S(0, 1)) >> 2;
  const int horizontal = (S(-1, 0) + S(1, 0)) >> 1, vertical = (S(0, -1) + S(0, 1)) >> 1;
  switch (PhaseOf(parity, x, y)) {
    case 0:
      return {vertical, greenAtGreen, horizontal};
    case 1:
      return {diag, cross, S(0, 0)};
    case 2:
      return {S(0, 0), cross, diag};
    default:
      return {horizontal, greenAtGreen, vertical};
  }
}

}  // namespace zo::test
