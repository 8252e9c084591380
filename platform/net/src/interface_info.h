// Per-interface facts from the kernel: the IPv4 addresses, the link, and what sysfs tells.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform::net {

struct Ipv4Address {
  uint32_t address = 0;  // host order
  uint32_t netmask = 0;  // host order
};

struct InterfaceAddresses {
  std::string name;
  unsigned index = 0;
  unsigned flags = 0;  // IFF_*
  uint8_t mac[6]{};
  std::vector<Ipv4Address> ipv4;
};

// Interfaces of the current network namespace that have at least one IPv4 address, by index.
std::vector<InterfaceAddresses> InterfacesWithIpv4();

// Interface indexes that hold an IPv4 address with a limited lifetime, as a DHCP client sets it.
std::set<unsigned> InterfacesWithLeasedAddresses();

// Default gateways (host order) per interface name, from /proc/net/route.
std::map<std::string, std::vector<uint32_t>> DefaultGateways();

std::string DottedIpv4(uint32_t hostOrder);

}  // namespace platform::net
