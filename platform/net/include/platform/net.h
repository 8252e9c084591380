// Network adapters and their addresses, and the address probes the transports need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct AdapterAddress {
  std::string address;  // dotted IPv4
  std::string netmask;  // dotted IPv4
};

struct NetworkAdapter {
  std::string name;         // system name ("eth0")
  std::string description;  // a readable description (driver or type)
  uint8_t mac[6]{};
  uint32_t mtu = 0;
  uint32_t linkSpeedMbps = 0;  // 0 when unknown
  bool dhcpEnabled = false;
  bool up = false;
  bool hardware = false;  // false for loopback and purely virtual links
  std::vector<AdapterAddress> addresses;
  std::vector<std::string> gateways;  // dotted IPv4
};

// IPv4 adapters of the current network namespace, in interface-index order.
std::vector<NetworkAdapter> EnumerateAdapters();

// Sends an ARP request for target from the adapter that holds source (with source 0:
// the adapter whose subnet holds target) and waits up to timeoutMs for the answer; true
// and the MAC when one arrives. Addresses in host order. Without the right to open a
// packet socket, the kernel's neighbour table answers instead.
bool ResolveMac(uint32_t sourceAddress, uint32_t targetAddress, uint8_t mac[6], uint32_t timeoutMs);

// The receive-side scaling of a link: its Toeplitz hash key and the indirection table of
// processor numbers.
struct RSSConfiguration {
  std::vector<uint8_t> hashKey;
  std::vector<uint32_t> indirectionTable;
};
// False when the link offers no RSS data (virtual links, drivers without the query).
bool QueryRSSConfiguration(const std::string& adapterName, RSSConfiguration* rss);

}  // namespace platform
