// Adaptive homogeneity-directed demosaicing, tile by tile with a halo around each tile; bands of
// tile rows run on the OpenMP threads, each with its own tile scratch from the work buffer.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "image_access.h"
#include "parallel_rows.h"
#include "platform/ipp/demosaic.h"

namespace platform::ipp {
namespace {

using detail::checkImage;
using detail::line;

// Builds two full-colour candidates for each tile, one with green interpolated horizontally and
// one vertically, and picks per pixel the one whose surroundings look more uniform in Lab. The
// steps run in a fixed order, green, colour with Lab, homogeneity, output, and each reads what the
// previous one left in the tile scratch. The entry points check their arguments, align the work
// buffer and divide the tile rows into bands, each with its own AhdTiler and scratch block.
constexpr int kTile = 64;
constexpr int kHalo = 6;  // green 2 + colour 1 + Lab neighbours 1 + homogeneity window 1, and 1 spare
enum Colour { Red = 0, Green = 1, Blue = 2 };

// Colour of each site in the repeating 2 x 2 cell, indexed by row parity and then column parity.
struct Pattern {
  int c[2][2];
};

Pattern patternOf(BayerGrid g) {
  switch (g) {
    case BayerBGGR: return {{{Blue, Green}, {Green, Red}}};
    case BayerRGGB: return {{{Red, Green}, {Green, Blue}}};
    case BayerGBRG: return {{{Green, Blue}, {Red, Green}}};
    // Takes GRBG and would also take an unknown value, but checkArguments has refused those
    // beforehand.
    default: return {{{Green, Red}, {Blue, Green}}};
  }
}

// Mirrors i into [0, n) without repeating the edge sample, which keeps the colour parity.
int reflect(int i, int n) {
  // A single sample has no mirror image: with n = 1 the loop below would swing between 1 and -1
  // forever.
  if (n == 1) return 0;
  // For n = 8, -1 becomes 1 and 8 becomes 6, so odd stays odd and even stays even. The loop
  // repeats because a short side, such as n = 2 with i = -6, needs several reflections.
  while (i < 0 || i >= n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
  }
  return i;
}

struct Lab {
  float l, a, b;
};

// The linear piece avoids the steep slope of the cube root near zero. Both pieces give about
// 0.2069 at the threshold, so the curve has no visible jump there.
float labF(float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f; }

Lab toLab(const int* rgb, float scale) {
  const float r = rgb[0] * scale, g = rgb[1] * scale, b = rgb[2] * scale;
  // Each divisor equals the sum of its row's weights, and the green-heavy row already sums to 1.
  // Equal r, g and b therefore give equal fx, fy and fz, so greys get a and b of about zero.
  const float fx = labF((0.412453f * r + 0.357580f * g + 0.180423f * b) / 0.950456f);
  const float fy = labF(0.212671f * r + 0.715160f * g + 0.072169f * b);
  const float fz = labF((0.019334f * r + 0.119193f * g + 0.950227f * b) / 1.088754f);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

// A full tile with its halo is 76 x 76, or 5776 elements. Tiles at the right and bottom edges may
// be smaller and use only the front of each array.
constexpr std::size_t kTileElements = static_cast<std::size_t>(kTile + 2 * kHalo) * (kTile + 2 * kHalo);
constexpr int kMaxBands = 16;

// Rounds up to a multiple of 64, so 5776 becomes 5824 and the array that follows starts aligned
// again.
constexpr std::size_t alignUp(std::size_t n) { return (n + 63) / 64 * 64; }

// The scratch of one tile: both directions' green, colours, Lab values and homogeneity counts.
struct TileScratch {
  static constexpr std::size_t kGreen = alignUp(kTileElements * sizeof(int));
  static constexpr std::size_t kRgb = alignUp(3 * kTileElements * sizeof(int));
  static constexpr std::size_t kLab = alignUp(kTileElements * sizeof(Lab));
  static constexpr std::size_t kHomo = alignUp(kTileElements);
  static constexpr std::size_t kBytes = 2 * (kGreen + kRgb + kLab + kHomo);

  int* green[2];
  int* rgb[2];
  Lab* lab[2];
  std::uint8_t* homo[2];

  // block: kBytes bytes, 64-byte aligned.
  explicit TileScratch(std::uint8_t* block) {
    // Both directions have the same layout, one after the other; the struct only points into the
    // block and does not own it.
    for (int d = 0; d < 2; ++d) {
      green[d] = reinterpret_cast<int*>(block);
      rgb[d] = reinterpret_cast<int*>(block + kGreen);
      lab[d] = reinterpret_cast<Lab*>(block + kGreen + kRgb);
      homo[d] = block + kGreen + kRgb + kLab;
      block += kGreen + kRgb + kLab + kHomo;
    }
  }
};

template <class T>
class AhdTiler {
 public:
  AhdTiler(const T* src, Rect roi, int srcStep, BayerGrid grid, std::uint8_t* scratch)
      : src_(src),
        roi_(roi),
        step_(srcStep),
        pattern_(patternOf(grid)),
        maxValue_(sizeof(T) == 1 ? 255 : 65535),
        s_(scratch) {}

  // Tile rows [firstRow, endRow) of kTile lines each.
  void run(T* dst, int dstStep, int firstRow, int endRow) {
    for (int ty = firstRow * kTile; ty < roi_.height && ty < endRow * kTile; ty += kTile)
      for (int tx = 0; tx < roi_.width; tx += kTile) {
        // The geometry fields are set here for the current tile, and the four steps below depend
        // on them. The origin may be negative and the extent may pass the roi, which raw() handles
        // by mirroring.
        tw_ = std::min(kTile, roi_.width - tx);
        th_ = std::min(kTile, roi_.height - ty);
        ox_ = tx - kHalo;
        oy_ = ty - kHalo;
        ew_ = tw_ + 2 * kHalo;
        eh_ = th_ + 2 * kHalo;
        interpolateGreen();
        interpolateColour();
        measureHomogeneity();
        writeTile(dst, dstStep, tx, ty);
      }
  }

 private:
  int raw(int x, int y) const {
    const int rx = reflect(x, roi_.width);
    const int ry = reflect(y, roi_.height);
    // Mirroring happens inside the roi, so source pixels outside it are not used even when they
    // exist.
    return line(src_, step_, roi_.y + ry)[roi_.x + rx];
  }
  // Parity is taken in whole-image coordinates, so a roi starting at an odd column keeps the right
  // colours. The mask also gives the right parity for negative halo coordinates.
  int colour(int x, int y) const { return pattern_.c[(roi_.y + y) & 1][(roi_.x + x) & 1]; }
  int clip(int v) const { return v < 0 ? 0 : (v > maxValue_ ? maxValue_ : v); }
  std::size_t at(int i, int j) const { return static_cast<std::size_t>(i) * ew_ + j; }

  // Green along one direction (dx, dy) at a red or blue site, kept between its two neighbours.
  int greenAlong(int x, int y, int dx, int dy) const {
    const int g0 = raw(x - dx, y - dy), g1 = raw(x + dx, y + dy);
    // The neighbours' average is corrected by the curvature of the site's own colour. With greens
    // 100 and 120, centre 80 and outer samples 60 and 70, this is (600 - 130) >> 2 = 117. A centre
    // of 110 would give 132, which the clamp pulls back to 120.
    const int v = ((g0 + raw(x, y) + g1) * 2 - raw(x - 2 * dx, y - 2 * dy) -
                   raw(x + 2 * dx, y + 2 * dy)) >> 2;
    return std::clamp(v, std::min(g0, g1), std::max(g0, g1));
  }

  void interpolateGreen() {
    for (int i = 0; i < eh_; ++i)
      for (int j = 0; j < ew_; ++j) {
        const int x = ox_ + j, y = oy_ + i;
        const bool isGreen = colour(x, y) == Green;
        s_.green[0][at(i, j)] = isGreen ? raw(x, y) : greenAlong(x, y, 1, 0);
        s_.green[1][at(i, j)] = isGreen ? raw(x, y) : greenAlong(x, y, 0, 1);
      }
  }

  // Colour minus the direction's green at a neighbouring site.
  int difference(int d, int i, int j) const { return raw(ox_ + j, oy_ + i) - s_.green[d][at(i, j)]; }

  void colourAt(int d, int i, int j, int* out) const {
    const int x = ox_ + j, y = oy_ + i;
    const int g = s_.green[d][at(i, j)];
    const int c = colour(x, y);
    out[Green] = g;
    if (c == Green) {
      // At a green site, the left and right neighbours share one missing colour and those above
      // and below the other. Averaging colour minus green, then adding the local green, makes the
      // colour follow green's detail.
      out[colour(x + 1, y)] = clip(g + ((difference(d, i, j - 1) + difference(d, i, j + 1)) >> 1));
      out[colour(x, y + 1)] = clip(g + ((difference(d, i - 1, j) + difference(d, i + 1, j)) >> 1));
      return;
    }
    out[c] = raw(x, y);
    const int diag = difference(d, i - 1, j - 1) + difference(d, i - 1, j + 1) +
                     difference(d, i + 1, j - 1) + difference(d, i + 1, j + 1);
    // At a red or blue site the four diagonals carry the opposite colour, and 2 - c swaps Red (0)
    // with Blue (2).
    out[2 - c] = clip(g + (diag >> 2));
  }

  void interpolateColour() {
    const float scale = 1.0f / static_cast<float>(maxValue_);
    for (int d = 0; d < 2; ++d)
      for (int i = 1; i + 1 < eh_; ++i)
        for (int j = 1; j + 1 < ew_; ++j) {
          int* px = &s_.rgb[d][3 * at(i, j)];
          colourAt(d, i, j, px);
          s_.lab[d][at(i, j)] = toLab(px, scale);
        }
  }

  void measureHomogeneity() {
    const int di[4] = {0, 0, -1, 1};
    const int dj[4] = {-1, 1, 0, 0};
    // Starts at 2 because the neighbours' Lab values exist only from 1 inward. The counts reach
    // further than writeTile needs.
    for (int i = 2; i + 2 < eh_; ++i)
      for (int j = 2; j + 2 < ew_; ++j) {
        float ld[2][4], cd[2][4];
        for (int d = 0; d < 2; ++d) {
          const Lab& p = s_.lab[d][at(i, j)];
          for (int k = 0; k < 4; ++k) {
            const Lab& q = s_.lab[d][at(i + di[k], j + dj[k])];
            ld[d][k] = std::fabs(p.l - q.l);
            cd[d][k] = (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b);
          }
        }
        // Horizontal neighbours judge the horizontal image, vertical ones the vertical.
        const float lEps = std::min(std::max(ld[0][0], ld[0][1]), std::max(ld[1][2], ld[1][3]));
        // The thresholds are the smaller of the two directions' worst differences, so the smoother
        // candidate sets the standard for both.
        const float cEps = std::min(std::max(cd[0][0], cd[0][1]), std::max(cd[1][2], cd[1][3]));
        for (int d = 0; d < 2; ++d) {
          int count = 0;
          // Gives 0 to 4, one for each neighbour within both the lightness and the colour
          // threshold.
          for (int k = 0; k < 4; ++k) count += ld[d][k] <= lEps && cd[d][k] <= cEps ? 1 : 0;
          s_.homo[d][at(i, j)] = static_cast<std::uint8_t>(count);
        }
      }
  }

  void writeTile(T* dst, int dstStep, int tx, int ty) const {
    for (int i = kHalo; i < kHalo + th_; ++i) {
      T* d = line(dst, dstStep, ty + i - kHalo) + 3 * tx;
      for (int j = kHalo; j < kHalo + tw_; ++j, d += 3) {
        int score[2] = {0, 0};
        // Sums the counts over a 3 x 3 window, at most 36 per direction, so that one noisy pixel
        // does not decide the choice alone.
        for (int a = -1; a <= 1; ++a)
          for (int b = -1; b <= 1; ++b)
            for (int k = 0; k < 2; ++k) score[k] += s_.homo[k][at(i + a, j + b)];
        const int* h = &s_.rgb[0][3 * at(i, j)];
        const int* v = &s_.rgb[1][3 * at(i, j)];
        for (int c = 0; c < 3; ++c) {
          // A tie takes the mean of both candidates, rounded up: 100 and 103 give 102. All
          // candidates already lie within the sample range, so the cast below loses nothing.
          const int value = score[0] > score[1] ? h[c] : score[1] > score[0] ? v[c] : (h[c] + v[c] + 1) >> 1;
          d[c] = static_cast<T>(value);
        }
      }
    }
  }

  const T* src_;
  Rect roi_;
  int step_;
  Pattern pattern_;
  int maxValue_;
  TileScratch s_;
  int tw_ = 0, th_ = 0, ox_ = 0, oy_ = 0, ew_ = 0, eh_ = 0;
};

int bandsFor(int threads) { return std::max(1, std::min(threads, kMaxBands)); }

// The extra 64 bytes cover the shift needed to align an arbitrary buffer. One scratch is 335104
// bytes.
std::size_t bufferBytes(int bands) { return static_cast<std::size_t>(bands) * TileScratch::kBytes + 64; }

template <class T>
Status checkArguments(const T* src, Rect roi, Size srcSize, int srcStep, const T* dst, int dstStep,
                      BayerGrid grid) {
  if (src == nullptr || dst == nullptr) return StsNullPtrErr;
  // The smallest roi holds one full 2 x 2 Bayer cell.
  if (roi.width < 2 || roi.height < 2 || srcSize.width <= 0 || srcSize.height <= 0)
    return StsSizeErr;
  if (roi.x < 0 || roi.y < 0 || roi.x + roi.width > srcSize.width ||
      roi.y + roi.height > srcSize.height)
    return StsSizeErr;
  if (Status s = checkImage(src, srcStep, srcSize, sizeof(T))) return s;
  // The destination is as large as the roi, not the source: its first pixel corresponds to the
  // roi's corner.
  if (Status s = checkImage(dst, dstStep, {roi.width, roi.height}, 3 * sizeof(T))) return s;
  if (grid < BayerBGGR || grid > BayerGRBG) return StsBadArgErr;
  return StsNoErr;
}

// Runs bands of tile rows, as many as the buffer holds scratch for (at least one).
template <class T>
Status demosaicInto(const T* src, Rect roi, Size srcSize, int srcStep, T* dst, int dstStep, BayerGrid grid,
                    std::uint8_t* buffer, std::size_t bytes) {
  if (Status s = checkArguments(src, roi, srcSize, srcStep, dst, dstStep, grid)) return s;
  if (buffer == nullptr) return StsNullPtrErr;
  // Moves forward to the next 64-byte boundary; the outer remainder makes the shift 0 for an
  // aligned buffer instead of 64.
  std::uint8_t* block = buffer + (64 - reinterpret_cast<std::uintptr_t>(buffer) % 64) % 64;
  const std::size_t usable = bytes - static_cast<std::size_t>(block - buffer);
  // The subtraction above wraps when the buffer is shorter than the shift, so that case is
  // compared separately.
  if (bytes < static_cast<std::size_t>(block - buffer) || usable < TileScratch::kBytes) return StsSizeErr;
  const int bands = static_cast<int>(std::min<std::size_t>(kMaxBands, usable / TileScratch::kBytes));
  // Rounds up so a partial last row counts: a height of 130 gives 3 rows.
  const int tileRows = (roi.height + kTile - 1) / kTile;
  detail::forEachBand(
      tileRows, 3LL * sizeof(T) * roi.width * roi.height,
      [&](int first, int end, int band) {
        // The band index selects the scratch, so bands running together never share one. Halos are
        // recomputed from the source, which makes neighbouring bands independent of each other.
        AhdTiler<T>(src, roi, srcStep, grid, block + TileScratch::kBytes * static_cast<std::size_t>(band))
            .run(dst, dstStep, first, end);
      },
      bands);
  return StsNoErr;
}

// Without a caller's buffer the scratch comes from the heap for this call.
template <class T>
Status demosaic(const T* src, Rect roi, Size srcSize, int srcStep, T* dst, int dstStep, BayerGrid grid,
                const T* tmp) {
  if (tmp == nullptr) return StsNullPtrErr;
  if (Status s = checkArguments(src, roi, srcSize, srcStep, dst, dstStep, grid)) return s;
  const std::size_t bytes = bufferBytes(bandsFor(omp_get_max_threads()));
  const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bytes]);
  if (!buffer) return StsNoMemErr;
  return demosaicInto(src, roi, srcSize, srcStep, dst, dstStep, grid, buffer.get(), bytes);
}

}  // namespace

