// The temperature manager in the register map: its segments and its update callback.
#include "camcore/capabilities.h"
#include "camcore/manager_glue.h"
#include "camcore/register_map.h"
#include "camcore/temperature_manager.h"

namespace {
// Connects the temperature manager to the register map under one name. The initialise callback
// fetches the two segments and hands them over with a capability setter, and the update callback
// turns update reasons into the manager's access kinds.
constexpr char kName[] = "TempManager";

// Adapts the store's list-of-bits call to a one-bit callback by passing its own parameter as a
// list of one.
void SetBit(uint32_t group, uint32_t bit) { CAPS_SetBits(&g_capabilityStore, group, &bit, 1); }

int Initialize() {
  uint8_t* commonRo =
      DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  uint8_t* advRw = DM_GetSegmentOrDie(__func__, __LINE__, "ADV_RW_SEGMENT_OFFSET", ADV_RW_SEGMENT_OFFSET);
  return TempManagerInitialize(commonRo, advRw, SetBit);
}

// Reasons other than a volatile read or a register write are ignored and return 0.
int Update(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  if (reason == UPDATE_REASON_VOLATILE_READ)
    return static_cast<int>(TempManagerUpdate(address, static_cast<uint32_t>(length), TEMP_ACCESS_READ));
  if (reason == UPDATE_REASON_REGISTER_WRITE)
    return static_cast<int>(TempManagerUpdate(address, static_cast<uint32_t>(length), TEMP_ACCESS_WRITE));
  return 0;
}
}  // namespace

int RegisterTempManager() {
  DM_RegisterInitializeFunction(kName, Initialize);
  DM_RegisterUpdateFunction(kName, Update);
  return 0;
}

// Both removals run before their results are combined, so a failure of the first does not leave
// the second callback registered.
int UnregisterTempManager() {
  const int initialize = DM_UnregisterInitializeFunction(kName);
  const int update = DM_UnregisterUpdateFunction(kName);
  return initialize == 0 && update == 0 ? 0 : -1;
}
