// The flash driver and the partition users through the host port, pcikmd and the simulated
// camera's SPI master and flash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camcore/flash_file.h"
#include "camcore/flash_hash.h"
#include "camcore/spi_flash.h"
#include "flash_fixture.h"
#include "skip_policy.h"

namespace {

using flashtest::ChipWithId;
using flashtest::FlashFixture;

// The i >> 8 term shifts the pattern by one per 256 bytes. Without it i * 7 would repeat every 256
// bytes, and a page stored in another page's place would still compare equal.
std::vector<uint8_t> Ramp(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

// Byte 0 is the command code; the address follows with its highest byte first, so 02 60 00 F0
// gives 0x6000F0.
uint32_t Address(const std::vector<uint8_t>& command, size_t bytes) {
  uint32_t a = 0;
  for (size_t i = 1; i <= bytes; ++i) a = a << 8 | command[i];
  return a;
}

class SpiFlash : public FlashFixture {};

TEST_F(SpiFlash, IdentifiesChipsByTheTable) {
  struct Case {
    std::vector<uint8_t> id;
    const char* row;  // null: no chip usable
  };
  // The third byte is the capacity as a power of two: 0x18 is 16 MiB, 0x19 is 32 MiB. The two 32
  // MiB rows for maker 0x20 differ only in the fifth byte, so matching on three bytes could not
  // tell them apart.
  const Case cases[] = {
      {{0x20, 0xBA, 0x18, 0x10, 0x40}, "MT25Q128_V30"},
      {{0x20, 0xBA, 0x19, 0x10, 0x00}, "N25Q256_V30"},
      {{0x20, 0xBA, 0x19, 0x10, 0x40}, "MT25Q256_V30"},
      {{0xEF, 0x40, 0x18}, "W25Q128JVSIQ"},
      {{0x01, 0x60, 0x19}, "Generic_32MB"},  // neither manufacturer nor type of any row
      {{0x9D, 0x40, 0x19}, "GD25Q256DY"},    // type 0x40 with 32 MiB, whatever its maker
      {{0xC2, 0x20, 0x1A}, "W25Q512JVEIQ"},
      {{0x20, 0x20, 0x18}, "M25P128VME6"},
      {{0x20, 0xBA, 0x17, 0x10, 0x40}, nullptr},  // capacity of no row
  };
  for (const Case& c : cases) {
    const int status = Attach(ChipWithId(c.id));
    if (c.row == nullptr) {
      EXPECT_EQ(status, GENCP_ERROR);
      EXPECT_EQ(g_QSPIFlashAvailable, 0u);
      int read = 0;
      uint8_t byte = 0;
      // A partition is selected first, so the read cannot be failing merely because none was
      // chosen.
      g_pFlashFileCurrent = FlashMemoryGetFileDescr(FLASH_PARTITION_USER_FILE);
      EXPECT_EQ(FlashFileRead(0, &byte, 1, &read), GENCP_ERROR) << "no flash user runs";
      continue;
    }
    EXPECT_EQ(status, 0) << c.row;
    EXPECT_STREQ(g_pFlashDevInfo->name, c.row);
    EXPECT_EQ(g_pFlashDevInfo->manufacturerId, c.id[0]) << "the row keeps the maker it was matched with";
  }
}

TEST_F(SpiFlash, WithoutAFlashOnTheMasterNothingIsAvailable) {
  EXPECT_EQ(InitializeFileAccess(), GENCP_ERROR);
  uint8_t block[512];
  EXPECT_EQ(WriteUserDataToFlash(block, sizeof block), GENCP_ERROR);
  EXPECT_EQ(ReadUserSetsFromFlash(block, sizeof block), GENCP_ERROR);
}

TEST_F(SpiFlash, PartitionsComeFromTheRecord) {
  ASSERT_EQ(Attach(), 0);
  // Each size is the distance to the next partition's offset, for example 0x640000 - 0x600000 =
  // 0x40000. The last one runs to the end of the 16 MiB chip: 0x750000 + 0x8B0000 = 0x1000000.
  const FlashFileDescr expected[] = {{0x000000, 0x200000, 0}, {0x200000, 0x400000, 0}, {0x600000, 0x40000, 3},
                                     {0x640000, 0x100000, 0}, {0x740000, 0x10000, 0},  {0x750000, 0x8B0000, 0}};
  for (int i = 0; i < FLASH_PARTITION_COUNT; ++i) {
    EXPECT_EQ(FlashMemoryGetFileDescr(i)->offset, expected[i].offset) << i;
    EXPECT_EQ(FlashMemoryGetFileDescr(i)->size, expected[i].size) << i;
    EXPECT_EQ(FlashMemoryGetFileDescr(i)->flags, expected[i].flags) << i;
  }
}

TEST_F(SpiFlash, RefusesPartitionOffsetsThatOverlapOrLeaveTheFlash) {
  const FlashNvPartitionOffsets bad[] = {
      {0, 0x600000, 0x200000, 0x640000, 0x740000, 0x750000},                     // descending
      {0, 0x200000, 0x600100, 0x640000, 0x740000, 0x750000},                     // off a sector boundary
      {0, 0x200000, 0x600000, 0x640000, 0x740000, 0x1750000},                    // past the 16 MiB chip
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},  // a blank record
      {0, 0, 0x600000, 0x640000, 0x740000, 0x750000},  // an update would erase the golden image
  };
  for (const auto& offsets : bad) {
    // The record has to be changed before Attach, because the partition table is built from it
    // while the flash is being brought up.
    flashtest::TheRecord().offsets = offsets;
    EXPECT_EQ(Attach(), GENCP_ERROR) << offsets.userFile << " " << offsets.reserved;
    EXPECT_EQ(g_QSPIFlashAvailable, 0u);
  }
}

TEST_F(SpiFlash, PageProgramSplitsAtPageBoundaries) {
  ASSERT_EQ(Attach(), 0);
  g_pFlashFileCurrent = FlashMemoryGetFileDescr(FLASH_PARTITION_USER_FILE);
  const std::vector<uint8_t> data = Ramp(300);
  flash->ClearCommands();
  int written = -1;
  // The write starts 16 bytes before a page end. Flash chips of this kind wrap within the page
  // when a program runs past its end, so it has to be split: 16 bytes up to 0x6000FF, a full page
  // of 256, then the remaining 28.
  ASSERT_EQ(FlashFileWrite(0x100 - 16, data.data(), 300, &written), 0);
  EXPECT_EQ(written, 300);
  const auto programs = CommandsWith(0x02);
  ASSERT_EQ(programs.size(), 3u);
  const size_t lengths[] = {16, 256, 28};
  const uint32_t addresses[] = {0x6000F0, 0x600100, 0x600200};
  for (size_t i = 0; i < 3; ++i) {
    // Four bytes of each program command are the code and the three-byte address; the rest is
    // data.
    EXPECT_EQ(programs[i].size() - 4, lengths[i]) << i;
    EXPECT_EQ(Address(programs[i], 3), addresses[i]) << i;
  }
  EXPECT_EQ(flash->Contents(0x6000F0, 300), data);
  EXPECT_EQ(CommandsWith(0x06).size(), 3u) << "a write enable before each page";
}

TEST_F(SpiFlash, VerifyFailureReturnsTheBytesVerifiedBeforeIt) {
  ASSERT_EQ(Attach(), 0);
  g_pFlashFileCurrent = FlashMemoryGetFileDescr(FLASH_PARTITION_USER_FILE);
  // The data is all zero, so a bit stuck at one is certain to show when the write is read back.
  const std::vector<uint8_t> data(600, 0x00);
  flash->SetStuckBits(0x600000 + 300, 0x04);  // a cell of the second 256-byte piece
  int written = -1;
  // Byte 300 lies in the second piece, bytes 256 to 511. A failed verify returns the negated count
  // of bytes verified before that piece, here -256, and reports the same count through written.
  EXPECT_EQ(FlashFileWrite(0, data.data(), 600, &written), -256);
  EXPECT_EQ(written, 256);
  EXPECT_EQ(FlashFileWrite(1024, data.data(), 600, &written), 0) << "elsewhere the cells are good";
  // Offset 0x810 is byte 16 of a write starting at 0x800, so nothing has been verified yet. A
  // negated count would be 0 and read as success, which is why the error code is returned instead.
  flash->SetStuckBits(0x600000 + 0x810, 0x80);  // in the first piece: not a success of 0 bytes
  EXPECT_EQ(FlashFileWrite(0x800, data.data(), 600, &written), GENCP_ERROR);
  EXPECT_EQ(written, 0);
}

TEST_F(SpiFlash, EraseCoversWholeSectorsFromTheStartAddress) {
  ASSERT_EQ(Attach(), 0);
  // Three sectors are zeroed so that erased bytes, which read 0xFF, stand out against both
  // neighbours.
  flash->Fill(0x620000, std::vector<uint8_t>(0x30000, 0x00));
  // The address is inside a sector and the length is 1, yet the whole sector from 0x630000 to
  // 0x63FFFF is erased.
  ASSERT_EQ(SPI_FLASH_Erase(&g_FlashOps, 0x638123, 1), 0);
  EXPECT_EQ(flash->Contents(0x630000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));
  EXPECT_EQ(flash->Contents(0x62FFFF, 1)[0], 0x00);
  EXPECT_EQ(flash->Contents(0x640000, 1)[0], 0x00);
  // 0x10001 bytes from 0x620000 reach one byte into the next sector, so two sectors are erased.
  EXPECT_EQ(SPI_FLASH_Erase(&g_FlashOps, 0x620000, 0x10001), 0);
  EXPECT_EQ(CommandsWith(0xD8).size(), 3u) << "1 byte, then 0x10001 bytes: one sector and two";
}

TEST_F(SpiFlash, RangesOutsideThePartitionAreRefused) {
  ASSERT_EQ(Attach(), 0);
  g_pFlashFileCurrent = FlashMemoryGetFileDescr(FLASH_PARTITION_USER_DATA);  // 64 KiB
  const std::vector<uint8_t> data(64);
  int count = 0;
  flash->ClearCommands();
  EXPECT_EQ(FlashFileWrite(0x10000 - 32, data.data(), 64, &count), GENCP_INVALID_PARAMETER);
  // 0x7FFFFFF0 + 64 does not fit a signed 32-bit int, so a bounds check that simply adds offset
  // and length could wrap to a negative end and let the write through.
  EXPECT_EQ(FlashFileWrite(0x7FFFFFF0, data.data(), 64, &count), GENCP_INVALID_PARAMETER) << "no overflow";
  std::vector<uint8_t> buffer(64);
  EXPECT_EQ(FlashFileRead(0x10000, buffer.data(), 1, &count), GENCP_INVALID_PARAMETER);
  // The refusals come before any SPI traffic, so not even a write enable is sent.
  EXPECT_TRUE(flash->Commands().empty());
  g_pFlashFileCurrent = FlashMemoryGetFileDescr(FLASH_PARTITION_GOLDEN);
  EXPECT_EQ(FlashFileWrite(0, data.data(), 64, &count), GENCP_ACCESS_DENIED);
  EXPECT_EQ(FlashFileErasePartition(), GENCP_ACCESS_DENIED);
  EXPECT_TRUE(flash->Commands().empty()) << "the golden image is never touched";
}

TEST_F(SpiFlash, AddressesAbove16MiBUseFourByteCommands) {
  sim::pcie::SpiFlashChip chip = ChipWithId({0x20, 0xBA, 0x19, 0x10, 0x40}, 32u << 20);
  ASSERT_EQ(Attach(chip), 0);
  ASSERT_STREQ(g_pFlashDevInfo->name, "MT25Q256_V30");
  // Cut to three address bytes, 0x1000010 becomes 0x000010. A known pattern is placed there, with
  // a seed different from the written data, to reveal such a wrap.
  const std::vector<uint8_t> golden = Ramp(0x100, 9);
  flash->Fill(0x000010, golden);
  g_pFlashFileCurrent = FlashMemoryGetFileDescr(FLASH_PARTITION_RESERVED);
  ASSERT_EQ(g_pFlashFileCurrent->size, (32u << 20) - 0x750000);
  // File offsets count from the partition's start, so this one lands at flash address 0x1000010.
  const uint32_t offset = 0x1000010 - 0x750000;
  const std::vector<uint8_t> data = Ramp(0x100, 1);
  flash->ClearCommands();
  ASSERT_EQ(FlashFileWrite(static_cast<int>(offset), data.data(), 0x100, nullptr), 0);
  EXPECT_EQ(flash->Contents(0x1000010, 0x100), data);
  EXPECT_EQ(flash->Contents(0x000010, 0x100), golden) << "no wrap into the golden image";
  const auto programs = CommandsWith(0x12);
  // The write begins 0x10 into a page, so 256 bytes take two programs: 240 and 16.
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(Address(programs[0], 4), 0x1000010u);
  EXPECT_TRUE(CommandsWith(0x02).empty());
  // The last sector of the 32 MiB chip; with three address bytes this would erase 0xFF0000
  // instead.
  ASSERT_EQ(SPI_FLASH_Erase(&g_FlashOps, 0x1FF0000, 1), 0);
  EXPECT_EQ(Address(CommandsWith(0xDC).at(0), 4), 0x1FF0000u);
  EXPECT_EQ(flash->Contents(0x1000010, 0x100), data);
}

TEST_F(SpiFlash, BusyChipEndsTheWaitAfterItsBound) {
  ASSERT_EQ(Attach(), 0);
  flash->SetStuckBusy(true);
  const uint8_t byte = 0;
  EXPECT_EQ(SPI_FLASH_Write(&g_FlashOps, &byte, 1, 0x600000), GENCP_ERROR);
  // The status is polled with command 0x05, and the write gives up with an error after 1000 polls
  // rather than waiting for good.
  EXPECT_EQ(CommandsWith(0x05).size(), 1000u);
}

TEST_F(SpiFlash, UserDataStoresItsLengthAndReadsBack) {
  ASSERT_EQ(Attach(), 0);
  std::vector<uint8_t> block(512, 0xAB);
  // The block is filled with 0xAB beforehand, so the zeros show that reading an erased partition
  // succeeds and clears the caller's buffer.
  EXPECT_EQ(ReadUserDataFromFlash(block.data(), 512), 0) << "an erased partition";
  EXPECT_EQ(block, std::vector<uint8_t>(512, 0));

  const std::vector<uint8_t> data = Ramp(512, 3);
  // Starting the LED at 5 shows that the write puts back the earlier state and not a fixed one.
  flashtest::LedNow() = 5;
  ASSERT_EQ(WriteUserDataToFlash(data.data(), 512), 0);
  EXPECT_EQ(flashtest::LedLog(), (std::vector<int>{13, 5})) << "busy while writing, then restored";
  // The length is stored in four bytes, lowest first, so 512 = 0x200 gives 00 02 00 00; the block
  // follows at offset 4.
  EXPECT_EQ(flash->Contents(0x740000, 4), (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x00}));
  EXPECT_EQ(flash->Contents(0x740004, 512), data);
  std::vector<uint8_t> back(512);
  ASSERT_EQ(ReadUserDataFromFlash(back.data(), 512), 0);
  EXPECT_EQ(back, data);

