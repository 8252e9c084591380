// sim/gev: the camera's own address on its link, put there and taken off through rtnetlink.
#include "gev_link_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::gev {

namespace {

std::string Dotted(uint32_t address) {
  in_addr a{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

int PrefixLength(uint32_t netmask) { return __builtin_popcount(netmask); }

}  // namespace

int InterfaceHolding(uint32_t address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int index = 0;
  for (const ifaddrs* i = list; i && index == 0; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) != address) continue;
    index = static_cast<int>(if_nametoindex(i->ifa_name));
  }
  freeifaddrs(list);
  return index;
}

namespace {

// One RTM_NEWADDR or RTM_DELADDR request, answered by the kernel's acknowledge; 0 or the errno.
int AddressRequest(uint16_t type, const LinkAddress& a) {
  struct {
    nlmsghdr header;
    ifaddrmsg message;
    char attributes[64];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (type == RTM_NEWADDR ? NLM_F_CREATE | NLM_F_EXCL : 0);
  request.header.nlmsg_seq = 1;
  request.message.ifa_family = AF_INET;
  request.message.ifa_prefixlen = static_cast<unsigned char>(PrefixLength(a.netmask));
  request.message.ifa_index = static_cast<unsigned>(a.interfaceIndex);
  auto attribute = [&](uint16_t kind, uint32_t hostOrder) {
    auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    rta->rta_type = kind;
    rta->rta_len = RTA_LENGTH(4);
    const uint32_t value = htonl(hostOrder);
    std::memcpy(RTA_DATA(rta), &value, 4);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(rta->rta_len);
  };
  attribute(IFA_LOCAL, a.address);
  attribute(IFA_ADDRESS, a.address);
  if (type == RTM_NEWADDR && PrefixLength(a.netmask) < 31) attribute(IFA_BROADCAST, a.address | ~a.netmask);
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return errno;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  int result = 0;
  if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    result = errno;
  } else {
    char answer[512];
    const ssize_t got = ::recv(fd, answer, sizeof(answer), 0);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (got < 0) result = errno;
    else if (got < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) || header->nlmsg_type != NLMSG_ERROR) result = EPROTO;
    else result = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
  }
  ::close(fd);
  return result;
}

}  // namespace

bool TakeLinkAddress(uint32_t address, uint32_t netmask, int link, LinkAddress* added, std::string* error) {
  *added = LinkAddress{};
  // The loopback link answers its whole net without an address of its own per host.
  if ((address >> 24) == 127 || InterfaceHolding(address) != 0) return true;
  const int index = link;
  if (index == 0) {
    if (error) *error = "no interface holds the camera's current address to put " + Dotted(address) + " on";
    return false;
  }
  const LinkAddress wanted{index, address, netmask};
  if (const int code = AddressRequest(RTM_NEWADDR, wanted); code != 0 && code != EEXIST) {
    char name[IF_NAMESIZE] = {};
    if (error)
      *error = "putting " + Dotted(address) + "/" + std::to_string(PrefixLength(netmask)) + " on " +
               (if_indextoname(static_cast<unsigned>(index), name) ? name : "its interface") + " failed: " +
               std::strerror(code) + (code == EPERM ? " (it needs CAP_NET_ADMIN in the camera's network namespace)" : "");
    return false;
  } else if (code == 0) {
    *added = wanted;
  }
  return true;
}

bool DropLinkAddress(const LinkAddress& added, std::string* error) {
  if (added.interfaceIndex == 0) return true;
  const int code = AddressRequest(RTM_DELADDR, added);
  if (code == 0 || code == EADDRNOTAVAIL || code == ENODEV) return true;
  if (error) *error = "taking " + Dotted(added.address) + " off its interface failed: " + std::strerror(code);
  return false;
}

}  // namespace sim::gev
