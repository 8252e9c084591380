// Tests of the pixel-format rules and of the two-dimensional image layout.
#include "driver_framework/image_layout_2d.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "driver_framework/buffer.h"
#include "support/exceptions.h"

namespace {

using zo::CImageLayout2D;

// One row holds the expected results for one pixel format. The parameterised tests run every row
// through the static rules, a real allocation and a refused one, so a new format needs a complete
// row here.
struct FormatRow {
  int value;
  const char* internalName;
  const char* shortName;
  // Counts the channels that carry data: the RGBx formats have 3 although a pixel takes 4 bytes.
  int channels;
  // Bits per channel, not per pixel. Raw has 0 here and 0 bytes per pixel, yet its sizes are
  // computed with one byte per pixel.
  int bits;
  // Whole bytes, rounded up: the packed 12-bit formats have 2 here and 1.5 in the next field.
  int bytesPerPixel;
  double exactBytesPerPixel;
  // An odd count shows the rounding of formats that store two pixels in three bytes: 21 pixels
  // need 11 pairs, so 33 bytes and not 31.5.
  size_t size7x3;  // data size of a 7 x 3 image (odd pixel count)
  size_t size8x2;
  // All three values count even for single-channel formats, because the rules are asked for
  // channels 0 to 2 in every case.
  unsigned int pixelPitch[3];
  // Single-channel rows fill in only the first value, which holds for any channel asked for. The
  // pitch rounds down: 7 pixels at 1.5 bytes give 10, and the half-width chroma planes of
  // YUV422Planar give 3.
  int linePitch7[3];  // default line pitch per channel at width 7
  // A full plane is 14 bytes, so three planes start at 0, 14 and 28. In YUV422Planar the chroma
  // planes are half as large, which puts the third at 14 + 7 = 21.
  int offsets7x2[3];  // default channel offsets of a 7 x 2 image
  // Also true for single-channel formats, except the packed 12-bit ones.
  bool planar;
  bool yuv;
  // Expected result of IsRGBFormat(), which is false for the 8-bit RGB formats.
  bool rgbAbove8Bits;
  const char* desc;  // channel letters; empty for single-channel formats
};

// GoogleTest prints the parameter with this when a test fails. It has to stay in the namespace of
// FormatRow to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const FormatRow& row) { return os << row.internalName; }

// clang-format off
const FormatRow kFormats[] = {
    {0, "ibpfRaw", "Raw", 1, 0, 0, 0.0, 21, 16, {0, 0, 0}, {0}, {0}, true, false, false, ""},
    {1, "ibpfMono8", "Mono8", 1, 8, 1, 1.0, 21, 16, {1, 1, 1}, {7}, {0}, true, false, false, ""},
    {2, "ibpfMono16", "Mono16", 1, 16, 2, 2.0, 42, 32, {2, 2, 2}, {14}, {0}, true, false, false, ""},
    {3, "ibpfRGBx888Packed", "RGBx888Packed", 3, 8, 4, 4.0, 84, 64, {4, 4, 4}, {28, 28, 28}, {0, 0, 0}, false, false, false, "RGB"},
    {4, "ibpfYUV422Packed", "YUV422Packed", 3, 8, 2, 2.0, 42, 32, {2, 4, 4}, {14, 14, 14}, {0, 0, 0}, false, true, false, "YUV"},
    {5, "ibpfRGBx888Planar", "RGBx888Planar", 3, 8, 3, 3.0, 84, 64, {1, 1, 1}, {7, 7, 7}, {0, 14, 28}, true, false, false, "RGB"},
    {6, "ibpfMono10", "Mono10", 1, 10, 2, 2.0, 42, 32, {2, 2, 2}, {14}, {0}, true, false, false, ""},
    {7, "ibpfMono12", "Mono12", 1, 12, 2, 2.0, 42, 32, {2, 2, 2}, {14}, {0}, true, false, false, ""},
    {8, "ibpfMono14", "Mono14", 1, 14, 2, 2.0, 42, 32, {2, 2, 2}, {14}, {0}, true, false, false, ""},
    {9, "ibpfRGB888Packed", "RGB888Packed", 3, 8, 3, 3.0, 63, 48, {3, 3, 3}, {21, 21, 21}, {0, 0, 0}, false, false, false, "RGB"},
    {10, "ibpfYUV444Planar", "YUV444Planar", 3, 8, 3, 3.0, 63, 48, {1, 1, 1}, {7, 7, 7}, {0, 14, 28}, true, true, false, "YUV"},
    {11, "ibpfMono32", "Mono32", 1, 32, 4, 4.0, 84, 64, {4, 4, 4}, {28}, {0}, true, false, false, ""},
    {12, "ibpfYUV422Planar", "YUV422Planar", 3, 8, 2, 2.0, 42, 32, {1, 1, 1}, {7, 3, 3}, {0, 14, 21}, true, true, false, "YUV"},
    {13, "ibpfRGB101010Packed", "RGB101010Packed", 3, 10, 6, 6.0, 126, 96, {6, 6, 6}, {42, 42, 42}, {0, 0, 0}, false, false, true, "RGB"},
    {14, "ibpfRGB121212Packed", "RGB121212Packed", 3, 12, 6, 6.0, 126, 96, {6, 6, 6}, {42, 42, 42}, {0, 0, 0}, false, false, true, "RGB"},
    {15, "ibpfRGB141414Packed", "RGB141414Packed", 3, 14, 6, 6.0, 126, 96, {6, 6, 6}, {42, 42, 42}, {0, 0, 0}, false, false, true, "RGB"},
    {16, "ibpfRGB161616Packed", "RGB161616Packed", 3, 16, 6, 6.0, 126, 96, {6, 6, 6}, {42, 42, 42}, {0, 0, 0}, false, false, true, "RGB"},
    {17, "ibpfYUV422_UYVYPacked", "YUV422_UYVYPacked", 3, 8, 2, 2.0, 42, 32, {4, 2, 4}, {14, 14, 14}, {0, 0, 0}, false, true, false, "UYV"},
    {18, "ibpfMono12Packed_V2", "Mono12Packed_V2", 1, 12, 2, 1.5, 33, 24, {2, 2, 2}, {10}, {0}, false, false, false, ""},
    {20, "ibpfYUV422_10Packed", "YUV422_10Packed", 3, 10, 4, 4.0, 84, 64, {4, 8, 8}, {28, 28, 28}, {0, 0, 0}, false, true, false, "YUV"},
    {21, "ibpfYUV422_UYVY_10Packed", "YUV422_UYVY_10Packed", 3, 10, 4, 4.0, 84, 64, {8, 4, 8}, {28, 28, 28}, {0, 0, 0}, false, true, false, "UYV"},
    {22, "ibpfBGR888Packed", "BGR888Packed", 3, 8, 3, 3.0, 63, 48, {3, 3, 3}, {21, 21, 21}, {0, 0, 0}, false, false, false, "BGR"},
    {23, "ibpfBGR101010Packed_V2", "BGR101010Packed_V2", 3, 10, 4, 4.0, 84, 64, {4, 4, 4}, {28, 28, 28}, {0, 0, 0}, false, false, true, "BGR"},
    {24, "ibpfYUV444_UYVPacked", "YUV444_UYVPacked", 3, 8, 3, 3.0, 63, 48, {3, 3, 3}, {21, 21, 21}, {0, 0, 0}, false, true, false, "UYV"},
    {25, "ibpfYUV444_UYV_10Packed", "YUV444_UYV_10Packed", 3, 10, 6, 6.0, 126, 96, {6, 6, 6}, {42, 42, 42}, {0, 0, 0}, false, true, false, "UYV"},
    {26, "ibpfYUV444Packed", "YUV444Packed", 3, 8, 3, 3.0, 63, 48, {3, 3, 3}, {21, 21, 21}, {0, 0, 0}, false, true, false, "YUV"},
    {27, "ibpfYUV444_10Packed", "YUV444_10Packed", 3, 10, 6, 6.0, 126, 96, {6, 6, 6}, {42, 42, 42}, {0, 0, 0}, false, true, false, "YUV"},
    {28, "ibpfMono12Packed_V1", "Mono12Packed_V1", 1, 12, 2, 1.5, 33, 24, {2, 2, 2}, {10}, {0}, false, false, false, ""},
    {29, "ibpfYUV411_UYYVYY_Packed", "YUV411_UYYVYY_Packed", 3, 8, 2, 1.5, 33, 24, {6, 1, 6}, {10, 10, 10}, {0, 0, 0}, false, true, false, "UYV"},
    {30, "ibpfRGB888Planar", "RGB888Planar", 3, 8, 3, 3.0, 63, 48, {1, 1, 1}, {7, 7, 7}, {0, 14, 28}, true, false, false, "RGB"},
};
// clang-format on

class PixelFormatTable : public ::testing::TestWithParam<FormatRow> {};

TEST_P(PixelFormatTable, StaticRulesMatchTheFormat) {
  const FormatRow& f = GetParam();
  EXPECT_STREQ(CImageLayout2D::GetPixelFormatAsString(f.value), f.internalName);
  EXPECT_STREQ(CImageLayout2D::GetPixelFormatAsString_Stripped(f.value), f.shortName);
  EXPECT_EQ(CImageLayout2D::GetChannelCount(f.value), f.channels);
  EXPECT_EQ(CImageLayout2D::GetChannelBitDepth(f.value), f.bits);
  EXPECT_EQ(CImageLayout2D::GetBytesPerPixel(f.value), f.bytesPerPixel);
  EXPECT_DOUBLE_EQ(CImageLayout2D::GetBytesPerPixelAccurate(f.value), f.exactBytesPerPixel);
  EXPECT_EQ(CImageLayout2D::IsPlanarFormat(f.value), f.planar);
  EXPECT_EQ(CImageLayout2D::IsYUVFormat(f.value), f.yuv);
  EXPECT_EQ(CImageLayout2D::IsRGBFormat(f.value), f.rgbAbove8Bits);
  // Derived from the other columns. The packed 12-bit formats count as 16-bit mono too, since
  // their rounded pixel size is 2.
  EXPECT_EQ(CImageLayout2D::IsMono16BitFormat(f.value), f.channels == 1 && f.bytesPerPixel == 2);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(CImageLayout2D::GetPixelPitch(f.value, c), f.pixelPitch[c]) << "channel " << c;
    if (f.channels == 1) {
      EXPECT_EQ(CImageLayout2D::GetChannelDesc(f.value, c), f.shortName);
      EXPECT_EQ(CImageLayout2D::GetDefaultLinePitch(f.value, 7, c), f.linePitch7[0]);
    } else {
      // The letters follow the channel order in memory, so channel 0 of a "UYV" format is "U".
      EXPECT_EQ(CImageLayout2D::GetChannelDesc(f.value, c), std::string(1, f.desc[c]));
      EXPECT_EQ(CImageLayout2D::GetDefaultLinePitch(f.value, 7, c), f.linePitch7[c]);
    }
  }
  if (f.channels == 1) {
    // Single-channel formats ignore the channel number, whereas the others throw from channel 3
    // on.
    EXPECT_EQ(CImageLayout2D::GetChannelDesc(f.value, 5), f.shortName);
  } else {
    EXPECT_THROW(CImageLayout2D::GetChannelDesc(f.value, 3), zo::EImageLayout);
    EXPECT_THROW(CImageLayout2D::GetPixelPitch(f.value, 3), zo::EImageLayout);
  }
}