  // 516 is the length field plus the 512-byte block. The user sets partition ends at 0x740000,
  // which puts its last sector at 0x730000.
  EXPECT_EQ(flash->Contents(0x730000, 516), flash->Contents(0x740000, 516))
      << "the second copy in the user sets partition's last sector";
  flash->Fill(0x740000, {0x00, 0x01, 0x00, 0x00});  // the first copy spoilt: the second is read
  ASSERT_EQ(ReadUserDataFromFlash(back.data(), 512), 0);
  EXPECT_EQ(back, data);

  // Without a committed copy the block is read as a core without copies stored it.
  flash->Fill(0x730000, std::vector<uint8_t>(4, 0x00));
  // Now neither copy counts as committed, and the first one's length still reads 0x100 from the
  // damage above. The 0x5A pattern shows whether a failed read touches the buffer.
  std::vector<uint8_t> kept(512, 0x5A);
  EXPECT_EQ(ReadUserDataFromFlash(kept.data(), 512), GENCP_ERROR)
      << "a length that is neither 512 nor erased";
  EXPECT_EQ(kept, std::vector<uint8_t>(512, 0x5A)) << "the block keeps its contents";
  flash->Fill(0x740000, {0x00, 0x02, 0x00, 0x00});
  ASSERT_EQ(ReadUserDataFromFlash(kept.data(), 512), 0);
  EXPECT_EQ(kept, data);

