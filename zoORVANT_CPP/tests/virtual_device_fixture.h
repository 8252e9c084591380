// The virtual device VD000001 through the C++ API, with a helper that captures one image through a
// function interface and copies it out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zoORVANT::duzudav::test {

// An image comes within milliseconds; the bound is generous so that a busy machine never looks like a fault.
inline constexpr int kWaitMs = 60000;
// The virtual device's test mode that makes each line a ramp in x, the same in every frame.
inline constexpr int kHorizontalMonoRamp = 15;

// One delivered image, copied out of its request.
struct CapturedImage {
  int requestNr = -1;
  int64_t frameNr = -1;
  int format = -1;
  int width = 0;
  int height = 0;
  int linePitch = 0;
  int size = 0;
  std::vector<std::uint8_t> data;

  int at(int x, int y) const { return data.at(std::size_t(y) * std::size_t(linePitch) + std::size_t(x)); }
};

class VirtualDevice : public testing::Test {
 protected:
  void SetUp() override {
    m_manager = std::make_unique<DeviceManager>();
    m_device = m_manager->findDeviceBySerial("VD000001");
    ASSERT_NE(m_device, nullptr) << "the virtual device VD000001 is not listed";
  }
  void TearDown() override {
    if (m_device) m_device->close();
    m_manager.reset();
  }

  // Requests one image, waits for it, copies it and unlocks the request.
  static CapturedImage capture(FunctionInterface& fi) {
    CapturedImage image;
    EXPECT_EQ(fi.imageRequestSingle(), DMR_NO_ERROR);
    image.requestNr = fi.imageRequestWaitFor(kWaitMs);
    EXPECT_GE(image.requestNr, 0) << DMR_ErrorCodeToString(image.requestNr);
    if (image.requestNr < 0) return image;
    const Request* request = fi.getRequest(image.requestNr);
    EXPECT_EQ(request->result.read(), rrOK);
    image.frameNr = request->frameNr.read();
    image.format = request->pixelFormat.read();
    image.width = request->width.read();
    image.height = request->height.read();
    image.linePitch = request->linePitch.read();
    image.size = request->size.read();
    const auto* bytes = static_cast<const std::uint8_t*>(request->data.read());
    if (bytes) image.data.assign(bytes, bytes + image.size);
    EXPECT_EQ(fi.imageRequestUnlock(image.requestNr), DMR_NO_ERROR);
    return image;
  }

  std::unique_ptr<DeviceManager> m_manager;
  Device* m_device = nullptr;
};

}  // namespace zoORVANT::duzudav::test
