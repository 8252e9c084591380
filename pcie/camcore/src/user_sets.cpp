// User sets: the cache of set 0 and the four flash sets, their load and save commands.
#include "camcore/user_sets.h"

#include <cstdlib>
#include <cstring>

// The map's status constants before the flash headers' fallback macros of the same names.
#include "camcore/register_map.h"

#include "camcore/dbg_output.h"
#include "camcore/eeprom.h"
#include "camcore/flash_file.h"
#include "camcore/flash_hash.h"

// Saves and restores groups of registers as numbered sets, using a memory cache with one slot per
// set. InitUserSets fills the cache from flash, captures the running registers as set 0 and loads
// the set chosen for boot. Afterwards UpdateUserSets carries out the load and save commands
// written to the map, and a save command also writes the flash sets back. This table gives the
// address and length of each saved block, and its order is the layout of the data in a slot.
// Reordering it without changing the total length would pass the checks on load and put old data
// at wrong addresses.
const UserSetItem g_userSetItems[USERSET_ITEM_COUNT] = {
    {0x10000CC, 28},   {0x10000EC, 36},   {0x100036C, 16},   {0x1000404, 60},  {0x1010000, 8},
    {0x1010010, 212},  {0x10100E8, 88},   {0x1020000, 8},    {0x102000C, 8},   {0x1020018, 408},
    {0x10201B4, 1212}, {0x1020684, 60},   {0x1050000, 616},  {0x1060000, 76},  {0x1060054, 4480},
    {0x1070008, 4},    {0x1070014, 4},    {0x107001C, 4},    {0x107002C, 24},  {0x1070070, 8},
    {0x107007C, 4},    {0x1070084, 48},   {0x10700C4, 12},   {0x10700FC, 4},   {0x1080054, 8},
    {0x1090000, 81920}, {0x10C0000, 8},   {0x10E0000, 256},  {0x10E0120, 40},  {0x10F0000, 420},
    {0x1110000, 24},   {0x1120000, 68},   {0x1140008, 8},    {0x1150008, 28},  {0x1160000, 64},
    {0x1170000, 16},   {0x117001C, 16},   {0x1180010, 20},   {0x1190000, 16},
};

namespace {

constexpr uint32_t kPartitionCapacity = 0x100000;
// A slot starts with two 32-bit words, the data length and the CRC, followed by the data.
constexpr uint32_t kSlotHeader = 8;
// Null until InitUserSets allocates it; saving and loading fail while it is null.
uint8_t* g_cache = nullptr;

uint32_t ItemBytes() {
  uint32_t sum = 0;
  for (const UserSetItem& item : g_userSetItems) sum += item.length;
  return sum;
}

uint8_t* Slot(uint32_t set) { return g_cache + set * UserSetSlotSize(); }
uint32_t HeaderWord(const uint8_t* slot, int index) {
  uint32_t value = 0;
  memcpy(&value, slot + 4 * index, 4);
  return value;
}
// Returns a reference into the live segment, so assigning to it changes the register itself. The
// address must belong to the ZO_RW segment.
uint32_t& Register(uint8_t* segment, uint32_t address) {
  return *reinterpret_cast<uint32_t*>(segment + (address - ZO_RW_SEGMENT_OFFSET));
}

// Set numbers run from 0 to USERSET_FLASH_SETS inclusive. The function name and line are passed in
// so that the message names the caller.
bool CheckSet(uint8_t* segment, uint32_t set, const char* function, int line) {
  if (set >= USERSET_FLASH_SETS + 1) {
    dbgError("%s[%d]\t%s(%d): Illegal UserSet number (%d).\n\r\n", function, line, function, line,
             static_cast<int>(set));
    return false;
  }
  if (segment == nullptr) {
    dbgError("%s[%d]\t%s(%d): Failed to obtain access to segment.\n\r\n", function, line, function, line);
    return false;
  }
  return true;
}

bool SaveUserSetCacheToFlash() {
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tWrite all UserSets to FLASH\n\n", "SaveUserSetCacheToFlash", __LINE__);
  // Starts at slot 1: set 0 is never stored, as InitUserSets captures it anew.
  return WriteUserSetsToFlash(Slot(1), USERSET_FLASH_SETS * UserSetSlotSize()) == 0;
}

// Changes the record in memory only; the caller has to write it back.
void WriteBootSetting(NonVolatileRecord* record, uint32_t set) {
  record->bootSetting = set;
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tUserSetDefault: %d\n\n", "InitUserSets", __LINE__, static_cast<int>(set));
}

}  // namespace

// Rounds up to a multiple of 8. The table adds up to 90340 bytes, so the data length is 90344 and
// a slot with its header takes 90352.
uint32_t UserSetDataLength() { return (ItemBytes() + 7) / 8 * 8; }
uint32_t UserSetSlotSize() { return kSlotHeader + UserSetDataLength(); }

