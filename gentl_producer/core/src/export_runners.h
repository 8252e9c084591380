// The device-lock and port variants of the export frame.
#pragma once

#include <string>

#include "device_module.h"
#include "frame.h"
#include "module.h"
#include "system_module.h"

namespace GenTL {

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
    const auto access = port->AccessLockHandle();
    access->lockRead();
    {
      ScopedGlobalUnlock unlocked;
      try {
        result = body(*port, message);
      } catch (...) {
        result = ConvertCurrentException(message);
      }
      access->unlock();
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
