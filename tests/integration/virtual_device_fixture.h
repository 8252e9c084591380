// Test fixture that opens the virtual device through the device manager and acquires single images.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "devhub/devhub.h"

namespace integration {

// An image comes within milliseconds; the bound is generous so that a busy machine never looks like a fault.
constexpr int kWaitMs = 60000;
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
    const std::size_t pos =
        std::size_t(channelOffset[c]) + std::size_t(y) * linePitch[c] + std::size_t(x) * pixelPitch[c];
    if (bytesPerSample == 1) return data.at(pos);
    return data.at(pos) | data.at(pos + 1) << 8;
  }
  // The 8-bit samples of pixel x, y in memory order: packed formats keep every channel at offset 0 and
  // their samples side by side, planar formats one plane per channel.
  std::vector<int> pixel(int x, int y) const {
    std::vector<int> samples;
    const bool packed = channelOffset.size() > 1 && channelOffset[1] == channelOffset[0];
    for (std::size_t c = 0; c < channelOffset.size(); ++c)
      samples.push_back(packed ? data.at(std::size_t(y) * linePitch[0] + std::size_t(x) * pixelPitch[0] + c)
                               : at(int(c), x, y));
    return samples;
  }
  // Byte at offset from the start of line y of channel 0.
  int byteAt(int y, std::size_t offset) const {
    return data.at(std::size_t(channelOffset[0]) + std::size_t(y) * linePitch[0] + offset);
  }
};

class VirtualDevice : public testing::Test {
 protected:
  void SetUp() override {
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    HDEV hDev = -1;
    ASSERT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "VD000001", 0, '*'), DMR_NO_ERROR);
    m_dev = hDev;
    ASSERT_EQ(DMR_OpenDevice(m_dev, &m_drv), DMR_NO_ERROR);
    ASSERT_EQ(DMR_FindList(m_drv, "Base", dmltSetting, 0, &m_base), DMR_NO_ERROR);
  }
  void TearDown() override {
    if (m_drv != -1) {
      EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
    }
    EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  }

  HOBJ Handle(const std::string& path) { return HandleIn(m_base, path); }
  static HOBJ HandleIn(HLIST setting, const std::string& path) {
    HOBJ h = INVALID_ID;
    EXPECT_EQ(OBJ_GetHandle(setting, path.c_str(), &h), 0) << path;
    return h;
  }
  void Set(const std::string& path, int value) { ASSERT_EQ(OBJ_SetI(Handle(path), value, 0), 0) << path; }
  // The translation dictionary of an integer property, in its own order; empty when it cannot be read.
  static std::vector<std::pair<std::string, int>> Dictionary(HOBJ property) {
    unsigned int count = 0;
    if (OBJ_GetDictSize(property, &count) != 0) return {};
    std::vector<std::vector<char>> storage(count, std::vector<char>(64));
    std::vector<char*> names(count);
    for (unsigned int i = 0; i < count; ++i) names[i] = storage[i].data();
    std::vector<int> values(count);
    if (OBJ_GetIDictEntries(property, names.data(), 64, values.data(), count) != 0) return {};
    std::vector<std::pair<std::string, int>> entries;
    for (unsigned int i = 0; i < count; ++i) entries.emplace_back(names[i], values[i]);
    return entries;
  }
  void SetS(const std::string& path, const char* value) {
    ASSERT_EQ(OBJ_SetS(Handle(path), value, 0), 0) << path << " = " << value;
  }
  int GetI(const std::string& path, int index = 0) {
    int value = -1;
    EXPECT_EQ(OBJ_GetI(Handle(path), &value, index), 0) << path;
    return value;
  }
  double GetF(const std::string& path) {
    double value = -1;
    EXPECT_EQ(OBJ_GetF(Handle(path), &value, 0), 0) << path;
    return value;
  }
  // The value as text; properties with a dictionary give the name of their value.
  std::string GetS(const std::string& path) {
    char text[256] = {};
    EXPECT_EQ(OBJ_GetSFormatted(Handle(path), text, sizeof(text), nullptr, 0), 0) << path;
    return text;
  }
  std::vector<int> GetIArray(const std::string& path) {
    const HOBJ h = Handle(path);
    unsigned int count = 0;
    EXPECT_EQ(OBJ_GetValCount(h, &count), 0) << path;
    std::vector<int> values(count);
    if (count) {
      EXPECT_EQ(OBJ_GetIArray(h, values.data(), count, 0), 0) << path;
    }
    return values;
  }

  Image Acquire() { return AcquireFrom(m_drv); }
  // One image of the device drv, copied out of its request; onRequest (when given) sees the finished
  // request before it is unlocked.
  template <typename OnRequest = std::nullptr_t>
  static Image AcquireFrom(HDRV drv, OnRequest onRequest = nullptr) {
    Image image;
    EXPECT_EQ(DMR_ImageRequestSingle(drv, 0, nullptr), DMR_NO_ERROR);
    int nr = -1;
    EXPECT_EQ(DMR_ImageRequestWaitFor(drv, kWaitMs, 0, &nr), DMR_NO_ERROR);
    if (nr < 0) return image;
    RequestResult result{-1, -1};
    EXPECT_EQ(DMR_GetImageRequestResult(drv, nr, &result), DMR_NO_ERROR);
    EXPECT_EQ(result.result, 0);
    if constexpr (!std::is_same_v<OnRequest, std::nullptr_t>) onRequest(nr);
    ImageBuffer* buffer = nullptr;
    EXPECT_EQ(DMR_GetImageRequestBuffer(drv, nr, &buffer), DMR_NO_ERROR);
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
    EXPECT_EQ(DMR_ImageRequestUnlock(drv, nr), DMR_NO_ERROR);
    return image;
  }

  HDEV m_dev = -1;
  HDRV m_drv = -1;
  HLIST m_base = -1;
};

}  // namespace integration
