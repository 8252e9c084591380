// What the flash code needs of the other managers: the non-volatile record's partition offsets
// and firmware notes, the status LED and the bound device. Their managers define these.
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

// Sets the status LED; returns the status it showed before.
int LedSetStatus(int status);

extern "C" {
// The device instance of g_devIndex, for reopening the driver.
extern char g_devInstanceID[];
}
