// Flash partitions, partition-relative access and the stored user data and user sets.
#include "camcore/flash_file.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "camcore/flash_hash.h"
#include "camcore/flash_seams.h"
#include "camcore/status_led.h"

#define FLASH_TRACE() \
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\t%s\n", __func__, __LINE__, __func__)

uint32_t g_QSPIFlashAvailable = 0;
SpiFlashOps g_FlashOps = {};
FlashFileDescr* g_pFlashFileCurrent = nullptr;

namespace {
FlashFileDescr g_partitions[FLASH_PARTITION_COUNT];
int g_savedLedStatus = LED_STATUS_NONE;
constexpr int kVerifyPiece = 256;

// Ascending offsets within the flash, the written partitions starting on sector boundaries and a
// golden partition that is not empty: a partition erase then never reaches back into the
// partition before it, nor into the golden image. (The reserved partition,
// which the core never writes, may start inside the last sector of the user data, as it does
// on chips with 256 KiB sectors.)
bool ValidPartitionOffsets(const FlashNvPartitionOffsets& o, const SpiFlashSizeInfo& size) {
  const uint32_t offsets[] = {o.golden, o.firmware, o.userFile, o.userSets, o.userData, o.reserved, size.totalSize};
  const size_t aligned = 5;  // golden .. user data
  for (size_t i = 0; i < sizeof(offsets) / sizeof(offsets[0]); ++i) {
    if (size.sectorSize == 0 || offsets[i] > size.totalSize) return false;
    if (i < aligned && offsets[i] % size.sectorSize != 0) return false;
    if (i > 0 && offsets[i] < offsets[i - 1]) return false;
  }
  // The firmware partition, which an update erases, starts after the golden image.
  return o.firmware > o.golden;
}

bool BuildPartitionTable() {
  FlashNvPartitionOffsets o = {};
  SpiFlashSizeInfo size = {};
  if (FlashNvReadPartitionOffsets(&o) != 0 || SPI_FLASH_GetSizeInfo(&g_FlashOps, &size) != 0) {
    dbgError("%s[%d]\tCannot read the flash layout!\n", __func__, __LINE__);
    return false;
  }
  if (!ValidPartitionOffsets(o, size)) {
    dbgError("%s[%d]\tInvalid flash partitions 0x%X 0x%X 0x%X 0x%X 0x%X 0x%X for a flash of 0x%X bytes!\n", __func__,
             __LINE__, o.golden, o.firmware, o.userFile, o.userSets, o.userData, o.reserved, size.totalSize);
    return false;
  }
  const uint32_t starts[] = {o.golden, o.firmware, o.userFile, o.userSets, o.userData, o.reserved, size.totalSize};
  for (int i = 0; i < FLASH_PARTITION_COUNT; ++i)
    g_partitions[i] = {starts[i], starts[i + 1] - starts[i], i == FLASH_PARTITION_USER_FILE ? 3u : 0u};
  return true;
}

bool InPartition(int offset, int length) {
  return g_pFlashFileCurrent != nullptr && static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) <=
                                               g_pFlashFileCurrent->size;
}

int ReadAbsolute(int offset, uint8_t* buffer, int length) {
  const uint32_t address = g_pFlashFileCurrent->offset + static_cast<uint32_t>(offset);
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\tFlashFileRead %dBytes @%d+%d=%d/%x\n\n", "FlashFileRead", __LINE__, length, offset,
              g_pFlashFileCurrent->offset, address, address);
  int count = length;
  return SPI_FLASH_Read(&g_FlashOps, address, buffer, &count);
}
}  // namespace

void FlashLedShowBusy() {
  if (g_savedLedStatus == LED_STATUS_NONE) g_savedLedStatus = LedSetStatus(LED_STATUS_FLASH_BUSY);
}

void FlashLedRestore() {
  if (g_savedLedStatus == LED_STATUS_NONE) return;
  LedSetStatus(g_savedLedStatus);
  g_savedLedStatus = LED_STATUS_NONE;
}

void FlashLedShowError() {
  LedSetStatus(LED_STATUS_ERROR);
  g_savedLedStatus = LED_STATUS_NONE;
}

int InitializeFileAccess() {
  FLASH_TRACE();
  SPI_FLASH_BYTE_WISE_Open(&g_FlashOps);
  g_QSPIFlashAvailable = SPI_FLASH_Init(&g_FlashOps) == 0 ? 1 : 0;
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\t(Q)SPI Flash init %s\r\n\n", __func__, __LINE__, g_QSPIFlashAvailable ? "OK" : "failed");
  if (g_QSPIFlashAvailable && !BuildPartitionTable()) g_QSPIFlashAvailable = 0;
  return g_QSPIFlashAvailable ? 0 : GENCP_ERROR;
}

