// Nearest-neighbour affine warp and the rotation helpers that build its transform.
#include "platform/ipp/geometry.h"

#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "image_access.h"
#include "parallel_rows.h"
#include "warp_rows.h"

namespace platform::ipp {

// Built once by WarpAffineNearestInit in memory the caller provides, then only read by the warp
// calls. It holds what stays the same between calls, so the matrix is checked and inverted once
// and not for each image.
struct WarpSpec {
  // Compared with kMagic before the other fields are relied on, so a block that init never filled
  // is refused with StsBadArgErr.
  std::uint32_t magic;
  Size src;
  Size dst;
  DataType dataType;
  int channels;
  BorderType border;
  double inverse[2][3];  // destination -> source
  // As given to init, one per channel with the unused entries at 0; warp converts them to the
  // pixel type on each call.
  double borderValue[4];
};

namespace {

using detail::checkImage;
using detail::firstError;
using detail::line;

constexpr std::uint32_t kMagic = 0x57525031;  // "WRP1"

// Checks the shift column too, which matters because the determinant in invert uses only the four
// linear entries and would let a NaN shift through.
bool finite(const double c[2][3]) {
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(c[r][k])) return false;
  return true;
}

// Inverse of the affine map c, or false when it is singular.
bool invert(const double c[2][3], double inv[2][3]) {
  const double det = c[0][0] * c[1][1] - c[0][1] * c[1][0];
  // Finite entries can still overflow in the products, hence the test of det itself. The limit is
  // absolute: a uniform scale below about 1e-6 per axis counts as singular. On false, inv is left
  // unwritten.
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  inv[0][0] = c[1][1] / det;
  inv[0][1] = -c[0][1] / det;
  inv[1][0] = -c[1][0] / det;
  inv[1][1] = c[0][0] / det;
  // The shift is taken back through the inverted linear part, so those four entries must be set
  // first. Example: scale 2 with x shift 10 gives inv[0][0] = 0.5 and inv[0][2] = -5, so
  // destination x 10 maps to source x 0.
  inv[0][2] = -(inv[0][0] * c[0][2] + inv[0][1] * c[1][2]);
  inv[1][2] = -(inv[1][0] * c[0][2] + inv[1][1] * c[1][2]);
  return true;
}

// Shared by the size query and init, so both refuse the same arguments. The inverse is computed
// only as a test and dropped; a singular matrix is therefore refused for WarpBackward too, where
// no inversion follows.
Status checkCommon(Size src, Size dst, DataType type, const double c[2][3], BorderType border) {
  if (c == nullptr) return StsNullPtrErr;
  if (Status s = firstError(detail::checkSize(src), detail::checkSize(dst))) return s;
  if (type != Data8u && type != Data16u) return StsBadArgErr;
  if (border != BorderConst && border != BorderRepl) return StsBorderErr;
  double inv[2][3];
  if (!finite(c) || !invert(c, inv)) return StsCoeffErr;
  return StsNoErr;
}

// Copies the pixels of one destination line chunk from the source offsets found for it; inside:
// no offset is -1.
template <int N, class T>
void copyChunk(const std::uint8_t* src, const T* fill, const std::ptrdiff_t* offset, int n, bool inside,
               T* __restrict d) {
  if (inside) {
    for (int i = 0; i < n; ++i) {
      const T* s = reinterpret_cast<const T*>(src + offset[i]);
      for (int c = 0; c < N; ++c) d[i * N + c] = s[c];
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    // A negative offset marks a pixel without a source; pointing s at the fill pixel lets both
    // cases share one copy loop.
    const T* s = offset[i] < 0 ? fill : reinterpret_cast<const T*>(src + offset[i]);
    for (int c = 0; c < N; ++c) d[i * N + c] = s[c];
  }
}

// n counts pixels, not samples. One-byte pixels can go through memset; wider ones need the channel
// pattern repeated.
template <int N, class T>
void fillChunk(const T* fill, int n, T* __restrict d) {
  if constexpr (N == 1 && sizeof(T) == 1) {
    std::memset(d, fill[0], static_cast<std::size_t>(n));
  } else {
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < N; ++c) d[i * N + c] = fill[c];
  }
}

constexpr int kTileLines = 16;

// Warps destination lines [y0, y1) (d: line y0), a chunk of columns at a time.
template <int N, class T>
void warpTileRow(const detail::WarpLine& geometry, const std::uint8_t* source, const T* fill, Point offset,
                 int width, int y0, int y1, T* d, int dstStep) {
  // Byte offsets from the start of the source, one per pixel of the chunk.
  std::ptrdiff_t offsets[detail::kWarpChunk];
  double ax[detail::kWarpChunk], ay[detail::kWarpChunk];
  for (int x = 0; x < width; x += detail::kWarpChunk) {
    const int n = width - x < detail::kWarpChunk ? width - x : detail::kWarpChunk;
    // The column terms do not depend on the line, so they are computed once per chunk and reused
    // for every line of the tile. This is why columns form the outer loop.
    detail::warpColumnTerms(geometry, offset.x + x, n, ax, ay);
    for (int y = y0; y < y1; ++y) {
      // Output is addressed relative to the tile's first line, while the geometry calls take
      // offset.y + y, the line's position in the whole destination. Mixing the two would shift the
      // image by the ROI offset.
      T* out = line(d, dstStep, y - y0) + x * N;
      // With a replicated border even a chunk wholly outside takes its pixels from the source, so
      // this shortcut holds only for the constant border.
      if (!geometry.replicate && detail::warpChunkOutside(geometry, ax, ay, offset.y + y, n)) {
        fillChunk<N>(fill, n, out);  // the corners of a rotation's bounding frame
        continue;
      }
      const bool inside = detail::warpNearestOffsets(geometry, ax, ay, offset.y + y, n, offsets);
      copyChunk<N>(source, fill, offsets, n, inside, out);
    }
  }
}

// dst points to the first pixel of the ROI, not of the whole destination; offset only moves the
// coordinates that are mapped back. The source must not overlap the ROI, since pixels are read
// from anywhere in it while lines are written. buffer must be non-null although it is not used.
template <int N, class T>
Status warp(const T* src, int srcStep, T* dst, int dstStep, Point offset, Size roi,
            const WarpSpec* spec, std::uint8_t* buffer, DataType type) {
  if (spec == nullptr || buffer == nullptr) return StsNullPtrErr;
  if (spec->magic != kMagic || spec->dataType != type || spec->channels != N) return StsBadArgErr;
  if (Status s = firstError(checkImage(src, srcStep, spec->src, N * sizeof(T)),
                            checkImage(dst, dstStep, roi, N * sizeof(T))))
    return s;
  if (offset.x < 0 || offset.y < 0 || offset.x + roi.width > spec->dst.width ||
      offset.y + roi.height > spec->dst.height)
    return StsSizeErr;
  T fill[N];
  // Converted to the sample type here, so a border value of 300 becomes 255 for 8-bit data but
  // stays 300 for 16-bit data.
  for (int c = 0; c < N; ++c) fill[c] = detail::roundSaturate<T>(spec->borderValue[c]);
  const detail::WarpLine geometry{spec->inverse, spec->src.width, spec->src.height, srcStep,
                                  static_cast<int>(N * sizeof(T)), spec->border == BorderRepl};
  const auto* source = reinterpret_cast<const std::uint8_t*>(src);
  // Tiles of kTileLines x kWarpChunk destination pixels keep the source reads of a rotation
  // within a few cache lines; bands of tile rows go to the threads.
  const long long bytes = static_cast<long long>(roi.width) * roi.height * N * sizeof(T) * 2;
  const int tileRows = (roi.height + kTileLines - 1) / kTileLines;
  // Tiles write separate destination lines and share only data that is read, so they need no
  // locking and may run in any order.
  detail::forEachLine(tileRows, bytes, [&](int tile) {
    const int y0 = tile * kTileLines;
    const int y1 = y0 + kTileLines < roi.height ? y0 + kTileLines : roi.height;
    warpTileRow<N>(geometry, source, fill, offset, roi.width, y0, y1, line(dst, dstStep, y0), dstStep);
  });
  return StsNoErr;
}

// cos and sin of `degrees`, exact at multiples of 90.
void cosSin(double degrees, double& c, double& s) {
  const double quarter = degrees / 90.0;
  // Very large doubles are all whole numbers, so beyond this limit the floor test would say
  // nothing about the angle. Exact values matter because std::cos of a rounded pi / 2 is not quite
  // 0, which can tip a nearest-pixel choice.
  if (quarter == std::floor(quarter) && std::fabs(quarter) < 1e15) {
    static const double kCos[4] = {1, 0, -1, 0};
    static const double kSin[4] = {0, 1, 0, -1};
    // The inner fmod keeps the sign, so 4 is added before the second one. Example: -90 degrees
    // gives -1, then 3, hence cos 0 and sin -1.
    const int q = static_cast<int>(std::fmod(std::fmod(quarter, 4.0) + 4.0, 4.0));
    c = kCos[q];
    s = kSin[q];
    return;
  }
  const double r = degrees * (std::numbers::pi / 180.0);
  c = std::cos(r);
  s = std::sin(r);
}

}  // namespace

