// One stream of the capture test module bound through devio with the real control codes, overlapped
// read requests, and GVSP frames built by the test and fed to the classifier as from an edge.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capcore/capture_core.h"
#include "capture_test_driver.h"
#include "platform/devio.h"
#include "platform/kernel/wdm.h"
#include "platform/sync.h"

namespace captest {

namespace k = platform::kernel;
namespace devio = platform::devio;
using namespace gvcap;

using test::kAdapterMac;
using test::kCameraMac;
inline constexpr EdgeKind kKind = EdgeKind::Ndis6;
inline constexpr uint16_t kStreamPort = 50010;

// ---- GVSP frames ----

struct Gvsp {
  uint64_t blockId = 1;
  uint32_t packetId = 0;
  uint8_t format = 1;
  uint16_t status = 0;
  bool extended = false;
  uint16_t flags = 0;          // extended header only
  std::vector<uint8_t> body;   // bytes after the GVSP header
};

inline void PutBe(std::vector<uint8_t>& f, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) f[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

inline uint64_t GetBe(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// Ethernet, IPv4 and UDP from the camera to the stream port, then the GVSP packet.
inline std::vector<uint8_t> BuildFrame(const Gvsp& p) {
  test::GvspPacket packet;
  packet.status = p.status;
  packet.blockId = p.blockId;
  packet.format = p.format;
  packet.packetId = p.packetId;
  packet.extended = p.extended;
  packet.flags = p.flags;
  packet.payload = p.body;
  packet.destinationPort = kStreamPort;
  return test::BuildGvspFrame(packet);
}

// Payload bytes a test can predict: a ramp from block, packet and byte index.
inline std::vector<uint8_t> Ramp(uint64_t block, uint32_t packet, size_t bytes) {
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(block * 31 + packet * 7 + i);
  return data;
}

inline Gvsp Leader(uint64_t block, bool extended = false) {
  Gvsp p{block, 0, 1, 0, extended, 0, {}};
  p.body.assign(36, 0);
  p.body[3] = 0x01;  // payload type image
  p.body[4] = 0xA5;  // something recognisable in area 1
  return p;
}
inline Gvsp Payload(uint64_t block, uint32_t id, size_t bytes, bool extended = false) {
  return Gvsp{block, id, 3, 0, extended, 0, Ramp(block, id, bytes)};
}
inline Gvsp Trailer(uint64_t block, uint32_t id, bool extended = false) {
  Gvsp p{block, id, 2, 0, extended, 0, {}};
  p.body.assign(8, 0);
  p.body[3] = 0x01;
  p.body[7] = 0x5A;
  return p;
}

// ---- Read requests ----

inline constexpr uint32_t kArea1Size = 8192;
inline constexpr uint32_t kArea2Size = 8320;
inline constexpr uint8_t kGuard = 0xEE;
inline constexpr size_t kGuardBytes = 64;

// The driver-written fields of a completed request's header, unpacked.
struct Outcome {
  uint64_t payloadBytes;
  uint32_t resendRequests;
  uint32_t resentPacketsReceived;
  uint32_t packetPayloadSize;
  uint32_t packetsReceived;
  uint32_t status;
};

struct ReadRequest {
  ReadRequest(uint32_t area3Size, uint64_t imageBytes, uint32_t timeoutMs)
      : imageSize(imageBytes),
        image(imageBytes + kGuardBytes, kGuard),
        event(platform::Event::create(true, false, nullptr)) {
    length = 80 + kArea1Size + kArea2Size + area3Size;
    buffer.assign(length + kGuardBytes, kGuard);
    CaptureRequestHeader h = {};
    h.signature = kRequestSignature;
    h.headerSize = 80;
    h.imageBufferAddress = reinterpret_cast<uintptr_t>(image.data());
    h.imageBufferSize = imageBytes;
    h.timeoutMs = timeoutMs;
    h.area1Size = kArea1Size;
    h.area1Offset = 80;
    h.area2Size = kArea2Size;
    h.area2Offset = 80 + kArea1Size;
    h.area3Size = area3Size;
    h.area3Offset = 80 + kArea1Size + kArea2Size;
    std::memcpy(buffer.data(), &h, sizeof h);
    ov.event = event.get();
  }
  Outcome header() const {
    CaptureRequestHeader h;
    std::memcpy(&h, buffer.data(), sizeof h);
    return {h.payloadBytes, h.resendRequests, h.resentPacketsReceived, h.packetPayloadSize, h.packetsReceived,
            h.status};
  }
  uint8_t state(uint32_t id) const { return buffer[80 + kArea1Size + kArea2Size + id]; }
  // The block the request was bound to, from the statistics copy behind the trailer bytes.
  uint64_t boundBlock() const {
    uint64_t id;
    std::memcpy(&id, area2() + gvcap_layout::kTrailerBytes + gvcap_layout::kCopyBlockIdOffset, sizeof id);
    return id;
  }
  const uint8_t* area1() const { return buffer.data() + 80; }
  const uint8_t* area2() const { return buffer.data() + 80 + kArea1Size; }
  bool guardsIntact() const {
    for (size_t i = 0; i < kGuardBytes; ++i) {
      if (buffer[length + i] != kGuard || image[imageSize + i] != kGuard) return false;
    }
    return true;
  }

  uint64_t imageSize;
  std::vector<uint8_t> image;
  std::vector<uint8_t> buffer;
  uint32_t length = 0;
  std::unique_ptr<platform::Event> event;
  devio::OVERLAPPED ov;
  uint32_t error = devio::ERROR_IO_INCOMPLETE;  // result once completed
  size_t transferred = 0;
};

// ---- One bound stream ----

class StreamFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadTestDriver(kKind)) << "the capture test module did not load";
    uint32_t error = 0;
    handle_ = devio::Handle::Open(test::TestDevicePath(kKind), devio::GENERIC_READ | devio::GENERIC_WRITE, 0,
                                  devio::OPEN_EXISTING, devio::FILE_FLAG_OVERLAPPED, error);
    ASSERT_NE(handle_, nullptr) << "open failed with " << error;
    const std::u16string& name = test::kAdapterDeviceName;
    ASSERT_EQ(Control(IOCTL_GVCAP_BIND_NEW_STREAM, name.data(), name.size() * 2), devio::ERROR_SUCCESS);
    Set<uint16_t>(IOCTL_GVCAP_SET_STREAM_PORT, kStreamPort);
    Set<uint32_t>(IOCTL_GVCAP_SET_DEVICE_IP, test::kCameraIp);
    Set<uint32_t>(IOCTL_GVCAP_SET_HOST_IP, test::kHostIp);
    Set<uint16_t>(IOCTL_GVCAP_SET_HOST_PORT, 61000);
    Set<uint16_t>(IOCTL_GVCAP_SET_STREAM_CHANNEL, 0);
    Set<uint32_t>(IOCTL_GVCAP_SET_PACKET_SIZE, 1500);
    SetMode(3);  // also forgets the block ids an earlier test left in the slot
    SetTest(0, 0, 0);  // the test parameters outlive the binding
    Control(IOCTL_GVCAP_RESET_RESEND_STATISTICS, nullptr, 0);
    test::SetSendFails(kKind, false);
    test::TakeSentFrames(kKind);
  }

