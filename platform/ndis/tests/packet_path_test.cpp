// The packet-socket path of a Linux interface, inside the network lab (veth pair, device side in a
// namespace of its own): frames from the device side come up, frames sent down reach it.
#include <arpa/inet.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gvsp_test_frame.h"
#include "net_lab.h"
#include "thread_cpu.h"
#include "platform/ndis/network_path.h"
#include "skip_policy.h"

namespace platform::ndis {
namespace {

constexpr uint16_t kUpType = 0x88B5;    // local experimental EtherTypes
constexpr uint16_t kDownType = 0x88B6;
constexpr char kMarker[] = "zo-path-test";
bool g_labReady = false;

std::vector<uint8_t> TestFrame(const uint8_t to[6], const uint8_t from[6], uint16_t type) {
  std::vector<uint8_t> f(60, 0);
  std::memcpy(f.data(), to, 6);
  std::memcpy(f.data() + 6, from, 6);
  f[12] = uint8_t(type >> 8);
  f[13] = uint8_t(type);
  std::memcpy(f.data() + 14, kMarker, sizeof kMarker);
  return f;
}

bool IsTestFrame(const uint8_t* data, uint32_t length, uint16_t type) {
  return length >= 14 + sizeof kMarker && data[12] == uint8_t(type >> 8) && data[13] == uint8_t(type) &&
         std::memcmp(data + 14, kMarker, sizeof kMarker) == 0;
}

bool IsUdpTo(const uint8_t* data, uint32_t length, uint16_t port) {
  return length >= 42 && data[12] == 0x08 && data[13] == 0x00 && data[23] == 17 && (data[36] << 8 | data[37]) == port;
}

// A packet socket on the device end, in a child that joined the device side's namespace.
int DeviceSocket() {
  if (setns(sim::gev::Lab().deviceNamespace, CLONE_NEWNET) != 0) return -1;
  const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  if (fd < 0) return -1;
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(ETH_P_ALL);
  address.sll_ifindex = static_cast<int>(if_nametoindex(sim::gev::NetLab::kDeviceAdapter));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

class Recorder : public PathClient {
 public:
  void OnReceive(NetworkPath& path, ReceivedFrame* frames, size_t count, uint32_t flags) override {
    {
      std::lock_guard lock(mutex);
      for (size_t i = 0; i < count; ++i) {
        if (IsTestFrame(frames[i].data, frames[i].length, kUpType)) ++up;
        if (IsTestFrame(frames[i].data, frames[i].length, kDownType)) ++ownSends;
        if (IsUdpTo(frames[i].data, frames[i].length, 40777)) {
          datagrams.emplace_back(frames[i].data, frames[i].data + frames[i].length);
          datagramChecksums.push_back(frames[i].checksumInfo);
        }
      }
      lastFlags = flags;
    }
    changed.notify_all();
    path.ReturnFrames(frames, count);
  }
  void OnLinkChange(NetworkPath&, bool connected) override {
    std::lock_guard lock(mutex);
    ++(connected ? linkUps : linkDowns);
  }
  bool WaitForUp() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return up > 0; });
  }
  int linkUps = 0;
  int linkDowns = 0;
  std::mutex mutex;
  std::condition_variable changed;
  int up = 0;
  int ownSends = 0;
  uint32_t lastFlags = 0;
  std::vector<std::vector<uint8_t>> datagrams;  // IPv4/UDP frames to port 40777, as they came up
  std::vector<uint32_t> datagramChecksums;      // and the path's checksum verdict of each
};

