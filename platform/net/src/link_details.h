// Facts about one link: MTU, speed, whether it is hardware, and a readable description.
#pragma once

#include <cstdint>
#include <string>

namespace platform::net {

struct LinkDetails {
  uint32_t mtu = 0;
  uint32_t speedMbps = 0;
  bool hardware = false;
  std::string description;
};

// isLoopback from the interface flags. sysfs is read only when its entry for the
// name has the same index, so a sysfs mounted for another namespace is not believed.
LinkDetails ReadLinkDetails(const std::string& name, unsigned index, bool isLoopback);

}  // namespace platform::net