  std::vector<uint8_t> tooLarge(0x10000);
  EXPECT_EQ(WriteUserDataToFlash(tooLarge.data(), 0x10000), GENCP_ERROR) << "length field and block exceed 64 KiB";
  EXPECT_EQ(flash->Contents(0x740000, 4), (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x00})) << "nothing erased";
}

// Power lost after every few units of a write's work: the next start reads the old or the new
// block, whole, whichever copy the cut spared.
TEST_F(SpiFlash, UserDataSurvivesAPowerCutAtAnyPoint) {
  ASSERT_EQ(Attach(), 0);
  const std::vector<uint8_t> blocks[] = {Ramp(512, 1), Ramp(512, 2)};
  ASSERT_EQ(WriteUserDataToFlash(blocks[0].data(), 512), 0);
  const uint64_t before = flash->WorkDone();
  ASSERT_EQ(WriteUserDataToFlash(blocks[1].data(), 512), 0);
  // The cost of one complete write, used below to spread the cuts over its whole course.
  const uint64_t work = flash->WorkDone() - before;
  // The 59 steps between cuts need enough work to be distinct; at 1000 units each step is about
  // 17.
  ASSERT_GT(work, 1000u);
  int olds = 0, news = 0;
  for (int cut = 0; cut < 60; ++cut) {
    // Block 1 was stored last, so cut 0 starts from it. This relies on every pass leaving the
    // block it tried to write in the flash.
    const int from = cut % 2 == 0 ? 1 : 0;  // alternately the older and the newer block stored
    // The cuts run from 0 units, before any work, to the full cost at cut 59.
    const uint64_t units = work * cut / 59;
    flash->CutPowerAfter(units);
    // The result is ignored, since a cut may well make the write fail; only what the next start
    // reads back counts.
    WriteUserDataToFlash(blocks[1 - from].data(), 512);
    flash->PowerRestored();
    ASSERT_EQ(InitializeFileAccess(), 0);
    std::vector<uint8_t> back(512);
    ASSERT_EQ(ReadUserDataFromFlash(back.data(), 512), 0) << "cut after " << units;
    ASSERT_TRUE(back == blocks[0] || back == blocks[1]) << "torn after " << units;
    if (back == blocks[from]) {
      ++olds;
    } else {
      ++news;
    }
    // When the cut left the old block, the write is repeated with power on, so the next pass finds
    // the block it expects as the stored one.
    if (back != blocks[1 - from]) {
      ASSERT_EQ(WriteUserDataToFlash(blocks[1 - from].data(), 512), 0);
    }
  }
  // Both outcomes must occur often. Otherwise the cuts would have missed one side of the point
  // where the new block takes over, and the loop would prove little.
  EXPECT_GT(olds, 10);
  EXPECT_GT(news, 10);
}

