// The flash code's view of the non-volatile record: partition offsets and firmware notes.
#include <cstring>

#include "camcore/eeprom.h"
#include "camcore/flash_seams.h"

int FlashNvReadPartitionOffsets(FlashNvPartitionOffsets* out) {
  NonVolatileRecord record;
  if (out == nullptr || GetNonVolatileData(&record) != 0) return -1;
  *out = {record.goldenFirmwareOffset, record.firmwareOffset, record.userFileOffset,
          record.userSetsOffset,       record.userDataOffset, record.reservedOffset};
  return 0;
}

int FlashNvReadFirmwareNote(FlashNvFirmwareNote* out) {
  NonVolatileRecord record;
  if (out == nullptr || GetNonVolatileData(&record) != 0) return -1;
  *out = {record.lastFirmwareVersion, static_cast<int64_t>(record.lastFirmwareDate), record.flashImageCrc};
  return 0;
}

int FlashNvWriteFirmwareNote(const FlashNvFirmwareNote& note) {
  NonVolatileRecord record;
  if (GetNonVolatileData(&record) != 0) return -1;
  record.lastFirmwareVersion = note.version;
  record.lastFirmwareDate = static_cast<uint64_t>(note.buildDate);
  record.flashImageCrc = note.imageCrc;
  return WriteNonVolatileData(&record);
}
