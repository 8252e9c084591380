// Half-height Bayer kernels: "PackedInterpolation" blocks and "LinearPacked" line pairs.
#include "filters/bayer_kernels_half.h"

#include <algorithm>
#include <cstddef>

#include "bayer_kernel_support.h"

namespace {

using zo::bayer::LineAt;

enum Colour { kRed = 0, kGreen = 1, kBlue = 2 };

// Without gains: samples as they are, two-sample means truncated.
struct Plain {
  unsigned One(int, unsigned v) const { return v; }
  unsigned Two(int, unsigned sum) const { return sum >> 1; }
};

// Gains x 32: one sample (v x g) >> 5, a sum of two (sum x g) >> 6, clamped to max.
struct Fixed {
  // Indexed by Colour. A gain of 1.5 is stored as 48, so One turns 100 into (100 x 48) >> 5 = 150.
  std::int64_t g[3];
  std::int64_t max;
  unsigned One(int c, unsigned v) const { return unsigned(std::min(max, (std::int64_t(v) * g[c]) >> 5)); }
  unsigned Two(int c, unsigned sum) const { return unsigned(std::min(max, (std::int64_t(sum) * g[c]) >> 6)); }
};

// Negative gains become 0, so no product is negative and an upper clamp is enough. A negative max
// stands for no limit below the 32-bit range of the result.
Fixed MakeFixed(int gR, int gG, int gB, int max) {
  return {{std::max(gR, 0), std::max(gG, 0), std::max(gB, 0)}, max < 0 ? std::int64_t(0xFFFFFFFF) : max};
}

Fixed MakeFixed(float r, float g, float b, int bits) {
  // bits = 8 gives 255, and bits of 0 or less give 0, which makes the whole output black.
  const int max = bits >= 31 ? -1 : int((1u << std::max(bits, 0)) - 1u);
  // The conversion truncates: 1.01 x 32 = 32.32 becomes 32, a gain of exactly 1.
  return MakeFixed(int(r * 32.0f), int(g * 32.0f), int(b * 32.0f), max);
}

struct Px {
  unsigned r, g, b;
};

// Stores blue, green, red in consecutive elements. step counts elements of T, not bytes, and with
// a step of 4 the fourth element keeps whatever it held.
template <class T>
struct Packed {
  T* dst;
  int pitch;
  int step;
  void Put(int j, int x, const Px& c) const {
    T* p = LineAt(dst, pitch, j) + std::ptrdiff_t(step) * x;
    p[0] = T(c.b);
    p[1] = T(c.g);
    p[2] = T(c.r);
  }
};

// Three byte planes in the order red, green, blue, each starting planeSize bytes after the one
// before it.
struct Planar {
  std::uint8_t* dst;
  int pitch;
  std::ptrdiff_t planeSize;
  void Put(int j, int x, const Px& c) const {
    std::uint8_t* p = dst + std::ptrdiff_t(pitch) * j + x;
    p[0] = std::uint8_t(c.r);
    p[planeSize] = std::uint8_t(c.g);
    p[2 * planeSize] = std::uint8_t(c.b);
  }
};

// ---- PackedInterpolation ----

template <class T, class Scale>
Px Block(const T* top, const T* bottom, int k, int parity, const Scale& s) {
  // The order follows i = x + 2y, so parity ^ i is the phase of cell[i]. With parity 1 the four
  // samples are red, green, green, blue.
  const T* cell[4] = {top + 2 * k, top + 2 * k + 1, bottom + 2 * k, bottom + 2 * k + 1};
  // Each phase occurs once in a cell whatever the parity, so red and blue are set once and greens
  // adds up two samples. Parity 0 with 10, 20 above 30, 41 gives red 20, blue 30 and greens 51,
  // which Plain halves to 25.
  unsigned red = 0, blue = 0, greens = 0;
  for (int i = 0; i < 4; ++i) {
    const int phase = parity ^ i;  // i = x + 2y inside the cell
    const unsigned v = *cell[i];
    if (phase == 1)
      red = v;
    else if (phase == 2)
      blue = v;
    else
      greens += v;
  }
  return {s.One(kRed, red), s.Two(kGreen, greens), s.One(kBlue, blue)};
}

// Works on colours that Block has already scaled and clamped, and truncates once more: 25 and 28
// give 26.
Px Mean(const Px& a, const Px& b) { return {(a.r + b.r) >> 1, (a.g + b.g) >> 1, (a.b + b.b) >> 1}; }

// Pixel 0 is block 0, pixel 2k - 1 the mean of blocks k - 1 and k, pixel 2k block k; the pixels
// behind the last block repeat it.
template <class T, class Scale, class Out>
void PackedLine(int parity, int w, int j, const T* src, int srcPitch, const Scale& s, const Out& out) {
  const T* top = LineAt(src, srcPitch, 2 * j);
  const T* bottom = LineAt(src, srcPitch, 2 * j + 1);
  // With an odd w the last source column belongs to no cell and is not read.
  const int cells = w / 2;
  Px previous = Block(top, bottom, 0, parity, s);
  out.Put(j, 0, previous);
  for (int k = 1; k < cells; ++k) {
    const Px current = Block(top, bottom, k, parity, s);
    out.Put(j, 2 * k - 1, Mean(previous, current));
    out.Put(j, 2 * k, current);
    previous = current;
  }
  // w = 6 has 3 cells and leaves column 5, w = 7 leaves 5 and 6, and w = 2 has one cell that also
  // fills column 1.
  for (int x = 2 * cells - 1; x < w; ++x) out.Put(j, x, previous);
}

template <class T, class Scale, class Out>
void PackedRun(int parity, int w, int firstLine, int h, const T* src, int srcPitch, const Scale& s,
               const Out& out) {
  // Block 0 is read unconditionally, so at least one whole cell must exist; smaller images leave
  // dst untouched.
  if (w < 2 || h < 2) return;
  // h counts source lines while firstLine counts output lines. An odd last source line is dropped,
  // and a firstLine at or beyond h / 2 writes nothing.
  const int lines = h / 2;
#pragma omp parallel for schedule(static)
  for (int j = std::max(firstLine, 0); j < lines; ++j) PackedLine(parity, w, j, src, srcPitch, s, out);
}

// ---- LinearPacked ----

template <class T, class Scale>
Px PairPixel(int phase, unsigned top, unsigned bottom, unsigned topSum, unsigned bottomSum, bool sums,
             const Scale& s) {
  // The colour found left and right of the pixel arrives as a sum of two samples inside a line but
  // as a single sample at its ends, and sums tells which, so that only a real pair is halved.
  auto side = [&](int c, unsigned sum) { return sums ? s.Two(c, sum) : s.One(c, sum); };
  // phase belongs to the top pixel; the one below it has phase ^ 2. Each column of a pair
  // therefore holds exactly one green, used as it is, and one red or blue; the remaining colour
  // comes from the sides.
  switch (phase) {
    case 0:
      return {side(kRed, topSum), s.One(kGreen, top), s.One(kBlue, bottom)};
    case 1:
      return {s.One(kRed, top), s.One(kGreen, bottom), side(kBlue, bottomSum)};
    case 2:
      return {side(kRed, bottomSum), s.One(kGreen, bottom), s.One(kBlue, top)};
    default:
      return {s.One(kRed, bottom), s.One(kGreen, top), side(kBlue, topSum)};
  }
}

// Pixel 0 or w - 1 of a line pair j >= 1; n is the neighbour column, u the line above the pair.
template <class T, class Scale>
Px EdgePixel(int phase, int x, int n, const T* u, const T* t, const T* b, bool first, const Scale& s) {
  // Line u has the same phases as b. Where the missing colour sits diagonally, at phases 1 and 2,
  // the samples of column n above and below are averaged.
  switch (phase) {
    case 0:
      return {s.One(kRed, t[n]), s.One(kGreen, t[x]), s.One(kBlue, b[x])};
    case 1:
      return {s.One(kRed, t[x]), s.One(kGreen, b[x]), s.Two(kBlue, unsigned(u[n]) + b[n])};
    case 2:
      return {s.Two(kRed, unsigned(u[n]) + b[n]), s.One(kGreen, b[x]), s.One(kBlue, t[x])};
    default:
      // Red lies above and below this green: the left edge averages both, the right edge takes the
      // lower one alone.
      return {first ? s.Two(kRed, unsigned(u[x]) + b[x]) : s.One(kRed, b[x]), s.One(kGreen, t[x]),
              s.One(kBlue, t[n])};
  }
}

template <class T, class Scale, class Out>
void LinearPackedLine(int parity, int w, int j, const T* src, int srcPitch, const Scale& s, const Out& out) {
  const T* t = LineAt(src, srcPitch, 2 * j);
  const T* b = LineAt(src, srcPitch, 2 * j + 1);
  const int last = w - 1;
  if (j == 0) {
    out.Put(j, 0, PairPixel<T>(parity, t[0], b[0], t[1], b[1], false, s));
    // A pair starts on an even line, so only the column's lowest bit changes the phase. T appears
    // in no argument of PairPixel and has to be named.
    out.Put(j, last, PairPixel<T>(parity ^ (last & 1), t[last], b[last], t[last - 1], b[last - 1], false, s));
  } else {
    const T* u = LineAt(src, srcPitch, 2 * j - 1);
    out.Put(j, 0, EdgePixel(parity, 0, 1, u, t, b, true, s));
    out.Put(j, last, EdgePixel(parity ^ (last & 1), last, last - 1, u, t, b, false, s));
  }
  // The ends are already written because x - 1 or x + 1 would fall outside the line; with w = 2
  // this loop does nothing.
  for (int x = 1; x < last; ++x) {
    const unsigned ts = unsigned(t[x - 1]) + t[x + 1];
    const unsigned bs = unsigned(b[x - 1]) + b[x + 1];
    out.Put(j, x, PairPixel<T>(parity ^ (x & 1), t[x], b[x], ts, bs, true, s));
  }
}

template <class T, class Scale, class Out>
void LinearPackedRun(int parity, int w, int h, const T* src, int srcPitch, const Scale& s, const Out& out) {
  if (w < 2 || h < 2) return;
  const int lines = h / 2;
  LinearPackedLine(parity, w, 0, src, srcPitch, s, out);
#pragma omp parallel for schedule(static)
  for (int j = 1; j < lines; ++j) LinearPackedLine(parity, w, j, src, srcPitch, s, out);
}

}  // namespace