// The copies' layout is in the user-set tests; here the partition bounds.
TEST_F(SpiFlash, UserSetsAreStoredInThePartition) {
  ASSERT_EQ(Attach(), 0);
  const std::vector<uint8_t> sets = Ramp(3000, 11);
  ASSERT_EQ(WriteUserSetsToFlash(sets.data(), 3000), 0);
  std::vector<uint8_t> back(3000);
  ASSERT_EQ(ReadUserSetsFromFlash(back.data(), 3000), 0);
  EXPECT_EQ(back, sets);
  // The user data partition begins right where the user sets partition ends, so an overrun would
  // show here first.
  EXPECT_EQ(flash->Contents(0x740000, 16), std::vector<uint8_t>(16, 0xFF)) << "the user data partition untouched";
  // One byte more than the 1 MiB partition. The earlier sets must still read back, so the size has
  // to be checked before anything is erased.
  std::vector<uint8_t> huge(0x100001);
  EXPECT_EQ(WriteUserSetsToFlash(huge.data(), 0x100001), GENCP_ERROR);
  std::fill(back.begin(), back.end(), 0);
  ASSERT_EQ(ReadUserSetsFromFlash(back.data(), 3000), 0);
  EXPECT_EQ(back, sets) << "nothing erased";
}

// zlib's crc32 as python3 computes it, for the same bytes.
uint32_t PythonCrc32(const std::vector<uint8_t>& data) {
  // mkstemp replaces the X's in place, so this must be a writable array. The resulting name needs
  // no quoting in the shell command below.
  char path[] = "/tmp/zo_crc_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  FILE* f = fdopen(fd, "wb");
  fwrite(data.data(), 1, data.size(), f);
  // Closing flushes the buffered bytes; Python would otherwise find a short or empty file.
  fclose(f);
  const std::string command =
      std::string("python3 -c 'import sys,zlib; print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' ") + path;
  FILE* p = popen(command.c_str(), "r");
  unsigned long value = 0;
  // 0 is returned when the command cannot be started or prints no number.
  if (p == nullptr || fscanf(p, "%lu", &value) != 1) value = 0;
  if (p) pclose(p);
  remove(path);
  return static_cast<uint32_t>(value);
}

