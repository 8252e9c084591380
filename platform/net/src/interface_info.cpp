// Reads the IPv4 interfaces (getifaddrs), leased addresses (netlink) and default gateways (/proc).
#include "interface_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/unique_fd.h"

namespace platform::net {
namespace {

struct IfAddrsList {
  ifaddrs* head = nullptr;
  IfAddrsList() {
    if (getifaddrs(&head) != 0) head = nullptr;
  }
  ~IfAddrsList() {
    if (head) freeifaddrs(head);
  }
  IfAddrsList(const IfAddrsList&) = delete;
  IfAddrsList& operator=(const IfAddrsList&) = delete;
};

uint32_t HostOrder(const sockaddr* address) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

void AddEntry(const ifaddrs& entry, std::map<std::string, InterfaceAddresses>* byName) {
  InterfaceAddresses& item = (*byName)[entry.ifa_name];
  item.name = entry.ifa_name;
  item.flags = entry.ifa_flags;
  int family = entry.ifa_addr->sa_family;
  if (family == AF_INET) {
    item.ipv4.push_back({HostOrder(entry.ifa_addr), entry.ifa_netmask ? HostOrder(entry.ifa_netmask) : 0});
  } else if (family == AF_PACKET) {
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
    if (link->sll_halen == 6) std::memcpy(item.mac, link->sll_addr, 6);
    item.index = static_cast<unsigned>(link->sll_ifindex);
  }
}

bool SendAddressDump(int fd) {
  struct {
    nlmsghdr header;
    ifaddrmsg message;
  } request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.message.ifa_family = AF_INET;
  return send(fd, &request, sizeof(request), 0) == static_cast<ssize_t>(sizeof(request));
}

// Flags of one address message; IFA_FLAGS, when present, holds the full word.
uint32_t AddressFlags(const nlmsghdr* header) {
  const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
  uint32_t flags = message->ifa_flags;
  int length = static_cast<int>(IFA_PAYLOAD(header));
  for (const rtattr* attribute = IFA_RTA(message); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == IFA_FLAGS && RTA_PAYLOAD(attribute) >= sizeof(uint32_t))
      std::memcpy(&flags, RTA_DATA(attribute), sizeof(flags));
  }
  return flags;
}

// Reads dump replies; false once the dump is done or failed.
// NLMSG_OK without its signed/unsigned comparison.
bool MessageFits(const nlmsghdr* header, int length) {
  return length >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
         header->nlmsg_len <= static_cast<unsigned>(length);
}

bool ReadDumpPart(int fd, std::set<unsigned>* leased) {
  alignas(nlmsghdr) char buffer[16384];
  ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
  if (n <= 0) return false;
  int length = static_cast<int>(n);
  for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); MessageFits(header, length);
       header = NLMSG_NEXT(header, length)) {
    if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) return false;
    if (header->nlmsg_type != RTM_NEWADDR) continue;
    if ((AddressFlags(header) & IFA_F_PERMANENT) == 0)
      leased->insert(static_cast<const ifaddrmsg*>(NLMSG_DATA(header))->ifa_index);
  }
  return true;
}

}  // namespace

std::vector<InterfaceAddresses> InterfacesWithIpv4() {
  IfAddrsList list;
  std::map<std::string, InterfaceAddresses> byName;
  for (ifaddrs* entry = list.head; entry; entry = entry->ifa_next)
    if (entry->ifa_addr && entry->ifa_name) AddEntry(*entry, &byName);
  std::vector<InterfaceAddresses> result;
  for (auto& [name, item] : byName) {
    if (item.ipv4.empty()) continue;
    if (item.index == 0) item.index = if_nametoindex(name.c_str());
    result.push_back(std::move(item));
  }
  std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  return result;
}

std::set<unsigned> InterfacesWithLeasedAddresses() {
  std::set<unsigned> leased;
  UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return leased;
  timeval timeout{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  if (!SendAddressDump(fd.get())) return leased;
  while (ReadDumpPart(fd.get(), &leased)) {
  }
  return leased;
}

std::map<std::string, std::vector<uint32_t>> DefaultGateways() {
  constexpr unsigned kRouteUp = 0x1, kRouteGateway = 0x2;
  std::map<std::string, std::vector<uint32_t>> gateways;
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // column titles
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name;
    unsigned destination = 0, gateway = 0, flags = 0;
    if (!(fields >> name >> std::hex >> destination >> gateway >> flags)) continue;
    if (destination != 0 || (flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
    // The file prints the network-order word as a host number.
    uint32_t hostOrder = ntohl(gateway);
    auto& list = gateways[name];
    if (std::find(list.begin(), list.end(), hostOrder) == list.end()) list.push_back(hostOrder);
  }
  return gateways;
}

std::string DottedIpv4(uint32_t hostOrder) {
  in_addr address{htonl(hostOrder)};
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &address, text, sizeof(text)) ? std::string(text) : std::string();
}

}  // namespace platform::net
