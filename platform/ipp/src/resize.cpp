// Resize primitives: size queries, specification set-up and the per-layout entry points.
#include "platform/ipp/geometry.h"

#include <new>

#include "image_access.h"
#include "resample.h"
#include "resize_rows.h"

namespace platform::ipp {

// Everything a resize needs to know apart from the images and the scratch buffer. It lives in
// memory the caller provides, is filled by init() and is only read afterwards, so one spec can
// serve many images of the same source size.
struct ResizeSpec {
  std::uint32_t magic;
  Size src;
  Size dst;
  detail::ResampleFilter filter;
};

namespace {

using detail::checkImage;
using detail::firstError;

// init() stores this value, and getBufferSize() and resize() compare it before using the other
// fields. Memory that was never set up is turned down with StsBadArgErr unless it happens to hold
// the same number.
constexpr std::uint32_t kMagic = 0x52535a31;  // "RSZ1"
// Rounds the struct size up to a multiple of 64: 40 bytes would become 64, and 65 would become
// 128.
constexpr int kSpecBytes = (sizeof(ResizeSpec) + 63) / 64 * 64;

bool validType(InterpolationType t) {
  return t == InterNearest || t == InterLinear || t == InterCubic;
}

// The sizes and the type are only validated, as the spec has the same size for all of them. Both
// outputs are written after the last check, so an error leaves them untouched.
Status getSize(Size src, Size dst, InterpolationType type, std::uint32_t antialiasing,
               int* specSize, int* initBufSize) {
  if (specSize == nullptr || initBufSize == nullptr) return StsNullPtrErr;
  if (Status s = firstError(detail::checkSize(src), detail::checkSize(dst))) return s;
  if (!validType(type)) return StsInterpolationErr;
  if (antialiasing != 0) return StsBadArgErr;  // not supported
  *specSize = kSpecBytes;
  *initBufSize = 64;  // never 0, so callers' allocations succeed
  return StsNoErr;
}

Status init(Size src, Size dst, detail::ResampleFilter filter, ResizeSpec* spec) {
  if (spec == nullptr) return StsNullPtrErr;
  if (Status s = firstError(detail::checkSize(src), detail::checkSize(dst))) return s;
  // Placement new needs storage aligned for ResizeSpec, and the caller may pass any raw block, so
  // a misaligned address is refused before anything is written.
  if (reinterpret_cast<std::uintptr_t>(spec) % alignof(ResizeSpec) != 0) return StsBadArgErr;
  // Builds the spec in the caller's memory without allocating, so the caller keeps ownership. A
  // second init on the same block replaces the first.
  new (spec) ResizeSpec{kMagic, src, dst, filter};
  return StsNoErr;
}

// dst is checked for validity only. The size is computed from the full destination in the spec, so
// the buffer suits every region that resize() accepts.
Status getBufferSize(const ResizeSpec* spec, Size dst, int channels, int* bufSize) {
  if (spec == nullptr || bufSize == nullptr) return StsNullPtrErr;
  if (spec->magic != kMagic) return StsBadArgErr;
  if (Status s = detail::checkSize(dst)) return s;
  if (channels != 1 && channels != 3 && channels != 4) return StsBadArgErr;
  // Cubic runs one channel after another over the same scratch, so its need does not depend on
  // channels. The other filters handle whole pixels and take the channel count into account. The
  // 64 bytes added below leave room for resize() to align the buffer.
  const std::size_t bytes =
      spec->filter.type == InterCubic
          ? detail::resampleScratchBytes(spec->src.width, spec->dst.width)
          : detail::resizePackedScratchBytes(spec->src.width, spec->dst.width, channels);
  *bufSize = static_cast<int>(bytes) + 64;
  return StsNoErr;
}

// Runs the resample of each of N channels; type checks the spec's interpolation.
template <int N, class T>
Status resize(const T* src, int srcStep, T* dst, int dstStep, Point dstOffset, Size dstSize,
              const ResizeSpec* spec, std::uint8_t* buffer, InterpolationType type) {
  if (spec == nullptr || buffer == nullptr) return StsNullPtrErr;
  if (spec->magic != kMagic) return StsBadArgErr;
  // The buffer was sized for the spec's own filter, so running another one on it could need more
  // scratch than it holds.
  if (spec->filter.type != type) return StsInterpolationErr;
  if (Status s = firstError(checkImage(src, srcStep, spec->src, N * sizeof(T)),
                            checkImage(dst, dstStep, dstSize, N * sizeof(T))))
    return s;
  // Taps are computed for destination positions counted from 0, so dst must be the top-left corner
  // of the full result.
  if (dstOffset.x != 0 || dstOffset.y != 0) return StsBadArgErr;
  // A smaller dstSize is accepted and yields just the top-left part, still at the scale of
  // spec->dst. A wider one would overrun tables sized for spec->dst.width.
  if (dstSize.width > spec->dst.width || dstSize.height > spec->dst.height) return StsSizeErr;
  // Moves up to the next 64-byte boundary. An address with remainder 16 advances by 48; for an
  // aligned one the outer % 64 turns 64 into 0. The shift is at most 63, within the 64 spare bytes
  // getBufferSize() adds.
  std::uint8_t* scratch = buffer + (64 - reinterpret_cast<std::uintptr_t>(buffer) % 64) % 64;
  // Nearest and linear resize all channels of a pixel in one call; only cubic goes on to the
  // per-channel loop.
  if (type != InterCubic) {
    detail::resizePacked<N>(src, srcStep, spec->src, dst, dstStep, spec->dst, dstSize, type, scratch);
    return StsNoErr;
  }
  // Each pass starts at sample c and steps N samples per pixel. The passes run one after another,
  // so they can share the scratch, and each one builds its tap tables afresh.
  for (int c = 0; c < N; ++c)
    detail::resample(src + c, N, srcStep, spec->src, dst + c, N, dstStep, spec->dst, dstSize,
                     spec->filter, scratch);
  return StsNoErr;
}

template <int N, class T>
Status resizeFiltered(const T* src, int srcStep, T* dst, int dstStep, Point dstOffset,
                      Size dstSize, BorderType border, const ResizeSpec* spec,
                      std::uint8_t* buffer, InterpolationType type) {
  // Replication is the only border on offer because the resampler clamps its taps to the edge
  // samples. This test comes before those in resize(), so a wrong border is reported even when
  // spec or buffer is null.
  if (border != BorderRepl) return StsBorderErr;
  return resize<N>(src, srcStep, dst, dstStep, dstOffset, dstSize, spec, buffer, type);
}

}  // namespace

// The 8-bit and 16-bit queries share getSize(), since the spec records no sample type.
Status ResizeGetSize_8u(Size srcSize, Size dstSize, InterpolationType interpolation,
                        std::uint32_t antialiasing, int* specSize, int* initBufSize) {
  return getSize(srcSize, dstSize, interpolation, antialiasing, specSize, initBufSize);
}
Status ResizeGetSize_16u(Size srcSize, Size dstSize, InterpolationType interpolation,
                         std::uint32_t antialiasing, int* specSize, int* initBufSize) {
  return getSize(srcSize, dstSize, interpolation, antialiasing, specSize, initBufSize);
}
// The two zeros fill the cubic parameters, which nearest and linear filtering do not read.
Status ResizeNearestInit_8u(Size srcSize, Size dstSize, ResizeSpec* spec) {
  return init(srcSize, dstSize, {InterNearest, 0, 0}, spec);
}
Status ResizeNearestInit_16u(Size srcSize, Size dstSize, ResizeSpec* spec) {
  return init(srcSize, dstSize, {InterNearest, 0, 0}, spec);
}
Status ResizeLinearInit_8u(Size srcSize, Size dstSize, ResizeSpec* spec) {
  return init(srcSize, dstSize, {InterLinear, 0, 0}, spec);
}
Status ResizeLinearInit_16u(Size srcSize, Size dstSize, ResizeSpec* spec) {
  return init(srcSize, dstSize, {InterLinear, 0, 0}, spec);
}
Status ResizeCubicInit_8u(Size srcSize, Size dstSize, float valueB, float valueC, ResizeSpec* spec,
                          std::uint8_t* initBuf) {
  // initBuf is only tested for null; its contents are neither read nor written. The test precedes
  // those in init(), so it decides the result first.
  if (initBuf == nullptr) return StsNullPtrErr;
  return init(srcSize, dstSize, {InterCubic, valueB, valueC}, spec);
}
// Can forward to the 8-bit version because nothing stored in the spec depends on the sample type.
Status ResizeCubicInit_16u(Size srcSize, Size dstSize, float valueB, float valueC,
                           ResizeSpec* spec, std::uint8_t* initBuf) {
  return ResizeCubicInit_8u(srcSize, dstSize, valueB, valueC, spec, initBuf);
}
// Same result as the 16-bit query: the scratch size follows from widths, filter and channel count,
// with no sample size involved.
Status ResizeGetBufferSize_8u(const ResizeSpec* spec, Size dstSize, int numChannels, int* bufSize) {
  return getBufferSize(spec, dstSize, numChannels, bufSize);
}
Status ResizeGetBufferSize_16u(const ResizeSpec* spec, Size dstSize, int numChannels,
                               int* bufSize) {
  return getBufferSize(spec, dstSize, numChannels, bufSize);
}

// N is given explicitly and T is deduced from the pointers. The fixed InterNearest makes resize()
// reject a spec initialised for another filter with StsInterpolationErr. Nearest takes no border
// argument, so it calls resize() directly, while the filtered entry points go through
// resizeFiltered().
#define ZO_IPP_NEAREST(Name, N, T)                                                            \
  Status Name(const T* src, int srcStep, T* dst, int dstStep, Point dstOffset, Size dstSize,    \
              const ResizeSpec* spec, std::uint8_t* buffer) {                                   \
    return resize<N>(src, srcStep, dst, dstStep, dstOffset, dstSize, spec, buffer, InterNearest); \
  }
ZO_IPP_NEAREST(ResizeNearest_8u_C1R, 1, std::uint8_t)
ZO_IPP_NEAREST(ResizeNearest_8u_C3R, 3, std::uint8_t)
ZO_IPP_NEAREST(ResizeNearest_8u_C4R, 4, std::uint8_t)
ZO_IPP_NEAREST(ResizeNearest_16u_C1R, 1, std::uint16_t)
ZO_IPP_NEAREST(ResizeNearest_16u_C3R, 3, std::uint16_t)
#undef ZO_IPP_NEAREST

#define ZO_IPP_FILTERED(Name, N, T, Type)                                                     \
  Status Name(const T* src, int srcStep, T* dst, int dstStep, Point dstOffset, Size dstSize,    \
              BorderType border, const T* /*borderValue*/, const ResizeSpec* spec,              \
              std::uint8_t* buffer) {                                                           \
    return resizeFiltered<N>(src, srcStep, dst, dstStep, dstOffset, dstSize, border, spec,      \
                             buffer, Type);                                                     \
  }
ZO_IPP_FILTERED(ResizeLinear_8u_C1R, 1, std::uint8_t, InterLinear)
ZO_IPP_FILTERED(ResizeLinear_8u_C3R, 3, std::uint8_t, InterLinear)
ZO_IPP_FILTERED(ResizeLinear_8u_C4R, 4, std::uint8_t, InterLinear)
ZO_IPP_FILTERED(ResizeLinear_16u_C1R, 1, std::uint16_t, InterLinear)
ZO_IPP_FILTERED(ResizeLinear_16u_C3R, 3, std::uint16_t, InterLinear)
ZO_IPP_FILTERED(ResizeCubic_8u_C1R, 1, std::uint8_t, InterCubic)
ZO_IPP_FILTERED(ResizeCubic_8u_C3R, 3, std::uint8_t, InterCubic)
ZO_IPP_FILTERED(ResizeCubic_8u_C4R, 4, std::uint8_t, InterCubic)
ZO_IPP_FILTERED(ResizeCubic_16u_C1R, 1, std::uint16_t, InterCubic)
ZO_IPP_FILTERED(ResizeCubic_16u_C3R, 3, std::uint16_t, InterCubic)
#undef ZO_IPP_FILTERED

}  // namespace platform::ipp
