// zo::VirtualDeviceEnumerator: creates the configured number of simulated devices.
#pragma once

#include "driver_framework/device_enumerator.h"

namespace zo {

class VirtualDeviceEnumerator : public DeviceEnumerator {
 public:
  static constexpr int kDefaultDeviceCount = 2;
  static constexpr int kMaxDeviceCount = 999999;

  // Binds the process-wide FreeImage adapter unless it is bound already; a library that cannot be
  // bound is logged and the devices then read BMP and PGM files only.
  VirtualDeviceEnumerator(HOBJ deviceList, LogMsgWriter* log);
  // Releases the FreeImage adapter (DriverEnumClose), then the devices.
  ~VirtualDeviceEnumerator() override;
  // Devices are created by the first call only; returns the number of devices.
  int Enumerate() override;

 private:
  // The device count of the features file (ReadVirtualDeviceCount).
  int ConfiguredDeviceCount() const;
};

// The "DeviceCount" of the list "simcam" in the features file, at least 1; 2 without one, and 2 (with an
// error in log, when given) for a value above 999999.
int ReadVirtualDeviceCount(LogMsgWriter* log = nullptr);

}  // namespace zo
