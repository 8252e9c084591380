// IPv4 and MAC address helpers, the list of network adapters and an ARP probe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zo {

struct NetworkAdapterInfo {
  bool dhcpEnabled = false;
  std::vector<std::string> addresses;  // dotted IPv4
  std::vector<std::string> gateways;
  std::vector<std::string> netmasks;  // parallel to addresses
  uint32_t macHigh = 0;               // MAC bytes 0..1, byte 0 in bits 15..8
  uint32_t macLow = 0;                // MAC bytes 2..5, byte 2 in bits 31..24
  uint32_t mtu = 0;
  uint32_t linkSpeed = 0;  // Mbit/s
  std::string name;
  std::string description;

  // FormatMACAddress of the MAC, "_" and the adapter name.
  std::string GetID() const;
  // DHCP flag, MAC, first address and first gateway equal; nothing else is compared.
  bool IsSameConfiguration(const NetworkAdapterInfo& other) const;
};

// Network-order and host-order address of a dotted IPv4 text; 0 when it is not one.
uint32_t IPStringToNetworkOrder(const std::string& text);
uint32_t IPStringToUInt32(const std::string& text);
// Dotted text of a host-order address; empty when the conversion fails.
std::string IPToString(uint32_t hostOrderAddress);
// Former names, kept for callers elsewhere in the tree.
inline uint32_t ParseIPv4(const std::string& text) { return IPStringToNetworkOrder(text); }
inline uint32_t ParseIPv4HostOrder(const std::string& text) { return IPStringToUInt32(text); }
inline std::string IPv4ToString(uint32_t hostOrderAddress) { return IPToString(hostOrderAddress); }

uint32_t HostToNetwork32(uint32_t value);
uint16_t HostToNetwork16(uint16_t value);
uint32_t NetworkToHost32(uint32_t value);
uint16_t NetworkToHost16(uint16_t value);

// "aa:bb:cc:dd:ee:ff" (empty pieces skipped, each piece one or two hex digits) as a
// 48-bit value, first piece highest; 0 for anything else.
uint64_t ParseMACAddress(const std::string& text);
std::string FormatMACAddress(uint32_t macLow, uint32_t macHigh);
constexpr uint64_t MakeMAC48(uint32_t macHigh, uint32_t macLow) { return (uint64_t(macHigh) << 32) | macLow; }

// Fills adapters with every adapter of this network namespace that has a MAC and at least
// one IPv4 address other than 0.0.0.0; returns the count.
size_t EnumerateNetworkAdapters(std::vector<NetworkAdapterInfo>& adapters);
// The key of an adapter (its GetID).
inline std::string AdapterKey(const NetworkAdapterInfo& adapter) { return adapter.GetID(); }
std::vector<NetworkAdapterInfo>::const_iterator FindAdapterByKey(std::vector<NetworkAdapterInfo>::const_iterator first,
                                                                 std::vector<NetworkAdapterInfo>::const_iterator last,
                                                                 const std::string& key);
std::vector<NetworkAdapterInfo>::iterator FindAdapterByKey(std::vector<NetworkAdapterInfo>::iterator first,
                                                           std::vector<NetworkAdapterInfo>::iterator last,
                                                           const std::string& key);
// True when an ARP request for target sent from source gets no answer.
bool IsIPUnreachable(const std::string& sourceAddress, const std::string& targetAddress);

}  // namespace zo
