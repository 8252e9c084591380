// zo::DeviceVirtual: the device-list entry of one simulated device.
#include "device_virtual.h"

#include <cstdio>

namespace zo {

std::string DeviceVirtual::SerialOf(int deviceNumber) {
  char serial[16];
  std::snprintf(serial, sizeof(serial), "VD%06d", deviceNumber + 1);
  return serial;
}

DeviceVirtual::DeviceVirtual(HOBJ deviceList, int deviceNumber)
    : DeviceBase(deviceList, "VirtualDevice", "VirtualDevice", "simcam", "simcam", SerialOf(deviceNumber),
                 "simcam", "1982", 666, deviceNumber, dsPresent, 0, "", "", 4) {}

}  // namespace zo