TEST_P(PixelFormatTable, AllocatedLayoutHoldsTheImageInAnAlignedBuffer) {
  const FormatRow& f = GetParam();
  CImageLayout2D layout(f.value);
  layout.AttachBuffer(std::make_unique<zo::CPoolBuffer>(64));
  // Set before Allocate(), so that the block is requested with room for the footer.
  layout.SetFooterSize(5);

  // True means that a new block was allocated, which the first request on an empty buffer always
  // needs.
  EXPECT_TRUE(layout.Allocate(f.value, 7, 3));
  EXPECT_EQ(layout.GetDataSize(), f.size7x3);
  EXPECT_EQ(CImageLayout2D::CalculateImageSize(f.value, 7, 3), f.size7x3);
  EXPECT_GE(CImageLayout2D::CalculateImageSize(f.value, 7, 3), f.exactBytesPerPixel * 21);
  const zo::CBuffer* buffer = layout.GetBuffer();
  const auto data = reinterpret_cast<uintptr_t>(buffer->GetBufferPointer());
  const auto memory = reinterpret_cast<uintptr_t>(buffer->GetMemory());
  EXPECT_EQ(data % 64, 0u);
  // Alignment may move the data start past the start of the memory, so image and footer are
  // measured from the aligned address against the end of the whole block.
  EXPECT_LE(data + f.size7x3 + 5, memory + buffer->GetAllocatedSize());

  for (int c = 0; c < f.channels; ++c) EXPECT_EQ(layout.GetLinePitch(c), f.linePitch7[c]) << "channel " << c;
  EXPECT_EQ(layout.GetLinePitch(f.channels), -1);
  EXPECT_EQ(layout.GetChannelCountOfLayout(), f.channels);
  EXPECT_EQ(layout.GetBytesPerPixelOfLayout(), f.bytesPerPixel);
  // For 10 bits this is 1023, and for Raw with 0 bits it is 0. Mono32 is limited to the largest
  // signed int and kept out of the shift, because shifting a 32-bit int by 32 is undefined.
  EXPECT_EQ(layout.GetMaxPixelValue(), f.value == zo::ibpfMono32 ? 2147483647 : (1 << f.bits) - 1);

  // A smaller image reuses the block.
  EXPECT_FALSE(layout.Allocate(f.value, 8, 2));
  EXPECT_EQ(layout.GetDataSize(), f.size8x2);

  // Two lines of 7 pixels match the offsets7x2 column; this still fits into the block of the first
  // allocation.
  EXPECT_FALSE(layout.Allocate(f.value, 7, 2));
  for (int c = 0; c < f.channels; ++c) EXPECT_EQ(layout.GetChannelOffset(c), f.offsets7x2[c]) << "channel " << c;
  // Past the last channel the offset is 0, unlike the line pitch, which is -1.
  EXPECT_EQ(layout.GetChannelOffset(f.channels), 0);
}