// Without CAP_NET_RAW no interface gets a path, and nothing fails loudly.
TEST(PacketPathEnumeration, WithoutRawSocketsNoInterfaceGetsAPath) {
  if (!g_labReady) ZO_SKIP_MISSING() << "network lab unavailable: " << sim::gev::Lab().error;
  ASSERT_NE(FindPath(sim::gev::NetLab::kHostAdapter), nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) _exit(2);
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    data[CAP_NET_RAW / 32].permitted &= ~(1u << (CAP_NET_RAW % 32));
    if (syscall(SYS_capset, &header, data) != 0) _exit(3);
    ResetPaths();
    _exit(Paths().empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a path without CAP_NET_RAW; 2, 3: capabilities not changed";
}

class PacketPathTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!g_labReady) ZO_SKIP_MISSING() << "network lab unavailable: " << sim::gev::Lab().error;
    path = FindPath(sim::gev::NetLab::kHostAdapter);
    ASSERT_NE(path, nullptr) << "no path for the lab's host end";
    ASSERT_TRUE(path->Bind(&recorder));
  }
  void TearDown() override {
    if (path) path->Unbind(&recorder);
  }
  // Waits for the device side's sender to exit well, then for `count` datagrams to come up.
  void AwaitDatagrams(pid_t child, size_t count) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "device side could not send";
    std::unique_lock lock(recorder.mutex);
    ASSERT_TRUE(recorder.changed.wait_for(lock, std::chrono::seconds(20),
                                          [&] { return recorder.datagrams.size() >= count; }));
    ASSERT_EQ(recorder.datagrams.size(), count);
  }
  std::shared_ptr<NetworkPath> path;
  Recorder recorder;
};

TEST_F(PacketPathTest, EnumeratesEthernetInterfacesButNotLoopback) {
  EXPECT_EQ(FindPath("lo"), nullptr);
  EXPECT_EQ(path->medium(), NdisMedium802_3);
  EXPECT_EQ(path->mtu(), 1500u);
  uint8_t mac[6];
  uint32_t written = 0, needed = 0;
  ASSERT_EQ(path->QueryInformation(OID_802_3_CURRENT_ADDRESS, mac, 6, &written, &needed), NDIS_STATUS_SUCCESS);
  EXPECT_NE(std::vector<uint8_t>(mac, mac + 6), std::vector<uint8_t>(6, 0));
  // veth has no receive scaling.
  uint8_t block[64];
  EXPECT_EQ(path->QueryInformation(OID_GEN_RECEIVE_SCALE_PARAMETERS, block, sizeof block, &written, &needed),
            NDIS_STATUS_NOT_SUPPORTED);
}

// Sends one test frame to the path's MAC from the device side (a child in its namespace).
void SendTestFrameFromDevice(NetworkPath& path) {
  uint8_t hostMac[6];
  path.mac(hostMac);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = DeviceSocket();
    const uint8_t from[6] = {0x02, 0, 0, 0, 0, 0x02};
    const auto frame = TestFrame(hostMac, from, kUpType);
    _exit(fd >= 0 && send(fd, frame.data(), frame.size(), 0) == ssize_t(frame.size()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "device side could not send";
}

TEST_F(PacketPathTest, FrameFromTheDeviceSideComesUp) {
  SendTestFrameFromDevice(*path);
  EXPECT_TRUE(recorder.WaitForUp());
  EXPECT_EQ(recorder.lastFlags, kPathReceiveDispatchLevel);
}

TEST_F(PacketPathTest, FrameSentDownReachesTheDeviceSideAndIsNotSeenAsReceived) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = DeviceSocket();
    const char byte = fd >= 0 ? 'r' : 'x';
    (void)!write(ready[1], &byte, 1);
    if (fd < 0) _exit(2);
    uint8_t buffer[2048];
    for (int i = 0; i < 200; ++i) {  // up to 20 s
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0 && IsTestFrame(buffer, uint32_t(n), kDownType)) _exit(0);
    }
    _exit(1);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'r');
  uint8_t hostMac[6];
  path->mac(hostMac);
  const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const auto frame = TestFrame(broadcast, hostMac, kDownType);
  NDIS_STATUS sent = NDIS_STATUS_PENDING;
  path->Send(frame.data(), frame.size(), [&](NDIS_STATUS s) { sent = s; });
  EXPECT_EQ(sent, NDIS_STATUS_SUCCESS);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the frame did not reach the device side";
  close(ready[0]);
  close(ready[1]);
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.ownSends, 0) << "an outgoing frame came up as received";
}