void InitUserSets(uint8_t* segment) {
  if (!g_bDMInitialized || segment == nullptr) {
    dbgError("%s[%d]\t%s(%d): Failed to allocate memory for the UserSet cache!.\n\r\n", __func__, __LINE__, __func__,
             __LINE__);
    return;
  }
  const uint32_t slot = UserSetSlotSize();
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\tSize of 1 UserSet in FLASH = 0x%08x\n\n", __func__, __LINE__, slot);
  // The four flash sets need 361408 of the 1048576 bytes now; a larger table has to stay below
  // that limit.
  if (USERSET_FLASH_SETS * slot > kPartitionCapacity) {
    dbgError("%s[%d]\t%s(%d): The FLASH partition is not large enough to hold all the UserSets. None available!\n\r\n",
             __func__, __LINE__, __func__, __LINE__);
    if (g_cache == nullptr) return;
  } else if (g_cache == nullptr) {
    g_cache = static_cast<uint8_t*>(malloc((USERSET_FLASH_SETS + 1) * slot));
    if (g_cache == nullptr) return;
  }
  // A slot that flash does not fill stays zero, and its length word of 0 then fails the check in
  // UserSetLoadFromCache.
  memset(g_cache, 0, (USERSET_FLASH_SETS + 1) * slot);
  ReadUserSetsFromFlash(Slot(1), USERSET_FLASH_SETS * slot);
  // Must come before a stored set is loaded, or set 0 would hold that set's values and not those
  // the registers started with.
  UserSetSaveToCache(segment, 0, true);

  NonVolatileRecord record = {};
  const bool haveRecord = GetNonVolatileData(&record) == 0;
  bool writeRecord = false;
  // A reference to the register, so the assignments below show up in the map at once.
  uint32_t& selector = Register(segment, USERSET_SELECTOR_REGISTER);
  if (record.bootSetting >= 1 && record.bootSetting <= USERSET_FLASH_SETS) {
    selector = record.bootSetting;
  } else {
    selector = 0;
    // A value out of range is replaced by 0 and has to be written back; a stored 0 is already
    // right and saves the write.
    writeRecord = record.bootSetting != 0;
    WriteBootSetting(&record, 0);
  }
  Register(segment, USERSET_DEFAULT_REGISTER) = selector;
  // 0xFFFFFFFF marks a command register as idle; UpdateUserSets takes any other value as a
  // command.
  Register(segment, USERSET_LOAD_REGISTER) = 0xFFFFFFFFu;
  Register(segment, USERSET_SAVE_REGISTER) = 0xFFFFFFFFu;
  // If the boot set cannot be loaded, selector and default fall back to 0, and the record is
  // changed so that the next start does not try that set again.
  if (selector != 0 && !UserSetLoadFromCache(segment, selector)) {
    Register(segment, USERSET_SELECTOR_REGISTER) = 0;
    Register(segment, USERSET_DEFAULT_REGISTER) = 0;
    WriteBootSetting(&record, 0);
    writeRecord = true;
  }
  // Written only if the record was read successfully, so that a failed read does not replace the
  // stored record with a mostly blank one.
  if (writeRecord && haveRecord) WriteNonVolatileData(&record);
}

void DeInitUserSets() {
  // Has to run while g_bDMInitialized is still set, otherwise the cache is kept.
  if (!g_bDMInitialized) return;
  free(g_cache);
  g_cache = nullptr;
}

bool UserSetSaveToCache(uint8_t* segment, uint32_t set, bool allowDefault) {
  // CheckSet is called here for its message; with such a number it returns false.
  if (set >= USERSET_FLASH_SETS + 1) return CheckSet(segment, set, __func__, __LINE__);
  // Set 0 can be written by InitUserSets, which passes true, but not by a save command.
  if (set == 0 && !allowDefault) {
    dbgError("%s[%d]\t%s(%d): The default user setting cannot be overwritten.\n\r\n", __func__, __LINE__, __func__,
             __LINE__);
    return false;
  }
  if (!CheckSet(segment, set, __func__, __LINE__) || g_cache == nullptr) return false;
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\t%s(%d): Trying to store user set %d to CACHE.\n\n", __func__, __LINE__, __func__, __LINE__,
              static_cast<int>(set));
  // Read into a copy first: a slot is replaced only by a whole snapshot.
  const uint32_t length = UserSetDataLength();
  // Zeroed memory gives the padding after the last item a fixed value, which matters because the
  // CRC covers it.
  uint8_t* data = static_cast<uint8_t*>(calloc(length, 1));
  if (data == nullptr) return false;
  uint32_t offset = 0;
  for (const UserSetItem& item : g_userSetItems) {
    // One block that cannot be read abandons the snapshot, and the slot keeps its earlier content.
    if (DM_ReadMemory(item.address, data + offset, item.length) != 0) {
      free(data);
      return false;
    }
    offset += item.length;
  }
  const uint32_t crc = HASH_Crc32bCalculateAllInOneGo(data, length);
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\tUserSetSaveToCache: Calculated HASH 0x%x using data @ %p, length: 0x%x\n\n", __func__,
              __LINE__, crc, static_cast<void*>(data), length);
  uint8_t* slot = Slot(set);
  memcpy(slot, &length, 4);
  memcpy(slot + 4, &crc, 4);
  memcpy(slot + kSlotHeader, data, length);
  free(data);
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\t%s(%d): Wrote UserSet %d to cache.\n\n", __func__, __LINE__, __func__, __LINE__,
              static_cast<int>(set));
  return true;
}

