// Opening and closing devices: the driver library's DriverInit and DriverClose around the open record.
#pragma once

#include "devhub/dmr_types.h"

namespace zo {
class Device;
}

namespace zo::devhub {

// Calls the library's DriverClose and marks the device closed. False (logged) when the entry's
// library is not bound; the device then keeps its driver handle. Call under the device's m_lock.
bool closeDevice(HDEV hDev, HDRV hDrv, Device& device);

// Closes every open device through its library and empties activeDeviceMap and deviceMap. Call
// with managerLock held for writing.
void closeAllDevices();

}  // namespace zo::devhub