// The size depends on the thread limit at the time of the call, up to 16 bands, and not on the roi
// beyond its check. A smaller buffer still works with fewer bands as long as one aligned scratch
// fits.
Status DemosaicAHDGetBufferSize(Size roi, int* bufferBytes) {
  if (bufferBytes == nullptr) return StsNullPtrErr;
  if (Status s = detail::checkSize(roi)) return s;
  *bufferBytes = static_cast<int>(::platform::ipp::bufferBytes(bandsFor(omp_get_max_threads())));
  return StsNoErr;
}

Status DemosaicAHD_8u_C1C3R(const std::uint8_t* src, Rect srcRoi, Size srcSize, int srcStep,
                            std::uint8_t* dst, int dstStep, BayerGrid grid, std::uint8_t* tmp,
                            int /*tmpStep*/) {
  return demosaic(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, tmp);
}

Status DemosaicAHD_16u_C1C3R(const std::uint16_t* src, Rect srcRoi, Size srcSize, int srcStep,
                             std::uint16_t* dst, int dstStep, BayerGrid grid, std::uint16_t* tmp,
                             int /*tmpStep*/) {
  return demosaic(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, tmp);
}

Status DemosaicAHDWithBuffer_8u_C1C3R(const std::uint8_t* src, Rect srcRoi, Size srcSize, int srcStep,
                                      std::uint8_t* dst, int dstStep, BayerGrid grid, std::uint8_t* buffer,
                                      int bufferBytes) {
  // A negative length must be refused before the cast, which would turn it into a huge size.
  if (bufferBytes < 0) return StsSizeErr;
  return demosaicInto(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, buffer,
                      static_cast<std::size_t>(bufferBytes));
}

Status DemosaicAHDWithBuffer_16u_C1C3R(const std::uint16_t* src, Rect srcRoi, Size srcSize, int srcStep,
                                       std::uint16_t* dst, int dstStep, BayerGrid grid, std::uint8_t* buffer,
                                       int bufferBytes) {
  if (bufferBytes < 0) return StsSizeErr;
  return demosaicInto(src, srcRoi, srcSize, srcStep, dst, dstStep, grid, buffer,
                      static_cast<std::size_t>(bufferBytes));
}

}  // namespace platform::ipp
