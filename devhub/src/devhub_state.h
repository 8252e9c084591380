// The device manager's process-wide state, created at load and destroyed at unload.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "api_call_statistics.h"
#include "devhub/dmr_types.h"
#include "single_write_multiple_read_access.h"
#include "support/log_writer.h"
#include "system_helpers.h"

namespace zo::devhub {

class DriverLibAccess;

// Members are created in this order and destroyed in reverse, so the statistics are written
// while the log writer still exists. initCount, the list handles and the maps change only
// under managerLock held for writing.
struct DevhubState {
  DevhubState();
  ~DevhubState();

  LogMsgWriter log;
  ApiCallStatistics statistics;
  CSingleWriteMultipleReadAccess managerLock;
  // Ordered by library name.
  std::map<std::string, std::shared_ptr<DriverLibAccess>> driverMap;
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
