// Adaptive edge-sensing Bayer kernels: border band, edge-directed green, colour differences,
// Laplacian sharpening.
#include "filters/bayer_kernels_adaptive.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "bayer_kernel_support.h"
#include "filter_support.h"

namespace {

using zo::bayer::LineAt;

// Demosaics a Bayer image in passes over one shared Context: a border band two pixels wide from
// plain neighbour means, then green inside it, then red and blue from their differences to green,
// and finally optional sharpening. The passes must run in this order, because the colour
// differences read the green and the raw samples the earlier passes have written to the
// destination. The interior passes split the lines among threads. The public functions select
// sample width and green method and lead to the same template. Colour values double as channel
// indices, and 2 - colour swaps red and blue.
enum Colour { kRed = 0, kGreen = 1, kBlue = 2 };

// Below this many pixels a second thread costs more than the border band it would take.
constexpr int kParallelPixels = 1 << 16;

// With parity 0, pixel (0,0) is green, (1,0) red, (0,1) blue and (1,1) green. Only the lowest bit
// of x and y counts, so positions just outside the image also work.
int ColourOf(int parity, int x, int y) {
  const int phase = parity ^ (x & 1) ^ (2 * (y & 1));
  return phase == 1 ? kRed : (phase == 2 ? kBlue : kGreen);
}

// Description of one demosaicing call, shared read-only by the threads. The pixels it points to
// are writable even through a const Context.
template <class T>
struct Context {
  const T* src;
  // In bytes, as is dstPitch.
  int srcPitch;
  int parity;
  T* ch[3];  // red, green, blue sample of the first pixel
  int dstPitch;
  // Distance between neighbouring pixels of one channel, in samples of T and not in bytes.
  int step;
  int w;
  int h;
  // Largest sample value for the bit depth; results are limited to it.
  int max;