void DemosaicPacked8(int parity, int w, int firstLine, int h, const std::uint8_t* src, int srcPitch,
                     std::uint8_t* dst, int dstPitch, int pixelStep) {
  // Masking keeps parity in 0..3, so the phases formed from it by xor stay in 0..3 too.
  PackedRun(parity & 3, w, firstLine, h, src, srcPitch, Plain{},
            Packed<std::uint8_t>{dst, dstPitch, pixelStep});
}

void DemosaicPacked8Gain(int parity, int w, int firstLine, int h, int gR, int gG, int gB,
                         const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch, int max,
                         int pixelStep) {
  // The gains arrive already multiplied by 32. Clamping max keeps results within a byte and turns
  // a negative max into 0, so it never reaches MakeFixed as "no limit".
  PackedRun(parity & 3, w, firstLine, h, src, srcPitch, MakeFixed(gR, gG, gB, std::clamp(max, 0, 255)),
            Packed<std::uint8_t>{dst, dstPitch, pixelStep});
}

void DemosaicPacked16(int parity, int w, int firstLine, int h, const std::uint16_t* src, int srcPitch,
                      std::uint16_t* dst, int dstPitch, int pixelStep) {
  PackedRun(parity & 3, w, firstLine, h, src, srcPitch, Plain{},
            Packed<std::uint16_t>{dst, dstPitch, pixelStep});
}

