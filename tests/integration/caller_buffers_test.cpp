// Caller-owned image records over the virtual device's requests: a record or pixel block
// that a call replaces behind the caller's pointer is released, never leaked, and never one that is
// borrowed or not the device manager's.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "virtual_device_fixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define INTEGRATION_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define INTEGRATION_SANITIZER_HEAP 1
#endif
#endif
#ifdef INTEGRATION_SANITIZER_HEAP
// From the sanitizer runtime's allocator interface (its header is not installed everywhere).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace integration {
namespace {

// Bytes of the process heap in use (the sanitizer's allocator when there is one).
std::size_t HeapInUse() {
#ifdef INTEGRATION_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Growth of the heap since `before`; other threads may free memory meanwhile, so a shrink is no growth.
std::size_t HeapGrowthSince(std::size_t before) {
  const std::size_t now = HeapInUse();
  return now > before ? now - before : 0;
}

constexpr int kRounds = 20;

class CallerBuffers : public VirtualDevice {
 protected:
  void SetUp() override {
    VirtualDevice::SetUp();
    if (HasFatalFailure()) return;
    Set("Camera/TestMode", kHorizontalMonoRamp);
    // Three bytes a pixel: a leaked copy is large next to the heap's noise.
    SetS("ImageDestination/PixelFormat", "RGB888Packed");
  }
  void TearDown() override {
    if (m_request >= 0) {
      EXPECT_EQ(DMR_ImageRequestUnlock(m_drv, m_request), DMR_NO_ERROR);
    }
    if (m_desc) {
      EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&m_desc), DMR_NO_ERROR);
    }
    VirtualDevice::TearDown();
  }
  // A finished request, kept locked, and its description record.
  void Capture() {
    ASSERT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DMR_NO_ERROR);
    ASSERT_EQ(DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &m_request), DMR_NO_ERROR);
    ASSERT_GE(m_request, 0);
    ASSERT_EQ(DMR_GetImageRequestBuffer(m_drv, m_request, &m_desc), DMR_NO_ERROR);
    ASSERT_NE(m_desc, nullptr);
    ASSERT_EQ(m_desc->pixelFormat, ibpfRGB888Packed);
    ASSERT_GT(m_desc->iSize, 100000);
  }
  bool SameBytes(const ImageBuffer* a, const ImageBuffer* b) const {
    return a->iSize == b->iSize && std::memcmp(a->vpData, b->vpData, std::size_t(a->iSize)) == 0;
  }

  int m_request = -1;
  ImageBuffer* m_desc = nullptr;
};

TEST_F(CallerBuffers, CopyingRequestImagesIntoOneRecordKeepsOnlyTheLastPixels) {
  Capture();
  ASSERT_FALSE(HasFatalFailure());
  ImageBuffer* copy = nullptr;
  ASSERT_EQ(DMR_CopyImageBuffer(m_desc, &copy, 0), DMR_NO_ERROR);
  ImageBuffer* const record = copy;
  const std::size_t before = HeapInUse();
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(DMR_CopyImageBuffer(m_desc, &copy, 0), DMR_NO_ERROR);
    ASSERT_EQ(copy, record) << "the record is reused";
    ASSERT_NE(copy->vpData, m_desc->vpData);
    ASSERT_TRUE(SameBytes(copy, m_desc));
  }
  EXPECT_LT(HeapGrowthSince(before), std::size_t(m_desc->iSize)) << "pixel blocks of the earlier copies were left behind";
  // The copy's pixels are its own: they outlive the request.
  const std::vector<std::uint8_t> pixels(static_cast<std::uint8_t*>(m_desc->vpData),
                                         static_cast<std::uint8_t*>(m_desc->vpData) + m_desc->iSize);
  ASSERT_EQ(DMR_ImageRequestUnlock(m_drv, m_request), DMR_NO_ERROR);
  m_request = -1;
  EXPECT_EQ(std::memcmp(copy->vpData, pixels.data(), pixels.size()), 0);
  EXPECT_EQ(DMR_ReleaseImageBuffer(&copy), DMR_NO_ERROR);
}