TEST_P(PixelFormatTable, OversizedImageIsRefusedAndLeavesTheLayoutAsItWas) {
  const FormatRow& f = GetParam();
  CImageLayout2D layout(f.value);
  layout.Allocate(f.value, 7, 3);
  try {
    // 65536 x 65536 is 2^32 pixels, one more than a 32-bit size can count even at one byte per
    // pixel.
    layout.Allocate(f.value, 65536, 65536);
    // FAIL() records the failure and returns from the test; it throws nothing that the handler
    // below could catch.
    FAIL() << "no size error";
  } catch (const zo::EImageLayout& e) {
    EXPECT_EQ(e.code(), -4070);
    EXPECT_EQ(e.message(), "The requested size(65536x65536) is larger than this buffer can store");
  }
  EXPECT_THROW(CImageLayout2D::CalculateImageSize(f.value, 65536, 65536), zo::EImageLayout);
  EXPECT_THROW(layout.Allocate(f.value, -1, 3), zo::EImageLayout);
  // A refused request, too large or negative, must not leave a half-updated layout: the 7 x 3
  // geometry, size and pitch are all still there.
  EXPECT_EQ(layout.GetWidth(), 7);
  EXPECT_EQ(layout.GetHeight(), 3);
  EXPECT_EQ(layout.GetDataSize(), f.size7x3);
  EXPECT_EQ(layout.GetLinePitch(0), f.linePitch7[0]);
}

