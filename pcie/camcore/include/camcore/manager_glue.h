// The registrations that hook the board's managers into the register map: the I2C interface
// manager, the temperature manager and the persistent entries' write step.
#pragma once

#include <cstdint>

// 0; an earlier registration of the same name counts as success.
int RegisterI2cInterfaceManager();
int RegisterTempManager();
// 0, or -1 when either removal fails.
int UnregisterTempManager();
// Sets the register map's non-volatile step to UpdateNonVolatileParameters. 0.
int RegisterPersistentEntries();
