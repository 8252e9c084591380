// Two-dimensional image layout and the static rules of the pixel formats.
#include "driver_framework/image_layout_2d.h"

#include <cstdint>
#include <limits>

#include "support/exceptions.h"
#include "support/string_utils.h"

namespace zo {

namespace {

// Turns a pixel format, a width and a height into the memory layout of an image: its data size
// plus a line pitch and an offset for each channel. The static methods fetch the format's row
// through RulesOf, which raises EImageLayout when there is none, and then apply the rule stored in
// that row. An object holds one such layout. Allocate and UpdateDefaultLayout replace its pitches
// and offsets as a whole, so a pitch set through SetLinePitch lasts until one of them runs.
constexpr const char* kClass = "zo::CImageLayout2D::";

[[noreturn]] void RaiseUnhandledFormat(const char* operation, int format) {
  throw EImageLayout(
      FormatString("An unhandled format was encountered in '%s%s': %d", kClass, operation, format));
}

[[noreturn]] void RaiseSizeTooLarge(uint64_t a, uint64_t b) {
  throw EImageLayout(FormatString("The requested size(%llux%llu) is larger than this buffer can store",
                                  static_cast<unsigned long long>(a), static_cast<unsigned long long>(b)));
}

// The reference points into the constant rule table, so it stays valid after the call. The
// operation name only serves the error text.
const PixelFormatRules& RulesOf(int format, const char* operation) {
  const PixelFormatRules* rules = FindPixelFormatRules(format);
  if (!rules) RaiseUnhandledFormat(operation, format);
  return *rules;
}

// Pitches and offsets are 32-bit fields: a value beyond that range is a size error.
int32_t ToInt32(int64_t value, uint64_t a, uint64_t b) {
  // Tested before the cast, because narrowing would silently change the value: 3000000000 does not
  // fit and would come out negative. a and b only feed the message.
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
    RaiseSizeTooLarge(a, b);
  return static_cast<int32_t>(value);
}

[[noreturn]] void RaiseInvalidChannel(int channel, const char* operation, int format) {
  // The callers have already looked the format up, so RulesOf finds its row here and the caller
  // gets the channel error, not a format error.
  throw EImageLayout(FormatString("Invalid channel(%d) encountered in '%s%s' for format '%s'", channel, kClass,
                                  operation, RulesOf(format, operation).internalName));
}

}  // namespace

// Static rules ----------------------------------------------------------------------------------

int CImageLayout2D::GetChannelCount(int format) { return RulesOf(format, "GetChannelCount").channelCount; }

int CImageLayout2D::GetChannelBitDepth(int format) {
  return RulesOf(format, "GetChannelBitDepth").bitsPerChannel;
}

int CImageLayout2D::GetBytesPerPixel(int format) { return RulesOf(format, "GetBytesPerPixel").bytesPerPixel; }

// Differs from GetBytesPerPixel where pixels share bytes: Mono12Packed_V2 gives 1.5 here and 2
// there.
double CImageLayout2D::GetBytesPerPixelAccurate(int format) {
  return RulesOf(format, "GetBytesPerPixelAccurate").exactBytesPerPixel;
}

unsigned int CImageLayout2D::GetPixelPitch(int format, int channel) {
  const PixelFormatRules& rules = RulesOf(format, "GetPixelPitch");
  // Single-channel formats ignore the channel argument, so even channel -1 gets an answer.
  if (rules.channelCount == 1) return rules.pixelPitch[0];
  if (channel < 0 || channel > 2) RaiseInvalidChannel(channel, "GetPixelPitch", format);
  return rules.pixelPitch[channel];
}

int CImageLayout2D::GetDefaultLinePitch(int format, int width, int channel) {
  const PixelFormatRules& rules = RulesOf(format, "GetDefaultLinePitch");
  const int64_t w = width;
  switch (rules.linePitchRule) {
    case LinePitchRule::Packed12:
      // A pixel takes one and a half bytes: 640 pixels need 640 * 3 / 2 = 960 bytes. The
      // multiplication has to come first, since 3 / 2 alone is 1 in integers.
      return ToInt32(w * 3 / 2, static_cast<uint32_t>(width), 3);
    case LinePitchRule::YUV422Planar:
      // The first channel has full width and the other two half of it: width 640 gives 640, 320
      // and 320. Other channel numbers give -1 instead of an exception.
      if (channel == 0) return width;
      return channel == 1 || channel == 2 ? width / 2 : -1;
    case LinePitchRule::Factor:
      break;
  }
  return ToInt32(w * rules.linePitchFactor, static_cast<uint32_t>(width), rules.linePitchFactor);
}

int CImageLayout2D::GetDefaultChannelOffset(int format, int width, int height, int channelCount, int channel) {
  const PixelFormatRules& rules = RulesOf(format, "GetDefaultChannelOffset");
  // Widened before multiplying, so that the product of two large ints cannot overflow before
  // ToInt32 has checked it.
  const int64_t plane = static_cast<int64_t>(width) * height;
  const auto checked = [&](int64_t value) {
    return ToInt32(value, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  };
  switch (rules.channelOffsetRule) {
    case ChannelOffsetRule::None:
      return 0;
    case ChannelOffsetRule::Planes:
      return channel >= 0 && channel < channelCount ? checked(plane * channel) : -1;
    // One channel more than the count is accepted: with three channels at 640x480, channel 3
    // starts at 307200 * 3 = 921600.
    case ChannelOffsetRule::PlanesPlusX:
      // The fourth (x) plane sits behind the three colour planes.
      return channel >= 0 && channel < channelCount + 1 ? checked(plane * channel) : -1;
    case ChannelOffsetRule::YUV422Planar:
      if (channel >= channelCount) return -1;
      // The second channel follows the full first plane, the third half a plane later: 640x480
      // gives the offsets 0, 307200 and 460800.
      if (channel == 1) return checked(plane);
      return channel == 2 ? checked(plane * 3 / 2) : 0;
  }
  return 0;
}

std::string CImageLayout2D::GetChannelDesc(int format, int channel) {
  const PixelFormatRules& rules = RulesOf(format, "GetChannelDesc");
  // With a single channel the format's short name stands in for a channel name, for example
  // "Mono8".
  if (rules.channelCount == 1) return rules.shortName;
  if (channel < 0 || channel > 2) RaiseInvalidChannel(channel, "GetChannelDesc", format);
  return rules.channelDesc[channel];
}

const char* CImageLayout2D::GetPixelFormatAsString(int format) {
  // Answered before the lookup, because the rule table has no row of this name.
  if (format == ibpfAuto) return "ibpfAuto";
  return RulesOf(format, "GetPixelFormatAsString").internalName;
}

const char* CImageLayout2D::GetPixelFormatAsString_Stripped(int format) {
  if (format == ibpfAuto) return "Auto";
  return RulesOf(format, "GetPixelFormatAsString_Stripped").shortName;
}

bool CImageLayout2D::IsRGBFormat(int format) {
  const PixelFormatRules& rules = RulesOf(format, "IsRGBFormat");
  // The bit depth counts as well as the family: RGB888Packed with 8 bits gives false,
  // RGB101010Packed with 10 bits gives true.
  return rules.rgbFamily && rules.bitsPerChannel > 8 && rules.bitsPerChannel <= 16;
}

bool CImageLayout2D::IsPlanarFormat(int format) { return RulesOf(format, "IsPlanarFormat").planar; }

bool CImageLayout2D::IsYUVFormat(int format) { return RulesOf(format, "IsYUVFormat").yuv; }

bool CImageLayout2D::IsMono16BitFormat(int format) {
  const PixelFormatRules& rules = RulesOf(format, "IsMono16BitFormat");
  // Tests the table's bytes per pixel, not the bit depth. Mono10 to Mono16 qualify, and so do the
  // packed 12-bit mono formats, whose rows also say 2.
  return rules.channelCount == 1 && rules.bytesPerPixel == 2;
}

unsigned int CImageLayout2D::MultiplyChecked(unsigned int a, unsigned int b) {
  // The product of two 32-bit values fits in 64 bits, so the check sees the true result: 65536 x
  // 65536 is 4294967296, one more than the limit, and raises.
  const uint64_t product = static_cast<uint64_t>(a) * b;
  if (product > std::numeric_limits<unsigned int>::max()) RaiseSizeTooLarge(a, b);
  return static_cast<unsigned int>(product);
}

// n x factor, or for the packed 12-bit formats ceil(3n / 2) plus one byte for odd n; worked out in
// 64 bits and rounded up, so the size never falls short of the image.
size_t CImageLayout2D::CalculateDataSize(int format, int width, int height, const char* operation) {
  // Must come before the casts below, which would turn a width of -1 into 4294967295.
  if (width < 0 || height < 0)
    throw EImageLayout(
        FormatString("Invalid image size(%dx%d) encountered in '%s%s'", width, height, kClass, operation));
  const unsigned int n = MultiplyChecked(static_cast<unsigned int>(width), static_cast<unsigned int>(height));
  const PixelFormatRules* rules = FindPixelFormatRules(format);
  if (!rules) RaiseUnhandledFormat(operation, format);
  if (rules->dataSizeRule == DataSizeRule::Factor) return MultiplyChecked(n, rules->dataSizeFactor);
  const uint64_t threeN = MultiplyChecked(n, 3);
  // Five pixels give 15, then 16 / 2 = 8, plus 1 for the odd count, so 9 bytes. Four pixels give
  // 12, then 13 / 2 = 6 and no extra byte.
  return static_cast<size_t>((threeN + 1) / 2 + (n % 2));
}

unsigned int CImageLayout2D::CalculateImageSize(int format, int width, int height) {
  // The cast loses nothing: both size rules go through MultiplyChecked and stay within 32 bits.
  return static_cast<unsigned int>(CalculateDataSize(format, width, height, "CalculateImageSize"));
}

// Layout ----------------------------------------------------------------------------------------

CImageLayout2D::CImageLayout2D(int format) : m_pixelFormat(static_cast<TImageBufferPixelFormat>(format)) {
  // Called only for its exception: an unknown format stops the construction here.
  RulesOf(format, "CImageLayout2D");
  UpdateDefaultLayout();
}

CImageLayout2D::~CImageLayout2D() = default;

CImageLayout2D::DefaultLayout CImageLayout2D::ComputeDefaultLayout(int format, int width, int height) {
  const int c = GetChannelCount(format);
  DefaultLayout layout;
  layout.linePitches.resize(static_cast<size_t>(c));
  layout.channelOffsets.resize(static_cast<size_t>(c));
  for (int i = 0; i < c; ++i) {
    layout.linePitches[static_cast<size_t>(i)] = GetDefaultLinePitch(format, width, i);
    layout.channelOffsets[static_cast<size_t>(i)] = GetDefaultChannelOffset(format, width, height, c, i);
  }
  return layout;
}

void CImageLayout2D::UpdateDefaultLayout() {
  DefaultLayout layout = ComputeDefaultLayout(m_pixelFormat, m_width, m_height);
  m_linePitches = std::move(layout.linePitches);
  m_channelOffsets = std::move(layout.channelOffsets);
}

bool CImageLayout2D::Allocate(int format, int width, int height) {
  // Size and layout are worked out before a member changes, so an exception from either leaves the
  // old layout complete.
  const size_t dataSize = CalculateDataSize(format, width, height, "Allocate");
  DefaultLayout layout = ComputeDefaultLayout(format, width, height);
  m_width = width;
  m_height = height;
  m_pixelFormat = static_cast<TImageBufferPixelFormat>(format);
  m_linePitches = std::move(layout.linePitches);
  m_channelOffsets = std::move(layout.channelOffsets);
  m_dataSize = dataSize;
  // The footer is added to the requested size but is not part of m_dataSize. The result is false
  // without an attached buffer or when EnsureSize returns false; the new format and geometry stay
  // set in both cases.
  return m_pBuffer ? m_pBuffer->EnsureSize(m_dataSize + m_footerSize) : false;
}

bool CImageLayout2D::GetAttribute(int32_t key, int32_t& value) const {
  const auto it = m_attributes.find(key);
  // A missing key leaves value untouched.
  if (it == m_attributes.end()) return false;
  value = it->second;
  return true;
}

void CImageLayout2D::SetAttribute(int32_t key, int32_t value) { m_attributes[key] = value; }

bool CImageLayout2D::HasAttribute(int32_t key) const { return m_attributes.count(key) != 0; }

bool CImageLayout2D::RemoveAttribute(int32_t key) { return m_attributes.erase(key) != 0; }

int CImageLayout2D::GetLinePitch(int channel) const {
  if (channel < 0 || static_cast<size_t>(channel) >= m_linePitches.size()) return -1;
  return m_linePitches[static_cast<size_t>(channel)];
}

void CImageLayout2D::SetLinePitch(int linePitch, int channel) {
  // An unknown channel is ignored without an error. Changing a pitch recalculates neither the
  // offsets nor the data size.
  if (channel < 0 || static_cast<size_t>(channel) >= m_linePitches.size()) return;
  m_linePitches[static_cast<size_t>(channel)] = linePitch;
}

int CImageLayout2D::GetChannelOffset(int channel) const {
  // An unknown channel gives 0 here, while GetLinePitch gives -1, so 0 does not prove that the
  // channel exists.
  if (channel < 0 || static_cast<size_t>(channel) >= m_channelOffsets.size()) return 0;
  return m_channelOffsets[static_cast<size_t>(channel)];
}

int CImageLayout2D::GetMaxPixelValue() const {
  // Handled apart, because shifting a 32-bit value by 32 is undefined. Other depths use the shift:
  // 12 bits give 4096 - 1 = 4095.
  if (m_pixelFormat == ibpfMono32) return std::numeric_limits<int32_t>::max();
  return static_cast<int>((1u << GetChannelBitDepth(m_pixelFormat)) - 1u);
}

}  // namespace zo
