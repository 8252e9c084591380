// deviceMap: the Device of every device entry, and the look-up the device operations share.
#pragma once

#include <memory>
#include <string>

#include "devhub/dmr_types.h"
#include "single_write_multiple_read_access.h"

namespace zo {
class Device;
}

namespace zo::devhub {

class DriverLibAccess;

// Adds a Device for every entry of the device list that has none yet. Entries whose library is
// not bound, or that lack "DriverLib" or "Serial", are logged and tried again on the next call.
// Call with managerLock held and deviceMapLock not held; raises when the device list cannot be read.
void updateDetectedDevicesMap();

// Logs one line per device of deviceMap: serial, product, firmware version and the manufacturer's
// information ("NONE" when the entry has none).
void logDetectedDevices(const char* functionName);

// Finds a device and holds deviceMapLock for reading as long as it lives. found() is false when
// the handle has no Device; the last error is then -2100 "Device not found".
class DeviceLookup {
 public:
  explicit DeviceLookup(HDEV hDev);
  DeviceLookup(const DeviceLookup&) = delete;
  DeviceLookup& operator=(const DeviceLookup&) = delete;
  bool found() const { return m_device != nullptr; }
  Device& device() const { return *m_device; }

 private:
  ReadLock m_lock;
  std::shared_ptr<Device> m_device;
};

// Reads a string property of an entry by name (through its first child); raises when absent.
std::string readEntryText(HOBJ hEntry, const char* name);
// The bound library that an entry names in "DriverLib", or null.
std::shared_ptr<DriverLibAccess> findDriverLibrary(HOBJ hEntry);

}  // namespace zo::devhub
