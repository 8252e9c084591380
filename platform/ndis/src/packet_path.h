// The network paths over Linux interfaces: a packet socket per Ethernet interface.
#pragma once

#include <memory>
#include <vector>

#include "platform/ndis/network_path.h"

namespace platform::ndis {

// One path per Ethernet interface (loopback left out) for which a packet socket can be opened;
// empty without CAP_NET_RAW.
std::vector<std::shared_ptr<NetworkPath>> EnumeratePacketPaths();

}  // namespace platform::ndis
