// The access locks of a device: named mutexes visible to every process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync.h"

// The exclusive, control and in-use locks of a device, named mutexes visible to every process.
struct DeviceAccessMutexes {
  explicit DeviceAccessMutexes(const std::string& baseName);
  // 0, GC_ERR_ACCESS_DENIED or GC_ERR_INVALID_PARAMETER; thread-safe, looks at the system.
  int32_t CheckAccess(int32_t mode) const;
  // Checks and takes in one step, under a lock shared by every process (the check lock).
  int32_t CheckAndTake(int32_t mode);
  void Release();
  bool ExclusiveExists() const;
  bool ControlExists() const;

  std::string exclusiveName, controlName, inUseName, checkName;
  std::unique_ptr<platform::Mutex> exclusive, control, inUse;
};
