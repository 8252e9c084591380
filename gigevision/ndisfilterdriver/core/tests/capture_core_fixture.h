// The capture core's test fixture: the test module opened through platform/devio, with helpers
// for control codes and overlapped read requests laid out as the transport lays them out.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "capcore/capture_core.h"
#include "capture_test_driver.h"
#include "platform/devio.h"
#include "platform/sync.h"

namespace gvcap {

namespace devio = platform::devio;
namespace k = platform::kernel;

inline constexpr uint32_t kArea1 = 8192;
inline constexpr uint32_t kArea2 = 8320;

inline uint32_t Win32(NTSTATUS status) { return k::StatusToWin32Error(status); }

// One read request: buffer laid out as the transport does, its image buffer and overlapped record.
struct ReadRequest {
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> image;
  std::unique_ptr<platform::Event> event = platform::Event::create(true, false, nullptr);
  devio::OVERLAPPED ov;

  explicit ReadRequest(uint32_t timeoutMs = 0, uint32_t area3Size = 64, uint32_t imageSize = 4096)
      : buffer(80 + kArea1 + kArea2 + area3Size, 0xEE), image(imageSize) {
    ov.event = event.get();
    CaptureRequestHeader h{};
    h.signature = kRequestSignature;
    h.headerSize = 80;
    h.imageBufferAddress = reinterpret_cast<uintptr_t>(image.data());
    h.imageBufferSize = imageSize;
    h.timeoutMs = timeoutMs;
    h.area1Size = kArea1;
    h.area1Offset = 80;
    h.area2Size = kArea2;
    h.area2Offset = 80 + kArea1;
    h.area3Size = area3Size;
    h.area3Offset = 80 + kArea1 + kArea2;
    set(h);
  }
  CaptureRequestHeader header() const {
    CaptureRequestHeader h;
    std::memcpy(&h, buffer.data(), sizeof(h));
    return h;
  }
  void set(const CaptureRequestHeader& h) { std::memcpy(buffer.data(), &h, sizeof(h)); }
};

class CaptureCoreTest : public ::testing::Test {
 protected:
  EdgeKind kind = EdgeKind::Ndis6;

  void SetUp() override { ASSERT_TRUE(test::LoadTestDriver(kind)) << "test module did not load"; }
  void TearDown() override {
    handles.clear();
    test::UnloadTestDriver(kind);
    EXPECT_EQ(k::PoolBytesInUse(kPoolTagReadContext), 0u) << "read contexts leaked";
    EXPECT_EQ(k::PoolBytesInUse(kPoolTagDriver), 0u) << "adapter, handle or frame memory leaked";
    EXPECT_EQ(k::PoolBytesInUse(k::PoolTag("zoMD")), 0u) << "memory descriptors leaked";
  }

  devio::Handle* Open() {
    uint32_t error = 0;
    auto h = devio::Handle::Open(test::TestDevicePath(kind), devio::GENERIC_READ | devio::GENERIC_WRITE, 0,
                                 devio::OPEN_EXISTING, devio::FILE_FLAG_OVERLAPPED, error);
    EXPECT_TRUE(h) << "open failed with " << error;
    handles.push_back(std::move(h));
    return handles.back().get();
  }
  void Close(devio::Handle* h) {
    for (auto& owned : handles) {
      if (owned.get() == h) owned.reset();
    }
  }

  static uint32_t Ioctl(devio::Handle* h, uint32_t code, const void* in, size_t inLength, void* out = nullptr,
                        size_t outLength = 0, size_t* returned = nullptr) {
    size_t n = 0;
    uint32_t error = h->DeviceIoControl(code, in, inLength, out, outLength, returned ? returned : &n, nullptr);
    return error;
  }
  template <typename T>
  static uint32_t Set(devio::Handle* h, uint32_t code, const T& value) {
    return Ioctl(h, code, &value, sizeof(T));
  }
  template <typename T>
  static T Get(devio::Handle* h, uint32_t code) {
    T value{};
    size_t n = 0;
    EXPECT_EQ(Ioctl(h, code, nullptr, 0, &value, sizeof(T), &n), devio::ERROR_SUCCESS) << std::hex << code;
    EXPECT_EQ(n, sizeof(T));
    return value;
  }
  static uint32_t Bind(devio::Handle* h, uint32_t code = IOCTL_GVCAP_BIND_NEW_STREAM) {
    uint32_t out = 0x11223344;
    const std::u16string& name = test::kAdapterDeviceName;
    uint32_t error = Ioctl(h, code, name.data(), name.size() * 2, &out, sizeof(out));
    EXPECT_EQ(out, 0x11223344u) << "bind wrote its output buffer";
    return error;
  }
  devio::Handle* OpenBound() {
    devio::Handle* h = Open();
    EXPECT_EQ(Bind(h), devio::ERROR_SUCCESS);
    return h;
  }
  static uint32_t StartRead(devio::Handle* h, ReadRequest& r) {
    size_t n = 0;
    return h->ReadFile(r.buffer.data(), r.buffer.size(), &n, &r.ov);
  }
  static uint32_t StartReadBlock(devio::Handle* h, ReadRequest& r) {
    size_t n = 0;
    return h->DeviceIoControl(IOCTL_GVCAP_READ_BLOCK, r.buffer.data(), r.buffer.size(), r.buffer.data(),
                              r.buffer.size(), &n, &r.ov);
  }
  static uint32_t Wait(devio::Handle* h, ReadRequest& r, size_t* transferred = nullptr) {
    size_t n = 0;
    return h->GetOverlappedResult(r.ov, transferred ? transferred : &n, true);
  }
  static bool StillPending(devio::Handle* h, ReadRequest& r) {
    size_t n = 0;
    return h->GetOverlappedResult(r.ov, &n, false) == devio::ERROR_IO_INCOMPLETE;
  }
  int TimerUsers() {
    CaptureAdapter& adapter = *test::TestAdapter(kind);
    AcquireAdapterLock(adapter);
    int users = adapter.timerUsers;
    ReleaseAdapterLock(adapter);
    return users;
  }
  StreamSlot& Slot(uint32_t index) { return test::TestAdapter(kind)->slots[index]; }
  void ConfigureStream(devio::Handle* h, uint16_t port = 50000) {
    ASSERT_EQ(Set<uint16_t>(h, IOCTL_GVCAP_SET_STREAM_PORT, port), devio::ERROR_SUCCESS);
  }

  std::vector<std::unique_ptr<devio::Handle>> handles;
};

}  // namespace gvcap