bool UserSetLoadFromCache(uint8_t* segment, uint32_t set) {
  if (!CheckSet(segment, set, __func__, __LINE__) || g_cache == nullptr) return false;
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\t%s(%d): Trying to restore user set %d from CACHE.\n\n", __func__, __LINE__, __func__,
              __LINE__, static_cast<int>(set));
  const uint8_t* slot = Slot(set);
  const uint32_t length = UserSetDataLength();
  // Uses the same padded length as the save, so the two CRC values can be compared.
  const uint32_t crc = HASH_Crc32bCalculateAllInOneGo(slot + kSlotHeader, length);
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\tUserSetLoadFromCache: Calculated HASH 0x%x using data @ %p, length: 0x%x\n\n", __func__,
              __LINE__, crc, static_cast<const void*>(slot + kSlotHeader), length);
  // Catches slots that were never filled and those saved with a table of another total length.
  // This check and the CRC check come before the first register write, so a rejected slot leaves
  // the registers as they were.
  if (HeaderWord(slot, 0) != length) {
    dbgError("%s[%d]\tWARNING: size mismatch in UserSet %d. Read length of 0x%04x, should be 0x%04x\n\r\n", __func__,
             __LINE__, static_cast<int>(set), HeaderWord(slot, 0), length);
    return false;
  }
  if (HeaderWord(slot, 1) != crc) {
    dbgError("%s[%d]\tWARNING: CRC mismatch in UserSet %d. Read CRC of 0x%04x, should be 0x%04x\n\r\n", __func__,
             __LINE__, static_cast<int>(set), HeaderWord(slot, 1), crc);
    return false;
  }
  uint32_t offset = 0;
  for (const UserSetItem& item : g_userSetItems) {
    uint32_t written = 0;
    DM_WriteMemory(item.address, slot + kSlotHeader + offset, item.length, &written);
    // The offset advances by the item length, with no gaps, exactly as it did when saving.
    offset += item.length;
  }
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\t%s(%d): Read UserSet %d from cache.\n\n", __func__, __LINE__, __func__, __LINE__,
              static_cast<int>(set));
  return true;
}

bool UpdateUserSets(uint8_t* segment) {
  // Nothing to do before initialisation, which is reported as success.
  if (!g_bDMInitialized || segment == nullptr) return true;
  bool result = true;
  uint32_t& load = Register(segment, USERSET_LOAD_REGISTER);
  if (load != 0xFFFFFFFFu) {
    const uint32_t set = Register(segment, USERSET_SELECTOR_REGISTER);
    // Cleared before the load runs, so a failed command is used up as well and is not repeated on
    // the next update.
    load = 0xFFFFFFFFu;
    result = UserSetLoadFromCache(segment, set);
    if (!result) dbgError("%s[%d]\tFailed to execute 'UserSetLoadFromCache' command for user set %d\r\n", __func__,
                          __LINE__, static_cast<int>(set));
  }
  uint32_t& save = Register(segment, USERSET_SAVE_REGISTER);
  // With both commands pending the load runs first, and the result of the save then replaces that
  // of the load.
  if (save == 0xFFFFFFFFu) return result;
  const uint32_t set = Register(segment, USERSET_SELECTOR_REGISTER);
  save = 0xFFFFFFFFu;
  // Passing false makes a save to set 0 fail.
  result = UserSetSaveToCache(segment, set, false);
  if (!result)
    dbgError("%s[%d]\tFailed to execute 'UserSetSaveToCache' command for user set %d\r\n", __func__, __LINE__,
             static_cast<int>(set));
  // The flash sets are written back after every save command, a refused one too: a refused save
  // left the cache as it was, and the write replaces the stored copy whole or not at all.
  if (g_cache != nullptr && !SaveUserSetCacheToFlash()) return false;
  return result;
}
