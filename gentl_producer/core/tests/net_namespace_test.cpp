// The socket and adapter helpers with real traffic, each inside network namespaces of its own
// (a forked child per test; the peer of a veth pair lives in a second namespace). No packet reaches
// the machine's interfaces. The tests skip where namespaces cannot be created.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "net_helpers.h"
#include "support/network_utils.h"
#include "skip_policy.h"

namespace {

// Runs socket and adapter checks inside a throwaway network, so they need no real interface and
// leave none behind. InLab forks a child, Lab builds the namespaces there, the test body runs, and
// the exit code carries the outcome back: 0 passed, 1 failed, this value when the network could
// not be built. Where a peer is wanted, Lab forks once more, and the two processes keep in step
// with single bytes over pipes.
constexpr int kSkipExit = 77;

// True just when the shell ran the command and it exited with 0; a missing ip tool counts as a
// failure like any other.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Our namespace holds zg-a (10.78.0.1/29); the peer's namespace, kept by a child, holds zg-b (10.78.0.2/29).
struct Lab {
  pid_t peer = -1;
  // Write end of the pipe that keeps the peer alive. Closing it is the signal to exit.
  int release = -1;
  // go carries the parent's bytes to the peer, done the peer's answers.
  int go[2]{-1, -1}, done[2]{-1, -1};

  bool build(bool withPeer) {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
    // Without this, the sysfs mount below could propagate to the machine's own mount namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    // A sysfs mount shows the network devices of the namespace it was mounted from, so /sys has to
    // be mounted anew to list the lab's adapters.
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) return false;
    if (!Run("ip link set lo up")) return false;
    if (!withPeer) return true;
    // The order matters: the peer must have entered its own namespace before zg-b is moved there
    // by its pid, and zg-b gets its address after the move, because changing namespace drops the
    // configuration.
    return Run("ip link add zg-a type veth peer name zg-b") && startPeer() &&
           Run("ip link set zg-b netns " + std::to_string(peer)) && configurePeer() &&
           Run("ip addr add 10.78.0.1/29 dev zg-a") && Run("ip link set zg-a up");
  }

