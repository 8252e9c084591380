// The serial interface manager in the register map.
#include "camcore/capabilities.h"
#include "camcore/register_map.h"
#include "camcore/serial_interface_manager.h"

namespace {
constexpr char kName[] = "SerialInterfaceManager";

void SetBit(uint32_t group, uint32_t bit) { CAPS_SetBits(&g_capabilityStore, group, &bit, 1); }

int Initialize() {
  uint8_t* commonRw = DM_GetSegmentOrDie(__func__, __LINE__, "COMMON_RW_SEGMENT_OFFSET", COMMON_RW_SEGMENT_OFFSET);
  uint8_t* readOnly = DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  uint8_t* zoW = DM_GetSegmentOrDie(__func__, __LINE__, "ZO_W_SEGMENT_OFFSET", ZO_W_SEGMENT_OFFSET);
  return SerialInterfaceManagerInitialize(readOnly, commonRw, zoW, SetBit);
}

int Update(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  return SerialInterfaceSetConfig(reason, address, length);
}
}  // namespace

int RegisterSerialInterfaceManager() {
  DM_RegisterInitializeFunction(kName, Initialize);
  DM_RegisterUpdateFunction(kName, Update);
  return 0;
}
