// The image-buffer pixel formats and the fixed rules of each one.
#pragma once

#include <cstdint>

namespace zo {

enum TImageBufferPixelFormat : int32_t {
  ibpfAuto = -1,
  ibpfRaw = 0,
  ibpfMono8 = 1,
  ibpfMono16 = 2,
  ibpfRGBx888Packed = 3,
  ibpfYUV422Packed = 4,
  ibpfRGBx888Planar = 5,
  ibpfMono10 = 6,
  ibpfMono12 = 7,
  ibpfMono14 = 8,
  ibpfRGB888Packed = 9,
  ibpfYUV444Planar = 10,
  ibpfMono32 = 11,
  ibpfYUV422Planar = 12,
  ibpfRGB101010Packed = 13,
  ibpfRGB121212Packed = 14,
  ibpfRGB141414Packed = 15,
  ibpfRGB161616Packed = 16,
  ibpfYUV422_UYVYPacked = 17,
  ibpfMono12Packed_V2 = 18,
  // 19 is not assigned.
  ibpfYUV422_10Packed = 20,
  ibpfYUV422_UYVY_10Packed = 21,
  ibpfBGR888Packed = 22,
  ibpfBGR101010Packed_V2 = 23,
  ibpfYUV444_UYVPacked = 24,
  ibpfYUV444_UYV_10Packed = 25,
  ibpfYUV444Packed = 26,
  ibpfYUV444_10Packed = 27,
  ibpfMono12Packed_V1 = 28,
  ibpfYUV411_UYYVYY_Packed = 29,
  ibpfRGB888Planar = 30,
  ibpfLastValid = ibpfRGB888Planar
};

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
