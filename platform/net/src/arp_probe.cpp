// Resolves an IPv4 address to its MAC: an ARP request on a packet socket where the
// process may open one, else the kernel's neighbour table after a datagram that makes
// the kernel ask.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/if_ether.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "interface_info.h"
#include "platform/net.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Source {
  std::string name;
  unsigned index = 0;
  uint8_t mac[6]{};
  uint32_t address = 0;
};

// The adapter that holds source; with source 0, the one whose subnet holds target.
bool FindSource(uint32_t source, uint32_t target, Source* out) {
  for (const net::InterfaceAddresses& item : net::InterfacesWithIpv4()) {
    if (item.flags & IFF_LOOPBACK) continue;
    for (const net::Ipv4Address& address : item.ipv4) {
      bool matches = source != 0 ? address.address == source
                                 : (address.address & address.netmask) == (target & address.netmask);
      if (!matches) continue;
      *out = Source{item.name, item.index, {}, address.address};
      std::memcpy(out->mac, item.mac, 6);
      return true;
    }
  }
  return false;
}

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool SendRequest(int fd, const Source& source, uint32_t target) {
  ether_arp request{};
  request.arp_hrd = htons(ARPHRD_ETHER);
  request.arp_pro = htons(ETH_P_IP);
  request.arp_hln = 6;
  request.arp_pln = 4;
  request.arp_op = htons(ARPOP_REQUEST);
  std::memcpy(request.arp_sha, source.mac, 6);
  uint32_t sender = htonl(source.address), wanted = htonl(target);
  std::memcpy(request.arp_spa, &sender, 4);
  std::memcpy(request.arp_tpa, &wanted, 4);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_ARP);
  to.sll_ifindex = static_cast<int>(source.index);
  to.sll_halen = 6;
  std::memset(to.sll_addr, 0xff, 6);
  return sendto(fd, &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
         static_cast<ssize_t>(sizeof(request));
}

bool IsReplyFrom(const ether_arp& reply, uint32_t target) {
  uint32_t sender;
  std::memcpy(&sender, reply.arp_spa, 4);
  return ntohs(reply.arp_op) == ARPOP_REPLY && ntohs(reply.arp_pro) == ETH_P_IP && reply.arp_hln == 6 &&
         reply.arp_pln == 4 && sender == htonl(target);
}

bool AwaitReply(int fd, uint32_t target, Clock::time_point deadline, uint8_t mac[6]) {
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    int ready = poll(&wait, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ether_arp reply{};
    if (recv(fd, &reply, sizeof(reply), 0) == static_cast<ssize_t>(sizeof(reply)) && IsReplyFrom(reply, target)) {
      std::memcpy(mac, reply.arp_sha, 6);
      return true;
    }
  }
}

// -1 when no packet socket may be opened here, else 1 or 0 for answered or not.
int ProbeWithPacketSocket(const Source& source, uint32_t target, Clock::time_point deadline, uint8_t mac[6]) {
  UniqueFd fd(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
  if (fd.get() < 0) return errno == EPERM || errno == EACCES ? -1 : 0;
  sockaddr_ll local{};
  local.sll_family = AF_PACKET;
  local.sll_protocol = htons(ETH_P_ARP);
  local.sll_ifindex = static_cast<int>(source.index);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return 0;
  if (!SendRequest(fd.get(), source, target)) return 0;
  return AwaitReply(fd.get(), target, deadline, mac) ? 1 : 0;
}

bool ParseMac(const std::string& text, uint8_t mac[6]) {
  unsigned bytes[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4],
                  &bytes[5]) != 6)
    return false;
  bool anySet = false;
  for (int i = 0; i < 6; ++i) {
    mac[i] = static_cast<uint8_t>(bytes[i]);
    anySet = anySet || mac[i] != 0;
  }
  return anySet;
}

// A complete entry of /proc/net/arp for target on the device.
bool LookUpNeighbour(const Source& source, uint32_t target, uint8_t mac[6]) {
  constexpr unsigned kComplete = 0x2;  // ATF_COM
  std::ifstream table("/proc/net/arp");
  std::string line;
  std::getline(table, line);  // column titles
  std::string wanted = net::DottedIpv4(target);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string address, type, flags, hardware, mask, device;
    if (!(fields >> address >> type >> flags >> hardware >> mask >> device)) continue;
    if (address != wanted || device != source.name) continue;
    if ((std::strtoul(flags.c_str(), nullptr, 16) & kComplete) && ParseMac(hardware, mac)) return true;
  }
  return false;
}

// An empty datagram to the discard port makes the kernel resolve the address.
void ProvokeResolution(const Source& source, uint32_t target) {
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(source.address);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = htonl(target);
  sendto(fd.get(), "", 0, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

bool ProbeWithNeighbourTable(const Source& source, uint32_t target, Clock::time_point deadline, uint8_t mac[6]) {
  ProvokeResolution(source, target);
  for (;;) {
    if (LookUpNeighbour(source, target, mac)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, RemainingMs(deadline) + 1)));
  }
}

}  // namespace

bool ResolveMac(uint32_t sourceAddress, uint32_t targetAddress, uint8_t mac[6], uint32_t timeoutMs) {
  Source source;
  if (!mac || targetAddress == 0 || !FindSource(sourceAddress, targetAddress, &source)) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t found[6];
  int answered = ProbeWithPacketSocket(source, targetAddress, deadline, found);
  if (answered < 0) answered = ProbeWithNeighbourTable(source, targetAddress, deadline, found) ? 1 : 0;
  if (answered == 1) std::memcpy(mac, found, 6);
  return answered == 1;
}

}  // namespace platform