// What the host's stack would not take stays down: a frame to another host's MAC (veth, like a card in
// promiscuous mode, hands it over) does not come up. A datagram of the device side's stack comes up
// with the kernel's verdict on its UDP checksum (the sender's offload fills it, or the card checked it);
// a frame written whole by a packet socket comes up with none, its checksums the reader's to check.
TEST_F(PacketPathTest, FramesToAnotherHostStayDownAndTheKernelsChecksumVerdictComesUp) {
  uint8_t hostMac[6];
  path->mac(hostMac);
  const uint8_t otherHost[6] = {0x02, 0x77, 0x00, 0x00, 0x00, 0x99};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int raw = DeviceSocket();
    if (raw < 0) _exit(2);
    const uint8_t from[6] = {0x02, 0, 0, 0, 0, 0x02};
    for (const uint8_t* to : {otherHost, static_cast<const uint8_t*>(hostMac)}) {
      const auto frame = TestFrame(to, from, kUpType);
      if (send(raw, frame.data(), frame.size(), 0) != ssize_t(frame.size())) _exit(1);
    }
    zotest::GvspPacket p;
    p.destinationMac = hostMac;
    p.destinationPort = 40777;
    p.payload.assign(100, 0x3C);
    const auto whole = zotest::BuildGvspFrame(p);
    if (send(raw, whole.data(), whole.size(), 0) != ssize_t(whole.size())) _exit(1);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(40777);
    to.sin_addr.s_addr = inet_addr(sim::gev::NetLab::kHostAddress);
    const std::vector<uint8_t> datagram(100, 0x3D);
    if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != 100)
      _exit(1);
    _exit(0);
  }
  AwaitDatagrams(child, 2);
  if (HasFatalFailure()) return;
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.up, 1) << "the frame to another host came up";
  EXPECT_EQ(recorder.datagramChecksums[0], 0u) << "a verdict on a frame written whole";
  EXPECT_NE(recorder.datagramChecksums[1] & kReceiveUdpChecksumSucceeded, 0u)
      << "no verdict on the stack's datagram";
}

// A run of datagrams that the device side's segmentation offload sends as one super-frame (veth hands
// it on whole) comes up as the wire frames a card would deliver: one per datagram, each with its own
// lengths, a valid IPv4 header checksum and its own payload, the short last one included.
// Several runs back to back land in one ring block: the split frames of the later ones grow the
// block's split buffer, and every frame must still point at its own bytes.
TEST_F(PacketPathTest, ASegmentedDatagramRunComesUpAsOneFramePerDatagram) {
  constexpr uint16_t kPort = 40777;
  const std::vector<std::vector<uint32_t>> runs = {
      {300, 300, 300, 300, 120}, {1000, 1000, 1000, 1000, 1000, 1000}, {1400, 1400, 1400, 1400, 200}};
  std::vector<uint32_t> sizes;
  for (const auto& run : runs) sizes.insert(sizes.end(), run.begin(), run.end());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setns(sim::gev::Lab().deviceNamespace, CLONE_NEWNET) != 0) _exit(2);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    size_t n = 0;
    for (const auto& sizesOfRun : runs) {
      std::vector<std::vector<uint8_t>> run;
      for (uint32_t size : sizesOfRun) run.emplace_back(size, static_cast<uint8_t>(0xA0 + n++));
      if (fd < 0 || !sim::gev::SendDatagramRun(fd, run, ntohl(inet_addr(sim::gev::NetLab::kHostAddress)), kPort))
        _exit(1);
    }
    _exit(0);
  }
  AwaitDatagrams(child, sizes.size());
  if (HasFatalFailure()) return;
  std::lock_guard lock(recorder.mutex);
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& f = recorder.datagrams[i];
    ASSERT_EQ(f.size(), 14 + 20 + 8 + sizes[i]);
    EXPECT_EQ(f[16] << 8 | f[17], int(20 + 8 + sizes[i])) << "IP total length";
    EXPECT_EQ(f[38] << 8 | f[39], int(8 + sizes[i])) << "UDP length";
    uint32_t sum = 0;
    for (size_t b = 14; b < 34; b += 2) sum += uint32_t(f[b] << 8 | f[b + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu) << "IPv4 header checksum";
    EXPECT_EQ(std::count(f.begin() + 42, f.end(), static_cast<uint8_t>(0xA0 + i)), long(sizes[i]));
  }
}

