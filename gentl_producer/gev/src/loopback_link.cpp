// The loopback link as a GigE Vision interface while a device answers on 127.0.0.1.
#include "loopback_link.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/net.h"

namespace zo::GigEVision {
namespace {
constexpr uint16_t kGvcpPort = 3956;
constexpr size_t kDiscoveryAckSize = 8 + 248;

// A connected socket: a port nobody holds answers with an error at once.
bool DeviceAnswersDiscovery(uint32_t timeoutMs) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kGvcpPort);
  to.sin_addr.s_addr = htonl(kLoopbackAddress);
  // DISCOVERY_CMD with acknowledge required, request id 0xFFFF.
  const uint8_t command[8] = {0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF};
  bool answered = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0 &&
      send(fd, command, sizeof(command), 0) == static_cast<ssize_t>(sizeof(command))) {
    pollfd p{fd, POLLIN, 0};
    uint8_t ack[kDiscoveryAckSize + 64];
    while (!answered && poll(&p, 1, static_cast<int>(timeoutMs)) > 0) {
      const ssize_t got = recv(fd, ack, sizeof(ack), 0);
      if (got < 0) break;  // refused: nobody there
      answered = static_cast<size_t>(got) >= kDiscoveryAckSize && ack[0] == 0 && ack[1] == 0 && ack[2] == 0 &&
                 ack[3] == 0x03 && ack[6] == 0xFF && ack[7] == 0xFF;
    }
  }
  close(fd);
  return answered;
}
}  // namespace

bool IsLoopbackAdapter(const zo::NetworkAdapterInfo& adapter) {
  return !adapter.addresses.empty() && IsLoopbackAddress(zo::IPStringToUInt32(adapter.addresses[0])) &&
         adapter.macHigh == 0 && adapter.macLow == 0;
}

// The answer first: it costs one datagram, the adapter list more (it runs on every list update).
bool LoopbackAdapterWithDevice(zo::NetworkAdapterInfo* adapter, uint32_t timeoutMs) {
  if (!DeviceAnswersDiscovery(timeoutMs)) return false;
  for (const platform::NetworkAdapter& link : platform::EnumerateAdapters()) {
    const bool holdsLoopback = std::any_of(link.addresses.begin(), link.addresses.end(), [](const auto& a) {
      return zo::IPStringToUInt32(a.address) == kLoopbackAddress;
    });
    if (!holdsLoopback || !link.up) continue;
    *adapter = zo::NetworkAdapterInfo{};
    adapter->name = link.name;
    adapter->description = link.description.empty() ? "Loopback" : link.description;
    adapter->mtu = link.mtu;
    adapter->linkSpeed = link.linkSpeedMbps;
    adapter->addresses = {"127.0.0.1"};
    adapter->netmasks = {"255.0.0.0"};
    return true;
  }
  return false;
}

}  // namespace zo::GigEVision
