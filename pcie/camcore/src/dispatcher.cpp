// The device dispatcher and the creation sequence's manager registrations.
#include "camcore/dispatcher.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "camcore/acquisition_ctrl_manager.h"
#include "camcore/analog_ctrl_manager.h"
#include "camcore/build_variant.h"
#include "camcore/capabilities.h"
#include "camcore/color_trans_ctrl_manager.h"
#include "camcore/custom_command_manager.h"
#include "camcore/device_control.h"
#include "camcore/file_manager.h"
#include "camcore/timestamp_manager.h"
#include "camcore/user_sets.h"
#include "camcore/lut_manager.h"
#include "camcore/eeprom.h"
#include "camcore/io_manager.h"
#include "camcore/event_ctrl_manager.h"
#include "camcore/gencp_events.h"
#include "camcore/manager_glue.h"
#include "camcore/register_map.h"
#include "camcore/streaming_manager.h"
#include "camcore/serial_interface_manager.h"
#include "camcore/sequencer_ctrl_manager.h"
#include "camcore/sensor_manager.h"

namespace {

// One line per manager, in creation order; managers of later shares add theirs here.
const std::vector<ManagerRegistration> kManagers = {
    {"PersistentEntries", RegisterPersistentEntries, nullptr, true, false, nullptr, 0},
    {"I2cInterfaceManager", RegisterI2cInterfaceManager, nullptr, true, false, nullptr, 0},
    {"StreamingManager", RegisterStreamingManager, UnregisterStreamingManager, true, true, nullptr, 6},
    {"SensorManager", [] { return RegisterSensorManager(0, nullptr); }, UnregisterSensorManager, true, true, nullptr, 5},
    {"ColorTransCtrlManager", [] { return RegisterColorTransCtrlManager(12, 1); }, nullptr, true, false, nullptr, 0},
    {"TempManager", RegisterTempManager, UnregisterTempManager, true, false, nullptr, 7},
    {"IOManager", [] { return RegisterIOManager(nullptr); }, UnregisterIOManager, true, true, "AcquisitionCtrlManager", 4},
    {"DeviceControlManager", RegisterDeviceControlManager, nullptr, true, false, nullptr, 0},
    {"TimestampManager", RegisterTimestampManager, UnregisterTimestampManager, true, false, nullptr, 8},
    {"AcquisitionCtrlManager", [] { return RegisterAcquisitionCtrlManager(1.0); }, UnregisterAcquisitionCtrlManager,
     true, true, nullptr, 3},
    {"AnalogCtrlManager", RegisterAnalogCtrlManager, UnregisterAnalogCtrlManager, true, true, nullptr, 2},
    {"FileManager", RegisterFileManager, nullptr, true, false, nullptr, 0},
    {"LutManager", RegisterLutManager, UnregisterLutManager, true, false, nullptr, 1},
    {"SerialInterfaceManager", RegisterSerialInterfaceManager, nullptr, true, false, nullptr, 0},
    {"EventCtrlManager", [] { return RegisterEventCtrlManager(GenCPEventPending, GenCPEnqueueEvent); }, nullptr, true,
     false, nullptr, 0},
    {"CustomCommandManager", CCM_RegisterCustomCommandManager, nullptr, false, false, nullptr, 0},
    {"SequencerCtrlManager", SEQM_RegisterSequencerCtrlManager, nullptr, false, false, nullptr, 0},
};

constexpr uint32_t kDeviceVendorName = 0x1000484;
constexpr char kVendorName[] = "Corvel";

// The record's identity into DeviceUserID, DeviceVersion, DeviceSerialNumber and DeviceModelName.
void PublishIdentity() {
  NonVolatileRecord record;
  if (GetNonVolatileData(&record) != 0) return;
  const struct {
    uint32_t address;
    const char* field;
    size_t size;
  } kFields[] = {{0x1080378, record.userDefinedName, sizeof(record.userDefinedName)},
                 {0x1000534, record.deviceVersion, sizeof(record.deviceVersion)},
                 {0x100053C, record.serialNumber, sizeof(record.serialNumber)},
                 {0x10004A4, record.productName, sizeof(record.productName)}};
  LockRegisterAccess();
  for (const auto& f : kFields) memcpy(DM_GetSegmentAddress(f.address), f.field, f.size);
  UnlockRegisterAccess();
}

// Whether the failure of entry failing reaches an entry unwound from the named one on (null: from any).
bool Unwinds(const ManagerRegistration* table, size_t failing, const char* from) {
  if (from == nullptr) return true;
  for (size_t k = 0; k <= failing; ++k)
    if (strcmp(table[k].name, from) == 0) return true;
  return false;
}

}  // namespace

