// zo::DeviceVirtual: the device-list entry of one simulated device.
#pragma once

#include <string>

#include "driver_framework/deferred_devices.h"
#include "driver_framework/device_entry.h"

namespace zo {

class DeviceVirtual : public DeviceBase {
 public:
  // deviceNumber is 0-based; the serial is "VD" and the 1-based number in six digits.
  DeviceVirtual(HOBJ deviceList, int deviceNumber);
  std::string GetDriverLibName() const override { return "simcam"; }
  // A simulated device has none of the capabilities: "Capabilities" shows None.
  int GetCapabilityFlags() const override { return 0; }
  static std::string SerialOf(int deviceNumber);
  // The 0-based device number of a serial SerialOf makes, -1 for any other text.
  static int NumberOf(const std::string& serial);
  // What the entry of device deviceNumber shows, without making it.
  static void Describe(int deviceNumber, DeferredDeviceDescription& description);
};

}  // namespace zo
