// The non-volatile step of the register map's write path: service tests, identity entries, the
// user-defined name, boot setting and user data, sensor information and the user-set commands.
#include "camcore/persistent_entries.h"

#include <cstdio>
#include <cstring>

#include "camcore/administrator.h"
#include "camcore/eeprom.h"
#include "camcore/firmware_update.h"
#include "camcore/camera_info.h"
#include "camcore/flash_file.h"
#include "camcore/fpgauio.h"
#include "camcore/manager_glue.h"
#include "camcore/register_map.h"
#include "camcore/dbg_output.h"
#include "camcore/sensor_framework.h"
#include "camcore/user_sets.h"

namespace {
constexpr uint32_t kCommonRwBytes = 1844;
constexpr uint32_t kZoRwBytes = 904;
constexpr uint32_t kCustomTextBytes = 1024;
constexpr uint32_t kUserDataBytes = 512;
constexpr uint32_t kDeviceVersionEntryBytes = PE_ENTRY_PRODUCT - PE_ENTRY_DEVICE_VERSION;

bool Overlaps(uint32_t address, uint32_t length, uint32_t base, uint32_t size) {
  const uint64_t end = uint64_t{address} + (length ? length : 1);
  return address < uint64_t{base} + size && end > base;
}

uint32_t* Word(uint32_t address) { return reinterpret_cast<uint32_t*>(DM_GetSegmentAddress(address)); }
uint8_t* Bytes(uint32_t address) { return DM_GetSegmentAddress(address); }

// A text entry of the ZO_RW segment into a record field: at most the field's bytes, the field
// padded with NUL, and a NUL into the segment after the written bytes while they are inside it.
template <size_t N>
void TakeEntry(char (&field)[N], uint32_t address, uint32_t length) {
  uint8_t* entry = Bytes(address);
  const uint32_t n = length < N ? length : static_cast<uint32_t>(N);
  if (length < N && uint64_t{address} + length < uint64_t{ZO_RW_SEGMENT_OFFSET} + kZoRwBytes) entry[length] = 0;
  memset(field, 0, N);
  memcpy(field, entry, strnlen(reinterpret_cast<const char*>(entry), n));
}

template <size_t N>
void CopyBounded(char (&field)[N], const char* text) {
  memset(field, 0, N);
  memcpy(field, text, strnlen(text, N));
}

// "1.2_AB": device version 1.2, type suffix AB; "1.2_" clears the suffix, "1.2" keeps it.
void TakeDeviceVersion(NonVolatileRecord* record) {
  char text[kDeviceVersionEntryBytes + 1] = {};
  memcpy(text, Bytes(PE_ENTRY_DEVICE_VERSION), kDeviceVersionEntryBytes);
  const size_t length = strlen(text);
  const char last = length ? text[length - 1] : '\0';
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tEntryDeviceVersion: %s\n\n", "UpdateNonVolatileParameters", __LINE__, text);
  char* underscore = strchr(text, '_');
  const char* rest = "";
  if (underscore) {
    *underscore = '\0';
    rest = underscore + 1;
  }
  if (!IsDevVer(text)) return;
  CopyBounded(record->deviceVersion, text);
  if (*rest) CopyBounded(record->typeSuffix, rest);
  else if (length > strlen(text) && last == '_') memset(record->typeSuffix, 0, sizeof(record->typeSuffix));
}

// Runs the step with the driver of the bound device open; false (with the message) when unbound,
// the driver cannot be opened or the step fails.
bool WithDriver(bool (*step)(void*), void* argument) {
  bool opened = false;
  if (g_devIndex == 0xFFFF) {
    fprintf(stderr, "Error initializing FPGA access for device %u.\n", g_devIndex);
    return false;
  }
  if (!EnsureBoundDriverOpen(&opened)) return false;
  const bool done = step(argument);
  if (opened) fpgauio_cleanup();
  return done;
}

uint32_t RunServiceTest(bool* recordMarked, NonVolatileRecord* record) {
  uint32_t* runTest = Word(PE_RUN_TEST);
  const uint32_t test = *Word(PE_TEST_NUMBER);
  if (test >= 617 && test <= 622) {
    *Word(PE_TEST_MIN) = 0;
    *Word(PE_TEST_HEX) = 0;
    memset(Bytes(PE_CUSTOM_TEXT), 0, kCustomTextBytes);
    const int result = SE_ReadDeviceInfoIntoCustomRegisters(test - 600, Word(PE_TEST_MIN), Word(PE_TEST_HEX),
                                                            reinterpret_cast<char*>(Bytes(PE_CUSTOM_TEXT)));
    *runTest = 0xFFFFFFFFu;
    return static_cast<uint32_t>(result);
  }
  if (test != PE_TEST_GOLDEN_IMAGE && test != PE_TEST_PRODUCTION_IMAGE && test != PE_TEST_ERASE_EEPROM) {
    if (g_dbgMask & 0x1)
      dbgOutput("%s[%d]\tzoRunTest: unknown test number %d!!!\n\n", "UpdateNonVolatileParameters", __LINE__,
                static_cast<int>(test));
    return 0;
  }
  // The gate value is known to anyone who reads the description: these tests also need an administrator.
  *runTest = 0xFFFFFFFFu;
  if (!zo::CallerIsAdministrator()) {
    dbgError("%s[%d]\tzoRunTest: test %u refused: the caller is not an administrator!\n", "UpdateNonVolatileParameters",
             __LINE__, test);
    return GENCP_ACCESS_DENIED;
  }
  if (test == PE_TEST_GOLDEN_IMAGE) {
    coreLogWarning("zoRunTest: The FLASH will be reset to use the golden image!!!\n");
    UpdateToGoldenImageFirmware();
  } else if (test == PE_TEST_PRODUCTION_IMAGE) {
    coreLogWarning("zoRunTest: The FLASH will be reset to the production version!!!\n");
    UpdateToProductionFirmware(CameraFirmwareImagePath());
  } else {
    coreLogWarning("zoRunTest: The EEPROM will be completely erased!!!\n");
    memset(record, 0, sizeof(*record));
    *recordMarked = true;
  }
  return 0;
}

// The entry's step; false when the user data could not be stored in the flash.
bool TakeEntries(uint32_t address, uint32_t length, bool* recordMarked, NonVolatileRecord* record) {
  const char* const fn = "UpdateNonVolatileParameters";
  GetNonVolatileData(record);
  *recordMarked = true;
  switch (address) {
    case PE_ENTRY_SERIAL:
      TakeEntry(record->serialNumber, address, length);
      if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tEntrySerial: %.20s\n\n", fn, __LINE__, record->serialNumber);
      break;
    case PE_ENTRY_DEVICE_VERSION:
      TakeDeviceVersion(record);
      break;
    case PE_ENTRY_PRODUCT:
      TakeEntry(record->productName, address, length);
      if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tEntryProduct: %.32s\n\n", fn, __LINE__, record->productName);
      break;
    case PE_USER_SET_DEFAULT:
      record->bootSetting = *Word(PE_USER_SET_DEFAULT);
      if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tUserSetDefault: %d\n\n", fn, __LINE__, static_cast<int>(record->bootSetting));
      break;
    case PE_USER_DATA:
      if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tzoUserData -> FLASH\n\n", fn, __LINE__);
      return WriteUserDataToFlash(Bytes(PE_USER_DATA), kUserDataBytes) == 0;
    case PE_DEVICE_USER_ID:
      if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tDeviceUserID -> EEPROM\n\n", fn, __LINE__);
      TakeEntry(record->userDefinedName, address, length);
      break;
    default:
      *recordMarked = false;
  }
  return true;
}

// The write's status into *status.
bool WriteSensorInfo(void* status) {
  uint8_t info[4];
  memcpy(info, Bytes(PE_SENSOR_INFO_WORD1), 2);
  memcpy(info + 2, Bytes(PE_SENSOR_INFO_WORD2), 2);
  *static_cast<int*>(status) = SE_WriteSensorInfo(info, 0);
  return *static_cast<int*>(status) == 0;
}

bool WriteRecord(void* record) { return WriteNonVolatileData(static_cast<NonVolatileRecord*>(record)) == 0; }

// After a record write the EEPROM did not take, the readable entries show what it holds.
void ShowStoredEntries() {
  NonVolatileRecord stored;
  GetNonVolatileData(&stored);
  memcpy(Bytes(PE_DEVICE_USER_ID), stored.userDefinedName, sizeof(stored.userDefinedName));
  *Word(PE_USER_SET_DEFAULT) = stored.bootSetting;
}

}  // namespace

