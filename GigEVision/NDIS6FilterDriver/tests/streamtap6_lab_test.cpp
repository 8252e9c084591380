// streamtap6 on the packet-socket path of a Linux interface, inside the network lab: a GVSP block sent
// from the device side's namespace over UDP is captured into a read request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capcore/capture_types.h"
#include "net_lab.h"
#include "platform/devio.h"
#include "platform/ndis/ndis.h"
#include "platform/sync.h"

namespace {

namespace d = platform::devio;
namespace n = platform::ndis;

constexpr uint16_t kStreamPort = 50110;
constexpr uint32_t kPayload = 256;
bool g_labReady = false;

// A standard GVSP packet: 8-byte header, then body.
std::vector<uint8_t> Gvsp(uint16_t block, uint32_t packetId, uint8_t format, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> p(8 + body.size(), 0);
  p[2] = uint8_t(block >> 8);
  p[3] = uint8_t(block);
  p[4] = format;
  p[5] = uint8_t(packetId >> 16);
  p[6] = uint8_t(packetId >> 8);
  p[7] = uint8_t(packetId);
  std::copy(body.begin(), body.end(), p.begin() + 8);
  return p;
}

// Sends the datagrams from the device side (10.77.0.2) to the host end in a child that joined the
// device side's namespace. True when the child sent them all.
bool SendFromDeviceSide(const std::vector<std::vector<uint8_t>>& datagrams) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (setns(sim::gev::Lab().deviceNamespace, CLONE_NEWNET) != 0) _exit(2);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kStreamPort);
    inet_pton(AF_INET, sim::gev::NetLab::kHostAddress, &to.sin_addr);
    for (const auto& d : datagrams)
      if (sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != ssize_t(d.size())) _exit(1);
    _exit(0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint32_t Control(d::Handle& h, uint32_t code, const void* in, size_t inLength) {
  size_t returned = 0;
  return h.DeviceIoControl(code, in, inLength, nullptr, 0, &returned, nullptr);
}

TEST(Streamtap6Lab, CapturesABlockSentFromTheDeviceSide) {
  if (!g_labReady) GTEST_SKIP() << "network lab unavailable: " << sim::gev::Lab().error;
  auto path = n::FindPath(sim::gev::NetLab::kHostAdapter);
  ASSERT_NE(path, nullptr);
  uint32_t error = 0;
  auto handle = d::Handle::Open("\\\\.\\streamtap6", d::GENERIC_READ | d::GENERIC_WRITE, 0, d::OPEN_EXISTING,
                                d::FILE_FLAG_OVERLAPPED, error);
  ASSERT_NE(handle, nullptr) << "open failed with " << error;
  ASSERT_EQ(n::GetFilterModuleState("streamtap6", sim::gev::NetLab::kHostAdapter), n::FilterModuleState::Running);

  const std::string name = path->deviceName();
  const std::u16string wide(name.begin(), name.end());
  ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_BIND_NEW_STREAM, wide.data(), wide.size() * 2), d::ERROR_SUCCESS);
  const uint16_t port = kStreamPort, mode = 3;
  const uint32_t packetSize = kPayload + 36;
  ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_SET_STREAM_PORT, &port, 2), d::ERROR_SUCCESS);
  ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_SET_PACKET_SIZE, &packetSize, 4), d::ERROR_SUCCESS);
  ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_SET_STREAM_MODE, &mode, 2), d::ERROR_SUCCESS);

  std::vector<uint8_t> image(2 * kPayload, 0);
  std::vector<uint8_t> request(80 + 8192 + 8320 + 16, 0);
  gvcap::CaptureRequestHeader h{};
  h.signature = gvcap::kRequestSignature;
  h.headerSize = 80;
  h.imageBufferAddress = reinterpret_cast<uintptr_t>(image.data());
  h.imageBufferSize = image.size();
  h.area1Size = 8192;
  h.area1Offset = 80;
  h.area2Size = 8320;
  h.area2Offset = 80 + 8192;
  h.area3Size = 16;
  h.area3Offset = 80 + 8192 + 8320;
  std::memcpy(request.data(), &h, sizeof h);
  auto event = platform::Event::create(true, false, nullptr);
  d::OVERLAPPED ov;
  ov.event = event.get();
  size_t transferred = 0;
  ASSERT_EQ(handle->ReadFile(request.data(), request.size(), &transferred, &ov), d::ERROR_IO_PENDING);

  std::vector<uint8_t> leader(36, 0), trailer(8, 0);
  leader[3] = trailer[3] = 0x01;
  ASSERT_TRUE(SendFromDeviceSide({Gvsp(7, 0, 1, leader), Gvsp(7, 1, 3, std::vector<uint8_t>(kPayload, 0x11)),
                                  Gvsp(7, 2, 3, std::vector<uint8_t>(kPayload, 0x22)), Gvsp(7, 3, 2, trailer)}));
  const bool completed = event->wait(30000) == platform::kWaitSignalled;
  if (!completed) handle->CancelIoEx(&ov);
  EXPECT_EQ(handle->GetOverlappedResult(ov, &transferred, true), completed ? d::ERROR_SUCCESS : d::ERROR_OPERATION_ABORTED);
  ASSERT_TRUE(completed) << "the block was not captured";
  std::memcpy(&h, request.data(), sizeof h);
  EXPECT_EQ(uint32_t(h.status), 0x1Fu);
  EXPECT_EQ(uint64_t(h.payloadBytes), 2u * kPayload);
  EXPECT_EQ(image[0], 0x11);
  EXPECT_EQ(image[kPayload], 0x22);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts.
  g_labReady = sim::gev::Lab().Build();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