// Hundreds of datagrams sent back to back fill ring blocks with more frames than one chain holds, and
// super-frames land where a chain is nearly full: every datagram comes up once, in order, whole.
TEST_F(PacketPathTest, DatagramsComeUpInOrderAcrossChainsAndSplitSuperFrames) {
  constexpr uint16_t kPort = 40777;
  // Single datagrams of 200 bytes between runs of five of 300 (one super-frame each).
  std::vector<std::vector<uint32_t>> sends;
  for (int round = 0; round < 6; ++round) {
    sends.push_back(std::vector<uint32_t>(61 + round, 200));
    sends.push_back({300, 300, 300, 300, 300});
  }
  std::vector<uint32_t> sizes;
  for (const auto& s : sends) sizes.insert(sizes.end(), s.begin(), s.end());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setns(sim::gev::Lab().deviceNamespace, CLONE_NEWNET) != 0) _exit(2);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) _exit(1);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = inet_addr(sim::gev::NetLab::kHostAddress);
    uint16_t n = 0;
    for (size_t s = 0; s < sends.size(); ++s) {
      std::vector<std::vector<uint8_t>> datagrams;
      for (uint32_t size : sends[s]) {
        std::vector<uint8_t> d(size, static_cast<uint8_t>(n));
        d[0] = uint8_t(n >> 8);
        d[1] = uint8_t(n++);
        datagrams.push_back(std::move(d));
      }
      if (s % 2 == 1) {
        if (!sim::gev::SendDatagramRun(fd, datagrams, ntohl(to.sin_addr.s_addr), kPort)) _exit(1);
        continue;
      }
      for (const auto& d : datagrams) {
        const ssize_t sent = sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (sent != ssize_t(d.size())) _exit(1);
      }
    }
    _exit(0);
  }
  AwaitDatagrams(child, sizes.size());
  if (HasFatalFailure()) return;
  std::lock_guard lock(recorder.mutex);
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& f = recorder.datagrams[i];
    ASSERT_EQ(f.size(), 14 + 20 + 8 + sizes[i]);
    EXPECT_EQ(f[42] << 8 | f[43], int(i)) << "sequence";
    EXPECT_EQ(std::count(f.begin() + 44, f.end(), static_cast<uint8_t>(i)), long(sizes[i] - 2));
  }
}

// The link goes down under a bound path and comes back: the receive thread takes the socket's error
// instead of waking for it without end, the client hears of both changes, and frames come up again.
TEST_F(PacketPathTest, ALinkThatGoesDownCostsNoCpuAndFramesComeUpWhenItIsBack) {
  const std::string host = sim::gev::NetLab::kHostAdapter;
  ASSERT_EQ(std::system(("ip link set " + host + " down").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long before = testsupport::NamedThreadTicks("zo-ndis-rx");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = testsupport::NamedThreadTicks("zo-ndis-rx") - before;
  ASSERT_EQ(std::system(("ip link set " + host + " up").c_str()), 0);
  const long perSecond = sysconf(_SC_CLK_TCK);
  EXPECT_LT(used, perSecond / 10) << "ticks of the receive thread in one second with the link down";
  for (int i = 0; i < 100 && !path->connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(path->connected());
  SendTestFrameFromDevice(*path);
  EXPECT_TRUE(recorder.WaitForUp());
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.linkDowns, 1);
  EXPECT_EQ(recorder.linkUps, 1);
}

}  // namespace
}  // namespace platform::ndis

int main(int argc, char** argv) {
  // Before any thread starts.
  platform::ndis::g_labReady = sim::gev::Lab().Build();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
