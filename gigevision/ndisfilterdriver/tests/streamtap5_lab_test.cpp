// streamtap5 on the packet-socket path of a Linux interface, inside the network lab (veth pair, the
// camera side in a namespace of its own): stream packets from the wire are captured, others pass up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devio_calls.h"
#include "capcore/capture_types.h"
#include "net_lab.h"
#include "platform/devio.h"
#include "platform/ndis/network_path.h"
#include "platform/ndis5/host.h"
#include "platform/sync.h"
#include "skip_policy.h"

namespace {

namespace d = platform::devio;
namespace n = platform::ndis;
namespace n5 = platform::ndis::ndis5;

bool g_labReady = false;
constexpr uint16_t kStreamPort = 50010;
constexpr uint16_t kOtherPort = 50011;

using zotest::OverlappedControl;

// A GVSP data packet (standard header, block 1, packet 1) as a UDP payload.
std::vector<uint8_t> GvspPayload() {
  std::vector<uint8_t> p(8 + 16, 0);
  p[3] = 1;   // block id 1
  p[4] = 3;   // payload format
  p[7] = 1;   // packet id 1
  return p;
}

// Sends one datagram to each port from the camera side (a child in its namespace).
bool SendFromCamera() {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (setns(sim::gev::Lab().deviceNamespace, CLONE_NEWNET) != 0) _exit(2);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) _exit(3);
    const auto payload = GvspPayload();
    for (uint16_t port : {kStreamPort, kOtherPort}) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      inet_pton(AF_INET, sim::gev::NetLab::kHostAddress, &to.sin_addr);
      if (sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) _exit(4);
    }
    _exit(0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint16_t UdpPortOf(const std::vector<uint8_t>& f) {
  if (f.size() < 42 || f[12] != 0x08 || f[13] != 0x00 || f[23] != 17) return 0;
  return uint16_t(f[36] << 8 | f[37]);
}

TEST(Streamtap5Lab, CapturesStreamPacketsFromTheWireAndPassesTheRest) {
  if (!g_labReady) ZO_SKIP_MISSING() << "network lab unavailable: " << sim::gev::Lab().error;
  uint32_t error = 0;
  auto handle = d::Handle::Open("\\\\.\\streamtap5", d::GENERIC_READ | d::GENERIC_WRITE, 0, d::OPEN_EXISTING,
                                d::FILE_FLAG_OVERLAPPED, error);
  ASSERT_NE(handle, nullptr) << "open failed with " << error;
  auto path = n::FindPath(sim::gev::NetLab::kHostAdapter);
  ASSERT_NE(path, nullptr);
  const std::string device = path->deviceName();
  const std::u16string name(device.begin(), device.end());
  ASSERT_EQ(OverlappedControl(*handle, gvcap::IOCTL_GVCAP_BIND_NEW_STREAM, name.data(), name.size() * 2), d::ERROR_SUCCESS);
  const uint16_t port = kStreamPort;
  ASSERT_EQ(OverlappedControl(*handle, gvcap::IOCTL_GVCAP_SET_STREAM_PORT, &port, sizeof port), d::ERROR_SUCCESS);
  ASSERT_EQ(n5::MiniportInstanceNames().size(), 1u) << "only the lab's host end is bound";
  const std::u16string instance = n5::MiniportInstanceNames()[0];

  ASSERT_TRUE(SendFromCamera());
  // Wait (bounded) for the other port's datagram to pass up; the stream's must not.
  int streamUp = 0, otherUp = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (otherUp == 0 && std::chrono::steady_clock::now() < until) {
    for (const auto& f : n5::TakeUpperIndications(instance).packets) {
      streamUp += UdpPortOf(f) == kStreamPort;
      otherUp += UdpPortOf(f) == kOtherPort;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const auto& f : n5::TakeUpperIndications(instance).packets) streamUp += UdpPortOf(f) == kStreamPort;
  EXPECT_EQ(otherUp, 1);
  EXPECT_EQ(streamUp, 0) << "the stream packet was passed up instead of captured";
  gvcap::AdapterStatistics s{};
  ASSERT_EQ(OverlappedControl(*handle, gvcap::IOCTL_GVCAP_GET_IPV4_STATISTICS, nullptr, 0, &s, sizeof s), d::ERROR_SUCCESS);
  EXPECT_GE(s.framesInspected, 2u);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts.
  g_labReady = sim::gev::Lab().Build();
  static char root[] = "/tmp/streamtap5-lab-test-XXXXXX";
  if (mkdtemp(root) != nullptr) setenv("ZO_REGISTRY_ROOT", root, 1);
  n::SetPathSources(n::kPathSourceSystem);  // inside the lab's namespace: its host end only
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
