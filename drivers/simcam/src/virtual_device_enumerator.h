// zo::VirtualDeviceEnumerator: creates the configured number of simulated devices.
#pragma once

#include "driver_framework/device_enumerator.h"

namespace zo {

class VirtualDeviceEnumerator : public DeviceEnumerator {
 public:
  static constexpr int kDefaultDeviceCount = 2;
  static constexpr int kMaxDeviceCount = 999999;

  VirtualDeviceEnumerator(HOBJ deviceList, LogMsgWriter* log) : DeviceEnumerator(deviceList, log) {}
  // Devices are created by the first call only; returns the number of devices.
  int Enumerate() override;

 private:
  int ConfiguredDeviceCount() const;
};

// The "DeviceCount" of the list "simcam" in the features file, clamped to 1 .. 999999; 2 without one.
int ReadVirtualDeviceCount();

}  // namespace zo