  // Returns an int so that differences of samples can go negative.
  int S(int x, int y) const { return LineAt(src, srcPitch, y)[x]; }
  // With a step of 3, column 10 lies 30 samples after the channel's first one.
  T& D(int c, int x, int y) const { return *(LineAt(ch[c], dstPitch, y) + std::ptrdiff_t(step) * x); }
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
};

// Mean of the raw samples at the listed positions that lie inside the image.
template <class T>
int MeanInside(const Context<T>& c, const int (*at)[2], int n) {
  int sum = 0, count = 0;
  for (int i = 0; i < n; ++i)
    if (c.Inside(at[i][0], at[i][1])) {
      sum += c.S(at[i][0], at[i][1]);
      ++count;
    }
  // Callers list at most four positions, so the default case means four. A corner pixel finds two
  // of its cross neighbours, and a pixel on a straight edge finds three. All the divisions drop
  // the fraction.
  switch (count) {
    case 0:
      return 0;
    case 1:
      return sum;
    case 2:
      return sum >> 1;
    case 3:
      return sum / 3;
    default:
      return sum >> 2;
  }
}

// Fills all three channels of one pixel from raw samples alone. Since it never reads the
// destination, border pixels can be computed in any order and more than once with the same result.
template <class T>
void BorderPixel(const Context<T>& c, int x, int y) {
  const int own = ColourOf(c.parity, x, y);
  c.D(own, x, y) = T(c.S(x, y));
  const int horizontal[2][2] = {{x - 1, y}, {x + 1, y}};
  const int vertical[2][2] = {{x, y - 1}, {x, y + 1}};
  if (own == kGreen) {
    // Left and right of a green pixel lies one colour, above and below the other. The neighbour
    // may be outside the image, but its position still tells the colour.
    c.D(ColourOf(c.parity, x + 1, y), x, y) = T(MeanInside(c, horizontal, 2));
    c.D(ColourOf(c.parity, x, y + 1), x, y) = T(MeanInside(c, vertical, 2));
    return;
  }
  const int cross[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
  const int diagonal[4][2] = {{x - 1, y - 1}, {x + 1, y - 1}, {x - 1, y + 1}, {x + 1, y + 1}};
  c.D(kGreen, x, y) = T(MeanInside(c, cross, 4));
  // The diagonal neighbours of a red pixel are blue and those of a blue pixel red.
  c.D(2 - own, x, y) = T(MeanInside(c, diagonal, 4));
}

// Lines 0, 1, height - 2 (when height > 3) and height - 1, every column.
template <class T>
void InterpolateBorderRows(const Context<T>& c) {
  const int lines[4] = {0, 1, c.h > 3 ? c.h - 2 : -1, c.h - 1};
  for (int y : lines)
    if (y >= 0 && y < c.h)
      for (int x = 0; x < c.w; ++x) BorderPixel(c, x, y);
}

// Columns 0, 1, width - 2 and width - 1 of lines 2 .. height - 3.
template <class T>
void InterpolateBorderColumns(const Context<T>& c) {
  // In images up to three columns wide some entries repeat or fall outside; repeats write the same
  // values again.
  const int columns[4] = {0, 1, c.w - 2, c.w - 1};
  for (int y = 2; y < c.h - 2; ++y)
    for (int x : columns)
      if (x >= 0 && x < c.w) BorderPixel(c, x, y);
}

// The two sections write different lines, so they can run side by side. Small images, below
// 256x256 for example, run both on the calling thread.
template <class T>
void BorderBand(const Context<T>& c) {
#pragma omp parallel sections num_threads(2) if (c.w * c.h >= kParallelPixels)
  {
#pragma omp section
    InterpolateBorderRows(c);
#pragma omp section
    InterpolateBorderColumns(c);
  }
}

// Needs two pixels of margin on each side. It compares the sample with the mean of its
// same-coloured neighbours two pixels away: with 100 in the centre, 100 and 100 beside it, 140 and
// 160 above and below, the gradients are 0 and 50, and green is the mean of its left and right
// neighbours.
template <class T>
int GreenEdgeSensingAt(const Context<T>& c, int x, int y) {
  const int s = c.S(x, y);
  const int gh = std::abs(s - ((c.S(x - 2, y) + c.S(x + 2, y)) >> 1));
  const int gv = std::abs(s - ((c.S(x, y - 2) + c.S(x, y + 2)) >> 1));
  const int l = c.S(x - 1, y), r = c.S(x + 1, y), u = c.S(x, y - 1), d = c.S(x, y + 1);
  if (gh < gv) return (l + r) >> 1;
  if (gv < gh) return (u + d) >> 1;
  // Equal gradients show no direction, so all four neighbours count. A mean cannot leave the
  // sample range, hence no clamp.
  return (l + r + u + d) >> 2;
}

// Each direction is rated by its green step plus the curvature of the centre's colour. With centre
// 100, 90 at both ends of the line, and greens 60 and 64, lh is 20 and H is 24; if V is larger,
// green is 62 + 20 / 4 = 67. A tie takes the vertical direction.
template <class T>
int GreenGradientAt(const Context<T>& c, int x, int y) {
  const int s2 = 2 * c.S(x, y);
  const int lh = s2 - c.S(x - 2, y) - c.S(x + 2, y);
  const int lv = s2 - c.S(x, y - 2) - c.S(x, y + 2);
  const int l = c.S(x - 1, y), r = c.S(x + 1, y), u = c.S(x, y - 1), d = c.S(x, y + 1);
  const int H = std::abs(l - r) + std::abs(lh);
  const int V = std::abs(u - d) + std::abs(lv);
  const int g = H < V ? ((l + r) >> 1) + (lh >> 2) : ((u + d) >> 1) + (lv >> 2);
  // The curvature correction can push the estimate below 0 or above the maximum, unlike a plain
  // mean.
  return std::clamp(g, 0, c.max);
}

// Interior pixels of line y: the raw sample in its own channel, green estimated at red and blue sites.
template <class T, class GreenAt>
void InterpolateGreenLine(const Context<T>& c, int y, GreenAt greenAt) {
  // The two columns at each side belong to the border band. The raw sample is copied as well,
  // because the difference pass reads it from the destination.
  for (int x = 2; x < c.w - 2; ++x) {
    const int own = ColourOf(c.parity, x, y);
    c.D(own, x, y) = T(c.S(x, y));
    if (own != kGreen) c.D(kGreen, x, y) = T(greenAt(c, x, y));
  }
}

// "AdaptiveEdgeSensing": green along the direction of the smaller gradient.
template <class T>
void InterpolateGreenEdgeSensing(const Context<T>& c, int y) {
  InterpolateGreenLine(c, y, GreenEdgeSensingAt<T>);
}

// body(y) for the interior lines [2, h - 2), in chunks of lines on the primitives' team.
template <class T, class Body>
void InteriorLines(const Context<T>& c, Body body) {
  if (c.h > 4) zo::filter_support::ForEachLine(c.w, c.h - 4, [&](int i) { body(i + 2); });
}

// "AdaptiveEdgeSensingPlus": green along the smoother direction, corrected by its Laplacian.
template <class T>
void InterpolateGreenGradient(const Context<T>& c, int y) {
  InterpolateGreenLine(c, y, GreenGradientAt<T>);
}

// Lines are independent here: each reads only raw samples and writes its own line. The whole plane
// must be finished before the colour differences, which look one line up and down.
template <class T>
void GreenPlane(const Context<T>& c, bool plus) {
  InteriorLines(c, [&](int y) {
    if (plus)
      InterpolateGreenGradient(c, y);
    else
      InterpolateGreenEdgeSensing(c, y);
  });
}

// G + mean of k = 2 or 4 differences whose sum is s, truncated toward zero and clamped.
int AddMean(int g, int s, int shift, int max) {
  // Negative sums are negated before the shift because shifting them directly would round down.
  // With g = 100, s = -5 and shift 1 the mean is -2 and the result 98. A mean larger than g gives
  // 0.
  if (s >= 0) return std::min(g + (s >> shift), max);
  const int m = (-s) >> shift;
  return m > g ? 0 : g - m;
}

// Differences K - G at the sites of line y's non-green colour, indexed by column.
template <class T>
void BuildDifferences(const Context<T>& c, int y, std::int32_t* line) {
  // Column 0 is skipped since interior pixels look no further left than column 1. The columns in
  // between keep whatever the buffer held; InterpolateLine never reads them.
  const int first = ColourOf(c.parity, 1, y) == kGreen ? 2 : 1;
  const int k = ColourOf(c.parity, first, y);
  for (int x = first; x < c.w - 1; x += 2)
    line[x] = std::int32_t(c.D(k, x, y)) - std::int32_t(c.D(kGreen, x, y));
}

// Fills the missing red and blue of one line, given the differences of the lines above, at and
// below it. It leaves green and the raw sample untouched, which other stripes may be reading.
template <class T>
void InterpolateLine(const Context<T>& c, int y, const std::int32_t* up, const std::int32_t* mid,
                     const std::int32_t* down) {
  for (int x = 2; x < c.w - 2; ++x) {
    const int own = ColourOf(c.parity, x, y);
    const int g = c.D(kGreen, x, y);
    if (own == kGreen) {
      const int k = ColourOf(c.parity, x + 1, y);
      // A green pixel has one colour beside it and the other above and below it. With green 100
      // and differences of 20 and 30 the result is 125.
      c.D(k, x, y) = T(AddMean(g, mid[x - 1] + mid[x + 1], 1, c.max));
      c.D(2 - k, x, y) = T(AddMean(g, up[x] + down[x], 1, c.max));
    } else {
      // The missing colour of a red or blue pixel sits on the four diagonals, so the sum is
      // divided by four.
      const int s = up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1];
      c.D(2 - own, x, y) = T(AddMean(g, s, 2, c.max));
    }
  }
}

// Red and blue of lines first .. end - 1 from the colour differences of a ring of three lines.
template <class T>
void InterpolateColourDifferences(const Context<T>& c, int first, int end, std::int32_t* ring, int we) {
  std::int32_t* slot[3] = {ring, ring + we, ring + 2 * we};
  // Line first - 1 may belong to another stripe or to the border band. Its green and raw samples
  // are final by now, so the stripes need not wait for each other.
  BuildDifferences(c, first - 1, slot[0]);
  BuildDifferences(c, first, slot[1]);
  for (int y = first; y < end; ++y) {
    BuildDifferences(c, y + 1, slot[2]);
    InterpolateLine(c, y, slot[0], slot[1], slot[2]);
    // The buffers rotate instead of being copied: the oldest line's buffer takes the next line, so
    // just one new line of differences is built per step.
    std::int32_t* oldest = slot[0];
    slot[0] = slot[1];
    slot[1] = slot[2];
    slot[2] = oldest;
  }
}

template <class T>
void ColourDifferences(const Context<T>& c, int stripeLimit) {
  // Without interior pixels the border band is the whole image.
  if (c.w < 5 || c.h < 5) return;
  // Uses the same stripe count formula as EdgeSensingStripeBounds plus one entry for the end. The
  // two must stay in step, or the bounds would be written past the vector.
  std::vector<std::int32_t> bounds(size_t(std::max(1, std::min(stripeLimit, c.h / 16 + 1))) + 1);
  const int n = EdgeSensingStripeBounds(c.h, stripeLimit, bounds.data());
  // Rounds the line length up to an even number: 641 columns take 642 entries.
  const int we = c.w + (c.w & 1);
  // Three lines for each stripe, so threads never share a ring.
  std::vector<std::int32_t> rings(size_t(n) * 3 * size_t(we), 0);
  platform::ipp::ForEachPart(omp_get_max_threads(), n, [&](int i) {
    InterpolateColourDifferences(c, bounds[size_t(i)], bounds[size_t(i) + 1], &rings[size_t(i) * 3 * size_t(we)],
                                 we);
  });
}

template <class T>
void SharpenInterior(const Context<T>& c, const std::int32_t* table) {
  InteriorLines(c, [&](int y) {
    for (int x = 2; x < c.w - 2; ++x) {
      // Curvature against the same-coloured samples two pixels away, taken from the source so that
      // lines already sharpened have no influence. A centre of 120 among four samples of 100 gives
      // (480 - 400) / 4 = 20, which is table index 275 at 8 bits.
      const int l = (4 * c.S(x, y) - c.S(x, y - 2) - c.S(x, y + 2) - c.S(x - 2, y) - c.S(x + 2, y)) >> 2;
      // Entry 0 stands for the difference -max, so the Laplacian is kept within the table.
      const int corr = table[std::clamp(l, -c.max, c.max) + c.max];
      // The same correction goes to all three channels, so brightness changes while the
      // differences between colours stay, except where the clamp cuts in.
      for (int ch = 0; ch < 3; ++ch) c.D(ch, x, y) = T(std::clamp(int(c.D(ch, x, y)) + corr, 0, c.max));
    }
  });
}

template <class T>
void EdgeSensing(const T* src, int srcPitch, int bitDepth, int parity, T* red, T* green, T* blue,
                 int dstPitch, int step, int w, int h, int stripeLimit, const std::int32_t* table, bool plus,
                 bool sharpen) {
  // Missing pointers and images narrower or lower than two pixels return without a result. From
  // two pixels on, each border pixel has at least one neighbour of each missing colour.
  if (!src || !red || !green || !blue || w < 2 || h < 2) return;
  // Keeps the maximum within the sample type: 12 bits give 4095 in 16-bit samples, while 8-bit
  // samples stop at 255.
  const int depth = std::clamp(bitDepth, 1, int(8 * sizeof(T)));
  const Context<T> c{src, srcPitch, parity & 3, {red, green, blue}, dstPitch, step, w, h, (1 << depth) - 1};
  BorderBand(c);
  GreenPlane(c, plus);
  ColourDifferences(c, stripeLimit);
  if (plus && sharpen && table) SharpenInterior(c, table);
}

}  // namespace

