// Enumeration of the USB2 cameras: RAM firmware for bare controllers, one device entry per running camera.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "driver_framework/device_enumerator.h"
#include "zo_usb.h"

namespace zo {

class DevicePendra;

// The enumeration variant of the device layer; used from the enumerating thread and its PnP thread.
class CZoUsbEnumDevice : public CZoUsb {
 public:
  using FoundCallback = std::function<void(const std::string& serial, uint16_t vendorId, uint16_t productId,
                                           uint16_t productType, const std::string& deviceVersion,
                                           uint16_t firmwareVersion, uint8_t deviceId, const uint8_t* userData,
                                           size_t userDataLength, const uint8_t* boot, size_t bootLength)>;
  // Called on the PnP thread: 1 arrival, 0 removal, and the interface path.
  using ChangeCallback = std::function<int(int arrived, const std::string& path)>;

  CZoUsbEnumDevice(LogMsgWriter* log, FoundCallback found, ChangeCallback change);
  ~CZoUsbEnumDevice() override;
  int OnDeviceArrival(const std::string& path) override;
  int OnInterfaceRemoval(const std::string& path) override;
  void EnumDevices(std::set<std::string>& result);

 private:
  void examine(int index, std::set<std::string>& result);
  void examineRunning(int index, std::set<std::string>& result);

  FoundCallback m_found;
  ChangeCallback m_change;
};

// The library's enumerator. Enumerate and each state update run under the enumerator lock.
class PendraEnumerator : public DeviceEnumerator {
 public:
  PendraEnumerator(HOBJ deviceList, LogMsgWriter* log);
  ~PendraEnumerator() override;
  int Enumerate() override;
  // Enumerates, then marks the entries of cameras no longer present Absent.
  int EnumUSBDevices();
  int OnDeviceListChange(int arrived, const std::string& path);
  void SetReady(bool ready) { m_ready = ready; }
  DevicePendra* FindPendra(const std::string& serial) const;

 private:
  void DeviceFound(const std::string& serial, uint16_t vendorId, uint16_t productId, uint16_t productType,
                   const std::string& deviceVersion, uint16_t firmwareVersion, uint8_t deviceId,
                   const uint8_t* userData, size_t userDataLength, const uint8_t* boot, size_t bootLength);

  std::recursive_mutex m_lock;  // the enumerator lock: Enumerate, the found set and the entry states
  std::set<std::string> m_found;
  std::atomic<bool> m_ready{false};
  std::unique_ptr<CZoUsbEnumDevice> m_device;  // last member: its PnP thread calls back into this object
};

}  // namespace zo