// The short names serve as test name suffixes, so they must be unique and consist of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(AllFormats, PixelFormatTable, ::testing::ValuesIn(kFormats),
                         [](const auto& p) { return std::string(p.param.shortName); });

TEST(PixelFormat, RefusedValuesRaiseTheUnhandledFormatError) {
  // 19 is the gap inside the number range and 31 comes right after the last format of the table.
  for (int format : {-2, 19, 31, 1000}) {
    SCOPED_TRACE(format);
    try {
      CImageLayout2D::GetChannelCount(format);
      FAIL() << "accepted";
    } catch (const zo::EImageLayout& e) {
      EXPECT_EQ(e.code(), -4070);
      // The message names the method that was called, so each rule has to report under its own
      // name.
      EXPECT_EQ(e.message(), "An unhandled format was encountered in 'zo::CImageLayout2D::GetChannelCount': " +
                                 std::to_string(format));
    }
    EXPECT_THROW(CImageLayout2D::GetPixelFormatAsString(format), zo::EImageLayout);
    EXPECT_THROW(CImageLayout2D::GetPixelFormatAsString_Stripped(format), zo::EImageLayout);
    EXPECT_THROW(CImageLayout2D::GetBytesPerPixel(format), zo::EImageLayout);
    EXPECT_THROW(CImageLayout2D::GetDefaultLinePitch(format, 8, 0), zo::EImageLayout);
    EXPECT_THROW(CImageLayout2D::CalculateImageSize(format, 8, 8), zo::EImageLayout);
    // The constructor checks its format too, so no layout with a refused format can come into
    // being.
    EXPECT_THROW(CImageLayout2D layout(format), zo::EImageLayout);
  }
  // Auto has names only.
  EXPECT_STREQ(CImageLayout2D::GetPixelFormatAsString(zo::ibpfAuto), "ibpfAuto");
  EXPECT_STREQ(CImageLayout2D::GetPixelFormatAsString_Stripped(zo::ibpfAuto), "Auto");
  // Auto describes no memory layout, so the rules for channels and sizes refuse it like an unknown
  // value.
  EXPECT_THROW(CImageLayout2D::GetChannelCount(zo::ibpfAuto), zo::EImageLayout);
  EXPECT_THROW(CImageLayout2D::IsRGBFormat(zo::ibpfAuto), zo::EImageLayout);
}