  void TearDown() override {
    if (handle_ != nullptr) {
      Control(IOCTL_GVCAP_CANCEL_READS, nullptr, 0);
      for (auto* r : submitted_) Wait(*r);
    }
    handle_.reset();
  }

  uint32_t Control(uint32_t code, const void* in, size_t inLength, void* out = nullptr, size_t outLength = 0) {
    size_t returned = 0;
    return handle_->DeviceIoControl(code, in, inLength, out, outLength, &returned, nullptr);
  }
  template <typename T>
  void Set(uint32_t code, const T& value) {
    ASSERT_EQ(Control(code, &value, sizeof value), devio::ERROR_SUCCESS) << std::hex << "code 0x" << code;
  }
  template <typename T>
  T Get(uint32_t code) {
    T value{};
    EXPECT_EQ(Control(code, nullptr, 0, &value, sizeof value), devio::ERROR_SUCCESS) << std::hex << "code 0x" << code;
    return value;
  }
  // Packet size (IP datagram) of full data packets with this payload (standard or extended ids).
  void SetPayloadSize(uint32_t payload, bool extended = false) {
    Set<uint32_t>(IOCTL_GVCAP_SET_PACKET_SIZE, payload + 20 + 8 + (extended ? 20 : 8));
  }
  void SetMode(uint16_t mode) { Set<uint16_t>(IOCTL_GVCAP_SET_STREAM_MODE, mode); }
  ResendParameters Resend() { return Get<ResendParameters>(IOCTL_GVCAP_GET_RESEND_PARAMS); }
  void SetResend(const ResendParameters& p) { Set(IOCTL_GVCAP_SET_RESEND_PARAMS, p); }
  ResendStatistics ResendStats() { return Get<ResendStatistics>(IOCTL_GVCAP_GET_RESEND_STATISTICS); }
  void SetTest(int32_t mode, uint32_t first, uint32_t count, uint64_t blockId = 0, int32_t blockOffset = 0) {
    ResendTestParameters t{28, mode, first, count, blockId, blockOffset};
    Set(IOCTL_GVCAP_SET_TIMING_PARAMS, t);
  }

