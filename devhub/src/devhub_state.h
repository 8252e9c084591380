// The device manager's process-wide state, created at load and destroyed at unload.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "api_call_statistics.h"
#include "deferred_devices.h"
#include "devhub/dmr_types.h"
#include "single_write_multiple_read_access.h"
#include "support/log_writer.h"
#include "system_helpers.h"

namespace zo {
class Device;
}

namespace zo::devhub {

class DriverLibAccess;
class ActiveDeviceData;

// Members are created in this order and destroyed in reverse, so the statistics are written
// while the log writer still exists. initCount, the list handles and driverMap change only
// under managerLock held for writing; the device maps have their own locks besides.
struct DevhubState {
  DevhubState();
  ~DevhubState();

  LogMsgWriter log;
  ApiCallStatistics statistics;
  CSingleWriteMultipleReadAccess managerLock;
  // Ordered by library name.
  std::map<std::string, std::shared_ptr<DriverLibAccess>> driverMap;
  // The open devices by driver handle; guarded by activeDeviceMapLock (opens and closes of
  // different devices run in parallel). Every call on an open device looks its record up, so lookups
  // share the lock and only opens and closes take it alone.
  std::map<HOBJ, std::shared_ptr<ActiveDeviceData>> activeDeviceMap;
  std::shared_mutex activeDeviceMapLock;
  // One Device per device entry, by entry handle; guarded by deviceMapLock.
  std::map<HOBJ, std::shared_ptr<Device>> deviceMap;
  CSingleWriteMultipleReadAccess deviceMapLock;
  // The devices libraries count before they have entries.
  DeferredDevices deferredDevices;
  // The "Devices" sub-list the device manager built in each library's list, by library name.
  std::map<std::string, HOBJ> driverDeviceLists;
  HOBJ hDeviceList = 0;
  HOBJ hDriverList = 0;
  unsigned int initCount = 0;
  DllDirectoryCookie genICamDllDirectory;
  DllDirectoryCookie developmentDllDirectory;
  // The object model's file version as read by the last first-time DMR_Init.
  std::string objmodelVersion;
};

DevhubState& State();
LogMsgWriter& Log();
// Counts a call of an export under its name (a constant string); runs before any lock.
void CountCall(const char* exportName);

}  // namespace zo::devhub
