// Names of the image buffer pixel formats, for messages.
#include "pixel_format_names.h"

#include <iterator>

namespace zo::devhub {

namespace {

constexpr const char* kNames[] = {
    "ibpfRaw",
    "ibpfMono8",
    "ibpfMono16",
    "ibpfRGBx888Packed",
    "ibpfYUV422Packed",
    "ibpfRGBx888Planar",
    "ibpfMono10",
    "ibpfMono12",
    "ibpfMono14",
    "ibpfRGB888Packed",
    "ibpfYUV444Planar",
    "ibpfMono32",
    "ibpfYUV422Planar",
    "ibpfRGB101010Packed",
    "ibpfRGB121212Packed",
    "ibpfRGB141414Packed",
    "ibpfRGB161616Packed",
    "ibpfYUV422_UYVYPacked",
    "ibpfMono12Packed_V2",
    "",
    "ibpfYUV422_10Packed",
    "ibpfYUV422_UYVY_10Packed",
    "ibpfBGR888Packed",
    "ibpfBGR101010Packed_V2",
    "ibpfYUV444_UYVPacked",
    "ibpfYUV444_UYV_10Packed",
    "ibpfYUV444Packed",
    "ibpfYUV444_10Packed",
    "ibpfMono12Packed_V1",
    "ibpfYUV411_UYYVYY_Packed",
    "ibpfRGB888Planar",
};

}  // namespace

const char* pixelFormatName(int pixelFormat) {
  if (pixelFormat == -1) return "ibpfAuto";
  if (pixelFormat < 0 || pixelFormat >= static_cast<int>(std::size(kNames))) return "";
  return kNames[pixelFormat];
}

}  // namespace zo::devhub