int EdgeSensingStripeBounds(int height, int stripeLimit, std::int32_t* bounds) {
  const int n = std::max(1, std::min(stripeLimit, height / 16 + 1));
  bounds[0] = 2;
  for (int i = 1; i < n; ++i) {
    // The product is formed in 64 bits to avoid overflow; odd results move up to the next even
    // line.
    const int b = int((std::int64_t(i) * height) / n);
    bounds[i] = b + (b & 1);
  }
  bounds[n] = height - 2;
  return n;
}

// The pitches are in bytes and pixelStep is in samples, here and in the other typed variants.
void DemosaicEdgeSensing8(const std::uint8_t* src, int srcPitch, int bitDepth, int parity, std::uint8_t* red,
                          std::uint8_t* green, std::uint8_t* blue, int dstPitch, int pixelStep, int width,
                          int height, int stripeLimit) {
  EdgeSensing(src, srcPitch, bitDepth, parity, red, green, blue, dstPitch, pixelStep, width, height,
              stripeLimit, nullptr, false, false);
}

void DemosaicEdgeSensing16(const std::uint16_t* src, int srcPitch, int bitDepth, int parity,
                           std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, int dstPitch,
                           int pixelStep, int width, int height, int stripeLimit) {
  EdgeSensing(src, srcPitch, bitDepth, parity, red, green, blue, dstPitch, pixelStep, width, height,
              stripeLimit, nullptr, false, false);
}