FlashFileDescr* FlashMemoryGetFileDescr(int index) { return &g_partitions[index]; }

int FlashFileRead(int offset, uint8_t* buffer, int length, int* read) {
  if (!g_QSPIFlashAvailable) return GENCP_ERROR;
  if (offset < 0 || length <= 0) return 0;
  if (!InPartition(offset, length)) return GENCP_INVALID_PARAMETER;
  const int status = ReadAbsolute(offset, buffer, length);
  if (read) *read = length;
  return status;
}

int FlashFileWrite(int offset, const uint8_t* data, int length, int* written) {
  if (written) *written = 0;
  if (!g_QSPIFlashAvailable) return GENCP_ERROR;
  if (length <= 0) return 0;
  if (offset < 0 || !InPartition(offset, length)) return GENCP_INVALID_PARAMETER;
  if (g_pFlashFileCurrent == &g_partitions[FLASH_PARTITION_GOLDEN]) return GENCP_ACCESS_DENIED;
  const int status = SPI_FLASH_Write(&g_FlashOps, data, static_cast<uint32_t>(length),
                                     g_pFlashFileCurrent->offset + static_cast<uint32_t>(offset));
  if (status != 0) return status;
  uint8_t piece[kVerifyPiece];
  int verified = 0;
  while (verified < length) {
    const int count = length - verified < kVerifyPiece ? length - verified : kVerifyPiece;
    // A failing first piece is an error too, not "0 bytes short".
    if (ReadAbsolute(offset + verified, piece, count) != 0 || memcmp(piece, data + verified, count) != 0)
      return verified > 0 ? -verified : GENCP_ERROR;
    verified += count;
    if (written) *written = verified;
  }
  return 0;
}

int FlashFileErasePartition() {
  if (!g_QSPIFlashAvailable || g_pFlashFileCurrent == nullptr) return GENCP_ERROR;
  if (g_pFlashFileCurrent == &g_partitions[FLASH_PARTITION_GOLDEN]) return GENCP_ACCESS_DENIED;
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\t%s\n", __func__, __LINE__, "Erase the partition in FLASH...\n");
  return SPI_FLASH_Erase(&g_FlashOps, g_pFlashFileCurrent->offset, g_pFlashFileCurrent->size);
}

