// Lists the IPv4 network adapters of the current network namespace.
#include "platform/net.h"

#include <net/if.h>

#include <cstring>

#include "interface_info.h"
#include "link_details.h"

namespace platform {

std::vector<NetworkAdapter> EnumerateAdapters() {
  std::vector<NetworkAdapter> adapters;
  std::set<unsigned> leased = net::InterfacesWithLeasedAddresses();
  std::map<std::string, std::vector<uint32_t>> gateways = net::DefaultGateways();
  for (const net::InterfaceAddresses& item : net::InterfacesWithIpv4()) {
    bool isLoopback = (item.flags & IFF_LOOPBACK) != 0;
    net::LinkDetails link = net::ReadLinkDetails(item.name, item.index, isLoopback);
    NetworkAdapter adapter;
    adapter.name = item.name;
    adapter.description = link.description;
    std::memcpy(adapter.mac, item.mac, sizeof(adapter.mac));
    adapter.mtu = link.mtu;
    adapter.linkSpeedMbps = link.speedMbps;
    adapter.dhcpEnabled = leased.count(item.index) != 0;
    adapter.up = (item.flags & IFF_UP) != 0;
    adapter.hardware = link.hardware;
    for (const net::Ipv4Address& address : item.ipv4)
      adapter.addresses.push_back({net::DottedIpv4(address.address), net::DottedIpv4(address.netmask)});
    for (uint32_t gateway : gateways[item.name]) adapter.gateways.push_back(net::DottedIpv4(gateway));
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

}  // namespace platform