// The first call of the sequence: the caller allocates *specSize bytes, passes them to
// WarpAffineNearestInit and then warps. Neither output is written unless all checks pass.
Status WarpAffineGetSize(Size srcSize, Size dstSize, DataType dataType, const double coeffs[2][3],
                         InterpolationType interpolation, WarpDirection direction,
                         BorderType border, int* specSize, int* initBufSize) {
  if (specSize == nullptr || initBufSize == nullptr) return StsNullPtrErr;
  if (Status s = checkCommon(srcSize, dstSize, dataType, coeffs, border)) return s;
  if (interpolation != InterNearest && interpolation != InterLinear) return StsInterpolationErr;
  if (direction != WarpForward && direction != WarpBackward) return StsBadArgErr;
  *specSize = (sizeof(WarpSpec) + 63) / 64 * 64;
  *initBufSize = 64;
  return StsNoErr;
}

Status WarpAffineNearestInit(Size srcSize, Size dstSize, DataType dataType,
                             const double coeffs[2][3], WarpDirection direction, int numChannels,
                             BorderType border, const double* borderValue, int smoothEdge,
                             WarpSpec* spec) {
  if (spec == nullptr) return StsNullPtrErr;
  if (Status s = checkCommon(srcSize, dstSize, dataType, coeffs, border)) return s;
  if (direction != WarpForward && direction != WarpBackward) return StsBadArgErr;
  if (numChannels != 1 && numChannels != 3 && numChannels != 4) return StsBadArgErr;
  if (smoothEdge != 0) return StsBadArgErr;  // not supported
  // Placement new needs a block aligned for WarpSpec.
  if (reinterpret_cast<std::uintptr_t>(spec) % alignof(WarpSpec) != 0) return StsBadArgErr;
  WarpSpec* w = new (spec) WarpSpec{kMagic, srcSize, dstSize, dataType, numChannels, border, {}, {}};
  if (direction == WarpForward) {
    // The result can be ignored because checkCommon has already inverted the same coefficients.
    invert(coeffs, w->inverse);
  } else {
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 3; ++k) w->inverse[r][k] = coeffs[r][k];
  }
  // A null borderValue means zeros; otherwise it must hold numChannels entries.
  for (int c = 0; c < numChannels; ++c) w->borderValue[c] = borderValue ? borderValue[c] : 0.0;
  return StsNoErr;
}