TEST(PixelFormat, InvalidChannelMessageNamesOperationAndFormat) {
  try {
    // Channel 3 is the first invalid one, as a three-channel format numbers its channels 0 to 2.
    CImageLayout2D::GetChannelDesc(zo::ibpfRGB888Packed, 3);
    FAIL() << "accepted";
  } catch (const zo::EImageLayout& e) {
    EXPECT_EQ(e.message(),
              "Invalid channel(3) encountered in 'zo::CImageLayout2D::GetChannelDesc' for format 'ibpfRGB888Packed'");
  }
}

TEST(PixelFormat, PlaneOffsetsBeyondTheChannelCount) {
  // The fourth plane of RGBx888Planar is reachable; nothing beyond it.
  EXPECT_EQ(CImageLayout2D::GetDefaultChannelOffset(zo::ibpfRGBx888Planar, 10, 10, 3, 3), 300);
  EXPECT_EQ(CImageLayout2D::GetDefaultChannelOffset(zo::ibpfRGBx888Planar, 10, 10, 3, 4), -1);
  EXPECT_EQ(CImageLayout2D::GetDefaultChannelOffset(zo::ibpfRGB888Planar, 10, 10, 3, 3), -1);
  EXPECT_EQ(CImageLayout2D::GetDefaultChannelOffset(zo::ibpfYUV422Planar, 10, 10, 3, 3), -1);
  EXPECT_EQ(CImageLayout2D::GetDefaultLinePitch(zo::ibpfYUV422Planar, 10, 3), -1);
  // A format with a single plane answers 0 for any channel instead of -1.
  EXPECT_EQ(CImageLayout2D::GetDefaultChannelOffset(zo::ibpfMono8, 10, 10, 1, 2), 0);
}

TEST(PixelFormat, PackedSizesRoundUp) {
  struct Case {
    int width, height;
    unsigned int size;
  };
  // The size is three bytes for each started pair of pixels: 3 pixels make 2 pairs and 6 bytes, 5
  // pixels make 3 pairs and 9 bytes.
  for (const Case& c : {Case{1, 1, 3}, Case{2, 1, 3}, Case{3, 1, 6}, Case{4, 1, 6}, Case{5, 1, 9}}) {
    SCOPED_TRACE(c.width);
    CImageLayout2D layout(zo::ibpfMono12Packed_V1);
    layout.Allocate(zo::ibpfMono12Packed_V1, c.width, c.height);
    EXPECT_EQ(layout.GetDataSize(), c.size);
    // The size check agrees with what the layout reserves.
    EXPECT_EQ(CImageLayout2D::CalculateImageSize(zo::ibpfMono12Packed_V2, c.width, c.height), c.size);
  }
}

