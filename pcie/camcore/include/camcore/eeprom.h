// EEPROM access by I2C device id, and the 188-byte non-volatile record at the start of the boot
// EEPROM with its write-through cache. Not thread-safe beyond the bus lock of each transfer.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct NonVolatileRecord {
  char serialNumber[20];
  uint32_t length;  // bytes of the record that were written; 188 when complete
  char productName[32];
  char deviceVersion[8];
  char typeSuffix[24];
  uint32_t bootSetting;
  uint32_t flags;
  uint32_t debugPrintMask;
  char userDefinedName[16];
  uint32_t lastFirmwareVersion;
  uint64_t lastFirmwareDate;
  uint32_t goldenFirmwareOffset;
  uint32_t firmwareOffset;
  uint32_t userFileOffset;
  uint32_t userSetsOffset;
  uint32_t userDataOffset;
  uint32_t reservedOffset;
  char manufacturerName[32];
  uint32_t flashImageCrc;
};
#pragma pack(pop)
static_assert(sizeof(NonVolatileRecord) == 188, "the record's layout in the EEPROM");

inline constexpr int64_t EEPROM_BOOT = 0;
inline constexpr int64_t EEPROM_USER_DATA = 1;
inline constexpr int64_t EEPROM_BACKUP = 7;

// -1 no address (or a raw id reaching the record's bytes), -3 data null, else the I2C status.
int EpromRead(int64_t deviceId, int offset, uint8_t* data, int length, int* bytesRead);
// -3 data null, -1 no address or nothing to write, else 0, the I2C status of a byte whose write
// failed 10 times, or -2 for the first byte that did not read back as written (the write stops).
int EpromWrite(int64_t deviceId, int offset, const uint8_t* data, int length);
int UserDataAccess(uint8_t* buffer, int length, int write);

int GetNonVolatileData(NonVolatileRecord* out);
// -1 before the record was loaded (nothing written) or when the EEPROM did not take it, else 0.
// After a write the EEPROM did not take, the next read loads the record again as a restart would
// (the cache stays as written while the EEPROM cannot be read).
int WriteNonVolatileData(const NonVolatileRecord* record);
// 0 (also when the record is unchanged) or the EEPROM write's status.
int NVDataWrite(const NonVolatileRecord* record);
void ClearNonVolatileData();
using NonVolatileDataInitializeCallback = void (*)(int* result, NonVolatileRecord* record);
int SetNonVolatileDataInitializeCallback(NonVolatileDataInitializeCallback callback);
bool IsSerNr(const char* text);
bool IsDevVer(const char* text);

// The camera information's defaults and print of the record.
void ResetNonVolatileData(NonVolatileRecord* record);
void PrintNonVolatileData(const NonVolatileRecord* record);
