// The image-buffer pixel formats and the fixed rules of each one.
#pragma once

#include <cstdint>

#include "devhub/image_buffer.h"

namespace zo {

// The pixel formats are those of the device manager's public records: one list for applications,
// the device manager and the driver libraries.
using ::TImageBufferPixelFormat;
using enum ::TImageBufferPixelFormat;
inline constexpr TImageBufferPixelFormat ibpfLastValid = ibpfRGB888Planar;

// How a format's buffer size follows from the pixel count n.
enum class DataSizeRule { Factor, Packed12 };

// How a format's default line pitch follows from the width w.
enum class LinePitchRule { Factor, Packed12, YUV422Planar };

// How a format's planes are placed behind each other.
enum class ChannelOffsetRule { None, Planes, PlanesPlusX, YUV422Planar };

// The fixed rules of one pixel format.
struct PixelFormatRules {
  const char* internalName;
  const char* shortName;
  int channelCount;
  int bitsPerChannel;
  int bytesPerPixel;
  double exactBytesPerPixel;
  DataSizeRule dataSizeRule;
  unsigned int dataSizeFactor;  // bytes per pixel of the Factor rule
  unsigned int pixelPitch[3];
  LinePitchRule linePitchRule;
  int linePitchFactor;  // bytes per pixel of the Factor rule
  ChannelOffsetRule channelOffsetRule;
  bool planar;
  bool yuv;
  bool rgbFamily;
  const char* channelDesc[3];  // null for single-channel formats: they answer their short name
};

// The rules of format, or null for -1, 19 and every value outside 0..30.
const PixelFormatRules* FindPixelFormatRules(int format);

}  // namespace zo
