// The frame of the request-record exports: open device, its lock, the record array in step, the request number.
#pragma once

#include <cstdio>
#include <memory>

#include "active_device_data.h"
#include "devhub/dmr_errors.h"
#include "devhub_exceptions.h"
#include "device_driver_function_interface.h"
#include "export_guard.h"
#include "request_access.h"
#include "support/sync.h"

namespace zo::devhub {

// The DEV_INVALID_REQUEST_NUMBER failure for requestNr of count records.
[[noreturn]] inline void invalidRequestNumber(int requestNr, size_t count) {
  char text[128];
  std::snprintf(text, sizeof text, "Request number %u is invalid. There are only %u requests at the moment",
                unsigned(requestNr), unsigned(count));
  throw EDeviceManager(text, DEV_INVALID_REQUEST_NUMBER);
}

// Runs body(access, device) for request requestNr of an open device with the device's lock held;
// -2100 with a text naming hDrv when it is not open. Exceptions become codes as at every export.
template <typename Body>
int withRequest(const char* functionName, HDRV hDrv, int requestNr, Body&& body) {
  return RunGuarded(functionName, [&]() -> int {
    const std::shared_ptr<ActiveDeviceData> device = findActiveDevice(hDrv);
    if (!device) return DeviceNotOpen(hDrv);
    CCriticalSectionLocker lock(device->m_lock);
    auto& records = getRequestRecordHolders(device->m_functions);
    if (requestNr < 0 || size_t(requestNr) >= records.size()) invalidRequestNumber(requestNr, records.size());
    return body(*records[size_t(requestNr)], *device);
  });
}

}  // namespace zo::devhub
