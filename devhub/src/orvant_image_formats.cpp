// How each pixel format becomes a buffer of the older image library: allocation, filling, reuse, layout.
#include "orvant_image_formats.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "pixel_format_names.h"

namespace zo::devhub::orvant {

namespace {

using A = Allocation;
using F = Filling;

constexpr std::array<int, 3> kNone{0, 1, 2};
constexpr std::array<int, 3> kRGB{2, 1, 0};
constexpr std::array<int, 3> kUYV{1, 0, 2};
// Element 0 tells the 4:2:2 byte order: 0 YUYV, 1 UYVY.
constexpr std::array<int, 3> kYUYV{0, 0, 0};
constexpr std::array<int, 3> kUYVY{1, 0, 0};

constexpr FormatTraits kTraits[] = {
    {ibpfMono8, A::Mono8, F::Mono, 2, 0, true, 2, kNone, false},
    {ibpfMono10, A::Mono16, F::Mono, 4, 10, true, 4, kNone, false},
    {ibpfMono12, A::Mono16, F::Mono, 4, 12, true, 4, kNone, false},
    {ibpfMono14, A::Mono16, F::Mono, 4, 14, true, 4, kNone, false},
    {ibpfMono16, A::Mono16, F::Mono, 4, 16, true, 4, kNone, false},
    {ibpfMono12Packed_V1, A::Mono16, F::Mono12Packed, 4, 12, false, 4, kNone, false},
    {ibpfMono12Packed_V2, A::Mono16, F::Mono12Packed, 4, 12, false, 4, kNone, true},
    {ibpfMono32, A::Mono32, F::Mono, 6, 0, true, 6, kNone, false},
    {ibpfRGB888Packed, A::ThreeBands, F::Packed8, 2, 0, true, 2, kRGB, false},
    {ibpfBGR888Packed, A::ThreeBands, F::Packed8, 2, 0, true, 2, kNone, false},
    {ibpfRGBx888Packed, A::ThreeBands, F::PackedRGBx, 2, 0, true, 2, kRGB, false},
    {ibpfYUV444Packed, A::ThreeBands, F::Packed8, 2, 0, true, 2, kNone, false},
    {ibpfYUV444_UYVPacked, A::ThreeBands, F::Packed8, 2, 0, true, 2, kUYV, false},
    {ibpfRGB888Planar, A::ThreeBands, F::Planar, 2, 0, true, 2, kNone, false},
    {ibpfRGBx888Planar, A::ThreeBands, F::Planar, 2, 0, true, 2, kNone, false},
    {ibpfYUV444Planar, A::ThreeBands, F::Planar, 2, 0, true, 2, kNone, false},
    {ibpfRGB101010Packed, A::ThreeBands, F::Packed16, 4, 10, true, 4, kRGB, false},
    {ibpfRGB121212Packed, A::ThreeBands, F::Packed16, 4, 12, true, 4, kRGB, false},
    {ibpfRGB141414Packed, A::ThreeBands, F::Packed16, 4, 14, true, 4, kRGB, false},
    {ibpfRGB161616Packed, A::ThreeBands, F::Packed16, 4, 16, true, 4, kRGB, false},
    {ibpfYUV444_10Packed, A::ThreeBands, F::Packed16, 4, 10, true, 4, kNone, false},
    {ibpfYUV444_UYV_10Packed, A::ThreeBands, F::Packed16, 4, 10, true, 4, kUYV, false},
    {ibpfBGR101010Packed_V2, A::ThreeBands, F::BGR101010, 4, 10, false, 4, kNone, false},
    {ibpfYUV422Packed, A::Subsampled8, F::YUV422Packed8, 2, 0, false, 2, kYUYV, false},
    {ibpfYUV422_UYVYPacked, A::Subsampled8, F::YUV422Packed8, 2, 0, false, 2, kUYVY, false},
    {ibpfYUV422Planar, A::Subsampled8, F::YUV422Planar, 2, 0, false, 2, kNone, false},
    {ibpfYUV411_UYYVYY_Packed, A::Subsampled8, F::YUV411Packed, 2, 0, false, 0, kNone, false},
    {ibpfYUV422_10Packed, A::Subsampled16, F::YUV422Packed16, 4, 0, false, 4, kYUYV, false},
    {ibpfYUV422_UYVY_10Packed, A::Subsampled16, F::YUV422Packed16, 4, 0, false, 4, kUYVY, false},
};

std::string textf(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string textf(const char* pattern, ...) {
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

std::int64_t sampleBytes(int dataType) { return dataType == 2 ? 1 : dataType == 4 ? 2 : 4; }

// Bytes of one packed source row that the filling reads.
std::int64_t packedRowBytes(Filling filling, std::int64_t width) {
  switch (filling) {
    case F::Packed8:
      return width * 3;
    case F::PackedRGBx:
      return width * 4;
    case F::Packed16:
      return width * 6;
    case F::BGR101010:
      return width * 4;
    case F::YUV422Packed8:
      return width / 2 * 4;
    case F::YUV422Packed16:
      return width / 2 * 8;
    case F::YUV411Packed:
      return width / 4 * 6;
    default:
      return 0;
  }
}

bool isPacked(Filling filling) { return packedRowBytes(filling, 4) > 0; }

std::string sizeProblem(const ImageBuffer& source, std::int64_t needed) {
  if (source.iSize >= 0 && needed <= source.iSize) return {};
  return textf(
      "'pSrcBuf->iSize'(%d) is too small for pixel format '%s' of %dx%d pixels. Need at least %lld bytes",
      source.iSize, pixelFormatName(source.pixelFormat), source.iWidth, source.iHeight,
      static_cast<long long>(needed));
}

std::string channelProblem(const ImageBuffer& source) {
  if (source.iChannelCount != 3) {
    return textf("Invalid value for 'pSrcBuf->iChannelCount'(%d). Pixel format '%s' needs 3 channels",
                 source.iChannelCount, pixelFormatName(source.pixelFormat));
  }
  if (!source.pChannels) return "Invalid value for 'pSrcBuf->pChannels'(NULL)";
  return {};
}

std::string packedProblem(const ImageBuffer& source, const FormatTraits& traits) {
  const std::int64_t width = source.iWidth;
  const std::int64_t rowBytes = packedRowBytes(traits.filling, width);
  const int pitch = source.pChannels[0].iLinePitch;
  if (pitch < rowBytes) {
    return textf("Line pitch %d of channel 0 is too small for %d pixels of pixel format '%s'", pitch,
                 source.iWidth, pixelFormatName(source.pixelFormat));
  }
  const bool words = traits.filling == F::Packed16 || traits.filling == F::YUV422Packed16;
  if (words && (reinterpret_cast<std::uintptr_t>(source.vpData) % 2 != 0 || pitch % 2 != 0)) {
    return textf("The data and the line pitch of pixel format '%s' must be multiples of 2 bytes",
                 pixelFormatName(source.pixelFormat));
  }
  return sizeProblem(source, (source.iHeight - 1) * static_cast<std::int64_t>(pitch) + rowBytes);
}

std::string planarProblem(const ImageBuffer& source, bool callerMemoryInUse) {
  const std::int64_t plane = static_cast<std::int64_t>(source.iWidth) * source.iHeight;
  for (int i = 0; i < 3; ++i) {
    const int offset = source.pChannels[i].iChannelOffset;
    if (offset < 0 || offset + plane > source.iSize) {
      return textf("Channel offset %d of channel %d lies outside the %d bytes of pixel format '%s'", offset,
                   i, source.iSize, pixelFormatName(source.pixelFormat));
    }
  }
  return callerMemoryInUse ? sizeProblem(source, 3 * plane) : std::string();
}

// The luminance plane is read as one run; each chroma line is widened from at most iWidth / 2 samples.
std::string yuv422PlanarProblem(const ImageBuffer& source) {
  const std::int64_t plane = static_cast<std::int64_t>(source.iWidth) * source.iHeight;
  if (std::string problem = sizeProblem(source, plane); !problem.empty()) return problem;
  for (int i = 1; i < 3; ++i) {
    const ChannelData& channel = source.pChannels[i];
    const std::int64_t samples = std::min<std::int64_t>(std::max(channel.iLinePitch, 0), source.iWidth / 2);
    const std::int64_t end = channel.iChannelOffset +
                             (source.iHeight - 1) * static_cast<std::int64_t>(channel.iLinePitch) + samples;
    if (channel.iChannelOffset < 0 || channel.iLinePitch < 0 || end > source.iSize) {
      return textf("Channel %d (offset %d, line pitch %d) lies outside the %d bytes of pixel format '%s'", i,
                   channel.iChannelOffset, channel.iLinePitch, source.iSize,
                   pixelFormatName(source.pixelFormat));
    }
  }
  return {};
}

}  // namespace

const FormatTraits* findFormatTraits(int pixelFormat) {
  const auto* it = std::find_if(std::begin(kTraits), std::end(kTraits), [&](const FormatTraits& traits) {
    return traits.pixelFormat == pixelFormat;
  });
  return it == std::end(kTraits) ? nullptr : it;
}

bool splitsIntoPlanes(const FormatTraits& traits) {
  return traits.filling == F::Packed8 || traits.filling == F::PackedRGBx || traits.filling == F::Packed16;
}

int bandCount(const FormatTraits& traits) {
  const Allocation a = traits.allocation;
  return a == A::Mono8 || a == A::Mono16 || a == A::Mono32 ? 1 : 3;
}

int usageType(const FormatTraits& traits, int bayerParity) {
  const bool bayerCapable = traits.allocation == A::Mono8 || traits.allocation == A::Mono16;
  return bayerCapable && bayerParity != -1 ? 15 : 1;
}

std::string checkSourceLayout(const ImageBuffer& source, const FormatTraits& traits, bool callerMemoryInUse) {
  if (source.iWidth <= 0) {
    return textf("Invalid value for 'pSrcBuf->iWidth'(%d). Must be greater than 0", source.iWidth);
  }
  if (source.iHeight <= 0) {
    return textf("Invalid value for 'pSrcBuf->iHeight'(%d). Must be greater than 0", source.iHeight);
  }
  if (!source.vpData) return "Invalid value for 'pSrcBuf->vpData'(NULL)";
  const std::int64_t pixels = static_cast<std::int64_t>(source.iWidth) * source.iHeight;
  if (traits.filling == F::Mono) return sizeProblem(source, pixels * sampleBytes(traits.dataType));
  if (traits.filling == F::Mono12Packed) return sizeProblem(source, (pixels * 3 + 1) / 2);
  if (std::string problem = channelProblem(source); !problem.empty()) return problem;
  if (traits.filling == F::Planar) return planarProblem(source, callerMemoryInUse);
  if (traits.filling == F::YUV422Planar) return yuv422PlanarProblem(source);
  if (isPacked(traits.filling)) return packedProblem(source, traits);
  return {};
}

}  // namespace zo::devhub::orvant