// zoUserData is kept in two copies, each {length, data} followed by a commit record programmed
// last: the first in the user data partition (where a core without copies keeps it, so such a
// block still reads), the second in the last sector of the user sets partition, which the user
// sets leave free. A write first rewrites the copy that is not the one read, then the other, so
// a write cut short at any point leaves the old or the new block whole. A firmware update, which
// erases the user sets partition, leaves the first copy.
namespace {
constexpr uint32_t kUserDataCommitMagic = 0x4144555Au;  // "ZUDA"

// The commit record behind a copy of user data or of the user sets area.
struct AreaCommit {
  uint32_t magic;
  uint32_t sequence;
  uint32_t length;
  uint32_t dataCrc;
  uint32_t recordCrc;  // of the four words before
};
static_assert(sizeof(AreaCommit) == 20, "the commit record's layout in the flash");

uint32_t AreaCommitCrc(const AreaCommit& c) {
  return crc_32(reinterpret_cast<const uint8_t*>(&c), offsetof(AreaCommit, recordCrc));
}

struct UserDataCopy {
  int partition;
  uint32_t offset;       // in the partition
  uint32_t eraseLength;  // from the copy's start
};

uint32_t SectorSize() {
  SpiFlashSizeInfo info = {};
  return SPI_FLASH_GetSizeInfo(&g_FlashOps, &info) == 0 ? info.sectorSize : 0;
}

// The second copy's place: the user sets partition's last sector, when that partition has
// another sector for the user sets and the copy fits.
bool UserDataSecondCopy(uint32_t bytes, UserDataCopy* out) {
  const uint32_t sector = SectorSize();
  const FlashFileDescr& sets = g_partitions[FLASH_PARTITION_USER_SETS];
  if (sector == 0 || sets.size < 2 * uint64_t{sector} || uint64_t{bytes} + sizeof(AreaCommit) > sector)
    return false;
  *out = {FLASH_PARTITION_USER_SETS, sets.size - sector, sector};
  return true;
}

// The copy's {length, data} when its commit record is whole and matches them.
bool ReadUserDataCopy(const UserDataCopy& copy, std::vector<uint8_t>* image, AreaCommit* commit) {
  g_pFlashFileCurrent = &g_partitions[copy.partition];
  const uint32_t bytes = static_cast<uint32_t>(image->size());
  if (FlashFileRead(static_cast<int>(copy.offset + bytes), reinterpret_cast<uint8_t*>(commit), sizeof *commit,
                    nullptr) != 0)
    return false;
  if (commit->magic != kUserDataCommitMagic || commit->length != bytes ||
      commit->recordCrc != AreaCommitCrc(*commit))
    return false;
  return FlashFileRead(static_cast<int>(copy.offset), image->data(), static_cast<int>(bytes), nullptr) == 0 &&
         crc_32(image->data(), bytes) == commit->dataCrc;
}

int WriteUserDataCopy(const UserDataCopy& copy, const std::vector<uint8_t>& image, uint32_t sequence) {
  g_pFlashFileCurrent = &g_partitions[copy.partition];
  if (SPI_FLASH_Erase(&g_FlashOps, g_pFlashFileCurrent->offset + copy.offset, copy.eraseLength) != 0)
    return GENCP_ERROR;
  if (g_dbgMask & 0x1)
    dbgOutput("%s[%d]\tCalling FlashFileWrite( 0x%x, 0x%p, 0x%lx, %p )...\n\n", "WriteUserDataToFlash",
              __LINE__, copy.offset, static_cast<const void*>(image.data()),
              static_cast<unsigned long>(image.size()), nullptr);
  const uint32_t bytes = static_cast<uint32_t>(image.size());
  int status = FlashFileWrite(static_cast<int>(copy.offset), image.data(), static_cast<int>(bytes), nullptr);
  if (status != 0) return status;
  AreaCommit commit = {kUserDataCommitMagic, sequence, bytes, crc_32(image.data(), bytes), 0};
  commit.recordCrc = AreaCommitCrc(commit);
  return FlashFileWrite(static_cast<int>(copy.offset + bytes), reinterpret_cast<const uint8_t*>(&commit),
                        sizeof commit, nullptr);
}

std::vector<uint8_t> UserDataImage(const uint8_t* data, uint32_t size) {
  std::vector<uint8_t> image(4 + size_t{size});
  for (int i = 0; i < 4; ++i) image[i] = static_cast<uint8_t>(size >> (8 * i));
  if (size > 0) memcpy(image.data() + 4, data, size);
  return image;
}
}  // namespace

int WriteUserDataToFlash(const uint8_t* data, uint32_t size) {
  if (!g_QSPIFlashAvailable) return GENCP_ERROR;
  g_pFlashFileCurrent = &g_partitions[FLASH_PARTITION_USER_DATA];
  if (uint64_t{size} + 4 + sizeof(AreaCommit) > g_pFlashFileCurrent->size || size > INT32_MAX - 64) {
    dbgError("%s[%d]\tWon't write zoUserData. The zoUserData size (0x%04lX) is larger than the capacity of the FLASH "
             "partition (0x%04X)!\n\r\n",
             __func__, __LINE__, static_cast<unsigned long>(size), g_pFlashFileCurrent->size);
    return GENCP_ERROR;
  }
  const std::vector<uint8_t> image = UserDataImage(data, size);
  const UserDataCopy first = {FLASH_PARTITION_USER_DATA, 0, g_pFlashFileCurrent->size};
  UserDataCopy second = {};
  FlashLedShowBusy();
  int status = 0;
  if (!UserDataSecondCopy(static_cast<uint32_t>(image.size()), &second)) {
    status = WriteUserDataCopy(first, image, 1);
  } else {
    std::vector<uint8_t> scratch(image.size());
    AreaCommit commits[2] = {};
    const bool firstValid = ReadUserDataCopy(first, &scratch, &commits[0]);
    const bool secondValid = ReadUserDataCopy(second, &scratch, &commits[1]);
    uint32_t sequence = 1;
    if (firstValid) sequence = commits[0].sequence + 1;
    if (secondValid && static_cast<int32_t>(commits[1].sequence + 1 - sequence) > 0)
      sequence = commits[1].sequence + 1;
    // The copy a read takes (the first when whole) is rewritten last.
    const bool firstIsRead = firstValid || !secondValid;
    const UserDataCopy& before = firstIsRead ? second : first;
    const UserDataCopy& after = firstIsRead ? first : second;
    status = WriteUserDataCopy(before, image, sequence);
    if (status == 0) status = WriteUserDataCopy(after, image, sequence);
  }
  FlashLedRestore();
  return status;
}

