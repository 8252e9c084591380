// The user data in a USB2 camera's boot EEPROM: two copies with commit records.
#include "eeprom_user_data.h"

#include <cstring>

#include "driver_framework/crc32.h"
#include "driver_framework/user_data.h"
#include "fx2_eeprom.h"

namespace {

struct Commit {
  bool valid = false;  // magic and its own CRC hold
  uint32_t sequence = 0;
  uint32_t blockCrc = 0;
};

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Crc(const uint8_t* data, uint32_t length) {
  uint32_t crc = 0;
  zo::Crc32().Calculate(data, length, crc);
  return crc;
}

Commit ReadCommit(CUsbDrvDevice* dev, int copy) {
  uint8_t raw[kUserDataCommitSize] = {};
  Commit c;
  if (Fx2EepromRead(dev, kUserDataCommitOffset[copy], raw, sizeof raw) != 0) return c;
  c.valid = Le32(raw) == kUserDataCommitMagic && Le32(raw + 12) == Crc(raw, 12);
  c.sequence = Le32(raw + 4);
  c.blockCrc = Le32(raw + 8);
  return c;
}

// Sequence numbers wrap: a is newer when it is ahead of b by less than half the range.
bool Newer(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

int WriteCopy(CUsbDrvDevice* dev, int copy, const uint8_t* block, uint32_t sequence) {
  if (int r = Fx2EepromWrite(dev, kUserDataCopyOffset[copy], block, kUserDataBlockSize, false); r != 0) return r;
  uint8_t raw[kUserDataCommitSize] = {};
  PutLe32(raw, kUserDataCommitMagic);
  PutLe32(raw + 4, sequence);
  PutLe32(raw + 8, Crc(block, kUserDataBlockSize));
  PutLe32(raw + 12, Crc(raw, 12));
  return Fx2EepromWrite(dev, kUserDataCommitOffset[copy], raw, sizeof raw, false);
}

// Which copy holds the newest whole block: 0, 1, or -1 for none (a camera written with one copy whose
// area 1 is not whole by its own checksum, or a blank one). area receives area 1, copy copy 1 when it was
// read (only when area 1 may not be the newest), commits both records.
int NewestCopy(CUsbDrvDevice* dev, uint8_t* area, uint8_t* copy, Commit* commits, int& newest) {
  newest = -1;
  if (int r = Fx2EepromRead(dev, kUserDataCopyOffset[0], area, kUserDataBlockSize); r != 0) return r;
  commits[0] = ReadCommit(dev, 0);
  commits[1] = ReadCommit(dev, 1);
  const Commit &first = commits[0], &second = commits[1];
  const bool areaHolds = first.valid && Crc(area, kUserDataBlockSize) == first.blockCrc;
  // A block whole by itself that its record does not describe came after the record: a writer that keeps
  // one copy wrote it, or this one was cut before the record.
  if (!areaHolds && zo::UserDataBlockIntact(area, kUserDataBlockSize)) {
    newest = 0;
    return 0;
  }
  const bool secondMayBeNewer =
      second.valid && (!areaHolds || (Newer(second.sequence, first.sequence) && second.blockCrc != first.blockCrc));
  if (secondMayBeNewer && Fx2EepromRead(dev, kUserDataCopyOffset[1], copy, kUserDataBlockSize) == 0 &&
      Crc(copy, kUserDataBlockSize) == second.blockCrc) {
    newest = 1;
  } else if (areaHolds) {
    newest = 0;
  }
  return 0;
}

}  // namespace

int Fx2ReadUserData(CUsbDrvDevice* dev, uint8_t* block) {
  std::memset(block, 0, kUserDataBlockSize);
  if (!dev) return -3;
  uint8_t area[kUserDataBlockSize], copy[kUserDataBlockSize];
  Commit commits[2];
  int newest = -1;
  if (int r = NewestCopy(dev, area, copy, commits, newest); r != 0) return r;
  if (newest == 1) {
    std::memcpy(block, copy, sizeof copy);
  } else if (newest == 0 || Fx2HasUserDataSignature(area)) {
    std::memcpy(block, area, sizeof area);
  }
  return 0;
}

int Fx2WriteUserData(CUsbDrvDevice* dev, const uint8_t* data, uint32_t length) {
  if (length > kUserDataBlockSize) return -2;
  if (!dev) return -3;
  uint8_t block[kUserDataBlockSize] = {};
  if (data && length) std::memcpy(block, data, length);
  uint8_t area[kUserDataBlockSize], copy[kUserDataBlockSize];
  Commit commits[2];
  int newest = -1;
  if (int r = NewestCopy(dev, area, copy, commits, newest); r != 0) return r;
  const Commit &first = commits[0], &second = commits[1];
  uint32_t sequence = 0;
  if (first.valid) sequence = first.sequence;
  if (second.valid && (!first.valid || Newer(second.sequence, sequence))) sequence = second.sequence;
  // The newest whole copy is written last: cut short before, it still holds the old block. Area 1 goes
  // last where it can, so that readers of one copy find the new block.
  const int order[2] = {newest == 1 ? 0 : 1, newest == 1 ? 1 : 0};
  for (int copyIndex : order)
    if (int r = WriteCopy(dev, copyIndex, block, ++sequence); r != 0) return r;
  return 0;
}
