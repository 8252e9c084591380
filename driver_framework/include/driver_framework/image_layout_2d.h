// Two-dimensional image layout: pixel format, size, pitches and plane offsets, and the static
// rules of every pixel format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "driver_framework/image_layout.h"
#include "driver_framework/pixel_format.h"

namespace zo {

// Attribute keys of an image layout.
inline constexpr int32_t kLayoutAttrBayerParity = 0;  // absent or -1: not a Bayer image
inline constexpr int32_t kLayoutAttrOffsetX = 1;
inline constexpr int32_t kLayoutAttrOffsetY = 2;
inline constexpr int32_t kLayoutAttrTotalWidth = 3;
inline constexpr int32_t kLayoutAttrTotalHeight = 4;
inline constexpr int32_t kLayoutAttrCalibrationImage = 5;

// Every static operation takes the format as a plain integer and raises zo::EImageLayout (-4070)
// for -1, 19 and values outside 0..30, unless stated otherwise. Used by one thread at a time.
class CImageLayout2D : public CImageLayout {
 public:
  using AttributeMap = std::map<int32_t, int32_t>;

  // Raises zo::EImageLayout for a rejected format.
  explicit CImageLayout2D(int format);
  ~CImageLayout2D() override;

  static int GetChannelCount(int format);
  static int GetChannelBitDepth(int format);
  static int GetBytesPerPixel(int format);
  static double GetBytesPerPixelAccurate(int format);
  static unsigned int GetPixelPitch(int format, int channel);
  static int GetDefaultLinePitch(int format, int width, int channel);
  static int GetDefaultChannelOffset(int format, int width, int height, int channelCount, int channel);
  static std::string GetChannelDesc(int format, int channel);
  // Both accept -1 ("ibpfAuto", "Auto").
  static const char* GetPixelFormatAsString(int format);
  // Internal name of this layout's pixel format ("ibpfMono8" ...), for messages.
  const char* GetPixelFormatName() const { return GetPixelFormatAsString(GetPixelFormat()); }
  static const char* GetPixelFormatAsString_Stripped(int format);
  static bool IsRGBFormat(int format);
  static bool IsPlanarFormat(int format);
  static bool IsYUVFormat(int format);
  static bool IsMono16BitFormat(int format);
  // a x b; raises zo::EImageLayout when the product does not fit 32 bits.
  static unsigned int MultiplyChecked(unsigned int a, unsigned int b);
  // The bytes Allocate reserves for the pixel data of such an image, so a buffer of at least this
  // size always holds it. Raises for sizes Allocate refuses.
  static unsigned int CalculateImageSize(int format, int width, int height);

  // Lays the image out for format, width and height, then sizes an attached buffer for data and
  // footer; true when the buffer had to (re)allocate, false without a buffer. A refused request
  // leaves the layout as it was.
  bool Allocate(int format, int width, int height);
  // Resets line pitches and channel offsets to the defaults of the format and size.
  void UpdateDefaultLayout();

  bool GetAttribute(int32_t key, int32_t& value) const;
  void SetAttribute(int32_t key, int32_t value);
  bool HasAttribute(int32_t key) const;
  bool RemoveAttribute(int32_t key);
  const AttributeMap& GetAttributes() const { return m_attributes; }
  void SetAttributes(const AttributeMap& attributes) { m_attributes = attributes; }

  // -1 for a channel out of range.
  int GetLinePitch(int channel) const;
  // A channel out of range is ignored.
  void SetLinePitch(int linePitch, int channel);
  // 0 for a channel out of range.
  int GetChannelOffset(int channel) const;

  int GetBytesPerPixelOfLayout() const { return GetBytesPerPixel(m_pixelFormat); }
  int GetChannelBitDepthOfLayout(int /*channel*/) const { return GetChannelBitDepth(m_pixelFormat); }
  int GetChannelCountOfLayout() const { return GetChannelCount(m_pixelFormat); }
  int GetMaxPixelValue() const;

  TImageBufferPixelFormat GetPixelFormat() const { return m_pixelFormat; }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }

 private:
  struct DefaultLayout {
    std::vector<int32_t> linePitches;
    std::vector<int32_t> channelOffsets;
  };
  static size_t CalculateDataSize(int format, int width, int height, const char* operation);
  static DefaultLayout ComputeDefaultLayout(int format, int width, int height);

  TImageBufferPixelFormat m_pixelFormat;
  int32_t m_width = 0;
  int32_t m_height = 0;
  AttributeMap m_attributes;
  std::vector<int32_t> m_linePitches;     // one per channel
  std::vector<int32_t> m_channelOffsets;  // one per channel
};

}  // namespace zo
