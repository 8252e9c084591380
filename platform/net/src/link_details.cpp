// Reads a link's MTU (ioctl), speed, device link and driver (sysfs, else ethtool).
#include "link_details.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>

#include "platform/directory.h"

namespace platform::net {
namespace {

std::string SysfsPath(const std::string& name, const char* leaf) { return "/sys/class/net/" + name + "/" + leaf; }

bool ReadNumber(const std::string& path, long long* value) {
  std::ifstream file(path);
  return static_cast<bool>(file >> *value);
}

bool SysfsDescribesThisLink(const std::string& name, unsigned index) {
  long long sysfsIndex = 0;
  return ReadNumber(SysfsPath(name, "ifindex"), &sysfsIndex) && sysfsIndex == index;
}

// Fills an ifreq for name; false when the name does not fit.
bool Request(const std::string& name, ifreq* request) {
  std::memset(request, 0, sizeof(*request));
  if (name.size() >= sizeof(request->ifr_name)) return false;
  std::memcpy(request->ifr_name, name.c_str(), name.size());
  return true;
}

uint32_t MtuByIoctl(int fd, const std::string& name) {
  ifreq request;
  if (!Request(name, &request) || ioctl(fd, SIOCGIFMTU, &request) != 0 || request.ifr_mtu < 0) return 0;
  return static_cast<uint32_t>(request.ifr_mtu);
}

std::string DriverByEthtool(int fd, const std::string& name) {
  ifreq request;
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  if (!Request(name, &request)) return {};
  request.ifr_data = reinterpret_cast<char*>(&info);
  if (ioctl(fd, SIOCETHTOOL, &request) != 0) return {};
  return std::string(info.driver, strnlen(info.driver, sizeof(info.driver)));
}

std::string DriverBySysfs(const std::string& name) {
  char target[PATH_MAX];
  ssize_t n = readlink(SysfsPath(name, "device/driver").c_str(), target, sizeof(target) - 1);
  if (n <= 0) return {};
  std::string link(target, static_cast<size_t>(n));
  return link.substr(link.find_last_of('/') + 1);
}

void ReadSysfs(const std::string& name, LinkDetails* details) {
  long long speed = 0;
  if (ReadNumber(SysfsPath(name, "speed"), &speed) && speed > 0 && speed <= UINT32_MAX)
    details->speedMbps = static_cast<uint32_t>(speed);
  details->hardware = DirectoryExists(SysfsPath(name, "device"));
  details->description = DriverBySysfs(name);
}

}  // namespace

LinkDetails ReadLinkDetails(const std::string& name, unsigned index, bool isLoopback) {
  LinkDetails details;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) details.mtu = MtuByIoctl(fd, name);
  if (SysfsDescribesThisLink(name, index)) ReadSysfs(name, &details);
  if (isLoopback) {
    details.hardware = false;
    details.description = "Loopback";
  }
  if (details.description.empty() && fd >= 0) details.description = DriverByEthtool(fd, name);
  if (details.description.empty()) details.description = "Network link " + name;
  if (fd >= 0) close(fd);
  return details;
}

}  // namespace platform::net
