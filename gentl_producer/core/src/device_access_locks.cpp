// The access locks of a device across processes.
#include "device_access_locks.h"

#include "gentl/gentl.h"

DeviceAccessMutexes::DeviceAccessMutexes(const std::string& baseName)
    : exclusiveName(baseName + "_Exclusive"),
      controlName(baseName + "_Control"),
      inUseName(baseName + "_InUse"),
      checkName(baseName + "_AccessCheck") {}

bool DeviceAccessMutexes::ExclusiveExists() const { return platform::NamedMutexExists(exclusiveName.c_str()); }
bool DeviceAccessMutexes::ControlExists() const { return platform::NamedMutexExists(controlName.c_str()); }

int32_t DeviceAccessMutexes::CheckAccess(int32_t mode) const {
  if (ExclusiveExists()) return GC_ERR_ACCESS_DENIED;
  if (mode == DEVICE_ACCESS_READONLY) return 0;
  if (mode == DEVICE_ACCESS_EXCLUSIVE && platform::NamedMutexExists(inUseName.c_str())) return GC_ERR_ACCESS_DENIED;
  if (mode != DEVICE_ACCESS_CONTROL && mode != DEVICE_ACCESS_EXCLUSIVE) return GC_ERR_INVALID_PARAMETER;
  return ControlExists() ? GC_ERR_ACCESS_DENIED : 0;
}

int32_t DeviceAccessMutexes::CheckAndTake(int32_t mode) {
  // The check lock makes "nobody holds it" and "now I hold it" one step for every process.
  std::unique_ptr<platform::Mutex> check = platform::Mutex::create(false, checkName.c_str());
  if (!check || check->wait(platform::kInfinite) == platform::kWaitTimeout) return GC_ERR_ACCESS_DENIED;
  const int32_t result = CheckAccess(mode);
  if (result == 0) {
    // A lock is taken by holding the named mutex open: its existence is what every process looks at.
    // It is not owned, so no thread holds a lock across calls and any thread may close the device.
    if (mode == DEVICE_ACCESS_EXCLUSIVE) exclusive = platform::Mutex::create(false, exclusiveName.c_str());
    if (mode == DEVICE_ACCESS_CONTROL || mode == DEVICE_ACCESS_EXCLUSIVE) control = platform::Mutex::create(false, controlName.c_str());
    inUse = platform::Mutex::create(false, inUseName.c_str());
  }
  check->release();
  return result;
}

void DeviceAccessMutexes::Release() {
  exclusive.reset();
  control.reset();
  inUse.reset();
}
