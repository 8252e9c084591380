// The fixture of the acquisition tests: VD000001 opened through the device manager's C interface, its
// setting "Base" and helpers that queue, wait for and copy out requests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "devhub/devhub.h"

namespace simcam_test {

// An image comes within milliseconds; the bound is generous so that a busy machine never looks like a fault.
constexpr int kWaitMs = 60000;

// Waits until condition holds, polling; false when it still fails after the bound, which is generous
// so that a busy machine never looks like a fault.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One delivered image, copied out of the request.
struct Frame {
  int result = -1;
  int format = -1;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
  std::vector<int> pitch;
  std::vector<int> offset;
  RequestInfo info{};
  std::vector<std::string> userData;  // the request's "Info/UserData" values
};

class SimcamDevice : public testing::Test {
 protected:
  void SetUp() override {
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    ASSERT_EQ(DMR_GetDevice(&m_dev, dmdsmSerial, "VD000001", 0, '\x01'), DMR_NO_ERROR);
    ASSERT_EQ(DMR_OpenDevice(m_dev, &m_drv), DMR_NO_ERROR);
    ASSERT_EQ(DMR_FindList(m_drv, "Base", dmltSetting, 0, &m_base), DMR_NO_ERROR);
    set("Camera/FrameDelay_us", "0");
    setIfPresent("ImageProcessing/ColorProcessing", "Raw");
  }
  void TearDown() override {
    if (m_drv != -1) {
      EXPECT_EQ(DMR_CloseDevice(m_drv, m_dev), DMR_NO_ERROR);
    }
    EXPECT_EQ(DMR_Close(), DMR_NO_ERROR);
  }
  HOBJ handle(const std::string& path) {
    HOBJ h = -1;
    EXPECT_EQ(OBJ_GetHandle(m_base, path.c_str(), &h), 0) << path;
    return h;
  }
  void set(const std::string& path, const std::string& value) {
    ASSERT_EQ(OBJ_SetS(handle(path), value.c_str(), 0), 0) << path << " = " << value;
  }
  void setIfPresent(const std::string& path, const std::string& value) {
    HOBJ h = -1;
    if (OBJ_GetHandle(m_base, path.c_str(), &h) == 0 && h != -1) OBJ_SetS(h, value.c_str(), 0);
  }
  // Queues one request; the number of the request used, -1 when none could be queued.
  int queueRequest() {
    int used = -1;
    EXPECT_EQ(DMR_ImageRequestSingle(m_drv, 0, &used), DMR_NO_ERROR);
    return used;
  }
  int queue() {
    const int code = DMR_ImageRequestSingle(m_drv, 0, nullptr);
    EXPECT_EQ(code, DMR_NO_ERROR);
    return code;
  }
  int wait(int timeoutMs = kWaitMs) {
    int nr = -1;
    const int code = DMR_ImageRequestWaitFor(m_drv, timeoutMs, 0, &nr);
    EXPECT_EQ(code, DMR_NO_ERROR);
    return code == DMR_NO_ERROR ? nr : -1;
  }
  Frame take(int nr) {
    Frame f;
    RequestResult result{};
    EXPECT_EQ(DMR_GetImageRequestResult(m_drv, nr, &result), DMR_NO_ERROR);
    f.result = result.result;
    EXPECT_EQ(DMR_GetImageRequestInfoEx(m_drv, nr, &f.info, sizeof(f.info), 0, 0), DMR_NO_ERROR);
    ImageBuffer* buffer = nullptr;
    if (DMR_GetImageRequestBuffer(m_drv, nr, &buffer) == DMR_NO_ERROR && buffer) {
      f.format = buffer->pixelFormat;
      f.width = buffer->iWidth;
      f.height = buffer->iHeight;
      if (buffer->vpData && buffer->iSize > 0) {
        const auto* data = static_cast<const uint8_t*>(buffer->vpData);
        f.bytes.assign(data, data + buffer->iSize);
      }
      for (int c = 0; c < buffer->iChannelCount; ++c) {
        f.pitch.push_back(buffer->pChannels[c].iLinePitch);
        f.offset.push_back(buffer->pChannels[c].iChannelOffset);
      }
      DMR_ReleaseImageRequestBufferDesc(&buffer);
    }
    f.userData = userData(nr);
    EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
    return f;
  }
  std::vector<std::string> userData(int nr) {
    std::vector<std::string> values;
    HLIST request = -1;
    HOBJ property = -1;
    unsigned int count = 0;
    if (DMR_FindList(m_drv, ("Entry " + std::to_string(nr)).c_str(), dmltRequest, 0, &request) != 0 ||
        OBJ_GetHandle(request, "Info/UserData", &property) != 0 || property == -1 ||
        OBJ_GetValCount(property, &count) != 0)
      return values;
    for (unsigned int i = 0; i < count; ++i) {
      char text[1024] = {};
      if (OBJ_GetS(property, text, sizeof(text), int(i)) == 0) values.push_back(text);
    }
    return values;
  }
  // The request's state and result (RequestResult); -1, -1 when it cannot be read.
  RequestResult requestResult(int nr) {
    RequestResult result{-1, -1};
    EXPECT_EQ(DMR_GetImageRequestResult(m_drv, nr, &result), DMR_NO_ERROR);
    return result;
  }
  // True once the device's generator has taken the request up: it sets the result to OK when it
  // starts on a request, so a request that last ended otherwise shows the moment it reaches the
  // generator (and keeps showing it while the request is delayed and after it came back).
  bool takenByGenerator(int nr) {
    const RequestResult r = requestResult(nr);
    return r.state != 0 && r.result == 0;
  }
  static constexpr int kRequestStateCapturing = 2;

  Frame capture() {
    if (queue() != DMR_NO_ERROR) return {};
    const int nr = wait();
    return nr < 0 ? Frame{} : take(nr);
  }

  HDEV m_dev = -1;
  HDRV m_drv = -1;
  HLIST m_base = -1;
};

}  // namespace simcam_test
