// Tests of the adapter list and the ARP probe, each inside network namespaces it creates.
#include "platform/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include "skip_policy.h"

namespace {

constexpr int kSkipExit = 77;

uint32_t Ip(const char* text) {
  in_addr address{};
  inet_pton(AF_INET, text, &address);
  return ntohl(address.s_addr);
}

std::string MacText(const uint8_t mac[6]) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string ReadLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// Two namespaces joined by a veth pair: ours holds zo-a (10.77.0.1/24, MTU 1400,
// a leased 10.77.1.1/24, default route via the peer) and an unaddressed pair;
// the peer's namespace, kept by a child process, holds zo-b (10.77.0.2/24).
struct Lab {
  pid_t peer = -1;
  int release = -1;  // closing it ends the peer
  std::string peerMac;

  bool build() {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
    // A private mount of sysfs that shows this namespace's links.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) return false;
    if (!Run("ip link set lo up") || !Run("ip link add zo-a type veth peer name zo-b")) return false;
    peerMac = ReadLine("/sys/class/net/zo-b/address");
    return startPeer() && Run("ip link set zo-b netns " + std::to_string(peer)) && configurePeer() &&
           Run("ip addr add 10.77.0.1/24 dev zo-a") && Run("ip link set zo-a mtu 1400 up") &&
           Run("ip addr add 10.77.1.1/24 dev zo-a valid_lft 300 preferred_lft 300") &&
           Run("ip route add default via 10.77.0.2") && Run("ip link add zo-c type veth peer name zo-d");
  }

  int go[2]{-1, -1}, done[2]{-1, -1};

  bool startPeer() {
    int hold[2];
    if (pipe(go) != 0 || pipe(done) != 0 || pipe(hold) != 0) return false;
    peer = fork();
    if (peer < 0) return false;
    if (peer == 0) {
      close(hold[1]);
      runPeer(hold[0]);
    }
    close(hold[0]);
    release = hold[1];
    char ready = 0;
    return read(done[0], &ready, 1) == 1 && ready == 'n';
  }

  [[noreturn]] void runPeer(int hold) {
    char byte = unshare(CLONE_NEWNET) == 0 ? 'n' : 'x';
    if (write(done[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(1);
    bool ok = Run("ip link set lo up") && Run("ip addr add 10.77.0.2/24 dev zo-b") && Run("ip link set zo-b up");
    byte = ok ? 'y' : 'x';
    if (write(done[1], &byte, 1) != 1) _exit(1);
    while (read(hold, &byte, 1) > 0) {
    }
    _exit(0);
  }

  bool configurePeer() {
    char byte = 'g';
    return write(go[1], &byte, 1) == 1 && read(done[0], &byte, 1) == 1 && byte == 'y';
  }

  ~Lab() {
    if (release >= 0) close(release);
    if (peer > 0) waitpid(peer, nullptr, 0);
  }
};

// Runs body in a forked child inside a fresh lab; skips when the lab cannot be built.
void InLab(const std::function<void(const Lab&)>& body) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = kSkipExit;
    {
      Lab lab;
      if (lab.build()) {
        body(lab);
        code = ::testing::Test::HasFailure() ? 1 : 0;
      }
    }
    std::fflush(stdout);
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkipExit)
    ZO_SKIP_MISSING() << "needs root to create network namespaces and veth links";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks inside the namespace failed (see above)";
}

const platform::NetworkAdapter* Find(const std::vector<platform::NetworkAdapter>& adapters, const char* name) {
  auto found = std::find_if(adapters.begin(), adapters.end(), [&](const auto& a) { return a.name == name; });
  return found == adapters.end() ? nullptr : &*found;
}

TEST(EnumerateAdapters, ListsTheIpv4LinksOfTheNamespace) {
  InLab([](const Lab&) {
    std::vector<platform::NetworkAdapter> adapters = platform::EnumerateAdapters();
    ASSERT_EQ(adapters.size(), 2u);  // lo and zo-a; the pair without addresses is left out
    EXPECT_EQ(adapters[0].name, "lo");
    const platform::NetworkAdapter* a = Find(adapters, "zo-a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->addresses.size(), 2u);
    EXPECT_EQ(a->addresses[0].address, "10.77.0.1");
    EXPECT_EQ(a->addresses[0].netmask, "255.255.255.0");
    EXPECT_EQ(a->addresses[1].address, "10.77.1.1");
    EXPECT_EQ(a->gateways, std::vector<std::string>{"10.77.0.2"});
    EXPECT_EQ(a->mtu, 1400u);
    EXPECT_EQ(MacText(a->mac), ReadLine("/sys/class/net/zo-a/address"));
    EXPECT_TRUE(a->up);
    EXPECT_TRUE(a->dhcpEnabled);  // the leased address
    EXPECT_FALSE(a->hardware);
    EXPECT_EQ(a->description, "veth");

    const platform::NetworkAdapter& lo = adapters[0];
    EXPECT_EQ(lo.addresses.at(0).address, "127.0.0.1");
    EXPECT_EQ(lo.addresses.at(0).netmask, "255.0.0.0");
    EXPECT_TRUE(lo.gateways.empty());
    EXPECT_FALSE(lo.hardware);
    EXPECT_FALSE(lo.dhcpEnabled);
    EXPECT_EQ(lo.description, "Loopback");
    EXPECT_EQ(lo.mtu, 65536u);
  });
}

TEST(ResolveMac, AsksThePeerWithAnArpRequest) {
  InLab([](const Lab& lab) {
    uint8_t mac[6] = {};
    ASSERT_TRUE(platform::ResolveMac(Ip("10.77.0.1"), Ip("10.77.0.2"), mac, 2000));
    EXPECT_EQ(MacText(mac), lab.peerMac);
    uint8_t any[6] = {};
    EXPECT_TRUE(platform::ResolveMac(0, Ip("10.77.0.2"), any, 2000));  // source chosen by subnet
    EXPECT_EQ(MacText(any), lab.peerMac);
    uint8_t none[6] = {};
    EXPECT_FALSE(platform::ResolveMac(Ip("10.77.0.1"), Ip("10.77.0.9"), none, 200));
    EXPECT_FALSE(platform::ResolveMac(Ip("10.99.0.1"), Ip("10.77.0.2"), none, 200));  // not our address
    EXPECT_EQ(MacText(none), "00:00:00:00:00:00");
  });
}

// Drops CAP_NET_RAW, so no packet socket can be opened.
bool DropRawSockets() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_NET_RAW);
  data[0].permitted &= ~(1u << CAP_NET_RAW);
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(ResolveMac, FallsBackToTheNeighbourTableWithoutRawSockets) {
  InLab([](const Lab& lab) {
    ASSERT_TRUE(DropRawSockets());
    uint8_t mac[6] = {};
    ASSERT_TRUE(platform::ResolveMac(Ip("10.77.0.1"), Ip("10.77.0.2"), mac, 2000));
    EXPECT_EQ(MacText(mac), lab.peerMac);
    EXPECT_FALSE(platform::ResolveMac(Ip("10.77.0.1"), Ip("10.77.0.9"), mac, 200));
  });
}

}  // namespace
