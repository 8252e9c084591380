// The virtual device's images through the device manager and the whole processing chain: destination
// formats and image-processing features set in the "Base" setting change what the application gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "devhub/devhub.h"

namespace {

constexpr int kWaitMs = 5000;
constexpr int kHorizontalMonoRamp = 15;

// One delivered image, copied out of the request.
struct Image {
  int format = -1;
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
  std::vector<int> linePitch;
  std::vector<int> channelOffset;
  std::vector<int> pixelPitch;
  std::vector<std::uint8_t> data;

  // Sample of channel c at x, y: 8 or 16 bits as the bytes per pixel and channel say.
  int at(int c, int x, int y, int bytesPerSample = 1) const {
    const std::size_t pos = std::size_t(channelOffset[c]) + std::size_t(y) * linePitch[c] +
                            std::size_t(x) * pixelPitch[c];
    if (bytesPerSample == 1) return data.at(pos);
    return data.at(pos) | data.at(pos + 1) << 8;
  }
};

class VirtualDeviceChain : public testing::Test {
 protected:
  void SetUp() override {
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    HDEV hDev = -1;
    ASSERT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "VD000001", 0, '*'), DMR_NO_ERROR);
    m_dev = hDev;
    ASSERT_EQ(DMR_OpenDevice(m_dev, &m_drv), DMR_NO_ERROR);
    ASSERT_EQ(DMR_FindList(m_drv, "Base", dmltSetting, 0, &m_base), DMR_NO_ERROR);
    Set("Camera/TestMode", kHorizontalMonoRamp);
  }
  void TearDown() override {
    if (m_drv != -1) {
      EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
    }
    EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  }

  HOBJ Handle(const std::string& path) {
    HOBJ h = INVALID_ID;
    EXPECT_EQ(OBJ_GetHandle(m_base, path.c_str(), &h), 0) << path;
    return h;
  }
  void Set(const std::string& path, int value) { ASSERT_EQ(OBJ_SetI(Handle(path), value, 0), 0) << path; }
  void SetS(const std::string& path, const char* value) {
    ASSERT_EQ(OBJ_SetS(Handle(path), value, 0), 0) << path << " = " << value;
  }

  Image Acquire() {
    Image image;
    EXPECT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DMR_NO_ERROR);
    int nr = -1;
    EXPECT_EQ(DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr), DMR_NO_ERROR);
    if (nr < 0) return image;
    RequestResult result{-1, -1};
    EXPECT_EQ(DMR_GetImageRequestResult(m_drv, nr, &result), DMR_NO_ERROR);
    EXPECT_EQ(result.result, 0);
    ImageBuffer* buffer = nullptr;
    EXPECT_EQ(DMR_GetImageRequestBuffer(m_drv, nr, &buffer), DMR_NO_ERROR);
    if (buffer) {
      image.format = buffer->pixelFormat;
      image.width = buffer->iWidth;
      image.height = buffer->iHeight;
      image.bytesPerPixel = buffer->iBytesPerPixel;
      for (int c = 0; c < buffer->iChannelCount; ++c) {
        image.channelOffset.push_back(buffer->pChannels[c].iChannelOffset);
        image.linePitch.push_back(buffer->pChannels[c].iLinePitch);
        image.pixelPitch.push_back(buffer->pChannels[c].iPixelPitch);
      }
      const auto* bytes = static_cast<const std::uint8_t*>(buffer->vpData);
      image.data.assign(bytes, bytes + buffer->iSize);
      DMR_ReleaseImageRequestBufferDesc(&buffer);
    }
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
    return image;
  }

  HDEV m_dev = -1;
  HDRV m_drv = -1;
  HLIST m_base = -1;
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
          const int value = image.at(ch, x, y, c.bytesPerSample);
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
  unsigned int count = 0;
  ASSERT_EQ(OBJ_GetDictSize(format, &count), 0);
  ASSERT_GT(count, 10u);
  std::vector<std::vector<char>> storage(count, std::vector<char>(64));
  std::vector<char*> names(count);
  for (unsigned int i = 0; i < count; ++i) names[i] = storage[i].data();
  std::vector<int> values(count);
  ASSERT_EQ(OBJ_GetIDictEntries(format, names.data(), 64, values.data(), count), 0);
  for (unsigned int i = 0; i < count; ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(OBJ_SetI(format, values[i], 0), 0);
    const Image image = Acquire();
    const std::string name = names[i];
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

}  // namespace
