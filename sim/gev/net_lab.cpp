// A network namespace with a veth pair for packet-sending tests.
#include "net_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace sim::gev {

namespace {
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// One ethtool value command (ETHTOOL_SGRO, ETHTOOL_STSO, ...) on an adapter of this namespace.
bool SetEthtoolValue(const char* adapter, uint32_t command, uint32_t value) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ethtool_value v{command, value};
  ifreq request{};
  std::strncpy(request.ifr_name, adapter, IFNAMSIZ - 1);
  request.ifr_data = reinterpret_cast<char*>(&v);
  const bool ok = ioctl(fd, SIOCETHTOOL, &request) == 0;
  close(fd);
  return ok;
}

// Switches one feature of an adapter of this namespace by its ethtool name ("tx-udp-segmentation").
bool SetEthtoolFeature(const char* adapter, const char* name, bool on) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, adapter, IFNAMSIZ - 1);
  auto call = [&](void* data) {
    request.ifr_data = static_cast<char*>(data);
    return ioctl(fd, SIOCETHTOOL, &request) >= 0;  // ETHTOOL_SFEATURES may answer with flags
  };
  bool ok = false;
  std::vector<uint8_t> info(sizeof(ethtool_sset_info) + sizeof(uint32_t));
  auto* sets = reinterpret_cast<ethtool_sset_info*>(info.data());
  sets->cmd = ETHTOOL_GSSET_INFO;
  sets->sset_mask = 1ull << ETH_SS_FEATURES;
  if (call(sets) && (sets->sset_mask & (1ull << ETH_SS_FEATURES))) {
    const uint32_t count = sets->data[0];
    std::vector<uint8_t> names(sizeof(ethtool_gstrings) + size_t{count} * ETH_GSTRING_LEN);
    auto* strings = reinterpret_cast<ethtool_gstrings*>(names.data());
    strings->cmd = ETHTOOL_GSTRINGS;
    strings->string_set = ETH_SS_FEATURES;
    strings->len = count;
    uint32_t index = count;
    if (call(strings))
      for (uint32_t i = 0; i < count && index == count; ++i)
        if (std::strncmp(reinterpret_cast<const char*>(strings->data) + size_t{i} * ETH_GSTRING_LEN, name,
                         ETH_GSTRING_LEN) == 0)
          index = i;
    if (index < count) {
      const uint32_t blocks = (count + 31) / 32;
      std::vector<uint8_t> set(sizeof(ethtool_sfeatures) + blocks * sizeof(ethtool_set_features_block));
      auto* features = reinterpret_cast<ethtool_sfeatures*>(set.data());
      features->cmd = ETHTOOL_SFEATURES;
      features->size = blocks;
      features->features[index / 32].valid = 1u << (index % 32);
      features->features[index / 32].requested = on ? 1u << (index % 32) : 0;
      ok = call(features);
    }
  }
  close(fd);
  return ok;
}

bool WriteSysfs(const std::string& path, unsigned value) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fprintf(f, "%u\n", value) > 0;
  return std::fclose(f) == 0 && ok;
}

bool ReadSysfs(const std::string& path, unsigned* value) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  const bool ok = std::fscanf(f, "%u", value) == 1;
  std::fclose(f);
  return ok;
}
}  // namespace