int ReadUserDataFromFlash(uint8_t* buffer, uint32_t size) {
  if (!g_QSPIFlashAvailable) return GENCP_ERROR;
  g_pFlashFileCurrent = &g_partitions[FLASH_PARTITION_USER_DATA];
  const uint32_t room = g_pFlashFileCurrent->size >= 4 ? g_pFlashFileCurrent->size - 4 : 0;
  uint32_t count = size;
  if (size > room) {
    if (g_dbgMask & 0x1)
      dbgOutput("%s[%d]\tWARNING! Won't read all the zoUserData. The zoUserData size (0x%04lX) is larger than the "
                "capacity of the FLASH partition (0x%04X)!\n\n",
                __func__, __LINE__, static_cast<unsigned long>(size), g_pFlashFileCurrent->size);
    count = room;
  }
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\t%s\n", __func__, __LINE__, "Read all zoUserData...\n");
  if (count == size && uint64_t{size} + 4 + sizeof(AreaCommit) <= g_pFlashFileCurrent->size) {
    std::vector<uint8_t> image(4 + size_t{size});
    AreaCommit commit = {};
    const UserDataCopy first = {FLASH_PARTITION_USER_DATA, 0, g_pFlashFileCurrent->size};
    UserDataCopy second = {};
    if (ReadUserDataCopy(first, &image, &commit) ||
        (UserDataSecondCopy(static_cast<uint32_t>(image.size()), &second) &&
         ReadUserDataCopy(second, &image, &commit))) {
      if (size > 0) memcpy(buffer, image.data() + 4, size);
      return 0;
    }
    g_pFlashFileCurrent = &g_partitions[FLASH_PARTITION_USER_DATA];
  }
  // No committed copy: a block stored without copies, or none.
  uint8_t field[4] = {};
  int status = FlashFileRead(0, field, 4, nullptr);
  if (status != 0) {
    if (g_dbgMask & 0x1)
      dbgOutput("%s[%d]\t%s\n", __func__, __LINE__, "Cannot read the length of the stored data! Clearing zoUserData.\n");
    memset(buffer, 0, size);
    return status;
  }
  const uint32_t stored = field[0] | field[1] << 8 | field[2] << 16 | static_cast<uint32_t>(field[3]) << 24;
  if (stored == size) return FlashFileRead(4, buffer, static_cast<int>(count), nullptr);
  if (stored == 0xFFFFFFFFu) {
    if (g_dbgMask & 0x1) dbgOutput("%s[%d]\t%s\n", __func__, __LINE__, "zoUserData never stored - just clear it.\n");
    memset(buffer, 0, size);
    return 0;
  }
  dbgError("%s[%d]\tWon't read zoUserData. The length stored in FLASH (0x%04X) is incorrect (should be: 0x%04lX)!\n\r\n",
           __func__, __LINE__, stored, static_cast<unsigned long>(size));
  return GENCP_ERROR;
}

// The user-set area is kept in two copies, each followed by a commit record that is programmed
// last. A save writes the copy that is not the newest and leaves the newest alone, so a save cut
// short (power lost, process killed) leaves the previous area readable. A copy without a record
// at the partition start is an area stored before there were two copies.
namespace {
constexpr uint32_t kUserSetsCommitMagic = 0x5355535Au;  // "ZUSU"

struct UserSetsLayout {
  uint32_t stride;  // partition offset of the second copy
  int copies;
};

// The partition's room for the user sets: all but its last sector (zoUserData's second copy)
// when it has more than one.
uint32_t UserSetsRoom() {
  const uint32_t sector = SectorSize();
  const uint32_t size = g_pFlashFileCurrent->size;
  return sector != 0 && size >= 2 * uint64_t{sector} ? size - sector : size;
}

// Two copies on sector boundaries when the room holds them, else one.
UserSetsLayout UserSetsCopies(uint32_t size) {
  SpiFlashSizeInfo info = {};
  const uint64_t needed = uint64_t{size} + sizeof(AreaCommit);
  if (SPI_FLASH_GetSizeInfo(&g_FlashOps, &info) != 0 || info.sectorSize == 0) return {0, 1};
  const uint64_t stride = (needed + info.sectorSize - 1) / info.sectorSize * info.sectorSize;
  if (2 * stride > UserSetsRoom()) return {0, 1};
  return {static_cast<uint32_t>(stride), 2};
}

// The copy's commit record when it is whole and made for an area of this size.
bool ReadCommit(uint32_t base, uint32_t size, AreaCommit* out) {
  if (FlashFileRead(static_cast<int>(base + size), reinterpret_cast<uint8_t*>(out), sizeof *out, nullptr) != 0)
    return false;
  return out->magic == kUserSetsCommitMagic && out->length == size && out->recordCrc == AreaCommitCrc(*out);
}

// Index of the copy with the newest commit record, -1 when none has one.
int NewestCommitted(const UserSetsLayout& layout, uint32_t size, AreaCommit* records, bool* valid) {
  int newest = -1;
  for (int i = 0; i < layout.copies; ++i) {
    valid[i] = ReadCommit(layout.stride * i, size, &records[i]);
    if (valid[i] && (newest < 0 || static_cast<int32_t>(records[i].sequence - records[newest].sequence) > 0))
      newest = i;
  }
  return newest;
}
}  // namespace

