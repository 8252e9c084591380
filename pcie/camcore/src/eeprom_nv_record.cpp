// The non-volatile record: loaded once from the boot EEPROM, validated and repaired (backup copy,
// defaults for a missing tail), then served from a write-through cache. A write changes only the
// bytes that differ, as one transaction through a journal in the free bytes after the record (see
// below), so that a write cut short at any byte leaves the old or the new record. A write the
// EEPROM did not take is reported, and the next read takes the record the EEPROM holds.
#include <cctype>
#include <cstddef>
#include <cstring>
#include <vector>

#include "camcore/dbg_output.h"
#include "camcore/eeprom.h"
#include "camcore/i2c.h"

namespace {

constexpr uint32_t kRecordBytes = sizeof(NonVolatileRecord);

NonVolatileRecord g_nvCache;
bool g_nvLoaded = false;
bool g_nvStale = false;  // a write failed: the EEPROM may hold another record than the cache
NonVolatileDataInitializeCallback g_nvInitializeCallback = nullptr;

void Note(const char* text) {
  if (g_dbgMask & 0x1) dbgOutput("%s", text);
}

uint8_t* Bytes(NonVolatileRecord* record) { return reinterpret_cast<uint8_t*>(record); }
const uint8_t* Bytes(const NonVolatileRecord* record) { return reinterpret_cast<const uint8_t*>(record); }

// The journal in the free bytes after the record (68 on the 256-byte EEPROM) describes one
// transaction: 'S', byte 0 after it, the segment count, the segments, then the CRC-32 of all
// before it (little-endian). A segment is its kind, offset and length; a literal one carries its
// bytes, one of the defaults or of zeros carries none. A record write is one transaction when its
// changes fit the journal: the journal is written, byte 0 set to 0xFF, the segments written and
// byte 0 set last, so that a cut at any byte leaves the old record (journal incomplete, byte 0
// untouched) or a marked record whose journal the next load completes. A write too large for the
// journal runs as several transactions that keep byte 0 at 0xFF but for the last: cut short, the
// record stays marked and is taken from the backup or reset to the defaults.
constexpr int kJournalOffset = static_cast<int>(sizeof(NonVolatileRecord));
constexpr uint32_t kJournalBytes = 68;
constexpr uint8_t kJournalMagic = 'S';
constexpr uint8_t kPieceMagic = 'J';  // an older core's journal: one literal piece of at most 60 bytes
constexpr uint32_t kPieceLimit = 60;
constexpr uint32_t kJournalHead = 3, kCrcBytes = 4, kSegmentHead = 3;
constexpr uint32_t kSegmentRoom = kJournalBytes - kJournalHead - kCrcBytes;
constexpr uint8_t kMarked = 0xFF;
enum : uint8_t { kLiteral = 'L', kDefaults = 'D', kZeros = 'Z' };

struct Segment {
  uint8_t kind;
  uint32_t offset, length;
};

uint32_t Crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

const uint8_t* DefaultBytes() {
  static const NonVolatileRecord defaults = [] {
    NonVolatileRecord r;
    ResetNonVolatileData(&r);
    return r;
  }();
  return Bytes(&defaults);
}

bool ReadStored(int64_t deviceId, uint8_t* stored) {
  int read = 0;
  return EpromRead(deviceId, 0, stored, kRecordBytes, &read) == 0 && read == static_cast<int>(kRecordBytes);
}

// Writes the bytes that differ from those stored (all of them when they cannot be read).
int WriteChanged(int64_t deviceId, int offset, const uint8_t* data, int length) {
  uint8_t stored[kJournalBytes];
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

bool Fits(uint8_t kind, const uint8_t* next, uint32_t i) {
  if (kind == kDefaults) return next[i] == DefaultBytes()[i];
  if (kind == kZeros) return next[i] == 0;
  return true;
}

// The segments that take bytes 1 to 187 from stored to next: runs of the defaults or of zeros
// where next holds them, literal bytes elsewhere (a short unchanged gap rides along).
std::vector<Segment> Plan(const uint8_t* stored, const uint8_t* next) {
  std::vector<Segment> plan;
  for (uint32_t i = 1; i < kRecordBytes; ++i) {
    if (stored[i] == next[i]) continue;
    if (!plan.empty()) {
      Segment& last = plan.back();
      const uint32_t end = last.offset + last.length;
      bool extend = last.kind != kLiteral || i - end <= kSegmentHead;
      for (uint32_t j = end; extend && j <= i; ++j) extend = Fits(last.kind, next, j);
      if (extend) {
        last.length = i + 1 - last.offset;
        continue;
      }
    }
    const uint8_t kind = Fits(kDefaults, next, i) ? kDefaults : Fits(kZeros, next, i) ? kZeros : kLiteral;
    plan.push_back({kind, i, 1});
  }
  return plan;
}

// The plan cut into transactions whose journals fit; a literal segment is split where room ends.
std::vector<std::vector<Segment>> Batches(std::vector<Segment> plan) {
  std::vector<std::vector<Segment>> batches(1);
  uint32_t room = kSegmentRoom;
  for (size_t k = 0; k < plan.size();) {
    Segment& s = plan[k];
    const uint32_t cost = kSegmentHead + (s.kind == kLiteral ? s.length : 0);
    if (cost <= room) {
      batches.back().push_back(s);
      room -= cost;
      ++k;
      continue;
    }
    if (s.kind == kLiteral && room > kSegmentHead) {
      const uint32_t take = room - kSegmentHead;
      batches.back().push_back({kLiteral, s.offset, take});
      s.offset += take;
      s.length -= take;
    }
    batches.emplace_back();
    room = kSegmentRoom;
  }
  return batches;
}

uint32_t EncodeJournal(const std::vector<Segment>& segments, const uint8_t* next, uint8_t byte0, uint8_t* journal) {
  journal[0] = kJournalMagic;
  journal[1] = byte0;
  journal[2] = static_cast<uint8_t>(segments.size());
  uint32_t at = kJournalHead;
  for (const Segment& s : segments) {
    journal[at++] = s.kind;
    journal[at++] = static_cast<uint8_t>(s.offset);
    journal[at++] = static_cast<uint8_t>(s.length);
    if (s.kind == kLiteral) {
      memcpy(journal + at, next + s.offset, s.length);
      at += s.length;
    }
  }
  const uint32_t crc = Crc32(journal, at);
  for (uint32_t i = 0; i < kCrcBytes; ++i) journal[at + i] = static_cast<uint8_t>(crc >> (8 * i));
  return at + kCrcBytes;
}

// A whole journal applied to a copy of the stored bytes: the record it leads to, its segments and
// the byte 0 it ends with. False for a journal that is torn, foreign or not a journal at all.
bool DecodeJournal(const uint8_t* journal, const uint8_t* stored, uint8_t* target, std::vector<Segment>* segments,
                   uint8_t* byte0) {
  memcpy(target, stored, kRecordBytes);
  segments->clear();
  *byte0 = journal[1];
  if (journal[0] == kPieceMagic) {
    const uint32_t offset = journal[2], length = journal[3];
    if (length > kPieceLimit || offset + length > kRecordBytes || 4 + length + kCrcBytes > kJournalBytes ||
        Le32(journal + 4 + length) != Crc32(journal, 4 + length))
      return false;
    const uint32_t from = offset == 0 ? 1 : offset;
    if (offset + length > from) {
      memcpy(target + from, journal + 4 + (from - offset), offset + length - from);
      segments->push_back({kLiteral, from, offset + length - from});
    }
    return true;
  }
  if (journal[0] != kJournalMagic) return false;
  uint32_t at = kJournalHead;
  for (uint32_t k = 0; k < journal[2]; ++k) {
    if (at + kSegmentHead > kJournalBytes - kCrcBytes) return false;
    const Segment s = {journal[at], journal[at + 1], journal[at + 2]};
    at += kSegmentHead;
    if (s.offset == 0 || s.offset + s.length > kRecordBytes) return false;
    if (s.kind == kLiteral) {
      if (at + s.length > kJournalBytes - kCrcBytes) return false;
      memcpy(target + s.offset, journal + at, s.length);
      at += s.length;
    } else if (s.kind == kDefaults) {
      memcpy(target + s.offset, DefaultBytes() + s.offset, s.length);
    } else if (s.kind == kZeros) {
      memset(target + s.offset, 0, s.length);
    } else {
      return false;
    }
    segments->push_back(s);
  }
  return Le32(journal + at) == Crc32(journal, at);
}

// The segments' bytes of target that differ from stored, then byte 0 unless it stays marked;
// stored follows what was written.
int ApplySegments(int64_t deviceId, uint8_t* stored, const uint8_t* target, const std::vector<Segment>& segments,
                  uint8_t byte0) {
  for (const Segment& s : segments) {
    const uint32_t end = s.offset + s.length;
    for (uint32_t i = s.offset; i < end; ++i) {
      if (stored[i] == target[i]) continue;
      uint32_t run = i + 1;
      while (run < end && stored[run] != target[run]) ++run;
      const int status = EpromWrite(deviceId, static_cast<int>(i), target + i, static_cast<int>(run - i));
      if (status != 0) return status;
      memcpy(stored + i, target + i, run - i);
      i = run;
    }
  }
  if (byte0 == kMarked) return 0;
  const int status = EpromWrite(deviceId, 0, &byte0, 1);
  if (status == 0) stored[0] = byte0;
  return status;
}

int WriteTransaction(int64_t deviceId, uint8_t* stored, const uint8_t* next, const std::vector<Segment>& segments,
                     uint8_t byte0) {
  uint8_t journal[kJournalBytes];
  const uint32_t size = EncodeJournal(segments, next, byte0, journal);
  int status = WriteChanged(deviceId, kJournalOffset, journal, static_cast<int>(size));
  if (status != 0) return status;
  const uint8_t marker = kMarked;
  if ((status = WriteChanged(deviceId, 0, &marker, 1)) != 0) return status;
  stored[0] = kMarked;
  return ApplySegments(deviceId, stored, next, segments, byte0);
}

// A marked record whose journal is whole and ends its write: the transaction is completed in the
// EEPROM (its journal kept, so a cut meanwhile leaves the same state) and in stored, which holds
// the completed record even when the EEPROM does not take it.
bool CompletePending(int64_t deviceId, uint8_t* stored) {
  if (stored[0] != kMarked) return false;
  uint8_t journal[kJournalBytes];
  int read = 0;
  if (EpromRead(deviceId, kJournalOffset, journal, sizeof journal, &read) != 0 ||
      read < static_cast<int>(sizeof journal))
    return false;
  uint8_t target[kRecordBytes];
  std::vector<Segment> segments;
  uint8_t byte0 = kMarked;
  if (!DecodeJournal(journal, stored, target, &segments, &byte0) || byte0 == kMarked) return false;
  const int status = ApplySegments(deviceId, stored, target, segments, byte0);
  if (status != 0) dbgError("%s, completing the record in eprom failed, %d\n\r", "GetNonVolatileData", status);
  memcpy(stored, target, kRecordBytes);
  stored[0] = byte0;
  Note("Eprom record completed from its journal\r\n");
  return true;
}

int WriteInCommitOrder(int64_t deviceId, const NonVolatileRecord* record) {
  const uint8_t* next = Bytes(record);
  uint8_t stored[kRecordBytes];
  if (!ReadStored(deviceId, stored)) {
    for (uint32_t i = 0; i < kRecordBytes; ++i) stored[i] = static_cast<uint8_t>(~next[i]);
  } else {
    // A pending transaction's journal is what makes the stored record whole: finish it before
    // the journal is overwritten.
    CompletePending(deviceId, stored);
  }
  const std::vector<Segment> plan = Plan(stored, next);
  if (plan.empty() && stored[0] == next[0]) return 0;
  const std::vector<std::vector<Segment>> batches = Batches(plan);
  for (size_t k = 0; k < batches.size(); ++k) {
    const uint8_t byte0 = k + 1 == batches.size() ? next[0] : kMarked;
    const int status = WriteTransaction(deviceId, stored, next, batches[k], byte0);
    if (status != 0) return status;
  }
  return 0;
}

// False when the EEPROM could not be read (the length field is then 0).
bool ReadRecord(int64_t deviceId, NonVolatileRecord* record) {
  if (!ReadStored(deviceId, Bytes(record))) {
    record->length = 0;
    return false;
  }
  CompletePending(deviceId, Bytes(record));
  return true;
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
  const bool reload = g_nvLoaded && g_nvStale;
  g_nvStale = false;
  const NonVolatileRecord kept = g_nvCache;
  if (!ReadRecord(EEPROM_BOOT, &g_nvCache) && reload) {
    g_nvCache = kept;  // an EEPROM that cannot be read tells nothing better
    return;
  }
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
  if (!g_nvLoaded || g_nvStale) Load();
  if (out) *out = g_nvCache;
  return 0;
}

int WriteNonVolatileData(const NonVolatileRecord* record) {
  if (!g_nvLoaded || record == nullptr) return -1;
  return NVDataWrite(record) == 0 ? 0 : -1;
}

int NVDataWrite(const NonVolatileRecord* record) {
  if (g_nvStale) Load();
  if (memcmp(record, &g_nvCache, kRecordBytes) == 0) return 0;
  g_nvCache = *record;
  const int status = WriteInCommitOrder(EEPROM_BOOT, &g_nvCache);
  if (status != 0) {
    dbgError("%s, writing to eprom failed, %d\n\r", "NVDataWrite", status);
    g_nvStale = true;
  }
  PrintNonVolatileData(&g_nvCache);
  return status;
}

void ClearNonVolatileData() {
  g_nvLoaded = false;
  g_nvStale = false;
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
