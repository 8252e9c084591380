// The record of one open device: its entry, its exclusive-use mutex and its bound driver methods.
#pragma once

#include <memory>
#include <string>

#include "devhub/dmr_types.h"
#include "device_driver_function_interface.h"
#include "support/sync.h"

namespace zo::devhub {

// The system-wide name that marks a device as open: the entry's component name + "_Mutex".
std::string deviceMutexName(HDEV hDev);

// Held by activeDeviceMap through a shared owner; a caller that found the record keeps it alive
// while it calls the driver.
class ActiveDeviceData {
 public:
  // Takes over the mutex (may be null when the library tracks use itself) and binds hDrv.
  ActiveDeviceData(HDEV hDev, HDRV hDrv, std::unique_ptr<CMutex> mutex);
  virtual ~ActiveDeviceData();
  ActiveDeviceData(const ActiveDeviceData&) = delete;
  ActiveDeviceData& operator=(const ActiveDeviceData&) = delete;

  HDEV m_hDev;
  std::unique_ptr<CMutex> m_pMutex;
  // Guards the request records read through the record.
  CCriticalSection m_lock;
  DeviceDriverFunctionInterface m_functions;
};

// The open device of a driver handle, or null. Thread-safe.
std::shared_ptr<ActiveDeviceData> findActiveDevice(HDRV hDrv);

}  // namespace zo::devhub