void DemosaicEdgeSensingPlus8(const std::uint8_t* src, int srcPitch, int bitDepth, int parity,
                              std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue, int dstPitch,
                              int pixelStep, int width, int height, int stripeLimit,
                              const std::int32_t* sharpenTable, bool sharpen) {
  // A null table with the sharpen flag set just means no sharpening. A given table needs at least
  // 2 * max + 1 entries for the bit depth used.
  EdgeSensing(src, srcPitch, bitDepth, parity, red, green, blue, dstPitch, pixelStep, width, height,
              stripeLimit, sharpenTable, true, sharpen);
}

void DemosaicEdgeSensingPlus16(const std::uint16_t* src, int srcPitch, int bitDepth, int parity,
                               std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, int dstPitch,
                               int pixelStep, int width, int height, int stripeLimit,
                               const std::int32_t* sharpenTable, bool sharpen) {
  EdgeSensing(src, srcPitch, bitDepth, parity, red, green, blue, dstPitch, pixelStep, width, height,
              stripeLimit, sharpenTable, true, sharpen);
}

void DemosaicEdgeSensing(const void* src, int srcPitch, int bitDepth, int parity, void* red, void* green,
                         void* blue, int dstPitch, int pixelStep, int width, int height, int stripeLimit) {
  // Depths up to 8 are read as bytes, larger ones as 16-bit words. This entry takes pixelStep in
  // bytes, so it is halved for words: 6 bytes become 3 samples.
  if (bitDepth < 9)
    DemosaicEdgeSensing8(static_cast<const std::uint8_t*>(src), srcPitch, bitDepth, parity,
                         static_cast<std::uint8_t*>(red), static_cast<std::uint8_t*>(green),
                         static_cast<std::uint8_t*>(blue), dstPitch, pixelStep, width, height, stripeLimit);
  else
    DemosaicEdgeSensing16(static_cast<const std::uint16_t*>(src), srcPitch, bitDepth, parity,
                          static_cast<std::uint16_t*>(red), static_cast<std::uint16_t*>(green),
                          static_cast<std::uint16_t*>(blue), dstPitch, pixelStep / 2, width, height,
                          stripeLimit);
}

// Same choice of sample width and the same step in bytes as DemosaicEdgeSensing. The table is
// passed on unchecked, so the caller must make sure that it was built for this bit depth.
void DemosaicEdgeSensingPlus(const void* src, int srcPitch, int bitDepth, int parity, void* red, void* green,
                             void* blue, int dstPitch, int pixelStep, int width, int height, int stripeLimit,
                             const std::int32_t* sharpenTable, bool sharpen) {
  if (bitDepth < 9)
    DemosaicEdgeSensingPlus8(static_cast<const std::uint8_t*>(src), srcPitch, bitDepth, parity,
                             static_cast<std::uint8_t*>(red), static_cast<std::uint8_t*>(green),
                             static_cast<std::uint8_t*>(blue), dstPitch, pixelStep, width, height,
                             stripeLimit, sharpenTable, sharpen);
  else
    DemosaicEdgeSensingPlus16(static_cast<const std::uint16_t*>(src), srcPitch, bitDepth, parity,
                              static_cast<std::uint16_t*>(red), static_cast<std::uint16_t*>(green),
                              static_cast<std::uint16_t*>(blue), dstPitch, pixelStep / 2, width, height,
                              stripeLimit, sharpenTable, sharpen);
}