const ManagerRegistration* DeviceDispatcherManagers(size_t* count) {
  *count = kManagers.size();
  return kManagers.data();
}

int DeviceDispatcherRegisterManagers(const ManagerRegistration* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const int result = table[i].registerManager ? table[i].registerManager() : 0;
    if (result == 0 || !table[i].resultChecked) continue;
    fprintf(stderr, "%s could not be registered (%d).\n", table[i].name, result);
    for (size_t j = i; j-- > 0;)
      if (table[j].unregisterOnLaterFailure && table[j].unregisterManager && Unwinds(table, i, table[j].unwoundFrom))
        table[j].unregisterManager();
    return -1;
  }
  return 0;
}

int DeviceDispatcherUnregisterManagers(const ManagerRegistration* table, size_t count) {
  std::vector<const ManagerRegistration*> order;
  for (size_t i = 0; i < count; ++i)
    if (table[i].teardownOrder > 0 && table[i].unregisterManager) order.push_back(&table[i]);
  std::stable_sort(order.begin(), order.end(),
                   [](const ManagerRegistration* a, const ManagerRegistration* b) { return a->teardownOrder < b->teardownOrder; });
  int failed = 0;
  for (const ManagerRegistration* entry : order) failed |= entry->unregisterManager() != 0;
  return failed ? -1 : 0;
}

void DeviceDispatcherPostInitialize() {
  const uint32_t lowLatency[] = {0};
  const uint32_t group0[] = {0, 21, 22};  // zoMultiExposureCount, zoExposureActiveShiftEnable, zoExposureActiveShift
  CAPS_ResetBits(&g_capabilityStore, 320, lowLatency, 1);
  CAPS_ResetBits(&g_capabilityStore, 0, group0, kVariant.clearExposureActiveShift ? 3 : 1);
  CAPS_CopyValuesToImplBits(&g_capabilityStore);
}

int DeviceDispatcherCreate() {
  DM_Init(DeviceDispatcherPostInitialize);
  const uint32_t segments[] = {AC_RW_SEGMENT_OFFSET,   COMMONREADONLYSEGMENT_OFFSET, COMMON_RW_SEGMENT_OFFSET,
                               IFC_RW_SEGMENT_OFFSET, ZO_RW_SEGMENT_OFFSET,         ZO_W_SEGMENT_OFFSET};
  for (uint32_t base : segments)
    if (DM_GetSegmentAddress(base) == nullptr) return -1;
  return 0;
}

int DeviceDispatcherStart() {
  DM_CallAllInitializeFunctions(0);
  if (DM_SetPayloadSize() != 0) return -1;
  const uint32_t deviceBits[] = {7, 31, 32, 34, 35, 36, 37};
  CAPS_SetBits(&g_capabilityStore, 108, deviceBits, 7);
  DM_CallAllPostInitializeFunctions(0);
  uint8_t* command = DM_GetSegmentAddress(ACQUISITION_COMMAND_REGISTER);
  memset(command, 0xFF, 4);
  g_bDMInitialized = 1;
  // The start-up set loads while the settings-loading flag keeps dependent features read-only.
  uint32_t* loading = reinterpret_cast<uint32_t*>(DM_GetSegmentAddress(SETTINGS_LOADING_REGISTER));
  *loading = 1;
  InitUserSets(DM_GetSegmentAddress(ZO_RW_SEGMENT_OFFSET));
  *loading = 0;
  PublishIdentity();
  uint8_t* vendor = DM_GetSegmentAddress(kDeviceVendorName);
  LockRegisterAccess();
  memset(vendor, 0, 32);
  memcpy(vendor, kVendorName, sizeof(kVendorName));
  UnlockRegisterAccess();
  return 0;
}

int DeviceDispatcherStop() {
  if (g_bDMInitialized) {
    DeInitUserSets();
    DM_CallAllUninitializeFunctions(0);
    g_bDMInitialized = 0;
  }
  return 0;
}

int DeviceDispatcherDestroy() { return 0; }