TEST(FlashHash, Crc32EqualsZlib) {
  if (system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) ZO_SKIP_MISSING() << "python3 with zlib is not installed";
  const std::vector<std::vector<uint8_t>> buffers = {
      {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, Ramp(512, 3), std::vector<uint8_t>(1000, 0xFF), Ramp(70001, 200)};
  for (const auto& b : buffers) {
    const uint32_t expected = PythonCrc32(b);
    EXPECT_EQ(HASH_Crc32bCalculateAllInOneGo(b.data(), b.size()), expected) << b.size();
    // The same bytes go through the incremental calls, the first half as an array and the rest one
    // by one, 4 and 5 for the nine-byte buffer. The state equals the CRC only after
    // HASH_Crc32bEnd.
    uint32_t state = 0;
    HASH_Crc32bInit(&state);
    HASH_Crc32bAddArray(&state, b.data(), b.size() / 2);
    for (size_t i = b.size() / 2; i < b.size(); ++i) HASH_Crc32bAddChar(&state, b[i]);
    HASH_Crc32bEnd(&state);
    EXPECT_EQ(state, expected) << b.size();
  }
  // 0xCBF43926 is the standard check value of CRC-32 for the digits 1 to 9, so this line does not
  // depend on Python's answer.
  EXPECT_EQ(HASH_Crc32bCalculateAllInOneGo(buffers[0].data(), 9), 0xCBF43926u);
  // A null buffer gives 0 whatever the length, and so does a length of 0.
  EXPECT_EQ(HASH_Crc32bCalculateAllInOneGo(nullptr, 9), 0u);
  EXPECT_EQ(HASH_Crc32bCalculateAllInOneGo(buffers[0].data(), 0), 0u);
}

}  // namespace