// dstSize is validated but does not affect the size returned.
Status WarpGetBufferSize(const WarpSpec* spec, Size dstSize, int* bufSize) {
  if (spec == nullptr || bufSize == nullptr) return StsNullPtrErr;
  if (spec->magic != kMagic) return StsBadArgErr;
  if (Status s = detail::checkSize(dstSize)) return s;
  *bufSize = 64;  // the warp needs no work memory; a block keeps callers' allocations valid
  return StsNoErr;
}

// The entry points differ only in channel count and sample type; warp refuses a spec that was
// initialised for another combination.
Status WarpAffineNearest_8u_C1R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                int dstStep, Point dstRoiOffset, Size dstRoiSize,
                                const WarpSpec* spec, std::uint8_t* buffer) {
  return warp<1>(src, srcStep, dst, dstStep, dstRoiOffset, dstRoiSize, spec, buffer, Data8u);
}
Status WarpAffineNearest_8u_C3R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                int dstStep, Point dstRoiOffset, Size dstRoiSize,
                                const WarpSpec* spec, std::uint8_t* buffer) {
  return warp<3>(src, srcStep, dst, dstStep, dstRoiOffset, dstRoiSize, spec, buffer, Data8u);
}
Status WarpAffineNearest_8u_C4R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                int dstStep, Point dstRoiOffset, Size dstRoiSize,
                                const WarpSpec* spec, std::uint8_t* buffer) {
  return warp<4>(src, srcStep, dst, dstStep, dstRoiOffset, dstRoiSize, spec, buffer, Data8u);
}
Status WarpAffineNearest_16u_C1R(const std::uint16_t* src, int srcStep, std::uint16_t* dst,
                                 int dstStep, Point dstRoiOffset, Size dstRoiSize,
                                 const WarpSpec* spec, std::uint8_t* buffer) {
  return warp<1>(src, srcStep, dst, dstStep, dstRoiOffset, dstRoiSize, spec, buffer, Data16u);
}
Status WarpAffineNearest_16u_C3R(const std::uint16_t* src, int srcStep, std::uint16_t* dst,
                                 int dstStep, Point dstRoiOffset, Size dstRoiSize,
                                 const WarpSpec* spec, std::uint8_t* buffer) {
  return warp<3>(src, srcStep, dst, dstStep, dstRoiOffset, dstRoiSize, spec, buffer, Data16u);
}