bool SendDatagramRun(int fd, const std::vector<std::vector<uint8_t>>& datagrams, uint32_t address, uint16_t port) {
  if (datagrams.empty()) return false;
  std::vector<uint8_t> run;
  for (const auto& d : datagrams) run.insert(run.end(), d.begin(), d.end());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  iovec v{run.data(), run.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr h{};
  h.msg_name = &to;
  h.msg_namelen = sizeof(to);
  h.msg_iov = &v;
  h.msg_iovlen = 1;
  if (datagrams.size() > 1) {
    h.msg_control = control;
    h.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto segment = static_cast<uint16_t>(datagrams.front().size());
    std::memcpy(CMSG_DATA(c), &segment, sizeof(segment));
  }
  return ::sendmsg(fd, &h, MSG_NOSIGNAL) == static_cast<ssize_t>(run.size());
}

bool NetLab::Build() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    error = "cannot create a network namespace (needs root)";
    return false;
  }
  // sysfs of this namespace, so that the adapter queries see its interfaces.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
    error = "cannot mount sysfs in the namespace";
    return false;
  }
  if (!Shell("ip link set lo up") ||
      !Shell(std::string("ip link add ") + kHostAdapter + " type veth peer name " + kDeviceAdapter)) {
    error = "cannot create the veth pair";
    return false;
  }
  // The device side: a thread enters a namespace of its own; its descriptor keeps it alive.
  std::thread([this] {
    if (unshare(CLONE_NEWNET) == 0) deviceNamespace = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  }).join();
  if (deviceNamespace < 0) {
    error = "cannot create the device side's namespace";
    return false;
  }
  const std::string fdPath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(deviceNamespace);
  if (!Shell(std::string("ip link set ") + kDeviceAdapter + " netns " + fdPath)) {
    error = "cannot move the veth end into the device side";
    return false;
  }
  if (RunOnDeviceSide("ip link set lo up && ip link set " + std::string(kDeviceAdapter) + " up") != 0 ||
      !AddDeviceAddress(kDeviceAddress) ||
      !Shell(std::string("ip addr add ") + kHostAddress + "/24 brd + dev " + kHostAdapter) ||
      !Shell(std::string("ip link set ") + kHostAdapter + " up")) {
    error = "cannot configure the veth pair";
    return false;
  }
  return true;
}

bool NetLab::AddDeviceAddress(const std::string& address) {
  return RunOnDeviceSide("ip addr add " + address + "/24 brd + dev " + kDeviceAdapter) == 0;
}

NetLab::Coalescing NetLab::SetReceiveCoalescing(bool on, unsigned flushNanoseconds) {
  bool ok = true;
  std::thread([&] {
    ok = setns(deviceNamespace, CLONE_NEWNET) == 0 && SetEthtoolValue(kDeviceAdapter, ETHTOOL_STSO, on ? 0 : 1);
  }).join();
  // NAPI comes with GRO only when GRO is switched on while the adapter is up.
  ok = SetEthtoolValue(kHostAdapter, ETHTOOL_SGRO, 0) && ok;
  if (on) ok = SetEthtoolValue(kHostAdapter, ETHTOOL_SGRO, 1) && ok;
  if (!ok) return Coalescing::kFailed;
  const std::string timeout = std::string("/sys/class/net/") + kHostAdapter + "/gro_flush_timeout";
  const unsigned wanted = on ? flushNanoseconds : 0;
  if (WriteSysfs(timeout, wanted)) return Coalescing::kSet;
  const bool refused = errno == EPERM;
  unsigned current = 0;
  if (ReadSysfs(timeout, &current) && current == wanted) return Coalescing::kSet;
  return refused && on ? Coalescing::kWithoutFlushTimeout : Coalescing::kFailed;
}

bool NetLab::SetDeviceSegmentation(bool on) {
  bool ok = false;
  std::thread([&] {
    ok = setns(deviceNamespace, CLONE_NEWNET) == 0 && SetEthtoolFeature(kDeviceAdapter, "tx-udp-segmentation", on);
  }).join();
  return ok;
}

int NetLab::RunOnDeviceSide(const std::string& command) const {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setns(deviceNamespace, CLONE_NEWNET) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NetLab& Lab() {
  static NetLab lab;
  return lab;
}

DeviceSideProgram::DeviceSideProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int ns = Lab().deviceNamespace;
  m_pid = fork();
  if (m_pid == 0) {
    if (setns(ns, CLONE_NEWNET) != 0) _exit(126);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
}

DeviceSideProgram::~DeviceSideProgram() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  waitpid(m_pid, nullptr, 0);
}

}  // namespace sim::gev
