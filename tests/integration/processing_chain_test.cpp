// The virtual device's images through the device manager and the whole processing chain: destination
// formats and image-processing features set in the "Base" setting change what the application gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "virtual_device_fixture.h"

namespace {

using integration::Image;
using integration::kHorizontalMonoRamp;

class VirtualDeviceChain : public integration::VirtualDevice {
 protected:
  void SetUp() override {
    VirtualDevice::SetUp();
    if (HasFatalFailure()) return;
    Set("Camera/TestMode", kHorizontalMonoRamp);
  }
};

// The name of a buffer pixel format; the destination's dictionary uses the same names.
std::string BufferFormatName(int format) {
  static const char* const kNames[] = {
      "Raw", "Mono8", "Mono16", "RGBx888Packed", "YUV422Packed", "RGBx888Planar", "Mono10", "Mono12",
      "Mono14", "RGB888Packed", "YUV444Planar", "Mono32", "YUV422Planar", "RGB101010Packed", "RGB121212Packed",
      "RGB141414Packed", "RGB161616Packed", "YUV422_UYVYPacked", "Mono12Packed_V2", "", "YUV422_10Packed",
      "YUV422_UYVY_10Packed", "BGR888Packed", "BGR101010Packed_V2", "YUV444_UYVPacked", "YUV444_UYV_10Packed",
      "YUV444Packed", "YUV444_10Packed", "Mono12Packed_V1", "YUV411_UYYVYY_Packed", "RGB888Planar"};
  return format >= 0 && format < int(std::size(kNames)) ? kNames[format] : "unknown";
}

// The grey reference value at x, y.
int Grey(const Image& mono, int x, int y) { return mono.at(0, x, y); }

TEST_F(VirtualDeviceChain, DestinationFormatsCarryTheGreyImage) {
  const Image mono = Acquire();
  ASSERT_EQ(mono.format, ibpfMono8);
  ASSERT_GT(mono.width, 0);
  struct Case {
    const char* name;
    int format;
    int channels;
    int bytesPerSample;
  };
  const Case cases[] = {
      {"Mono16", ibpfMono16, 1, 2},          {"RGB888Packed", ibpfRGB888Packed, 3, 1},
      {"BGR888Packed", ibpfBGR888Packed, 3, 1}, {"RGBx888Packed", ibpfRGBx888Packed, 3, 1},
      {"RGB888Planar", ibpfRGB888Planar, 3, 1}, {"RGBx888Planar", ibpfRGBx888Planar, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetS("ImageDestination/PixelFormat", c.name);
    const Image image = Acquire();
    ASSERT_EQ(image.format, c.format);
    ASSERT_EQ(image.width, mono.width);
    ASSERT_EQ(image.height, mono.height);
    ASSERT_GE(int(image.channelOffset.size()), c.channels);
    for (int y = 0; y < image.height; y += 7) {
      for (int x = 0; x < image.width; x += 5) {
        for (int ch = 0; ch < c.channels; ++ch) {
          const int value = c.bytesPerSample == 2 ? image.at(ch, x, y, 2) : image.pixel(x, y).at(size_t(ch));
          const int expected = c.bytesPerSample == 2 ? Grey(mono, x, y) << 8 : Grey(mono, x, y);
          ASSERT_EQ(value, expected) << "channel " << ch << " at " << x << "," << y;
        }
      }
    }
  }
}

// Every format the destination offers arrives as that format, at the size of the image.
TEST_F(VirtualDeviceChain, EveryOfferedDestinationFormatArrives) {
  const Image mono = Acquire();
  const HOBJ format = Handle("ImageDestination/PixelFormat");
  const auto entries = Dictionary(format);
  ASSERT_GT(entries.size(), 10u);
  for (const auto& [name, value] : entries) {
    SCOPED_TRACE(name);
    ASSERT_EQ(OBJ_SetI(format, value, 0), 0);
    const Image image = Acquire();
    // Auto and Raw keep what the device delivers.
    EXPECT_EQ(BufferFormatName(image.format), name == "Auto" || name == "Raw" ? "Mono8" : name);
    EXPECT_EQ(image.width, mono.width);
    EXPECT_EQ(image.height, mono.height);
    EXPECT_GE(image.data.size(), std::size_t(mono.width) * mono.height * image.bytesPerPixel / 2);
  }
}

TEST_F(VirtualDeviceChain, MirrorFlipsTheDeliveredImage) {
  const Image plain = Acquire();
  ASSERT_EQ(plain.format, ibpfMono8);
  SetS("ImageProcessing/Mirror/MirrorModeGlobal", "LeftRight");
  const Image mirrored = Acquire();
  ASSERT_EQ(mirrored.width, plain.width);
  for (int y = 0; y < plain.height; y += 11)
    for (int x = 0; x < plain.width; ++x)
      ASSERT_EQ(mirrored.at(0, x, y), plain.at(0, plain.width - 1 - x, y)) << x << "," << y;
}

// Filter=Sharpen sharpens a Bayer image converted for an RGB888Packed destination as it does for
// RGB888Planar (the packed one used to come out unsharpened, reported as processed).
TEST_F(VirtualDeviceChain, SharpenChangesAnRGB888PackedDestinationAsItDoesAPlanarOne) {
  constexpr int kHotAndColdPixelTestImageBayer = 29;
  Set("Camera/TestMode", kHotAndColdPixelTestImageBayer);
  SetS("ImageProcessing/ColorProcessing", "ColorBayer");
  std::vector<Image> images;
  for (const char* filter : {"Off", "Sharpen"})
    for (const char* destination : {"RGB888Planar", "RGB888Packed"}) {
      SetS("ImageProcessing/Filter", filter);
      SetS("ImageDestination/PixelFormat", destination);
      images.push_back(Acquire());
      ASSERT_EQ(BufferFormatName(images.back().format), destination);
    }
  const Image& plainPlanar = images[0];
  const Image& plainPacked = images[1];
  const Image& sharpPlanar = images[2];
  const Image& sharpPacked = images[3];
  // Red, green, blue: the packed format keeps blue first in memory, the planar one the red plane first.
  const auto rgb = [](const Image& image, int x, int y) {
    std::vector<int> samples = image.pixel(x, y);
    if (image.channelOffset.size() > 1 && image.channelOffset[1] == image.channelOffset[0])
      std::swap(samples.front(), samples.back());
    return samples;
  };
  int changed = 0;
  for (int y = 0; y < sharpPacked.height; ++y)
    for (int x = 0; x < sharpPacked.width; ++x) {
      ASSERT_EQ(rgb(plainPacked, x, y), rgb(plainPlanar, x, y)) << x << "," << y;
      ASSERT_EQ(rgb(sharpPacked, x, y), rgb(sharpPlanar, x, y)) << x << "," << y;
      if (rgb(sharpPacked, x, y) != rgb(plainPacked, x, y)) ++changed;
    }
  EXPECT_GT(changed, 0) << "the sharpened image differs from the plain one";
}

// The packed algorithms with a planar destination: an 8-bit mosaic comes out of the Bayer filter planar,
// a 12-bit one as RGB121212Packed; either way the application gets the planar format it asked for, and
// the same picture.
TEST_F(VirtualDeviceChain, PackedBayerAlgorithmsDeliverThePlanarDestinationAtEveryDepth) {
  constexpr int kBayerWhiteBalanceTestImage = 11;  // one colour, each channel its own level
  Set("Camera/TestMode", kBayerWhiteBalanceTestImage);
  SetS("ImageProcessing/ColorProcessing", "ColorBayer");
  for (const char* algorithm : {"PackedInterpolation", "LinearPacked"})
    for (const char* destination : {"RGBx888Planar", "RGB888Planar"}) {
      SCOPED_TRACE(std::string(algorithm) + " to " + destination);
      SetS("ImageProcessing/BayerConversionMode", algorithm);
      SetS("ImageDestination/PixelFormat", destination);
      Set("Camera/ChannelBitDepth", 8);
      const Image shallow = Acquire();
      Set("Camera/ChannelBitDepth", 12);
      const Image deep = Acquire();
      for (const Image* image : {&shallow, &deep}) {
        ASSERT_EQ(BufferFormatName(image->format), destination);
        ASSERT_EQ(image->width, shallow.width);
        ASSERT_EQ(image->height, shallow.height);
      }
      ASSERT_NE(shallow.at(0, 0, 0), shallow.at(2, 0, 0)) << "a colour with distinct planes";
      int worst = 0;
      for (int y = 0; y < deep.height; ++y)
        for (int x = 0; x < deep.width; ++x)
          for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(deep.at(c, x, y) - shallow.at(c, x, y)));
      EXPECT_LE(worst, 2) << "the 12-bit mosaic shows another picture";
    }
}

}  // namespace
