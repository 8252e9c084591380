// The rule table of the image-buffer pixel formats.
#include "driver_framework/pixel_format.h"

#include <array>
#include <cstddef>

namespace zo {

namespace {

// Holds one row of constants per pixel format and finds the row for a format value. The row says
// how many channels the format has, how wide they are and which rules give its data size, line
// pitch and channel offsets; CImageLayout2D does the arithmetic. A format value is the row's
// index, so the order of the rows is part of their meaning. The short names here keep the rows
// readable.
constexpr DataSizeRule kFactor = DataSizeRule::Factor;
// Rows with this rule carry a size factor of 0, because their one and a half bytes per pixel
// cannot be written as a whole factor.
constexpr DataSizeRule kPacked = DataSizeRule::Packed12;
constexpr LinePitchRule kPitchFactor = LinePitchRule::Factor;
// Goes together with kPacked in the table: pitch and data size both follow the 3 / 2 rule, and the
// pitch factor of 0 is not read.
constexpr LinePitchRule kPitchPacked = LinePitchRule::Packed12;
// Needed because the channels of this format differ in line length, which a single factor cannot
// express.
constexpr LinePitchRule kPitchYUV422Planar = LinePitchRule::YUV422Planar;
// Gives offset 0 for each channel. Packed rows use it, as their channels lie interleaved in one
// plane, and so do the single-channel rows.
constexpr ChannelOffsetRule kNone = ChannelOffsetRule::None;
constexpr ChannelOffsetRule kPlanes = ChannelOffsetRule::Planes;

// Builds the row of a single-channel format. The value argument does not enter the row: it only
// labels it for the reader, and the position in the array decides, so a row must stand where its
// number says. The name must be a string literal, since "ibpf" is joined to it at compile time.
// bpp fills the three pixel pitches, and the last two flags, YUV and RGB, are false.
#define ZO_MONO(value, name, bits, bpp, exact, sizeRule, sizeFactor, pitchRule, pitchFactor, planar) \
  PixelFormatRules {                                                                                 \
    "ibpf" name, name, 1, bits, bpp, exact, sizeRule, sizeFactor, {bpp, bpp, bpp}, pitchRule,        \
        pitchFactor, kNone, planar, false, false, {nullptr, nullptr, nullptr}                         \
  }

// Indexed by format value; entry 19 is unused.
const std::array<PixelFormatRules, 31> kRules = {{
    ZO_MONO(0, "Raw", 0, 0, 0.0, kFactor, 1, kPitchFactor, 0, true),
    ZO_MONO(1, "Mono8", 8, 1, 1.0, kFactor, 1, kPitchFactor, 1, true),
    ZO_MONO(2, "Mono16", 16, 2, 2.0, kFactor, 2, kPitchFactor, 2, true),
    {"ibpfRGBx888Packed", "RGBx888Packed", 3, 8, 4, 4.0, kFactor, 4, {4, 4, 4}, kPitchFactor, 4, kNone, false,
     false, true, {"R", "G", "B"}},
    {"ibpfYUV422Packed", "YUV422Packed", 3, 8, 2, 2.0, kFactor, 2, {2, 4, 4}, kPitchFactor, 2, kNone, false, true,
     false, {"Y", "U", "V"}},
    {"ibpfRGBx888Planar", "RGBx888Planar", 3, 8, 3, 3.0, kFactor, 4, {1, 1, 1}, kPitchFactor, 1,
     ChannelOffsetRule::PlanesPlusX, true, false, true, {"R", "G", "B"}},
    ZO_MONO(6, "Mono10", 10, 2, 2.0, kFactor, 2, kPitchFactor, 2, true),
    ZO_MONO(7, "Mono12", 12, 2, 2.0, kFactor, 2, kPitchFactor, 2, true),
    ZO_MONO(8, "Mono14", 14, 2, 2.0, kFactor, 2, kPitchFactor, 2, true),
    {"ibpfRGB888Packed", "RGB888Packed", 3, 8, 3, 3.0, kFactor, 3, {3, 3, 3}, kPitchFactor, 3, kNone, false, false,
     true, {"R", "G", "B"}},
    {"ibpfYUV444Planar", "YUV444Planar", 3, 8, 3, 3.0, kFactor, 3, {1, 1, 1}, kPitchFactor, 1, kPlanes, true, true,
     false, {"Y", "U", "V"}},
    ZO_MONO(11, "Mono32", 32, 4, 4.0, kFactor, 4, kPitchFactor, 4, true),
    {"ibpfYUV422Planar", "YUV422Planar", 3, 8, 2, 2.0, kFactor, 2, {1, 1, 1}, kPitchYUV422Planar, 1,
     ChannelOffsetRule::YUV422Planar, true, true, false, {"Y", "U", "V"}},
    {"ibpfRGB101010Packed", "RGB101010Packed", 3, 10, 6, 6.0, kFactor, 6, {6, 6, 6}, kPitchFactor, 6, kNone, false,
     false, true, {"R", "G", "B"}},
    {"ibpfRGB121212Packed", "RGB121212Packed", 3, 12, 6, 6.0, kFactor, 6, {6, 6, 6}, kPitchFactor, 6, kNone, false,
     false, true, {"R", "G", "B"}},
    {"ibpfRGB141414Packed", "RGB141414Packed", 3, 14, 6, 6.0, kFactor, 6, {6, 6, 6}, kPitchFactor, 6, kNone, false,
     false, true, {"R", "G", "B"}},
    {"ibpfRGB161616Packed", "RGB161616Packed", 3, 16, 6, 6.0, kFactor, 6, {6, 6, 6}, kPitchFactor, 6, kNone, false,
     false, true, {"R", "G", "B"}},
    {"ibpfYUV422_UYVYPacked", "YUV422_UYVYPacked", 3, 8, 2, 2.0, kFactor, 2, {4, 2, 4}, kPitchFactor, 2, kNone,
     false, true, false, {"U", "Y", "V"}},
    ZO_MONO(18, "Mono12Packed_V2", 12, 2, 1.5, kPacked, 0, kPitchPacked, 0, false),
    {nullptr, nullptr, 0, 0, 0, 0.0, kFactor, 0, {0, 0, 0}, kPitchFactor, 0, kNone, false, false, false,
     {nullptr, nullptr, nullptr}},
    {"ibpfYUV422_10Packed", "YUV422_10Packed", 3, 10, 4, 4.0, kFactor, 4, {4, 8, 8}, kPitchFactor, 4, kNone, false,
     true, false, {"Y", "U", "V"}},
    {"ibpfYUV422_UYVY_10Packed", "YUV422_UYVY_10Packed", 3, 10, 4, 4.0, kFactor, 4, {8, 4, 8}, kPitchFactor, 4,
     kNone, false, true, false, {"U", "Y", "V"}},
    {"ibpfBGR888Packed", "BGR888Packed", 3, 8, 3, 3.0, kFactor, 3, {3, 3, 3}, kPitchFactor, 3, kNone, false, false,
     true, {"B", "G", "R"}},
    {"ibpfBGR101010Packed_V2", "BGR101010Packed_V2", 3, 10, 4, 4.0, kFactor, 4, {4, 4, 4}, kPitchFactor, 4, kNone,
     false, false, true, {"B", "G", "R"}},
    {"ibpfYUV444_UYVPacked", "YUV444_UYVPacked", 3, 8, 3, 3.0, kFactor, 3, {3, 3, 3}, kPitchFactor, 3, kNone, false,
     true, false, {"U", "Y", "V"}},
    {"ibpfYUV444_UYV_10Packed", "YUV444_UYV_10Packed", 3, 10, 6, 6.0, kFactor, 6, {6, 6, 6}, kPitchFactor, 6,
     kNone, false, true, false, {"U", "Y", "V"}},
    {"ibpfYUV444Packed", "YUV444Packed", 3, 8, 3, 3.0, kFactor, 3, {3, 3, 3}, kPitchFactor, 3, kNone, false, true,
     false, {"Y", "U", "V"}},
    {"ibpfYUV444_10Packed", "YUV444_10Packed", 3, 10, 6, 6.0, kFactor, 6, {6, 6, 6}, kPitchFactor, 6, kNone, false,
     true, false, {"Y", "U", "V"}},
    ZO_MONO(28, "Mono12Packed_V1", 12, 2, 1.5, kPacked, 0, kPitchPacked, 0, false),
    {"ibpfYUV411_UYYVYY_Packed", "YUV411_UYYVYY_Packed", 3, 8, 2, 1.5, kPacked, 0, {6, 1, 6}, kPitchPacked, 0,
     kNone, false, true, false, {"U", "Y", "V"}},
    {"ibpfRGB888Planar", "RGB888Planar", 3, 8, 3, 3.0, kFactor, 3, {1, 1, 1}, kPitchFactor, 1, kPlanes, true, false,
     true, {"R", "G", "B"}},
}};

#undef ZO_MONO

}  // namespace

// The pointer refers to the constant table and must not be freed. Null means that the format has
// no rules; callers turn that into their own error, as RulesOf does.
const PixelFormatRules* FindPixelFormatRules(int format) {
  // Both ends are checked because the index operator of std::array does no check. A new format
  // needs its row, the array size and ibpfLastValid changed together.
  if (format < 0 || format > ibpfLastValid) return nullptr;
  const PixelFormatRules& rules = kRules[static_cast<std::size_t>(format)];
  // A row without a name is a gap: format 19 passes the range check but still gives null.
  return rules.internalName ? &rules : nullptr;
}

}  // namespace zo
