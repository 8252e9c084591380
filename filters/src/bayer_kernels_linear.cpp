// Portable Bayer kernels: bilinear demosaicing, grey from the mosaic, raw-to-planes split.
#include "filters/bayer_kernels_linear.h"

#include <algorithm>
#include <cstring>

#include "bayer_kernel_support.h"
#include "bayer_linear_blocks.h"

namespace {

using zo::bayer::ForEachLine;
using zo::bayer::ForEachLinearPixel;
using zo::bayer::LinearEstimate;
using zo::bayer::LineAt;
using zo::bayer::Rgb;
using zo::bayer::Rows;
using zo::bayer::RowsAt;

// Rebuilds a full-size colour or grey image from a Bayer mosaic by bilinear estimates, or sorts
// the raw samples into four quadrants. Eight-bit colour goes line by line through Linear8Line,
// where a vector row may convert the middle and portable estimates fill in the rest. The other
// colour kernels and grey take their estimates pixel by pixel from ForEachLinearPixel. Gains are
// lookup tables indexed by the estimate, applied while a pixel is stored or, without the AVX2 gain
// row, over the finished 8-bit line. Colour pixels are stored as blue, green, red.
void Put8(std::uint8_t* p, const Rgb& c) {
  p[0] = std::uint8_t(c.b);
  p[1] = std::uint8_t(c.g);
  p[2] = std::uint8_t(c.r);
}

// One line of the 8-bit kernel: row(rows, out, width, phase1) converts the columns from 1 up to the
// one it returns, put stores the portable estimate of each other pixel.
template <class Row, class Put>
void Linear8Line(const Row& row, const Put& put, int parity, int w, int h, const std::uint8_t* src, int srcPitch,
                 std::uint8_t* out, int step, int y) {
  const Rows<std::uint8_t> rows = RowsAt(src, srcPitch, y, h);
  // Phase of column 0 on this line; a column's own phase is p0 ^ (x & 1).
  const int p0 = parity ^ (2 * (y & 1));
  // Column 1 stands in for the missing column -1. Both are odd, so they carry the same colour; the
  // last column is mirrored onto w - 2 in the same way.
  put(out, LinearEstimate(rows, 1, 0, 1, p0));
  // The row kernel starts at column 1, hence p0 ^ 1, and returns the first column it left undone,
  // from which the portable loop goes on.
  int x = row(rows, out, w, p0 ^ 1);
  for (; x < w - 1; ++x) put(out + std::ptrdiff_t(step) * x, LinearEstimate(rows, x - 1, x, x + 1, p0 ^ (x & 1)));
  put(out + std::ptrdiff_t(step) * (w - 1), LinearEstimate(rows, w - 2, w - 1, w - 2, p0 ^ ((w - 1) & 1)));
}

// The vector row kernel where the processor has one (from column 1), else none.
auto VectorRow(zo::bayer::LinearRowFn row, int step) {
  return [=](const Rows<std::uint8_t>& rows, std::uint8_t* out, int w, int phase1) {
    // Without a row kernel the answer is 1, nothing converted, and the portable loop does every
    // inner column.
    return row ? row(rows, out, w, phase1, step) : 1;
  };
}

// The vector rows write three- and four-byte pixels only.
zo::bayer::LinearRowFn LinearRow(int step) {
  // Picked once, on the first call, and kept for the life of the process.
  static const zo::bayer::LinearRowFn row = zo::bayer::PickLinearRow();
  return step == 3 || step == 4 ? row : nullptr;
}

void Linear8(int parity, int w, int h, const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch,
             int step) {
  // Mirroring at both ends needs a second column and a second line.
  if (w < 2 || h < 2) return;
  const zo::bayer::LinearRowFn row = LinearRow(step);
  ForEachLine(w, h, [=](int y) {
    Linear8Line(VectorRow(row, step), Put8, parity, w, h, src, srcPitch, LineAt(dst, dstPitch, y), step, y);
  });
}

// Byte tables by position within a pixel: blue, green, red, and the fourth byte as it is.
struct PixelTables {
  // First index is the byte's position in the pixel, second its value.
  std::uint8_t t[4][256];
};

// Maps the first n bytes of a line of kStep-byte pixels, eight bytes per load and store.
template <int kStep>
void MapLine(std::uint8_t* p, int n, const PixelTables& l) {
  // The pattern of byte positions has to restart with every period: 24 is the smallest multiple of
  // both 3 and 8, while four-byte pixels already fit 8.
  constexpr int kPeriod = kStep == 3 ? 24 : 8;
  int i = 0;
  for (; i + kPeriod <= n; i += kPeriod)
    for (int w = 0; w < kPeriod; w += 8) {
      std::uint64_t v, r = 0;
      std::memcpy(&v, p + i + w, 8);
      // Byte b of the word is the byte at i + w + b in little-endian memory. For three-byte
      // pixels, w = 8 and b = 1 give 9 % 3 = 0, the blue of the fourth pixel.
      for (int b = 0; b < 8; ++b) r |= std::uint64_t(l.t[(w + b) % kStep][(v >> (8 * b)) & 0xFF]) << (8 * b);
      std::memcpy(p + i + w, &r, 8);
    }
  // i is a multiple of kPeriod here, so i % kStep still names the right table.
  for (; i < n; ++i) p[i] = l.t[i % kStep][p[i]];
}

// The 8-bit kernel with its estimates (0 .. 255) mapped through one byte table per colour;
// pixels of 3 or 4 bytes. With AVX2 the vector rows look their estimates up in registers (the
// kit's LUT in its shuffle form); otherwise each line is mapped after it was written.
void Linear8Gain(int parity, const std::uint16_t* red, const std::uint16_t* green, const std::uint16_t* blue,
                 int w, int h, const std::uint8_t* src, int srcPitch, std::uint8_t* dst, int dstPitch,
                 int step, int entries) {
  // An empty table has no last entry, and entries - 1 would wrap to a huge index.
  if (w < 2 || h < 2 || entries < 1) return;
  const unsigned last = unsigned(entries - 1);
  PixelTables lut;
  // Ordered by byte position, blue first, to match how pixels are stored.
  const std::uint16_t* tables[3] = {blue, green, red};
  for (unsigned i = 0; i < 256; ++i) {
    // Estimates past the table use its last entry: with entries = 128, 200 reads entry 127. The
    // cast keeps only the low byte of a table value.
    for (int c = 0; c < 3; ++c) lut.t[c][i] = std::uint8_t(tables[c][std::min(i, last)]);
    lut.t[3][i] = std::uint8_t(i);
  }
  static const zo::bayer::LinearGainRowFn gainRow = zo::bayer::PickLinearGainRow();
  if (gainRow) {
    zo::bayer::GainTablesAvx2 vectorTables;
    zo::bayer::PrepareGainTables(lut.t[0], lut.t[1], lut.t[2], &vectorTables);
    const auto row = [&](const Rows<std::uint8_t>& rows, std::uint8_t* out, int width, int phase1) {
      return gainRow(rows, out, width, phase1, step, vectorTables);
    };
    // The gain row delivers mapped bytes, so the pixels around it must be mapped as they are
    // stored; a pass over the finished line would map the middle twice.
    const auto put = [&](std::uint8_t* p, const Rgb& c) {
      p[0] = lut.t[0][c.b];
      p[1] = lut.t[1][c.g];
      p[2] = lut.t[2][c.r];
    };
    ForEachLine(w, h,
                [&](int y) { Linear8Line(row, put, parity, w, h, src, srcPitch, LineAt(dst, dstPitch, y), step, y); });
    return;
  }
  // Here the line is first written with plain estimates, edges included, and then mapped exactly
  // once.
  const zo::bayer::LinearRowFn row = LinearRow(step);
  ForEachLine(w, h, [=, &lut](int y) {
    std::uint8_t* out = LineAt(dst, dstPitch, y);
    Linear8Line(VectorRow(row, step), Put8, parity, w, h, src, srcPitch, out, step, y);
    // For four-byte pixels the range stops one byte short, so the last pixel's fourth byte is not
    // touched; the others are rewritten with their own value.
    if (step == 3)
      MapLine<3>(out, 3 * w, lut);
    else
      MapLine<4>(out, 4 * w - 1, lut);
  });
}

template <class T>
void Linear(int parity, int w, int h, const T* src, int srcPitch, T* dst, int dstPitch, int step) {
  if (w < 2 || h < 2) return;
  ForEachLinearPixel(parity, w, h, src, srcPitch, [=](int x, int y, const Rgb& c) {
    T* p = LineAt(dst, dstPitch, y) + std::ptrdiff_t(step) * x;
    p[0] = T(c.b);
    p[1] = T(c.g);
    p[2] = T(c.r);
  });
}

template <class T>
void LinearGain(int parity, const std::uint16_t* red, const std::uint16_t* green, const std::uint16_t* blue,
                int w, int h, const T* src, int srcPitch, T* dst, int dstPitch, int step, int entries) {
  if (w < 2 || h < 2 || entries < 1) return;
  const unsigned last = unsigned(entries - 1);
  ForEachLinearPixel(parity, w, h, src, srcPitch, [=](int x, int y, const Rgb& c) {
    T* p = LineAt(dst, dstPitch, y) + std::ptrdiff_t(step) * x;
    // The table is indexed by the full estimate, so a 16-bit estimate of 4000 with 1024 entries
    // reads entry 1023.
    p[0] = T(blue[std::min(c.b, last)]);
    p[1] = T(green[std::min(c.g, last)]);
    p[2] = T(red[std::min(c.r, last)]);
  });
}

template <class T>
void Grey(int parity, float redGain, float greenGain, float blueGain, int w, int h, const T* src, int bits,
          int srcPitch, T* dst, int dstPitch) {
  if (w < 2 || h < 2) return;
  // BT.601 luma weights times gain, scaled by 32 and truncated. Unit gains give 9, 18 and 3, which
  // add up to 30, so an even 255 becomes (255 x 30) >> 5 = 239.
  const std::int64_t wR = std::int64_t(double(redGain) * 0.299 * 32);
  const std::int64_t wG = std::int64_t(double(greenGain) * 0.587 * 32);
  const std::int64_t wB = std::int64_t(double(blueGain) * 0.114 * 32);
  const std::int64_t max = bits >= 63 ? INT64_MAX : (std::int64_t(1) << std::max(bits, 0)) - 1;
  ForEachLinearPixel(parity, w, h, src, srcPitch, [=](int x, int y, const Rgb& c) {
    const std::int64_t v = (wR * c.r + wG * c.g + wB * c.b) >> 5;
    // Negative gains can make v negative and large ones can exceed the sample range; both are
    // clamped before the cast.
    LineAt(dst, dstPitch, y)[x] = T(std::clamp<std::int64_t>(v, 0, max));
  });
}

template <class T>
void SplitRawToPlanes(int parity, int w, int h, const T* src, int srcPitch, T* dst, int dstPitch) {
  if (w < 1 || h < 1) return;
  const int half = h / 2;
  // dstPitch is in bytes, so the right half is found through a byte pointer.
  T* const right = reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(dst) + dstPitch / 2);
  // Red and blue lines are counted separately because each kind fills its own half from the top.
  int redLines = 0;
  int blueLines = 0;
  for (int y = 0; y < h; ++y) {
    const T* s = LineAt(src, srcPitch, y);
    // The comparisons below need phase0 in 0..3, so parity has to come in that range.
    const int phase0 = parity ^ (2 * (y & 1));
    const bool redLine = phase0 < 2;
    T* const base = redLine ? dst : right;
    const int q = redLine ? redLines++ : blueLines++;
    T* top = LineAt(base, dstPitch, q);
    T* bottom = LineAt(base, dstPitch, half + q);
    // Green sits at phases 0 and 3.
    const bool firstIsGreen = phase0 == 0 || phase0 == 3;
    T* first = firstIsGreen ? bottom : top;
    T* second = firstIsGreen ? top : bottom;
    int k = 0;
    for (int x = 0; x + 1 < w; x += 2, ++k) {
      first[k] = s[x];
      second[k] = s[x + 1];
    }
    // An odd width leaves one sample without a partner, so the other quadrant repeats its previous
    // one: w = 5 stores s[4] and, again, s[3]. With w = 1 both get the only sample.
    if (w & 1) {
      first[k] = s[w - 1];
      second[k] = w >= 2 ? s[w - 2] : s[w - 1];
    }
  }
}

}  // namespace

