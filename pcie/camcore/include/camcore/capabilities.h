// The capability store (implemented bits that managers set during initialisation and that are
// copied once into BITFIELDSEGMENT) and the property mapper that brackets every register write.
#pragma once

#include <cstdint>

inline constexpr uint32_t CAPS_STORE_BYTES = 648;
inline constexpr uint32_t CAPS_BITFIELD_WORDS = 162;

// Results of the CAPS_ functions besides 0.
inline constexpr int CAPS_ERROR_NULL = -1;
inline constexpr int CAPS_ERROR_OFFSET = -2;
inline constexpr int CAPS_ERROR_NOT_COPIED = -3;

struct CapabilityStore {
  int (*readWord)(CapabilityStore* store, uint32_t offset, uint32_t* destination);
  int (*writeWord)(CapabilityStore* store, uint32_t offset, uint32_t value);
  int (*copy)(CapabilityStore* store, uint32_t* destination, uint32_t firstWord, uint32_t wordCount);
  uint32_t size;
  int copied;
  uint32_t values[CAPS_STORE_BYTES / 4];  // the standard store's words
};

// The core's store, opened by Create.
extern CapabilityStore g_capabilityStore;

int CAPS_STD_Open(CapabilityStore* store);
int CAPS_SetBits(CapabilityStore* store, uint32_t group, const uint32_t* bits, int n);
int CAPS_ResetBits(CapabilityStore* store, uint32_t group, const uint32_t* bits, int n);
int CAPS_SetCapsAndImplBitsFromArray(CapabilityStore* store, uint32_t group, const uint32_t* bits, int n);
int CAPS_ResetCapsAndImplBitsFromArray(CapabilityStore* store, uint32_t group, const uint32_t* bits, int n);
// operation: 0 set, 1 clear, 2 toggle; both: also in BITFIELDSEGMENT.
int changeBit(CapabilityStore* store, uint32_t group, uint32_t bit, int operation, int both);
int CAPS_ReadBit(CapabilityStore* store, uint32_t group, uint32_t bit);
int CAPS_GetValue(CapabilityStore* store, uint32_t offset, uint32_t* destination);
int CAPS_SetValue(CapabilityStore* store, uint32_t offset, uint32_t value);
int CAPS_SetValues(CapabilityStore* store, uint32_t offset, int n, uint32_t value);
int CAPS_CopyGroupValues(CapabilityStore* store, uint32_t destinationOffset, uint32_t sourceOffset, int n);
int CAPS_GetElementCount(CapabilityStore* store, uint32_t* destination);
int CAPS_CopyValuesToImplBits(CapabilityStore* store);

// Property mapper registers.
inline constexpr uint32_t PM_SETTINGS_LOADING = 0x10000C0;
inline constexpr uint32_t PM_SAVED_COMPRESSION_MODE = 0x1000108;
inline constexpr uint32_t PM_PREVIOUS_FEATURE_MODE = 0x100010C;
inline constexpr uint32_t PM_IMAGE_COMPRESSION_MODE = 0x1010114;
inline constexpr uint32_t PM_TRIGGER_MODE_ARRAY = 0x1020070;  // 16 selectors of 4 bytes
inline constexpr uint32_t PM_FEATURE_MODE = 0x10201CC;
inline constexpr uint32_t PM_SERIAL_INTERFACE_ENABLE = 0x107002C;
inline constexpr uint32_t PM_SERIAL_INTERFACE_MODE = 0x1070030;
inline constexpr uint32_t PM_TIMER_DELAY = 0x10E0138;  // 8 bytes

void PM_RegisterPropertyMapper();
int PM_BeforeWrite(uint32_t address, uint32_t length, const void* data);
int PM_AfterWrite(uint32_t address, uint32_t length, const void* data);
