// The receive-side-scaling data of a link through ethtool: hash key and indirection table.
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/net.h"

namespace platform {
namespace {

// Closes the descriptor when the scope ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool Ethtool(int fd, const std::string& name, void* command) {
  ifreq request{};
  if (name.empty() || name.size() >= sizeof(request.ifr_name)) return false;
  std::memcpy(request.ifr_name, name.c_str(), name.size());
  request.ifr_data = static_cast<char*>(command);
  return ::ioctl(fd, SIOCETHTOOL, &request) == 0;
}

}  // namespace

bool QueryRSSConfiguration(const std::string& adapterName, RSSConfiguration* rss) {
  const Descriptor socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) return false;
  ethtool_rxfh sizes{};
  sizes.cmd = ETHTOOL_GRSSH;
  if (!Ethtool(socket.fd, adapterName, &sizes) || sizes.indir_size == 0 || sizes.key_size == 0) return false;
  // The kernel answers at most the sizes it reported; both are small (a few hundred entries).
  if (sizes.indir_size > 65536 || sizes.key_size > 256) return false;
  std::vector<uint8_t> storage(sizeof(ethtool_rxfh) + sizes.indir_size * sizeof(uint32_t) + sizes.key_size);
  auto* full = reinterpret_cast<ethtool_rxfh*>(storage.data());
  full->cmd = ETHTOOL_GRSSH;
  full->indir_size = sizes.indir_size;
  full->key_size = sizes.key_size;
  if (!Ethtool(socket.fd, adapterName, full)) return false;
  const auto* table = reinterpret_cast<const uint32_t*>(storage.data() + sizeof(ethtool_rxfh));
  rss->indirectionTable.assign(table, table + full->indir_size);
  const auto* key = reinterpret_cast<const uint8_t*>(table + full->indir_size);
  rss->hashKey.assign(key, key + full->key_size);
  return true;
}

}  // namespace platform
