// Resize of packed Y0 U Y1 V images: luma at full width, each chroma channel at half width.
#include "platform/ipp/geometry.h"

#include <new>

#include "image_access.h"
#include "resample.h"

namespace platform::ipp {

// Init writes this record into memory the caller supplies, and later calls read the sizes and
// filter type back from it.
struct ResizeYUV422Spec {
  std::uint32_t magic;
  Size src;
  Size dst;
  InterpolationType type;
};

namespace {

using detail::checkImage;
using detail::firstError;

constexpr std::uint32_t kMagic = 0x52535932;  // "RSY2"

// U sits at every even pixel, so an odd width carries one more U than V.
Size uSize(Size s) { return {(s.width + 1) / 2, s.height}; }
// A width of 5 gives 3 U and 2 V samples, while a width of 1 would give no V at all, hence the
// minimum of 2 in checkSizes().
Size vSize(Size s) { return {s.width / 2, s.height}; }

Status checkSizes(Size src, Size dst) {
  if (Status s = firstError(detail::checkSize(src), detail::checkSize(dst))) return s;
  return src.width < 2 || dst.width < 2 ? StsSizeErr : StsNoErr;
}

// Builds the spec in place and allocates nothing, so the caller keeps ownership of the memory. The
// null and alignment checks must come before the placement new.
Status init(Size src, Size dst, InterpolationType type, ResizeYUV422Spec* spec) {
  if (spec == nullptr) return StsNullPtrErr;
  if (Status s = checkSizes(src, dst)) return s;
  if (reinterpret_cast<std::uintptr_t>(spec) % alignof(ResizeYUV422Spec) != 0) return StsBadArgErr;
  new (spec) ResizeYUV422Spec{kMagic, src, dst, type};
  return StsNoErr;
}

// Runs three single-channel passes over the interleaved bytes, after every check has passed, so a
// rejected call leaves dst untouched by this function.
Status resize(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Point offset,
              Size dstSize, const ResizeYUV422Spec* spec, std::uint8_t* buffer,
              InterpolationType type) {
  if (spec == nullptr || buffer == nullptr) return StsNullPtrErr;
  if (spec->magic != kMagic) return StsBadArgErr;
  // A spec initialised for one filter is refused by the entry point of the other.
  if (spec->type != type) return StsInterpolationErr;
  if (Status s = firstError(checkImage(src, srcStep, spec->src, 2),
                            checkImage(dst, dstStep, dstSize, 2)))
    return s;
  if (offset.x != 0 || offset.y != 0) return StsBadArgErr;
  // The region may be smaller than the full destination, but the scale still comes from spec->dst,
  // so a smaller region is a top-left crop and not a stronger reduction.
  if (dstSize.width > spec->dst.width || dstSize.height > spec->dst.height) return StsSizeErr;
  if (dstSize.width < 2) return StsSizeErr;
  // Rounds the address up to a multiple of 64: a remainder of 10 adds 54, a remainder of 0 adds
  // nothing. The 64 extra bytes from ResizeYUV422GetBufSize() cover the shift.
  std::uint8_t* scratch = buffer + (64 - reinterpret_cast<std::uintptr_t>(buffer) % 64) % 64;
  const detail::ResampleFilter f{type, 0, 0};
  detail::resample(src, 2, srcStep, spec->src, dst, 2, dstStep, spec->dst, dstSize, f, scratch);
  // U starts at byte 1 and recurs every 4 bytes. In a line of 5 pixels (10 bytes) it takes bytes
  // 1, 5 and 9, and V takes 3 and 7.
  detail::resample(src + 1, 4, srcStep, uSize(spec->src), dst + 1, 4, dstStep, uSize(spec->dst),
                   uSize(dstSize), f, scratch);
  detail::resample(src + 3, 4, srcStep, vSize(spec->src), dst + 3, 4, dstStep, vSize(spec->dst),
                   vSize(dstSize), f, scratch);
  return StsNoErr;
}

}  // namespace

Status ResizeYUV422GetSize(Size srcSize, Size dstSize, InterpolationType interpolation,
                           std::uint32_t antialiasing, int* specSize, int* initBufSize) {
  if (specSize == nullptr || initBufSize == nullptr) return StsNullPtrErr;
  if (Status s = checkSizes(srcSize, dstSize)) return s;
  if (interpolation != InterNearest && interpolation != InterLinear && interpolation != InterCubic)
    return StsInterpolationErr;
  if (antialiasing != 0) return StsBadArgErr;
  *specSize = (sizeof(ResizeYUV422Spec) + 63) / 64 * 64;
  *initBufSize = 64;
  return StsNoErr;
}

Status ResizeYUV422NearestInit(Size srcSize, Size dstSize, ResizeYUV422Spec* spec) {
  return init(srcSize, dstSize, InterNearest, spec);
}
Status ResizeYUV422LinearInit(Size srcSize, Size dstSize, ResizeYUV422Spec* spec) {
  return init(srcSize, dstSize, InterLinear, spec);
}

// The size follows the luma widths, the largest of the three passes, which run in turn and share
// one scratch.
Status ResizeYUV422GetBufSize(const ResizeYUV422Spec* spec, Size dstSize, int* bufSize) {
  if (spec == nullptr || bufSize == nullptr) return StsNullPtrErr;
  if (spec->magic != kMagic) return StsBadArgErr;
  if (Status s = detail::checkSize(dstSize)) return s;
  *bufSize = static_cast<int>(detail::resampleScratchBytes(spec->src.width, spec->dst.width)) + 64;
  return StsNoErr;
}

Status ResizeYUV422Nearest_8u_C2R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                  int dstStep, Point dstOffset, Size dstSize,
                                  const ResizeYUV422Spec* spec, std::uint8_t* buffer) {
  return resize(src, srcStep, dst, dstStep, dstOffset, dstSize, spec, buffer, InterNearest);
}

Status ResizeYUV422Linear_8u_C2R(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                 int dstStep, Point dstOffset, Size dstSize, BorderType border,
                                 const std::uint8_t* /*borderValue*/,
                                 const ResizeYUV422Spec* spec, std::uint8_t* buffer) {
  // Only replicated borders are accepted, so the border value is never read.
  if (border != BorderRepl) return StsBorderErr;
  return resize(src, srcStep, dst, dstStep, dstOffset, dstSize, spec, buffer, InterLinear);
}

}  // namespace platform::ipp
