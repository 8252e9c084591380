// User sets: snapshots of the settings registers, set 0 (Default, taken at start-up) and sets 1
// to 4 kept in the flash, mirrored in a host-memory cache, saved and loaded by number through the
// UserSet registers of ZO_RW. Runs on the register-write path (the map's lock is held).
#pragma once

#include <cstdint>

inline constexpr uint32_t USERSET_SELECTOR_REGISTER = 0x10800E0;  // 0 to 4
inline constexpr uint32_t USERSET_LOAD_REGISTER = 0x10800E4;      // -1 idle, else load the selected set
inline constexpr uint32_t USERSET_SAVE_REGISTER = 0x10800E8;      // -1 idle, else save the selected set
inline constexpr uint32_t USERSET_DEFAULT_REGISTER = 0x10800EC;   // the set loaded at start-up
inline constexpr uint32_t SETTINGS_LOADING_REGISTER = 0x10000C0;  // 1 while a set is applied
inline constexpr uint32_t USERSET_FLASH_SETS = 4;
inline constexpr uint32_t USERSET_ITEM_COUNT = 39;

struct UserSetItem {
  uint32_t address;
  uint32_t length;
};
extern const UserSetItem g_userSetItems[USERSET_ITEM_COUNT];

// Set data length (the items rounded up to 8 bytes) and one slot: {length, CRC-32} and the data.
uint32_t UserSetDataLength();
uint32_t UserSetSlotSize();

// The segment is ZO_RW's memory.
void InitUserSets(uint8_t* segment);
void DeInitUserSets();
bool UpdateUserSets(uint8_t* segment);
bool UserSetLoadFromCache(uint8_t* segment, uint32_t set);
bool UserSetSaveToCache(uint8_t* segment, uint32_t set, bool allowDefault);