TEST(PixelFormat, LargestImagesAreSizedIn64Bits) {
  // 21845 x 65537 pixels: 3n is exactly 0xFFFFFFFF.
  const int w = 21845, h = 65537;
  // The image has 1431655765 pixels, so 715827883 started pairs of 3 bytes each: 2147483649, or
  // 0x80000001. Rounding up in 32 bits would overflow, as 3n already fills the type.
  EXPECT_EQ(CImageLayout2D::CalculateImageSize(zo::ibpfMono12Packed_V1, w, h), 0x80000001u);
  EXPECT_EQ(CImageLayout2D::CalculateImageSize(zo::ibpfYUV411_UYYVYY_Packed, w, h), 0x80000001u);
  // Exactly the largest 32-bit value, which is still accepted; the four-byte format below exceeds
  // it and throws.
  EXPECT_EQ(CImageLayout2D::CalculateImageSize(zo::ibpfRGB888Packed, w, h), 0xFFFFFFFFu);
  EXPECT_EQ(CImageLayout2D::CalculateImageSize(zo::ibpfMono8, 65535, 65537), 4294967295u);
  EXPECT_THROW(CImageLayout2D::CalculateImageSize(zo::ibpfRGBx888Packed, w, h), zo::EImageLayout);

  CImageLayout2D layout(zo::ibpfMono12Packed_V2);
  // There is no buffer attached, so this computes the layout without reserving two gigabytes.
  EXPECT_FALSE(layout.Allocate(zo::ibpfMono12Packed_V2, w, h));
  EXPECT_EQ(layout.GetDataSize(), 0x80000001u);
  // 21845 pixels at 1.5 bytes are 32767.5, rounded down.
  EXPECT_EQ(layout.GetLinePitch(0), 32767);
  // Plane offsets that no 32-bit field can hold are refused rather than wrapped.
  EXPECT_THROW(layout.Allocate(zo::ibpfRGB888Planar, w, h), zo::EImageLayout);
  EXPECT_EQ(layout.GetPixelFormat(), zo::ibpfMono12Packed_V2);
}

TEST(ImageLayout2D, WithoutBufferAllocateUpdatesTheLayoutOnly) {
  CImageLayout2D layout(zo::ibpfMono8);
  // The constructor sets the format only; a pitch appears with the first Allocate().
  EXPECT_EQ(layout.GetLinePitch(0), 0);
  EXPECT_FALSE(layout.Allocate(zo::ibpfRGBx888Planar, 10, 10));
  // The unused fourth plane counts towards the size, 10 x 10 x 4, though the bytes per pixel are
  // reported as 3.
  EXPECT_EQ(layout.GetDataSize(), 400u);
  EXPECT_EQ(layout.GetBytesPerPixelOfLayout(), 3);
  EXPECT_EQ(layout.GetChannelCountOfLayout(), 3);
  EXPECT_EQ(layout.GetChannelOffset(2), 200);
  EXPECT_THROW(layout.Allocate(19, 10, 10), zo::EImageLayout);
  EXPECT_EQ(layout.GetPixelFormat(), zo::ibpfRGBx888Planar);
  EXPECT_EQ(layout.GetDataSize(), 400u);
}

TEST(ImageLayout2D, LinePitchesAndAttributes) {
  CImageLayout2D layout(zo::ibpfMono8);
  layout.Allocate(zo::ibpfMono8, 640, 480);
  layout.SetLinePitch(1024, 0);
  // A caller may set a pitch wider than the image. Channels that the format does not have, 1 and
  // -1 here, are ignored without an exception and without touching channel 0.
  layout.SetLinePitch(99, 1);
  layout.SetLinePitch(99, -1);
  EXPECT_EQ(layout.GetLinePitch(0), 1024);
  EXPECT_EQ(layout.GetLinePitch(1), -1);
  // Recomputes the pitch from format and width, so a pitch set by hand is lost.
  layout.UpdateDefaultLayout();
  EXPECT_EQ(layout.GetLinePitch(0), 640);

  int32_t value = 77;
  // A missing attribute returns false and leaves the output variable as it was, so callers can
  // preset a default.
  EXPECT_FALSE(layout.GetAttribute(zo::kLayoutAttrBayerParity, value));
  EXPECT_EQ(value, 77);
  layout.SetAttribute(zo::kLayoutAttrBayerParity, 2);
  // Setting an attribute again replaces its value, and one removal is then enough to make it
  // disappear.
  layout.SetAttribute(zo::kLayoutAttrBayerParity, 3);
  EXPECT_TRUE(layout.HasAttribute(zo::kLayoutAttrBayerParity));
  EXPECT_TRUE(layout.GetAttribute(zo::kLayoutAttrBayerParity, value));
  EXPECT_EQ(value, 3);
  EXPECT_TRUE(layout.RemoveAttribute(zo::kLayoutAttrBayerParity));
  EXPECT_FALSE(layout.RemoveAttribute(zo::kLayoutAttrBayerParity));
  EXPECT_FALSE(layout.HasAttribute(zo::kLayoutAttrBayerParity));
}

}  // namespace