  bool startPeer() {
    int hold[2];
    if (pipe(go) != 0 || pipe(done) != 0 || pipe(hold) != 0) return false;
    peer = fork();
    if (peer < 0) return false;
    if (peer == 0) {
      // The peer must give up its copy of the write end, or its read at the end would never see
      // the pipe close.
      close(hold[1]);
      char byte = unshare(CLONE_NEWNET) == 0 ? 'n' : 'x';
      // Reports 'n' once the new namespace exists, then blocks until the parent has moved zg-b
      // over and sends its byte.
      if (write(done[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(1);
      const bool ok = Run("ip link set lo up") && Run("ip addr add 10.78.0.2/29 dev zg-b") && Run("ip link set zg-b up");
      byte = ok ? 'y' : 'x';
      if (write(done[1], &byte, 1) != 1) _exit(1);
      // Nothing is ever written to this pipe; the read returns 0 when the parent closes it.
      while (read(hold[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(hold[0]);
    release = hold[1];
    char ready = 0;
    return read(done[0], &ready, 1) == 1 && ready == 'n';
  }

  bool configurePeer() {
    char byte = 'g';
    return write(go[1], &byte, 1) == 1 && read(done[0], &byte, 1) == 1 && byte == 'y';
  }

  // Closing comes first: the peer exits on it, and waiting before would block forever.
  ~Lab() {
    if (release >= 0) close(release);
    if (peer > 0) waitpid(peer, nullptr, 0);
  }
};

// The fork is needed because unshare changes the calling process for good, which would affect
// later tests.
void InLab(bool withPeer, const std::function<void()>& body) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = kSkipExit;
    {
      // The inner block runs the destructor of Lab before _exit, which would skip it and leave the
      // peer unreaped.
      Lab lab;
      if (lab.build(withPeer)) {
        body();
        code = ::testing::Test::HasFailure() ? 1 : 0;
      }
    }
    // _exit does not flush stdio, so failure messages could be lost without this.
    std::fflush(stdout);
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkipExit) ZO_SKIP_MISSING() << "needs the right to create network namespaces and veth links";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks inside the namespace failed (see above)";
}

}  // namespace

TEST(Sockets, BindConnectSendReceiveAndTimeouts) {
  InLab(false, [] {
    zo::CSocket receiver(zo::CSocket::kUDP);
    ASSERT_EQ(receiver.Bind(0, ""), 0);
    EXPECT_NE(receiver.GetLocalPort(), 0);
    EXPECT_EQ(receiver.GetLocalIP(), 0u);  // bound, not connected
    EXPECT_FALSE(receiver.IsConnected());
    EXPECT_TRUE(receiver.HasReceiveBuffer());
    EXPECT_TRUE(receiver.SetReuseAddress(true));
    int requested = 262144;
    receiver.SetReceiveBufferSize(&requested);  // the kernel reports what it granted
    EXPECT_GT(requested, 0);

    zo::CSocket sender(zo::CSocket::kUDP);
    ASSERT_EQ(sender.Connect(receiver.GetLocalPort(), "127.0.0.1"), 0);
    // A second connect on a connected socket gives -1; after Close it gives -2 below.
    EXPECT_EQ(sender.Connect(receiver.GetLocalPort(), "127.0.0.1"), -1);
    EXPECT_TRUE(sender.IsConnected());
    EXPECT_EQ(sender.GetLocalIP(), 0x7F000001u);
    EXPECT_EQ(sender.GetRemoteIP(), 0x7F000001u);
    int result = 0;
    ASSERT_TRUE(sender.Send("hello", 5, &result));
    EXPECT_EQ(result, 5);
    char buffer[16] = {};
    ASSERT_TRUE(receiver.Receive(buffer, sizeof(buffer), 1000, &result));
    EXPECT_EQ(result, 5);
    EXPECT_STREQ(buffer, "hello");
    ASSERT_TRUE(sender.SendTo(0x7F000001u, receiver.GetLocalPort(), "abc", 3, &result));
    ASSERT_TRUE(receiver.Receive(buffer, sizeof(buffer), 1000, &result));
    EXPECT_EQ(result, 3);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(receiver.Receive(buffer, sizeof(buffer), 1500, &result));
    EXPECT_EQ(result, 0);
    // The bound is 50 ms under the timeout to allow for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1450));
    EXPECT_EQ(sender.Close(), 0);
    EXPECT_FALSE(sender.IsConnected());
    EXPECT_EQ(sender.Connect(1, "127.0.0.1"), -2);
    EXPECT_EQ(sender.Bind(0, ""), -1);
    EXPECT_FALSE(sender.Send("x", 1, &result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sender.GetLocalPort(), 0);
    sender.Recreate(zo::CSocket::kTCP);
    EXPECT_NE(sender.Connect(1, "127.0.0.1"), 0);  // nobody listens
    zo::CSocket none(7);
    EXPECT_EQ(none.Bind(0, ""), -1);
    EXPECT_EQ(none.Shutdown(SHUT_RDWR), 0);
    EXPECT_EQ(none.JoinMulticastGroup(0, 0xE0000001u), -1);
  });
}

TEST(Adapters, FindTheOwnerOfAnAddressAndSuggestUnusedOnesWithArpProbes) {
  InLab(true, [] {
    zo::NetworkAdapterInfo adapter;
    ASSERT_TRUE(zo::FindAdapterByIP(zo::ParseIPv4HostOrder("10.78.0.1"), adapter));
    EXPECT_EQ(adapter.name, "zg-a");
    ASSERT_FALSE(adapter.netmasks.empty());
    EXPECT_EQ(adapter.netmasks[0], "255.255.255.248");
    EXPECT_FALSE(zo::FindAdapterByIP(zo::ParseIPv4HostOrder("10.99.0.1"), adapter));
    // Reads adapter after the failed lookup, so it pins what is left there: one address entry,
    // which is empty, and one gateway entry.
    ASSERT_EQ(adapter.addresses.size(), 1u);
    EXPECT_EQ(adapter.addresses[0], "");
    EXPECT_EQ(adapter.gateways.size(), 1u);
    // The /29 offers .1 to .5: .1 is ours, .2 answers ARP, so the suggestion is .3, .4 or .5.
    const std::set<std::string> free = {"10.78.0.3", "10.78.0.4", "10.78.0.5"};
    const std::string suggestion = zo::GetUnusedIPStringList("10.78.0.1", "255.255.255.248");
    EXPECT_TRUE(free.count(suggestion)) << suggestion;
    // The peer's address is not free.
    EXPECT_FALSE(zo::IsIPUnreachable("10.78.0.1", "10.78.0.2"));
  });
}