// Rotates about the origin, then adds the shift. With y growing downwards a positive angle turns
// counterclockwise: at 90 degrees (1, 0) goes to (0, -1).
Status GetRotateTransform(double angle, double xShift, double yShift, double coeffs[2][3]) {
  if (coeffs == nullptr) return StsNullPtrErr;
  if (!std::isfinite(angle) || !std::isfinite(xShift) || !std::isfinite(yShift))
    return StsBadArgErr;
  double c = 0, s = 0;
  cosSin(angle, c, s);
  coeffs[0][0] = c;
  coeffs[0][1] = s;
  coeffs[0][2] = xShift;
  coeffs[1][0] = -s;
  coeffs[1][1] = c;
  coeffs[1][2] = yShift;
  return StsNoErr;
}

// Finds the shift that leaves the centre in place when passed to GetRotateTransform with the same
// angle. Example: centre (10, 20) at 90 degrees gives the shift (-10, 30), and (10, 20) maps to
// (20 - 10, -10 + 30).
Status GetRotateShift(double xCenter, double yCenter, double angle, double* xShift,
                      double* yShift) {
  if (xShift == nullptr || yShift == nullptr) return StsNullPtrErr;
  if (!std::isfinite(angle) || !std::isfinite(xCenter) || !std::isfinite(yCenter))
    return StsBadArgErr;
  double c = 0, s = 0;
  cosSin(angle, c, s);
  *xShift = xCenter - (c * xCenter + s * yCenter);
  *yShift = yCenter - (-s * xCenter + c * yCenter);
  return StsNoErr;
}

// An affine map takes its extremes at the corners, so four points are enough. bound[0] receives
// the smallest x and y, bound[1] the largest. Example: a 4 x 3 ROI at the origin turned by 90
// degrees without shift gives (0, -3) and (2, 0).
Status GetAffineBound(Rect srcRoi, double bound[2][2], const double coeffs[2][3]) {
  if (bound == nullptr || coeffs == nullptr) return StsNullPtrErr;
  if (srcRoi.width <= 0 || srcRoi.height <= 0) return StsSizeErr;
  if (!finite(coeffs)) return StsCoeffErr;
  // The last pixel's coordinate is used, hence the - 1; the cast comes before the sum so that it
  // cannot overflow int.
  const double xs[2] = {static_cast<double>(srcRoi.x),
                        static_cast<double>(srcRoi.x) + srcRoi.width - 1};
  const double ys[2] = {static_cast<double>(srcRoi.y),
                        static_cast<double>(srcRoi.y) + srcRoi.height - 1};
  bool first = true;
  for (double x : xs)
    for (double y : ys) {
      const double u = coeffs[0][0] * x + coeffs[0][1] * y + coeffs[0][2];
      const double v = coeffs[1][0] * x + coeffs[1][1] * y + coeffs[1][2];
      // The first corner sets all four values, so what bound held on entry is not read.
      if (first || u < bound[0][0]) bound[0][0] = u;
      if (first || v < bound[0][1]) bound[0][1] = v;
      if (first || u > bound[1][0]) bound[1][0] = u;
      if (first || v > bound[1][1]) bound[1][1] = v;
      first = false;
    }
  return StsNoErr;
}

}  // namespace platform::ipp
