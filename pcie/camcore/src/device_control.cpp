// The device control manager's register handling and the register-set validity flags.
#include "camcore/device_control.h"

#include "camcore/administrator.h"
#include "camcore/capabilities.h"
#include "camcore/osutils.h"
#include "camcore/register_fields.h"
#include "camcore/status_led.h"
#include "camcore/timestamp_manager.h"

namespace {

bool g_pending[DRS_COUNT];
uint32_t g_testCalls = 0;

bool Overlaps(uint32_t address, uint64_t length, uint32_t reg) {
  return address < uint64_t{reg} + 4 && reg < address + length;
}

void SetValidity(bool valid, uint32_t status) {
  WriteField32(DEVICE_REGISTERS_VALID_REGISTER, valid ? 1 : 0);
  WriteField32(DEVICE_REGISTERS_STATUS_REGISTER, status);
}

// A start/end command register: the flag follows it, the register returns to idle.
void LockCommand(uint32_t command, uint32_t flag) {
  WriteField32(flag, ReadField32(command) == 1 ? 1 : 0);
  WriteField32(command, 0xFFFFFFFFu);
}

// The service gate makes the service features implemented; any other value, or a caller who is not
// an administrator, withdraws them.
void ServiceGate() {
  const uint32_t bits[] = {DCM_BIT_RUN_TEST,           DCM_BIT_TEST_NUMBER,        DCM_BIT_FIRMWARE_BUILD_DATE,
                           DCM_BIT_SENSOR_REVISION_MAJOR, DCM_BIT_SENSOR_REVISION_MINOR, DCM_BIT_FPGA_VERSION};
  if (DCM_ServiceCodeUnlocked(ReadField32(SERVICE_GATE_REGISTER)))
    CAPS_SetCapsAndImplBitsFromArray(&g_capabilityStore, CAPS_GROUP_DEVICE_CONTROL, bits, 6);
  else
    CAPS_ResetCapsAndImplBitsFromArray(&g_capabilityStore, CAPS_GROUP_DEVICE_CONTROL, bits, 6);
}

int TimestampResetValue() {
  const uint64_t value = UTILS_HostOrder64BitGenICamTimestampRegister(
      reinterpret_cast<const uint64_t*>(DM_GetSegmentAddress(TIMESTAMP_RESET_VALUE_REGISTER)));
  const int preload = UTILS_IEEESetResetPreloadValue(value);
  const int enable = UTILS_IEEESetResetPreloadEnableState(value != 0 ? 1 : 0);
  return preload != 0 ? preload : enable;
}

void RunTest() {
  if (ReadField32(RUN_TEST_REGISTER) != DCM_TEST_GATE) return;
  switch (ReadField32(TEST_NUMBER_REGISTER)) {
    case 801:
      SetValidity(g_testCalls % 5 == 0, g_testCalls % 9);
      ++g_testCalls;
      break;
    case 802: SetValidity(true, DRS_VALID); break;
    case 803: SetValidity(false, DRS_INVALID); break;
    default: return;  // the service tests' numbers
  }
  WriteField32(RUN_TEST_REGISTER, 0xFFFFFFFFu);
}

}  // namespace

bool DCM_ServiceCodeUnlocked(uint32_t serviceWord) {
  return serviceWord == DCM_SERVICE_GATE && zo::CallerIsAdministrator();
}

int RegisterDeviceControlManager() {
  DM_RegisterInitializeFunction("DeviceControlManager", DeviceControlManagerInitialize);
  DM_RegisterUpdateFunction("DeviceControlManager", DeviceControlManagerUpdate);
  return 0;
}

int DeviceControlManagerInitialize() {
  const uint32_t segments[] = {COMMONREADONLYSEGMENT_OFFSET, COMMON_RW_SEGMENT_OFFSET, ZO_W_SEGMENT_OFFSET,
                               ZO_RW_SEGMENT_OFFSET};
  for (uint32_t segment : segments) {
    if (DM_GetSegmentAddress(segment) != nullptr) continue;
    dbgError("%s(%d): DM_GetSegmentAddress( 0x%08x )' failed.\n", __func__, __LINE__, segment);
    return -1;  // the registers below live in them
  }
  const uint32_t features[] = {DCM_BIT_INDICATOR_MODE, DCM_BIT_STATUS_LED_ENABLE, DCM_BIT_TIMESTAMP_RESET_VALUE,
                               DCM_BIT_REGISTERS_VALID, DCM_BIT_REGISTERS_STATUS};
  const uint32_t entries[] = {0, 1};  // Inactive, Active
  CAPS_SetBits(&g_capabilityStore, CAPS_GROUP_DEVICE_CONTROL, features, 5);
  CAPS_SetBits(&g_capabilityStore, CAPS_GROUP_INDICATOR_ENTRIES, entries, 2);
  WriteField32(DEVICE_STATUS_LED_ENABLE_REGISTER, 1);
  LedEnable(true);
  for (bool& pending : g_pending) pending = false;
  SetValidity(true, DRS_VALID);
  return 0;
}

int DeviceControlManagerUpdate(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  if (reason != UPDATE_REASON_REGISTER_WRITE) return 0;
  int status = 0;
  if (Overlaps(address, length, DEVICE_STATUS_LED_ENABLE_REGISTER))
    LedEnable(ReadField32(DEVICE_STATUS_LED_ENABLE_REGISTER) == 1);
  if (Overlaps(address, length, DEVICE_RESET_REGISTER)) SendDeviceResetRequest();
  if (Overlaps(address, length, SERVICE_GATE_REGISTER)) ServiceGate();
  if (WriteOverlaps(address, length, TIMESTAMP_RESET_VALUE_REGISTER, 8)) status = TimestampResetValue();
  if (Overlaps(address, length, RUN_TEST_REGISTER)) RunTest();
  if (Overlaps(address, length, DEVICE_FEATURE_PERSISTENCE_REGISTER))
    LockCommand(DEVICE_FEATURE_PERSISTENCE_REGISTER, PERSISTENCE_LOCK_REGISTER);
  if (Overlaps(address, length, DEVICE_REGISTERS_STREAMING_REGISTER))
    LockCommand(DEVICE_REGISTERS_STREAMING_REGISTER, REGISTER_STREAMING_LOCK_REGISTER);
  return status;
}

bool DCM_GetDeviceRegistersStatus() { return ReadField32(DEVICE_REGISTERS_VALID_REGISTER) != 0; }

uint32_t DCM_SetDeviceRegistersStatus(uint32_t status) {
  if (status >= DRS_COUNT) {
    dbgError("%s: unknown register status %u.\n", __func__, status);
    return DCM_STATUS_UNKNOWN;
  }
  if (status != DRS_VALID) g_pending[status] = true;
  SetValidity(status == DRS_VALID, status);
  return status;
}

int DCM_UnsetDeviceRegistersStatus(uint32_t status) {
  if (status >= DRS_COUNT) {
    dbgError("%s: unknown register status %u.\n", __func__, status);
    return -1;
  }
  g_pending[status] = false;
  SetValidity(true, DRS_VALID);
  for (uint32_t i = DRS_INVALID; i < DRS_COUNT; ++i) {
    if (!g_pending[i]) continue;
    SetValidity(false, i);
    return static_cast<int>(i);
  }
  return DRS_COUNT;
}

uint32_t DefaultTriggerSource(const uint8_t* fpgaDescription) {
  if (fpgaDescription[5] == 0) return 61;
  return fpgaDescription[6] <= 3 ? fpgaDescription[6] : 4;
}

uint32_t GetProductOptions() { return 0x100; }
