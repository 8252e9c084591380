// Buffers of the older image library made from the virtual device's requests, against the
// stand-in pk_base of devhub's tests: a request's buffer is never rewritten.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pk_base_stand_in.h"
#include "virtual_device_fixture.h"

namespace integration {
namespace {

std::string StandInDirectory() {
  const char* output = std::getenv("ZO_TEST_OUTPUT_DIR");
  return std::string(output ? output : ".") + "/pkbase-stand-in";
}

// The stand-in's buffer descriptions, from the same module the device manager loads.
class StandIn {
 public:
  StandIn() {
    m_module = dlopen((StandInDirectory() + "/libpk_base.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_module) m_getBuffer = reinterpret_cast<decltype(m_getBuffer)>(dlsym(m_module, "PkStandIn_GetBuffer"));
  }
  ~StandIn() {
    if (m_module) dlclose(m_module);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  bool loaded() const { return m_getBuffer != nullptr; }
  PkStandInBuffer buffer(int handle) const {
    PkStandInBuffer b{};
    EXPECT_EQ(m_getBuffer(handle, &b), 1) << "no live buffer " << handle;
    return b;
  }

 private:
  void* m_module = nullptr;
  int (*m_getBuffer)(int, PkStandInBuffer*) = nullptr;
};

class OrvantRequest : public VirtualDevice {
 protected:
  void SetUp() override {
    // The device manager loads pk_base from the library path on first use.
    const char* path = std::getenv("LD_LIBRARY_PATH");
    m_savedPath = path ? path : "";
    setenv("LD_LIBRARY_PATH", StandInDirectory().c_str(), 1);
    ASSERT_TRUE(m_standIn.loaded()) << "the stand-in pk_base is missing from " << StandInDirectory();
    VirtualDevice::SetUp();
    if (HasFatalFailure()) return;
    Set("Camera/TestMode", kHorizontalMonoRamp);
  }
  void TearDown() override {
    if (m_request >= 0) {
      EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, m_request), DMR_NO_ERROR);
    }
    if (m_desc) {
      EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&m_desc), DMR_NO_ERROR);
    }
    VirtualDevice::TearDown();
    setenv("LD_LIBRARY_PATH", m_savedPath.c_str(), 1);
  }
  // A finished request of the destination format, kept locked, with a copy of its pixels.
  void Capture(const char* destinationFormat) {
    SetS("ImageDestination/PixelFormat", destinationFormat);
    ASSERT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DMR_NO_ERROR);
    ASSERT_EQ(DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &m_request), DMR_NO_ERROR);
    ASSERT_GE(m_request, 0);
    ASSERT_EQ(DMR_GetImageRequestBuffer(m_drv, m_request, &m_desc), DMR_NO_ERROR);
    ASSERT_NE(m_desc, nullptr);
    const auto* bytes = static_cast<const std::uint8_t*>(m_desc->vpData);
    m_pixels.assign(bytes, bytes + m_desc->iSize);
  }
  // Bytes of the request's buffer that differ from the capture.
  int ChangedBytes() const {
    const auto* bytes = static_cast<const std::uint8_t*>(m_desc->vpData);
    int changed = 0;
    for (std::size_t i = 0; i < m_pixels.size(); ++i) changed += bytes[i] != m_pixels[i];
    return changed;
  }
  int RequestFormat() {
    ImageBuffer* fresh = nullptr;
    EXPECT_EQ(DMR_GetImageRequestBuffer(m_drv, m_request, &fresh), DMR_NO_ERROR);
    const int format = fresh ? fresh->pixelFormat : -1;
    if (fresh) DMR_ReleaseImageRequestBufferDesc(&fresh);
    return format;
  }
  // Every sample of every plane against byte elements[k] of each packed pixel of the capture.
  void ExpectPlanesOfPackedCapture(const PkStandInBuffer& b, const int (&elements)[3]) const {
    ASSERT_EQ(b.width, m_desc->iWidth);
    ASSERT_EQ(b.height, m_desc->iHeight);
    ASSERT_EQ(b.bands, 3);
    const int pitch = m_desc->pChannels[0].iLinePitch;
    int wrong = 0;
    for (int k = 0; k < 3; ++k) {
      const auto* plane = static_cast<const std::uint8_t*>(b.planes[k]);
      for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
          const int expected = m_pixels[std::size_t(y) * pitch + std::size_t(3 * x + elements[k])];
          const int got = plane[std::size_t(y) * b.pitch + x];
          if (got != expected && wrong++ < 3) {
            ADD_FAILURE() << "plane " << k << " at " << x << "," << y << ": " << got << " instead of " << expected;
          }
        }
      }
    }
  }

  StandIn m_standIn;
  std::string m_savedPath;
  int m_request = -1;
  ImageBuffer* m_desc = nullptr;
  std::vector<std::uint8_t> m_pixels;
};

