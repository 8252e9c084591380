// sim/gev: what the camera's control and stream halves share inside the library.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "gev_camera.h"

namespace sim::gev {

using Clock = std::chrono::steady_clock;

// Status codes the camera answers with.
enum : uint16_t {
  kSuccess = 0x0000, kNotImplemented = 0x8001, kInvalidParameter = 0x8002, kInvalidAddress = 0x8003,
  kWriteProtect = 0x8004, kBadAlignment = 0x8005, kAccessDenied = 0x8006, kInvalidHeader = 0x800E,
  kError = 0x8FFF,
};

// Bootstrap addresses the model uses.
enum : uint32_t {
  kVersion = 0x0000, kDeviceMode = 0x0004, kMACHigh = 0x0008, kMACLow = 0x000C, kNICCapability = 0x0010,
  kNICConfiguration = 0x0014, kCurrentIP = 0x0024, kCurrentMask = 0x0034, kCurrentGateway = 0x0044,
  kManufacturer = 0x0048, kModel = 0x0068, kDeviceVersion = 0x0088, kManufacturerInfo = 0x00A8, kSerial = 0x00D8,
  kUserName = 0x00E8, kFirstURL = 0x0200, kSecondURL = 0x0400, kInterfaces = 0x0600, kPersistentIP = 0x064C,
  kPersistentMask = 0x065C, kPersistentGateway = 0x066C, kMessageChannels = 0x0900, kStreamChannels = 0x0904,
  kActionDeviceKey = 0x090C, kMCCapability = 0x0930, kGVCPCapability = 0x0934, kHeartbeat = 0x0938,
  kTickHigh = 0x093C, kTickLow = 0x0940, kGVCPConfiguration = 0x0954, kPendingTimeout = 0x0958, kCCP = 0x0A00,
  kMCP = 0x0B00, kMCDA = 0x0B10, kMCTT = 0x0B14, kMCRC = 0x0B18, kMCSP = 0x0B1C, kSCP = 0x0D00,
  kManifest = 0x9000, kManifestURL = 0x9100, kActionGroupKey = 0x9800, kActionGroupMask = 0x9804,
};

// Sends one datagram from fd (no-op on a closed socket).
void SendUdp(int fd, const std::vector<uint8_t>& bytes, uint32_t address, uint16_t port);

struct Camera::Sockets {
  int unicast = -1;
  int subnet = -1;
  int limited = -1;
  int message = -1;
  int stream = -1;
  ~Sockets() {
    for (int fd : {unicast, subnet, limited, message, stream})
      if (fd >= 0) ::close(fd);
  }
};

}  // namespace sim::gev
