// The non-volatile record: loaded once from the boot EEPROM, validated and repaired (backup copy,
// defaults for a missing tail), then served from a write-through cache. Every write puts 0xFF in
// byte 0 first and the true byte 0 last, so an interrupted write fails IsSerNr at the next load.
#include <cctype>
#include <cstddef>
#include <cstring>

#include "camcore/dbg_output.h"
#include "camcore/eeprom.h"
#include "camcore/i2c.h"

namespace {

constexpr uint32_t kRecordBytes = sizeof(NonVolatileRecord);

NonVolatileRecord g_nvCache;
bool g_nvLoaded = false;
NonVolatileDataInitializeCallback g_nvInitializeCallback = nullptr;

uint8_t* Bytes(NonVolatileRecord* record) { return reinterpret_cast<uint8_t*>(record); }
const uint8_t* Bytes(const NonVolatileRecord* record) { return reinterpret_cast<const uint8_t*>(record); }

int WriteInCommitOrder(int64_t deviceId, const NonVolatileRecord* record) {
  NonVolatileRecord marked = *record;
  Bytes(&marked)[0] = 0xFF;
  const int status = EpromWrite(deviceId, 0, Bytes(&marked), kRecordBytes);
  if (status != 0) return status;
  return EpromWrite(deviceId, 0, Bytes(record), 1);
}

void ReadRecord(int64_t deviceId, NonVolatileRecord* record) {
  int read = 0;
  if (EpromRead(deviceId, 0, Bytes(record), kRecordBytes, &read) != 0 || read < static_cast<int>(kRecordBytes))
    record->length = 0;
}

void Note(const char* text) {
  if (g_dbgMask & 0x1) dbgOutput("%s", text);
}

// Keeps the length usable as a byte count within the record: a longer one (a newer core's)
// counts as complete.
void BoundLength(NonVolatileRecord* record) {
  if (record->length > kRecordBytes) record->length = kRecordBytes;
}

void CheckBackup(NonVolatileRecord* record) {
  if (!IsI2cDevicePresent(EEPROM_BACKUP)) {
    Note("Backup Eprom NOT present\r\n");
    return;
  }
  NonVolatileRecord backup;
  ReadRecord(EEPROM_BACKUP, &backup);
  if (memcmp(&backup, record, record->length) != 0) {
    WriteInCommitOrder(EEPROM_BACKUP, record);
    Note("Backup Eprom written\r\n");
  } else {
    Note("Backup Eprom OK\r\n");
  }
}

void RestoreFromBackup(NonVolatileRecord* record) {
  if (!IsI2cDevicePresent(EEPROM_BACKUP)) {
    Note("Backup Eprom NOT present\r\n");
    record->length = 0;
    return;
  }
  NonVolatileRecord backup;
  ReadRecord(EEPROM_BACKUP, &backup);
  backup.serialNumber[sizeof(backup.serialNumber) - 1] = '\0';
  if (IsSerNr(backup.serialNumber)) {
    BoundLength(&backup);
    NVDataWrite(&backup);
    *record = g_nvCache;
    Note("Rewrite Boot Eprom from Backup\r\n");
  } else {
    record->length = 0;
    Note("Force reset of Eprom\r\n");
  }
}

int Initialize(NonVolatileRecord* record) {
  BoundLength(record);
  char serial[sizeof(record->serialNumber) + 1] = {};
  memcpy(serial, record->serialNumber, sizeof(record->serialNumber));
  if (IsSerNr(serial)) CheckBackup(record);
  else RestoreFromBackup(record);
  int result = 0;
  const uint32_t missing = kRecordBytes - record->length;
  if (missing > 0) {
    NonVolatileRecord defaults;
    ResetNonVolatileData(&defaults);
    const uint32_t from = record->length;
    memcpy(Bytes(record) + from, Bytes(&defaults) + from, kRecordBytes - from);
    record->length = kRecordBytes;
    if (g_dbgMask & 0x1)
      dbgOutput("%s, initial data range in eprom increased.( %d bytes from %d bytes appended )\n", "Initialize",
                static_cast<int>(missing), static_cast<int>(kRecordBytes));
    result = 1;
  }
  if (g_nvInitializeCallback) g_nvInitializeCallback(&result, record);
  return result;
}

void Load() {
  ReadRecord(EEPROM_BOOT, &g_nvCache);
  if (Initialize(&g_nvCache) == 1) {
    const int status = WriteInCommitOrder(EEPROM_BOOT, &g_nvCache);
    if (status != 0) dbgError("%s, writing to eprom failed, %d\n\r", "GetNonVolatileData", status);
  }
  g_nvLoaded = true;
}

bool IsTextAlnum(char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsTextDigit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int GetNonVolatileData(NonVolatileRecord* out) {
  if (!g_nvLoaded) Load();
  if (out) *out = g_nvCache;
  return 0;
}

int WriteNonVolatileData(const NonVolatileRecord* record) {
  if (!g_nvLoaded || record == nullptr) return -1;
  return NVDataWrite(record) == 0 ? 0 : -1;
}

int NVDataWrite(const NonVolatileRecord* record) {
  if (memcmp(record, &g_nvCache, kRecordBytes) == 0) return 0;
  g_nvCache = *record;
  const int status = WriteInCommitOrder(EEPROM_BOOT, &g_nvCache);
  if (status != 0) dbgError("%s, writing to eprom failed, %d\n\r", "NVDataWrite", status);
  PrintNonVolatileData(&g_nvCache);
  return status;
}

void ClearNonVolatileData() {
  g_nvLoaded = false;
  memset(&g_nvCache, 0, sizeof(g_nvCache));
}

int SetNonVolatileDataInitializeCallback(NonVolatileDataInitializeCallback callback) {
  g_nvInitializeCallback = callback;
  return 0;
}

bool IsSerNr(const char* text) {
  if (text == nullptr) return false;
  for (int i = 0; i < 8; ++i) {
    if (text[i] == '\0') return false;
    if (i < 3 ? !IsTextAlnum(text[i]) : !IsTextDigit(text[i])) return false;
  }
  return true;
}

bool IsDevVer(const char* text) {
  if (text == nullptr) return false;
  const size_t length = strlen(text);
  int dots = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '.') {
      if (++dots > 1 || i == 0 || i + 1 == length) return false;
    } else if (!IsTextDigit(text[i])) {
      return false;
    }
  }
  return true;
}
