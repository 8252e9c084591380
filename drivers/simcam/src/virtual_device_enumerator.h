// zo::VirtualDeviceEnumerator: creates the configured number of simulated devices.
#pragma once

#include "driver_framework/device_enumerator.h"

namespace zo {

class VirtualDeviceEnumerator : public DeviceEnumerator {
 public:
  static constexpr int kDefaultDeviceCount = 2;
  static constexpr int kMaxDeviceCount = 999999;
  // Counts up to this get their entries at once; every device of a larger count is deferred: counted in
  // the device list, its entry made when it is asked for (opened, or its entry read).
  static constexpr int kListedDeviceLimit = 256;

  // Binds the process-wide FreeImage adapter unless it is bound already; a library that cannot be
  // bound is logged and the devices then read BMP and PGM files only.
  VirtualDeviceEnumerator(HOBJ deviceList, LogMsgWriter* log);
  // Releases the FreeImage adapter (DriverEnumClose), then the devices.
  ~VirtualDeviceEnumerator() override;
  // Devices are created (or deferred) by the first call only; returns the number of devices.
  int Enumerate() override;
  unsigned int DeferredDeviceCount() const override { return unsigned(m_deferredCount); }
  bool DescribeDeferredDevice(unsigned int index, DeferredDeviceDescription& description) const override;
  bool FindDeferredDevice(const std::string& serial, unsigned int& index) const override;
  // Keeps kDeviceListReserve lists free for the device manager and the other libraries.
  DeviceBase& CreateDeferredDevice(unsigned int index) override;

 private:
  // The device count of the features file (ReadVirtualDeviceCount).
  int ConfiguredDeviceCount() const;

  bool m_enumerated = false;
  int m_deferredCount = 0;
};

// The "DeviceCount" of the list "simcam" in the features file, at least 1; 2 without one, and 2 (with an
// error in log, when given) for a value above 999999.
int ReadVirtualDeviceCount(LogMsgWriter* log = nullptr);

}  // namespace zo
