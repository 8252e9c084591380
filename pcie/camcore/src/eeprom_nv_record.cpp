// The non-volatile record: loaded once from the boot EEPROM, validated and repaired (backup copy,
// defaults for a missing tail), then served from a write-through cache. A write changes only the
// bytes that differ, in pieces of at most 60 bytes; each piece is first put into a journal in the
// free bytes after the record, then the record's byte 0 is set to 0xFF, the piece written and
// byte 0 set to its value. A write cut short at any byte leaves either the record before the
// piece (the journal incomplete, byte 0 untouched) or a record marked 0xFF whose journal the
// next load completes.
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

void Note(const char* text) {
  if (g_dbgMask & 0x1) dbgOutput("%s", text);
}

uint8_t* Bytes(NonVolatileRecord* record) { return reinterpret_cast<uint8_t*>(record); }
const uint8_t* Bytes(const NonVolatileRecord* record) { return reinterpret_cast<const uint8_t*>(record); }

// The journal at byte 188: 'J', byte 0 after the piece, the piece's offset and length, its bytes,
// then the CRC-32 of all before it (little-endian).
constexpr int kJournalOffset = static_cast<int>(sizeof(NonVolatileRecord));
constexpr uint8_t kJournalMagic = 'J';
constexpr uint32_t kJournalPiece = 60;
constexpr uint32_t kJournalHeader = 4;

uint32_t Crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Writes the bytes that differ from those stored (all of them when they cannot be read).
int WriteChanged(int64_t deviceId, int offset, const uint8_t* data, int length) {
  uint8_t stored[kJournalHeader + kJournalPiece + 4];
  int read = 0;
  if (length > static_cast<int>(sizeof stored) || EpromRead(deviceId, offset, stored, length, &read) != 0 ||
      read < length)
    return EpromWrite(deviceId, offset, data, length);
  for (int i = 0; i < length; ++i) {
    if (stored[i] == data[i]) continue;
    int end = i + 1;
    while (end < length && stored[end] != data[end]) ++end;
    const int status = EpromWrite(deviceId, offset + i, data + i, end - i);
    if (status != 0) return status;
    i = end;
  }
  return 0;
}

int WritePiece(int64_t deviceId, const uint8_t* record, uint32_t offset, uint32_t length, uint8_t byte0) {
  uint8_t journal[kJournalHeader + kJournalPiece + 4];
  journal[0] = kJournalMagic;
  journal[1] = byte0;
  journal[2] = static_cast<uint8_t>(offset);
  journal[3] = static_cast<uint8_t>(length);
  memcpy(journal + kJournalHeader, record + offset, length);
  const uint32_t crc = Crc32(journal, kJournalHeader + length);
  for (int i = 0; i < 4; ++i) journal[kJournalHeader + length + i] = static_cast<uint8_t>(crc >> (8 * i));
  int status = WriteChanged(deviceId, kJournalOffset, journal, static_cast<int>(kJournalHeader + length + 4));
  if (status != 0) return status;
  const uint8_t marker = 0xFF;
  if ((status = WriteChanged(deviceId, 0, &marker, 1)) != 0) return status;
  const uint32_t from = offset == 0 ? 1 : offset;  // byte 0 comes last
  if (offset + length > from && (status = EpromWrite(deviceId, static_cast<int>(from), record + from,
                                                     static_cast<int>(offset + length - from))) != 0)
    return status;
  return EpromWrite(deviceId, 0, &byte0, 1);
}

int WriteInCommitOrder(int64_t deviceId, const NonVolatileRecord* record) {
  const uint8_t* next = Bytes(record);
  uint8_t stored[kRecordBytes];
  int read = 0;
  if (EpromRead(deviceId, 0, stored, kRecordBytes, &read) != 0 || read < static_cast<int>(kRecordBytes))
    for (uint32_t i = 0; i < kRecordBytes; ++i) stored[i] = static_cast<uint8_t>(~next[i]);
  uint8_t byte0 = stored[0];
  uint32_t at = 0;
  while (true) {
    while (at < kRecordBytes && stored[at] == next[at]) ++at;
    if (at >= kRecordBytes) return 0;
    uint32_t end = at + kJournalPiece < kRecordBytes ? at + kJournalPiece : kRecordBytes;
    while (stored[end - 1] == next[end - 1]) --end;
    if (at == 0) byte0 = next[0];
    const int status = WritePiece(deviceId, next, at, end - at, byte0);
    if (status != 0) return status;
    memcpy(stored + at, next + at, end - at);
    at = end;
  }
}

// A record marked 0xFF whose journal is whole: the piece it holds is completed.
bool CompleteFromJournal(int64_t deviceId, NonVolatileRecord* record) {
  if (Bytes(record)[0] != 0xFF) return false;
  uint8_t journal[kJournalHeader + kJournalPiece + 4];
  int read = 0;
  if (EpromRead(deviceId, kJournalOffset, journal, sizeof journal, &read) != 0 ||
      read < static_cast<int>(sizeof journal))
    return false;
  const uint32_t offset = journal[2], length = journal[3];
  if (journal[0] != kJournalMagic || length > kJournalPiece || offset + length > kRecordBytes) return false;
  uint32_t crc = 0;
  for (int i = 0; i < 4; ++i) crc |= static_cast<uint32_t>(journal[kJournalHeader + length + i]) << (8 * i);
  if (crc != Crc32(journal, kJournalHeader + length)) return false;
  memcpy(Bytes(record) + offset, journal + kJournalHeader, length);
  Bytes(record)[0] = journal[1];
  return true;
}

void ReadRecord(int64_t deviceId, NonVolatileRecord* record) {
  int read = 0;
  if (EpromRead(deviceId, 0, Bytes(record), kRecordBytes, &read) != 0 ||
      read < static_cast<int>(kRecordBytes)) {
    record->length = 0;
    return;
  }
  if (CompleteFromJournal(deviceId, record)) {
    const int status = WriteInCommitOrder(deviceId, record);
    if (status != 0)
      dbgError("%s, completing the record in eprom failed, %d\n\r", "GetNonVolatileData", status);
    Note("Eprom record completed from its journal\r\n");
  }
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
