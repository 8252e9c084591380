// streamtap6 on the packet-socket path of a Linux interface, inside the network lab: a GVSP block sent
// from the device side's namespace over UDP is captured into a read request, and copies of its packets
// that the host's stack would drop never stand in for them.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capcore/capture_types.h"
#include "gvsp_test_frame.h"
#include "net_lab.h"
#include "platform/devio.h"
#include "platform/ndis/ndis.h"
#include "platform/sync.h"
#include "skip_policy.h"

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

// Sends whole Ethernet frames from the device side's packet socket: its stack adds nothing, the
// checksums are what the frames hold, and the host's kernel has no verdict on them.
bool SendFramesFromDeviceSide(const std::vector<std::vector<uint8_t>>& frames) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (setns(sim::gev::Lab().deviceNamespace, CLONE_NEWNET) != 0) _exit(2);
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex(sim::gev::NetLab::kDeviceAdapter));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
    for (const auto& f : frames)
      if (send(fd, f.data(), f.size(), 0) != ssize_t(f.size())) _exit(1);
    _exit(0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint32_t Control(d::Handle& h, uint32_t code, const void* in, size_t inLength) {
  size_t returned = 0;
  return h.DeviceIoControl(code, in, inLength, nullptr, 0, &returned, nullptr);
}

// A stream slot on the lab's host end with one read request queued for a block of two packets.
class Streamtap6Lab : public testing::Test {
 protected:
  void SetUp() override {
    if (!g_labReady) ZO_SKIP_MISSING() << "network lab unavailable: " << sim::gev::Lab().error;
    path = n::FindPath(sim::gev::NetLab::kHostAdapter);
    ASSERT_NE(path, nullptr);
    path->mac(hostMac);
    uint32_t error = 0;
    handle = d::Handle::Open("\\\\.\\streamtap6", d::GENERIC_READ | d::GENERIC_WRITE, 0, d::OPEN_EXISTING,
                             d::FILE_FLAG_OVERLAPPED, error);
    ASSERT_NE(handle, nullptr) << "open failed with " << error;
    ASSERT_EQ(n::GetFilterModuleState("streamtap6", sim::gev::NetLab::kHostAdapter),
              n::FilterModuleState::Running);
    const std::string name = path->deviceName();
    const std::u16string wide(name.begin(), name.end());
    ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_BIND_NEW_STREAM, wide.data(), wide.size() * 2),
              d::ERROR_SUCCESS);
    const uint16_t port = kStreamPort, mode = 3;
    const uint32_t packetSize = kPayload + 36;
    ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_SET_STREAM_PORT, &port, 2), d::ERROR_SUCCESS);
    ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_SET_PACKET_SIZE, &packetSize, 4), d::ERROR_SUCCESS);
    ASSERT_EQ(Control(*handle, gvcap::IOCTL_GVCAP_SET_STREAM_MODE, &mode, 2), d::ERROR_SUCCESS);
    gvcap::CaptureRequestHeader h{};
    h.signature = gvcap::kRequestSignature;
    h.headerSize = 80;
    h.imageBufferAddress = reinterpret_cast<uintptr_t>(image.data());
    h.imageBufferSize = image.size();
    h.timeoutMs = 3000;  // ends a block that never gets whole
    h.area1Size = 8192;
    h.area1Offset = 80;
    h.area2Size = 8320;
    h.area2Offset = 80 + 8192;
    h.area3Size = 16;
    h.area3Offset = 80 + 8192 + 8320;
    std::memcpy(request.data(), &h, sizeof h);
    ov.event = event.get();
    size_t transferred = 0;
    ASSERT_EQ(handle->ReadFile(request.data(), request.size(), &transferred, &ov), d::ERROR_IO_PENDING);
  }

  void TearDown() override {
    if (handle) handle->CancelIoEx(nullptr);
    handle.reset();  // returns once every request has completed
  }

  // The read's header once it completed.
  gvcap::CaptureRequestHeader Completed() {
    const bool completed = event->wait(30000) == platform::kWaitSignalled;
    if (!completed) handle->CancelIoEx(&ov);
    size_t transferred = 0;
    EXPECT_EQ(handle->GetOverlappedResult(ov, &transferred, true),
              completed ? d::ERROR_SUCCESS : d::ERROR_OPERATION_ABORTED);
    EXPECT_TRUE(completed) << "the read did not complete";
    gvcap::CaptureRequestHeader h;
    std::memcpy(&h, request.data(), sizeof h);
    return h;
  }

  // A wire frame of block `block` from the camera (10.77.0.2) to the host end; the UDP checksum set
  // or left 0 (none).
  std::vector<uint8_t> Frame(uint16_t block, uint32_t packetId, uint8_t format, std::vector<uint8_t> body,
                             bool udpChecksum) const {
    zotest::GvspPacket p;
    p.destinationMac = hostMac;
    p.destinationPort = kStreamPort;
    p.blockId = block;
    p.packetId = packetId;
    p.format = format;
    p.payload = std::move(body);
    std::vector<uint8_t> f = zotest::BuildGvspFrame(p);
    if (udpChecksum) zotest::SetUdpChecksum(f);
    return f;
  }
  static std::vector<uint8_t> LeaderBody() {
    std::vector<uint8_t> leader(36, 0);
    leader[3] = 0x01;
    return leader;
  }
  static std::vector<uint8_t> TrailerBody() {
    std::vector<uint8_t> trailer(8, 0);
    trailer[3] = 0x01;
    return trailer;
  }

  std::shared_ptr<n::NetworkPath> path;
  uint8_t hostMac[6] = {};
  std::unique_ptr<d::Handle> handle;
  std::vector<uint8_t> image = std::vector<uint8_t>(2 * kPayload, 0);
  std::vector<uint8_t> request = std::vector<uint8_t>(80 + 8192 + 8320 + 16, 0);
  std::unique_ptr<platform::Event> event = platform::Event::create(true, false, nullptr);
  d::OVERLAPPED ov;
};