TEST_F(CallerBuffers, ADescriptionCopiedOverAnImageRecordReleasesItsPixelsButNotTheRequests) {
  Capture();
  ASSERT_FALSE(HasFatalFailure());
  ImageBuffer* record = nullptr;
  ASSERT_EQ(DMR_AllocImageBuffer(&record, ibpfRGB888Packed, m_desc->iWidth, m_desc->iHeight), DMR_NO_ERROR);
  const std::vector<std::uint8_t> requestPixels(static_cast<std::uint8_t*>(m_desc->vpData),
                                                static_cast<std::uint8_t*>(m_desc->vpData) + m_desc->iSize);
  const std::size_t before = HeapInUse();
  for (int i = 0; i < kRounds; ++i) {
    // An image record becomes a description of the request, then an image record again.
    ASSERT_EQ(DMR_CopyImageRequestBufferDesc(m_desc, &record, 0), DMR_NO_ERROR);
    ASSERT_EQ(record->vpData, m_desc->vpData) << "a description borrows the request's pixels";
    ASSERT_EQ(DMR_CopyImageBuffer(m_desc, &record, 0), DMR_NO_ERROR);
    ASSERT_NE(record->vpData, m_desc->vpData);
  }
  EXPECT_LT(HeapGrowthSince(before), std::size_t(m_desc->iSize)) << "owned pixel blocks were left behind";
  EXPECT_EQ(std::memcmp(m_desc->vpData, requestPixels.data(), requestPixels.size()), 0)
      << "the request's borrowed pixels were touched";
  // A description of the record's own pixels copied onto it leaves them with the record.
  ImageBuffer* self = nullptr;
  ASSERT_EQ(DMR_CopyImageRequestBufferDesc(record, &self, 0), DMR_NO_ERROR);
  ASSERT_EQ(DMR_CopyImageRequestBufferDesc(self, &record, 0), DMR_NO_ERROR);
  EXPECT_EQ(record->vpData, self->vpData);
  EXPECT_EQ(std::memcmp(record->vpData, requestPixels.data(), requestPixels.size()), 0);
  EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&self), DMR_NO_ERROR);
  EXPECT_EQ(DMR_ReleaseImageBuffer(&record), DMR_NO_ERROR);
}

TEST_F(CallerBuffers, AllocatingIntoARecordOfOursReplacesIt) {
  constexpr int kChannels = 64;  // 64 channel records of 8204 bytes each
  ImageBuffer* desc = nullptr;
  ASSERT_EQ(DMR_AllocImageRequestBufferDesc(&desc, kChannels), DMR_NO_ERROR);
  ImageBuffer* image = nullptr;
  ASSERT_EQ(DMR_AllocImageBuffer(&image, ibpfRGB888Packed, 640, 480), DMR_NO_ERROR);
  const std::size_t before = HeapInUse();
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(DMR_AllocImageRequestBufferDesc(&desc, kChannels), DMR_NO_ERROR);
    ASSERT_EQ(desc->iChannelCount, kChannels);
    ASSERT_EQ(DMR_AllocImageBuffer(&image, ibpfRGB888Packed, 640, 480), DMR_NO_ERROR);
  }
  EXPECT_LT(HeapGrowthSince(before), std::size_t(kChannels) * sizeof(ChannelData))
      << "the records that were there were left behind";
  EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&desc), DMR_NO_ERROR);
  EXPECT_EQ(DMR_ReleaseImageBuffer(&image), DMR_NO_ERROR);
}

TEST_F(CallerBuffers, AllocatingOverAPointerThatIsNotALiveRecordOfOursOnlyOverwritesIt) {
  // The caller's own record, and the address of one already released: neither is freed.
  ImageBuffer own{};
  own.iWidth = 7;
  ImageBuffer* pointer = &own;
  ASSERT_EQ(DMR_AllocImageRequestBufferDesc(&pointer, 1), DMR_NO_ERROR);
  EXPECT_NE(pointer, &own);
  EXPECT_EQ(own.iWidth, 7);
  ImageBuffer* const released = pointer;
  ASSERT_EQ(DMR_ReleaseImageRequestBufferDesc(&pointer), DMR_NO_ERROR);
  pointer = released;
  ASSERT_EQ(DMR_AllocImageRequestBufferDesc(&pointer, 1), DMR_NO_ERROR);
  EXPECT_EQ(DMR_ReleaseImageRequestBufferDesc(&pointer), DMR_NO_ERROR);
  // A request's record that the caller reuses stays the caller's to release.
  Capture();
  ASSERT_FALSE(HasFatalFailure());
  ImageBuffer* again = m_desc;
  ASSERT_EQ(DMR_GetImageRequestBuffer(m_drv, m_request, &again), DMR_NO_ERROR);
  EXPECT_EQ(again, m_desc);
}

}  // namespace
}  // namespace integration