void DemosaicPacked16Gain(int parity, int w, int firstLine, int h, int gR, int gG, int gB,
                          const std::uint16_t* src, int srcPitch, std::uint16_t* dst, int dstPitch, int max,
                          int pixelStep) {
  PackedRun(parity & 3, w, firstLine, h, src, srcPitch, MakeFixed(gR, gG, gB, std::clamp(max, 0, 65535)),
            Packed<std::uint16_t>{dst, dstPitch, pixelStep});
}

void DemosaicPackedPlanar(int parity, int w, int firstLine, int h, int gR, int gG, int gB,
                          const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch, int max,
                          int planeSize) {
  PackedRun(parity & 3, w, firstLine, h, src, srcPitch, MakeFixed(gR, gG, gB, std::clamp(max, 0, 255)),
            Planar{dst, dstPitch, planeSize});
}

void DemosaicLinearPacked8(int parity, int w, int h, const std::uint8_t* src, int srcPitch, std::uint8_t* dst,
                           int dstPitch, int pixelStep) {
  LinearPackedRun(parity & 3, w, h, src, srcPitch, Plain{}, Packed<std::uint8_t>{dst, dstPitch, pixelStep});
}

void DemosaicLinearPacked8Gain(int parity, float redGain, float greenGain, float blueGain, int w, int h,
                               const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch,
                               int bits, int pixelStep) {
  // Capping bits at 8 keeps the clamp at 255 or below, so the cast to a byte in Put loses nothing.
  LinearPackedRun(parity & 3, w, h, src, srcPitch, MakeFixed(redGain, greenGain, blueGain, std::min(bits, 8)),
                  Packed<std::uint8_t>{dst, dstPitch, pixelStep});
}

void DemosaicLinearPacked16(int parity, int w, int h, const std::uint16_t* src, int srcPitch,
                            std::uint16_t* dst, int dstPitch, int pixelStep) {
  LinearPackedRun(parity & 3, w, h, src, srcPitch, Plain{}, Packed<std::uint16_t>{dst, dstPitch, pixelStep});
}

void DemosaicLinearPacked16Gain(int parity, float redGain, float greenGain, float blueGain, int w, int h,
                                const std::uint16_t* src, int srcPitch, std::uint16_t* dst, int dstPitch,
                                int bits, int pixelStep) {
  LinearPackedRun(parity & 3, w, h, src, srcPitch,
                  MakeFixed(redGain, greenGain, blueGain, std::min(bits, 16)),
                  Packed<std::uint16_t>{dst, dstPitch, pixelStep});
}

void DemosaicLinearPackedPlanar(int parity, float redGain, float greenGain, float blueGain, int w, int h,
                                const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch,
                                int bits) {
  // Planes follow each other without a gap: h = 480 and dstPitch = 640 give 240 x 640 = 153600
  // bytes. The factor is widened first so that the product is not formed in int.
  const std::ptrdiff_t planeSize = std::ptrdiff_t(h / 2) * dstPitch;
  LinearPackedRun(parity & 3, w, h, src, srcPitch, MakeFixed(redGain, greenGain, blueGain, std::min(bits, 8)),
                  Planar{dst, dstPitch, planeSize});
}
