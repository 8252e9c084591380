// IPv4 and MAC address helpers, the list of network adapters and an ARP probe.
#include "support/network_utils.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/net.h"
#include "support/string_utils.h"

namespace zo {

namespace {

constexpr uint32_t kArpTimeoutMs = 1000;

bool isZeroAddress(const std::string& text) { return IPStringToNetworkOrder(text) == 0; }

bool isHexByte(const std::string& piece) {
  return !piece.empty() && piece.size() <= 2 &&
         std::all_of(piece.begin(), piece.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

NetworkAdapterInfo makeInfo(const platform::NetworkAdapter& a) {
  NetworkAdapterInfo info;
  info.dhcpEnabled = a.dhcpEnabled;
  info.macHigh = uint32_t(a.mac[0]) << 8 | a.mac[1];
  info.macLow = uint32_t(a.mac[2]) << 24 | uint32_t(a.mac[3]) << 16 | uint32_t(a.mac[4]) << 8 | a.mac[5];
  info.mtu = a.mtu;
  info.linkSpeed = a.linkSpeedMbps;
  info.name = a.name;
  info.description = a.description;
  return info;
}

// Puts value into the first slot that holds no usable address, else at the end.
size_t placeAddress(std::vector<std::string>& slots, const std::string& value) {
  const auto free = std::find_if(slots.begin(), slots.end(), isZeroAddress);
  if (free != slots.end()) {
    *free = value;
    return size_t(free - slots.begin());
  }
  slots.push_back(value);
  return slots.size() - 1;
}

void addAddresses(NetworkAdapterInfo& info, const platform::NetworkAdapter& a) {
  for (const auto& address : a.addresses) {
    if (isZeroAddress(address.address)) continue;
    const size_t slot = placeAddress(info.addresses, address.address);
    if (info.netmasks.size() <= slot) info.netmasks.resize(slot + 1);
    info.netmasks[slot] = address.netmask;
  }
  for (const auto& gateway : a.gateways) {
    if (!isZeroAddress(gateway)) placeAddress(info.gateways, gateway);
  }
}

bool hasMac(const platform::NetworkAdapter& a) {
  return std::any_of(std::begin(a.mac), std::end(a.mac), [](uint8_t b) { return b != 0; });
}

bool hasAddress(const platform::NetworkAdapter& a) {
  return std::any_of(a.addresses.begin(), a.addresses.end(),
                     [](const platform::AdapterAddress& x) { return !isZeroAddress(x.address); });
}

}  // namespace

uint32_t IPStringToNetworkOrder(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1 ? address.s_addr : 0;
}

uint32_t IPStringToUInt32(const std::string& text) { return ntohl(IPStringToNetworkOrder(text)); }

std::string IPToString(uint32_t hostOrderAddress) {
  in_addr address{};
  address.s_addr = htonl(hostOrderAddress);
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &address, text, sizeof(text)) ? std::string(text) : std::string();
}

uint32_t HostToNetwork32(uint32_t value) { return htonl(value); }
uint16_t HostToNetwork16(uint16_t value) { return htons(value); }
uint32_t NetworkToHost32(uint32_t value) { return ntohl(value); }
uint16_t NetworkToHost16(uint16_t value) { return ntohs(value); }

uint64_t ParseMACAddress(const std::string& text) {
  std::vector<std::string> pieces;
  if (SplitString(text, ":", pieces) != 6) return 0;
  uint64_t mac = 0;
  for (const auto& piece : pieces) {
    if (!isHexByte(piece)) return 0;
    mac = (mac << 8) | uint64_t(std::stoul(piece, nullptr, 16));
  }
  return mac;
}

std::string FormatMACAddress(uint32_t macLow, uint32_t macHigh) {
  char text[18];
  std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", (macHigh >> 8) & 0xFF, macHigh & 0xFF,
                macLow >> 24, (macLow >> 16) & 0xFF, (macLow >> 8) & 0xFF, macLow & 0xFF);
  return text;
}

std::string NetworkAdapterInfo::GetID() const { return FormatMACAddress(macLow, macHigh) + "_" + name; }

bool NetworkAdapterInfo::IsSameConfiguration(const NetworkAdapterInfo& other) const {
  auto firstOf = [](const std::vector<std::string>& list) { return list.empty() ? std::string() : list[0]; };
  return dhcpEnabled == other.dhcpEnabled && macHigh == other.macHigh && macLow == other.macLow &&
         firstOf(addresses) == firstOf(other.addresses) && firstOf(gateways) == firstOf(other.gateways);
}

std::vector<NetworkAdapterInfo>::const_iterator FindAdapterByKey(std::vector<NetworkAdapterInfo>::const_iterator first,
                                                                 std::vector<NetworkAdapterInfo>::const_iterator last,
                                                                 const std::string& key) {
  return std::find_if(first, last, [&](const NetworkAdapterInfo& a) { return AdapterKey(a) == key; });
}

std::vector<NetworkAdapterInfo>::iterator FindAdapterByKey(std::vector<NetworkAdapterInfo>::iterator first,
                                                           std::vector<NetworkAdapterInfo>::iterator last,
                                                           const std::string& key) {
  return std::find_if(first, last, [&](const NetworkAdapterInfo& a) { return AdapterKey(a) == key; });
}

size_t EnumerateNetworkAdapters(std::vector<NetworkAdapterInfo>& adapters) {
  adapters.clear();
  for (const auto& a : platform::EnumerateAdapters()) {
    if (!hasMac(a)) continue;  // loopback and links without an Ethernet address
    NetworkAdapterInfo info = makeInfo(a);
    const auto known = FindAdapterByKey(adapters.begin(), adapters.end(), AdapterKey(info));
    if (known != adapters.end()) {
      addAddresses(*known, a);
    } else if (hasAddress(a)) {
      addAddresses(info, a);
      adapters.push_back(std::move(info));
    }
  }
  return adapters.size();
}

bool IsIPUnreachable(const std::string& sourceAddress, const std::string& targetAddress) {
  uint8_t mac[6];
  return !platform::ResolveMac(ParseIPv4HostOrder(sourceAddress), ParseIPv4HostOrder(targetAddress), mac,
                               kArpTimeoutMs);
}

}  // namespace zo