int WriteUserSetsToFlash(const uint8_t* data, uint32_t size) {
  if (!g_QSPIFlashAvailable) return GENCP_ERROR;
  g_pFlashFileCurrent = &g_partitions[FLASH_PARTITION_USER_SETS];
  if (uint64_t{size} + sizeof(AreaCommit) > UserSetsRoom() || size > INT32_MAX) {
    dbgError("%s[%d]\tWon't write UserSets. The UserSet size (0x%04lX) is larger than the capacity of the FLASH "
             "partition (0x%04X)!\n\r\n",
             __func__, __LINE__, static_cast<unsigned long>(size), g_pFlashFileCurrent->size);
    return GENCP_ERROR;
  }
  const UserSetsLayout layout = UserSetsCopies(size);
  AreaCommit records[2] = {};
  bool valid[2] = {};
  const int newest = NewestCommitted(layout, size, records, valid);
  // Without any record the first copy may hold an area stored by a single-copy core: keep it too.
  const int target = layout.copies == 1 ? 0 : (newest == 1 ? 0 : 1);
  const uint32_t base = layout.stride * target;
  FlashLedShowBusy();
  const uint32_t eraseLength = layout.copies == 1 ? UserSetsRoom() : layout.stride;
  int status = SPI_FLASH_Erase(&g_FlashOps, g_pFlashFileCurrent->offset + base, eraseLength) == 0 ? 0 : GENCP_ERROR;
  if (status == 0) {
    if (g_dbgMask & 0x1)
      dbgOutput("%s[%d]\tCalling FlashFileWrite( 0x%x, 0x%p, 0x%lx, %p )...\n\n", __func__, __LINE__, base,
                static_cast<const void*>(data), static_cast<unsigned long>(size), nullptr);
    status = FlashFileWrite(static_cast<int>(base), data, static_cast<int>(size), nullptr);
  }
  if (status == 0) {
    AreaCommit commit = {kUserSetsCommitMagic, newest >= 0 ? records[newest].sequence + 1 : 1, size,
                             crc_32(data, size), 0};
    commit.recordCrc = AreaCommitCrc(commit);
    status = FlashFileWrite(static_cast<int>(base + size), reinterpret_cast<const uint8_t*>(&commit), sizeof commit,
                            nullptr);
  }
  FlashLedRestore();
  return status;
}

int ReadUserSetsFromFlash(uint8_t* buffer, uint32_t size) {
  if (!g_QSPIFlashAvailable) return GENCP_ERROR;
  g_pFlashFileCurrent = &g_partitions[FLASH_PARTITION_USER_SETS];
  uint32_t count = size;
  if (size > g_pFlashFileCurrent->size) {
    if (g_dbgMask & 0x1)
      dbgOutput("%s[%d]\tWARNING! Won't read all the UserSet data. The UserSet size (0x%04lX) is larger than the "
                "capacity of the FLASH partition (0x%04X)!\n\n",
                __func__, __LINE__, static_cast<unsigned long>(size), g_pFlashFileCurrent->size);
    count = g_pFlashFileCurrent->size;
  }
  if (g_dbgMask & 0x1) dbgOutput("%s[%d]\t%s\n", __func__, __LINE__, "Read all UserSets...\n");
  if (count == 0 || count > INT32_MAX) return 0;
  if (count == size && uint64_t{size} + sizeof(AreaCommit) <= g_pFlashFileCurrent->size) {
    const UserSetsLayout layout = UserSetsCopies(size);
    AreaCommit records[2] = {};
    bool valid[2] = {};
    // Newest first; a copy whose data does not match its record is passed over.
    int newest = NewestCommitted(layout, size, records, valid);
    const int order[2] = {newest, newest == 0 ? 1 : 0};
    for (int i = 0; newest >= 0 && i < layout.copies; ++i) {
      const int copy = order[i];
      if (!valid[copy]) continue;
      if (FlashFileRead(static_cast<int>(layout.stride * copy), buffer, static_cast<int>(size), nullptr) == 0 &&
          crc_32(buffer, size) == records[copy].dataCrc)
        return 0;
    }
  }
  return FlashFileRead(0, buffer, static_cast<int>(count), nullptr);
}
