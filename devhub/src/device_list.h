// The per-library "Devices" sub-lists of the "Drivers" list.
#pragma once

#include "objmodel/objmodel.h"

namespace zo::devhub {

// Rebuilds, in the list of every bound driver library, the "Devices" list that names the serial
// of each device the library detected (Device0, Device1, ... in device-list order). Only the lists
// the device manager built itself are replaced; entries without a bound library are skipped.
// Call with managerLock held for writing.
void updateDriverDeviceLists();

// Adds the serial of an entry made since the last rebuild to its library's "Devices" list.
// Raises the object model's exception.
void publishDeviceEntry(HOBJ hDev);

}  // namespace zo::devhub
