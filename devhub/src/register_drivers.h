// The walk over the driver-library table that binds and publishes the driver libraries.
#pragma once

namespace zo::devhub {

// Walks the fixed table, then the test rows. A library that is absent, fails to load, is too old
// or lacks an entry point is logged, recorded in the "Drivers" list and skipped; object-model
// errors while building the lists are raised. Runs under managerLock held for writing, after
// the "Drivers" and "Devices" lists exist.
void registerDrivers();

}  // namespace zo::devhub