// Sent through the device side's UDP socket: the host's kernel vouches for the checksums.
TEST_F(Streamtap6Lab, CapturesABlockSentFromTheDeviceSide) {
  ASSERT_TRUE(SendFromDeviceSide(
      {Gvsp(7, 0, 1, LeaderBody()), Gvsp(7, 1, 3, std::vector<uint8_t>(kPayload, 0x11)),
       Gvsp(7, 2, 3, std::vector<uint8_t>(kPayload, 0x22)), Gvsp(7, 3, 2, TrailerBody())}));
  const gvcap::CaptureRequestHeader h = Completed();
  EXPECT_EQ(uint32_t(h.status), 0x1Fu);
  EXPECT_EQ(uint64_t(h.payloadBytes), 2u * kPayload);
  EXPECT_EQ(image[0], 0x11);
  EXPECT_EQ(image[kPayload], 0x22);
}

// Copies of the packets that the host's stack drops arrive before the packets themselves: a wrong UDP
// checksum, a wrong IPv4 header checksum, another host's destination MAC, a datagram longer than its
// IPv4 packet. The block is made of the packets (checksummed or not), never of the copies.
TEST_F(Streamtap6Lab, FramesTheStackWouldDropNeverStandInForStreamPackets) {
  const std::vector<uint8_t> other(kPayload, 0xBD);
  auto badUdp = Frame(8, 1, 3, std::vector<uint8_t>(kPayload, 0x11), true);
  badUdp[60] ^= 0x01;  // a bit flipped on the way
  auto badIp = Frame(8, 2, 3, other, false);
  badIp[24] ^= 0x40;
  auto foreign = Frame(8, 2, 3, other, true);
  const uint8_t otherHost[6] = {0x02, 0x77, 0x00, 0x00, 0x00, 0x99};
  std::memcpy(foreign.data(), otherHost, 6);
  auto longDatagram = Frame(8, 2, 3, other, false);
  longDatagram[17] = uint8_t(longDatagram[17] - 4);  // IPv4 total length 4 below the datagram's
  zotest::SetIpChecksum(longDatagram);
  ASSERT_TRUE(SendFramesFromDeviceSide(
      {Frame(8, 0, 1, LeaderBody(), true), badUdp, badIp, foreign, longDatagram,
       Frame(8, 1, 3, std::vector<uint8_t>(kPayload, 0x11), true),
       Frame(8, 2, 3, std::vector<uint8_t>(kPayload, 0x22), false), Frame(8, 3, 2, TrailerBody(), true)}));
  const gvcap::CaptureRequestHeader h = Completed();
  EXPECT_EQ(uint32_t(h.status), 0x1Fu);
  EXPECT_EQ(uint32_t(h.packetsReceived), 2u) << "a copy was taken as a payload packet";
  EXPECT_EQ(std::count(image.begin(), image.begin() + kPayload, 0x11), long(kPayload));
  EXPECT_EQ(std::count(image.begin() + kPayload, image.end(), 0x22), long(kPayload));
}

// A packet that came only damaged leaves its block incomplete.
TEST_F(Streamtap6Lab, ABlockWhosePacketCameOnlyDamagedIsNotComplete) {
  auto damaged = Frame(9, 2, 3, std::vector<uint8_t>(kPayload, 0x22), true);
  damaged[100] ^= 0x10;
  ASSERT_TRUE(SendFramesFromDeviceSide({Frame(9, 0, 1, LeaderBody(), true),
                                        Frame(9, 1, 3, std::vector<uint8_t>(kPayload, 0x11), true), damaged,
                                        Frame(9, 3, 2, TrailerBody(), true)}));
  const gvcap::CaptureRequestHeader h = Completed();
  EXPECT_EQ(uint32_t(h.status) & gvcap::kBlockAllPayload, 0u) << "complete without packet 2";
  EXPECT_EQ(uint64_t(h.payloadBytes), uint64_t(kPayload));
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts.
  g_labReady = sim::gev::Lab().Build();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
