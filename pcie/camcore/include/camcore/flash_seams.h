// What the flash code needs of the non-volatile record: its partition offsets and firmware notes
// (flash_seams_nv.cpp).
#pragma once

#include <cstdint>

struct FlashNvPartitionOffsets {
  uint32_t golden, firmware, userFile, userSets, userData, reserved;
};
struct FlashNvFirmwareNote {
  uint32_t version;    // packed
  int64_t buildDate;   // seconds
  uint32_t imageCrc;   // CRC-32 of the image in the firmware partition
};

// 0, or -1 when the record cannot be read or written.
int FlashNvReadPartitionOffsets(FlashNvPartitionOffsets* out);
int FlashNvReadFirmwareNote(FlashNvFirmwareNote* out);
int FlashNvWriteFirmwareNote(const FlashNvFirmwareNote& note);