  // A request owned by the fixture, so that it outlives its completion by the end of the test.
  ReadRequest& NewRequest(uint32_t area3Size, uint64_t imageSize, uint32_t timeoutMs) {
    requests_.push_back(std::make_unique<ReadRequest>(area3Size, imageSize, timeoutMs));
    return *requests_.back();
  }
  // Queues an overlapped read.
  void Submit(ReadRequest& r) {
    const uint32_t error = handle_->ReadFile(r.buffer.data(), r.length, nullptr, &r.ov);
    if (error != devio::ERROR_IO_PENDING) {
      r.error = error;
    } else {
      submitted_.push_back(&r);
    }
  }
  bool Done(ReadRequest& r) { return r.error != devio::ERROR_IO_INCOMPLETE || r.event->wait(0) == platform::kWaitSignalled; }
  // Waits (generously) for the request's completion; its result is kept in the request.
  uint32_t Wait(ReadRequest& r, uint32_t timeoutMs = 20000) {
    if (r.error != devio::ERROR_IO_INCOMPLETE) return r.error;
    if (r.event->wait(timeoutMs) != platform::kWaitSignalled) return devio::ERROR_IO_INCOMPLETE;
    r.error = handle_->GetOverlappedResult(r.ov, &r.transferred, true);
    std::erase(submitted_, &r);
    return r.error;
  }

  // Feeds one frame to the classifier as the receive path does. True when it was consumed.
  bool Inject(const std::vector<uint8_t>& frame) { return test::InjectFrame(kKind, frame) == ClassifyResult::Consumed; }
  void Send(const Gvsp& p) { EXPECT_TRUE(Inject(BuildFrame(p))) << "packet " << p.packetId << " not consumed"; }
  // The same, as a chain of buffers split at these frame offsets.
  void Send(const Gvsp& p, const std::vector<uint32_t>& splits) {
    EXPECT_EQ(test::InjectFrame(kKind, BuildFrame(p), splits), ClassifyResult::Consumed) << "packet " << p.packetId;
  }

  // Every frame sent since the test began (or since ClearSent).
  std::vector<std::vector<uint8_t>> Sent() {
    for (auto& f : test::TakeSentFrames(kKind)) sent_.push_back(std::move(f));
    return sent_;
  }
  void ClearSent() {
    test::TakeSentFrames(kKind);
    sent_.clear();
  }
  void FailSends(bool fail) { test::SetSendFails(kKind, fail); }

  std::vector<std::unique_ptr<ReadRequest>> requests_;  // outlive the handle and its requests
  std::unique_ptr<devio::Handle> handle_;
  std::vector<ReadRequest*> submitted_;
  std::vector<std::vector<uint8_t>> sent_;
};

// First and last packet id and block id of a PACKETRESEND frame.
struct ResendFrame {
  uint64_t blockId;
  uint32_t first;
  uint32_t last;
};
inline ResendFrame ParseResend(const std::vector<uint8_t>& f) {
  if (f.size() == 70) return {GetBe(&f[62], 8), uint32_t(GetBe(&f[54], 4)), uint32_t(GetBe(&f[58], 4))};
  return {GetBe(&f[52], 2), uint32_t(GetBe(&f[54], 4)), uint32_t(GetBe(&f[58], 4))};
}

}  // namespace captest
