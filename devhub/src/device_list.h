// The per-library "Devices" sub-lists of the "Drivers" list.
#pragma once

namespace zo::devhub {

// Rebuilds, in the list of every bound driver library, the "Devices" list that names the serial
// of each device the library detected (Device0, Device1, ... in device-list order). Only the lists
// the device manager built itself are replaced; entries without a bound library are skipped.
// Call with managerLock held for writing.
void updateDriverDeviceLists();

}  // namespace zo::devhub