void DemosaicLinear8(int parity, int w, int h, const std::uint8_t* src, int srcPitch, std::uint8_t* dst,
                     int dstPitch, int pixelStep) {
  Linear8(parity, w, h, src, srcPitch, dst, dstPitch, pixelStep);
}

void DemosaicLinear8Gain(int parity, const std::uint16_t* red, const std::uint16_t* green,
                         const std::uint16_t* blue, int w, int h, const std::uint8_t* src, int srcPitch,
                         std::uint8_t* dst, int dstPitch, int pixelStep, int entries) {
  // The byte tables and MapLine handle three- and four-byte pixels only; other steps take the
  // general kernel.
  if (pixelStep == 3 || pixelStep == 4)
    Linear8Gain(parity, red, green, blue, w, h, src, srcPitch, dst, dstPitch, pixelStep, entries);
  else
    LinearGain(parity, red, green, blue, w, h, src, srcPitch, dst, dstPitch, pixelStep, entries);
}

void DemosaicLinear16(int parity, int w, int h, const std::uint16_t* src, int srcPitch, std::uint16_t* dst,
                      int dstPitch, int pixelStep) {
  // pixelStep counts 16-bit samples here, not bytes.
  Linear(parity, w, h, src, srcPitch, dst, dstPitch, pixelStep);
}

