// The device-lock and port variants of the export frame.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "device_module.h"
#include "frame.h"
#include "module.h"
#include "system_module.h"

namespace GenTL {

// Shared access to a port's module without the global lock: takes the module's access lock for
// reading, then gives up the global lock; the end of the scope (also when the operation raises)
// releases the access lock first and then takes the global lock back (lock order, frame.h).
class ModuleAccessGuard {
 public:
  explicit ModuleAccessGuard(std::shared_ptr<zo::CSingleWriteMultipleReadAccess> access)
      : m_access(std::move(access)) {
    m_access->lockRead();
    m_unlocked.emplace();
  }
  ~ModuleAccessGuard() {
    m_access->unlock();
    m_unlocked.reset();
  }
  ModuleAccessGuard(const ModuleAccessGuard&) = delete;
  ModuleAccessGuard& operator=(const ModuleAccessGuard&) = delete;

 private:
  std::shared_ptr<zo::CSingleWriteMultipleReadAccess> m_access;  // kept alive past a module's deletion
  std::optional<ScopedGlobalUnlock> m_unlocked;
};

// The device-lock variant: the global lock only for finding the open device and taking its lock;
// the body runs under the device lock alone. No initialised check. The body gets the legacy-mode
// switch as read under the global lock.
template <typename Body>
int32_t RunDeviceExport(const char* functionName, DEV_HANDLE handle, Body&& body) {
  std::string message;
  int32_t result = 0;
  bool globalHeld = true;
  GlobalLock::lock();
  try {
    DeviceModule* device = FindOpenDeviceByAddress(handle);
    if (!device || !handle)
      throw zo::ETLInvalidHandle("Invalid device handle(Operation is only permitted for an open device)");
    SystemModule* system = SystemModule::Instance();
    const bool legacy = system && system->LegacyMode();
    zo::CCriticalSectionLocker deviceGuard(device->DeviceLock());
    GlobalLock::unlock();
    globalHeld = false;
    result = body(*device, legacy, message);
  } catch (...) {
    result = ConvertCurrentException(message);
  }
  if (globalHeld) GlobalLock::unlock();
  return FinishExport(functionName, result, message);
}

// The port variant: the global lock for the initialised check and the lookup; the body runs under
// the port's shared access lock without the global lock; work a write requested that needs the
// global lock runs afterwards, once the access lock is released (lock order, frame.h).
template <typename Body>
int32_t RunPortExport(const char* functionName, PORT_HANDLE handle, bool checkedLookup, Body&& body) {
  GlobalLockGuard guard;
  std::string message;
  int32_t result = 0;
  try {
    CheckFrame(functionName, kCheckInit);
    TransportLayerBasePort* port = checkedLookup ? getAccessiblePort(handle) : getPort(handle);
    try {
      ModuleAccessGuard access(port->AccessLockHandle());
      result = body(*port, message);
    } catch (...) {
      result = ConvertCurrentException(message);
    }
    if (IsLiveHandle(handle, hkPort)) {
      try {
        port->RunDeferredWork();
      } catch (...) {
        std::string deferredMessage;
        const int32_t deferred = ConvertCurrentException(deferredMessage);
        if (result == 0) {
          result = deferred;
          message = deferredMessage;
        }
      }
    }
  } catch (...) {
    result = ConvertCurrentException(message);
  }
  return FinishExport(functionName, result, message);
}

}  // namespace GenTL
