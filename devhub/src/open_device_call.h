// The wrapper of exports that call a bound method of an open device.
#pragma once

#include <memory>

#include "active_device_data.h"
#include "devhub/dmr_errors.h"
#include "export_guard.h"

namespace zo::devhub {

// Runs body(device) for an open device; -2100 with a text naming hDrv when it is not open. The record
// stays alive for the call, also when another thread closes the device meanwhile. Exceptions
// become codes as at every export.
template <typename Body>
int withOpenDevice(const char* functionName, HDRV hDrv, Body&& body) {
  return RunGuarded(functionName, [&]() -> int {
    const std::shared_ptr<ActiveDeviceData> record = findActiveDevice(hDrv);
    if (!record) return DeviceNotOpen(hDrv);
    return body(*record);
  });
}

}  // namespace zo::devhub
