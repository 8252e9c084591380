// The I2C interface manager in the register map: its segments and its update callback.
#include "camcore/capabilities.h"
#include "camcore/device_control.h"
#include "camcore/i2c_interface_manager.h"
#include "camcore/manager_glue.h"
#include "camcore/register_map.h"

namespace {
constexpr char kName[] = "I2cInterfaceManager";

void SetBit(uint32_t group, uint32_t bit) { CAPS_SetBits(&g_capabilityStore, group, &bit, 1); }

int Initialize() {
  uint8_t* commonRw = DM_GetSegmentOrDie(__func__, __LINE__, "COMMON_RW_SEGMENT_OFFSET", COMMON_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  uint8_t* zoW = DM_GetSegmentOrDie(__func__, __LINE__, "ZO_W_SEGMENT_OFFSET", ZO_W_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "ZO_RW_SEGMENT_OFFSET", ZO_RW_SEGMENT_OFFSET);
  return I2cInterfaceManagerInitialize(commonRw, zoW, GetProductOptions(), SetBit);
}

int Update(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  if (reason != UPDATE_REASON_REGISTER_WRITE) return 0;
  return static_cast<int>(I2cInterfaceManagerUpdate(address, static_cast<uint32_t>(length), I2C_IF_ACCESS_WRITE));
}
}  // namespace

// The manager keeps its callbacks over Destroy: a second registration finds them in place.
int RegisterI2cInterfaceManager() {
  DM_RegisterInitializeFunction(kName, Initialize);
  DM_RegisterUpdateFunction(kName, Update);
  return 0;
}