uint32_t UpdateNonVolatileParameters(uint32_t address, uint16_t length) {
  if (!g_bDMInitialized) return 0;
  uint32_t status = 0;
  bool recordMarked = false;
  NonVolatileRecord record = {};
  if (Overlaps(address, length, COMMON_RW_SEGMENT_OFFSET, kCommonRwBytes) && *Word(PE_RUN_TEST) == PE_SERVICE_TEST_GATE)
    status = RunServiceTest(&recordMarked, &record);
  if (Overlaps(address, length, ZO_RW_SEGMENT_OFFSET, kZoRwBytes)) {
    const bool userDataStored = TakeEntries(address, length, &recordMarked, &record);
    uint32_t* gate = Word(PE_SENSOR_INFO_GATE);
    uint32_t* flags = Word(PE_SENSOR_INFO_FLAGS);
    if (*gate == PE_SENSOR_EEPROM_GATE) {
      constexpr int kNotRun = 0x7FFFFFFF;  // the driver could not be opened
      int written = kNotRun;
      if (!WithDriver(WriteSensorInfo, &written) && written == kNotRun) return GENCP_ERROR;
      *gate = 0xFFFFFFFFu;
      if (written != 0) status = GENCP_ERROR;
    } else if (*flags != 0) {
      if (*flags & 0x10) SE_UpdateSensorInfoFromHiddenGenICamRegisters(*flags, *Word(PE_SENSOR_INFO_VALUE));
      *flags = 0;
    } else {
      uint32_t* loading = Word(PE_SETTINGS_LOADING);
      const uint32_t before = *loading;
      *loading = 1;
      const bool ok = UpdateUserSets(Bytes(ZO_RW_SEGMENT_OFFSET));
      *loading = before;
      status = ok ? 0 : GENCP_ERROR;
    }
    if (!userDataStored) status = GENCP_ERROR;
  }
  if (recordMarked && !WithDriver(WriteRecord, &record)) {
    ShowStoredEntries();
    return GENCP_ERROR;
  }
  return status;
}

int RegisterPersistentEntries() {
  DM_SetNonVolatileStep(UpdateNonVolatileParameters);
  return 0;
}