// Mode bit 1 used to split the request's packed image in place into planes while the request still
// reported RGB888Packed (862,370 of 921,600 bytes changed at 640x480).
TEST_F(OrvantRequest, PackedRGBRequestWithModeBitOneKeepsItsBufferAndGetsPlanesOfItsOwn) {
  Capture("RGB888Packed");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(m_desc->pixelFormat, ibpfRGB888Packed);
  int handle = -1;
  ASSERT_EQ(DMR_GetOrvantRequestBufferEx(m_drv, m_request, &handle, 1, 0), DMR_NO_ERROR);
  EXPECT_EQ(ChangedBytes(), 0) << "of " << m_pixels.size() << " bytes of the request's buffer";
  EXPECT_EQ(RequestFormat(), ibpfRGB888Packed);
  const PkStandInBuffer b = m_standIn.buffer(handle);
  EXPECT_EQ(b.userData, nullptr) << "the buffer refers to the request's memory";
  ExpectPlanesOfPackedCapture(b, {2, 1, 0});
  // Kept and refilled (mode bits 1 and 2): the same.
  ASSERT_EQ(DMR_GetOrvantRequestBufferEx(m_drv, m_request, &handle, 3, 0), DMR_NO_ERROR);
  EXPECT_EQ(ChangedBytes(), 0);
  ExpectPlanesOfPackedCapture(m_standIn.buffer(handle), {2, 1, 0});
}

TEST_F(OrvantRequest, PackedBGRRequestWithModeBitOneKeepsItsBuffer) {
  Capture("BGR888Packed");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(m_desc->pixelFormat, ibpfBGR888Packed);
  int handle = -1;
  ASSERT_EQ(DMR_GetOrvantRequestBufferEx(m_drv, m_request, &handle, 1, 0), DMR_NO_ERROR);
  EXPECT_EQ(ChangedBytes(), 0);
  ExpectPlanesOfPackedCapture(m_standIn.buffer(handle), {0, 1, 2});
}

// The documented behaviour is kept where it does not write a request: a mono request's memory is
// used where it is, and a caller's own packed image is still rewritten in place.
TEST_F(OrvantRequest, MonoRequestsAndCallerImagesKeepTheirModeBitOneBehaviour) {
  Capture("Mono8");
  ASSERT_FALSE(HasFatalFailure());
  int handle = -1;
  ASSERT_EQ(DMR_GetOrvantRequestBufferEx(m_drv, m_request, &handle, 1, 0), DMR_NO_ERROR);
  EXPECT_EQ(m_standIn.buffer(handle).userData, m_desc->vpData);
  EXPECT_EQ(ChangedBytes(), 0);

  ImageBuffer* own = nullptr;
  ASSERT_EQ(DMR_AllocImageBuffer(&own, ibpfRGB888Packed, 8, 2), DMR_NO_ERROR);
  auto* bytes = static_cast<std::uint8_t*>(own->vpData);
  for (int i = 0; i < own->iSize; ++i) bytes[i] = std::uint8_t(i);
  int ownHandle = -1;
  ASSERT_EQ(DMR_BuildOrvantImage(own, &ownHandle, 1, nullptr, 0), DMR_NO_ERROR);
  EXPECT_EQ(m_standIn.buffer(ownHandle).userData, own->vpData);
  // Red plane first: byte 2 of each pixel.
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[1], 5);
  EXPECT_EQ(DMR_ReleaseImageBuffer(&own), DMR_NO_ERROR);
}

}  // namespace
}  // namespace integration