void DemosaicLinear16Gain(int parity, const std::uint16_t* red, const std::uint16_t* green,
                          const std::uint16_t* blue, int w, int h, const std::uint16_t* src, int srcPitch,
                          std::uint16_t* dst, int dstPitch, int pixelStep, int entries) {
  LinearGain(parity, red, green, blue, w, h, src, srcPitch, dst, dstPitch, pixelStep, entries);
}

void DemosaicGrey8(int parity, float redGain, float greenGain, float blueGain, int w, int h,
                   const std::uint8_t* src, int srcBits, int srcPitch, std::uint8_t* dst, int dstPitch) {
  // Limits the clamp to 255 at most, whatever depth the caller states, so that the result fits the
  // output byte.
  Grey(parity, redGain, greenGain, blueGain, w, h, src, std::min(srcBits, 8), srcPitch, dst, dstPitch);
}

void DemosaicGrey16(int parity, float redGain, float greenGain, float blueGain, int w, int h,
                    const std::uint16_t* src, int srcBits, int srcPitch, std::uint16_t* dst, int dstPitch) {
  Grey(parity, redGain, greenGain, blueGain, w, h, src, std::min(srcBits, 16), srcPitch, dst, dstPitch);
}

void SplitRawToPlanes8(int parity, int w, int h, const std::uint8_t* src, int srcPitch, std::uint8_t* dst,
                       int dstPitch) {
  SplitRawToPlanes(parity, w, h, src, srcPitch, dst, dstPitch);
}

void SplitRawToPlanes16(int parity, int w, int h, const std::uint16_t* src, int srcPitch, std::uint16_t* dst,
                        int dstPitch) {
  SplitRawToPlanes(parity, w, h, src, srcPitch, dst, dstPitch);
}
