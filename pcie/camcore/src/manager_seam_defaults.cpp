// Stand-ins for functions of managers that are not part of this build. Weak, so that a manager's
// own definition replaces them when linked in.
#include <cstdint>

#include "camcore/flash_seams.h"
#include "camcore/manager_glue.h"
#include "camcore/persistent_entries_seams.h"
#include "camcore/register_map.h"

__attribute__((weak)) int LedSetStatus(int) { return 0; }
__attribute__((weak)) uint32_t GetProductOptions() { return 0; }
// No user sets: no command is pending.
__attribute__((weak)) bool UpdateUserSets(uint8_t*) { return true; }
__attribute__((weak)) void InitUserSets(uint8_t*) {}
__attribute__((weak)) void DeInitUserSets() {}
// Managers of their own libraries: without them Create registers nothing in their place.
__attribute__((weak)) int RegisterDeviceControlManager() { return 0; }
__attribute__((weak)) int RegisterTimestampManager() { return 0; }
__attribute__((weak)) int UnregisterTimestampManager() { return 0; }
__attribute__((weak)) int RegisterFileManager() { return 0; }
// Without the time synchronisation the timer keeps its own time.
__attribute__((weak)) int SysTimeSyncInit() { return 0; }
__attribute__((weak)) void SysTimeSyncEnable(int) {}
