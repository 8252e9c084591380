// sim/gev: the camera's own address on its link: an address FORCEIP gives it goes on the interface that
// carries its current one, as a camera's stack takes it, so that the host's ARP and datagrams reach it.
#pragma once

#include <cstdint>
#include <string>

namespace sim::gev {

// An address the camera put on an interface itself (and so takes off again).
struct LinkAddress {
  int interfaceIndex = 0;
  uint32_t address = 0;  // host order
  uint32_t netmask = 0;
};

// The index of the interface that holds `address` (host order); 0 when none does. Call on a thread inside the
// camera's network namespace, as the two below.
int InterfaceHolding(uint32_t address);

// Makes `address` (host order) one of the namespace's interface addresses: nothing to do when an interface
// holds it already or it is a loopback address; otherwise it goes on interface `link` with the prefix of
// `netmask` and its subnet broadcast. True when the address is local now; *added says whether we put it
// there. False with a text (no link, or the system refused: adding needs CAP_NET_ADMIN there).
bool TakeLinkAddress(uint32_t address, uint32_t netmask, int link, LinkAddress* added, std::string* error);

// Takes an address TakeLinkAddress added off its interface again; false with a text when that failed.
bool DropLinkAddress(const LinkAddress& added, std::string* error);

}  // namespace sim::gev
