// EEPROM access and the non-volatile record through the real path, against the simulated boot
// EEPROM: cut lengths, retries and read-back, refused raw access, validation and repair at load,
// the write-through cache and a write cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "camcore/eeprom.h"
#include "debug_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives the raw image of the record, padding included, so comparisons are exact to the byte.
// Records to be compared should therefore start from a common filled record, not from
// uninitialised memory.
Bytes RecordBytes(const NonVolatileRecord& r) {
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return Bytes(p, p + sizeof r);
}

// The record cache belongs to the library, not to the fixture, so it outlives a test. It is
// cleared on both sides of each one; otherwise a load could return the previous test's record
// without reading this test's EEPROM.
class Eeprom : public boardtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    ClearNonVolatileData();
  }
  void TearDown() override {
    ClearNonVolatileData();
    BoardTest::TearDown();
  }
  sim::pcie::Eeprom& Boot() { return camera->BootEeprom(); }
  static NonVolatileRecord Defaults() {
    NonVolatileRecord r;
    ResetNonVolatileData(&r);
    return r;
  }
  static Bytes BytesOf(const NonVolatileRecord& r) { return RecordBytes(r); }
  // The record starts at offset 0 of the device. This reads the simulated chip directly and
  // bypasses the cache, so it shows what was really programmed.
  Bytes Stored() {
    const Bytes all = Boot().Contents();
    return Bytes(all.begin(), all.begin() + sizeof(NonVolatileRecord));
  }
  // Starts from the defaults, so that fields not set here and the bytes behind each string are
  // defined.
  static NonVolatileRecord Sample() {
    NonVolatileRecord r = Defaults();
    strcpy(r.serialNumber, "AB1234567");
    strcpy(r.userDefinedName, "line 3");
    r.bootSetting = 2;
    return r;
  }
};

TEST_F(Eeprom, ReadIsCutToTheDeviceAndChecksItsArguments) {
  Boot().Load(0, Bytes(256, 0x42));
  Bytes buffer(300, 0);
  int read = -1;
  EXPECT_EQ(EpromRead(EEPROM_BOOT, 0, buffer.data(), 300, &read), 0);
  EXPECT_EQ(read, 256);
  // 300 bytes are asked of a 256-byte device: byte 255 is the last one filled, and byte 256 of the
  // buffer must keep its zero.
  EXPECT_EQ(buffer[255], 0x42);
  EXPECT_EQ(buffer[256], 0);
  // From offset 250 only 256 - 250 = 6 bytes remain of the 20 requested. A cut read counts as
  // success, so callers must look at the returned count.
  EXPECT_EQ(EpromRead(EEPROM_BOOT, 250, buffer.data(), 20, &read), 0);
  EXPECT_EQ(read, 6);
  EXPECT_EQ(EpromRead(EEPROM_BOOT, 0, nullptr, 4, &read), -3);
  EXPECT_EQ(EpromRead(EEPROM_BOOT, 300, buffer.data(), 4, &read), -1) << "past the end";
  // The low 16 bits of -65536 are zero, so an offset narrowed before its check would pass for
  // offset 0.
  EXPECT_EQ(EpromRead(EEPROM_BOOT, -65536, buffer.data(), 4, &read), -1);
  EXPECT_EQ(EpromWrite(EEPROM_BOOT, -1, buffer.data(), 1), -1);
  // User data and backup are not rows of the device table: no address.
  EXPECT_EQ(UserDataAccess(buffer.data(), 16, 0), -1);
  EXPECT_EQ(EpromRead(EEPROM_BACKUP, 0, buffer.data(), 4, &read), -1);
  // A failed read reports a count of 0 and does not leave the 6 of the last good read.
  EXPECT_EQ(read, 0);
  EXPECT_EQ(EpromWrite(EEPROM_BOOT, 0, nullptr, 4), -3);
  EXPECT_EQ(EpromWrite(EEPROM_BOOT, 256, buffer.data(), 4), -1) << "nothing to write";
}

TEST_F(Eeprom, WriteWaitsOutTheWriteCycleAndReadsEachByteBack) {
  // Keeps the device busy for some polls after a write, so the write succeeds only if it waits
  // before going on.
  Boot().SetWriteCyclePolls(5);
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(EpromWrite(EEPROM_BOOT, 200, data.data(), 10), 0);
  const Bytes all = Boot().Contents();
  EXPECT_EQ(Bytes(all.begin() + 200, all.begin() + 210), data);
  EXPECT_TRUE(camera->Faults().empty());
}

TEST_F(Eeprom, WriteReportsTheFirstFailedVerifyAndStops) {
  Boot().SetWriteProtected(202, 203);
  const Bytes data = {1, 2, 3, 4, 5, 6};
  // -2 stands for a byte that read back differently, as opposed to -1 for a refused or unanswered
  // access. Here offset 202 should have taken 3 but still reads 0xFF.
  EXPECT_EQ(EpromWrite(EEPROM_BOOT, 200, data.data(), 6), -2);
  const Bytes all = Boot().Contents();
  EXPECT_EQ(all[201], 2);
  EXPECT_EQ(all[202], 0xFF);
  EXPECT_EQ(all[203], 0xFF) << "nothing written after the byte that failed";
}

TEST_F(Eeprom, WriteToADeviceThatStopsAnsweringFailsAfterItsRetries) {
  // The probe comes before ClearSegments, so its own bus traffic is not counted among the attempts
  // below.
  ASSERT_TRUE(IsI2cDevicePresent(EEPROM_BOOT));
  camera->I2c().ClearSegments();
  Boot().FailAfterBytes(0);
  const uint8_t byte = 7;
  EXPECT_EQ(EpromWrite(EEPROM_BOOT, 200, &byte, 1), -1);
  size_t attempts = 0;
  // Counts the bus segments sent to the boot EEPROM's address; a single-byte write is given up
  // after ten of them.
  for (const auto& s : Segments()) attempts += s.address == 0xA0;
  EXPECT_EQ(attempts, 10u);
}

TEST_F(Eeprom, RawIdCannotReachTheRecord) {
  // A raw ID carries the device address from bit 16 up and so names the same chip as EEPROM_BOOT
  // by another route. The guard must therefore look at the address and offset, not at the ID
  // alone.
  const int64_t raw = int64_t(0xA0) << 16;  // bus 0, the boot EEPROM's address
  const Bytes before = Boot().Contents();
  const uint8_t byte = 0x11;
  testing::internal::CaptureStderr();
  pcietest::DebugCapture debug;
  EXPECT_EQ(EpromWrite(raw, 0, &byte, 1), -1);
  uint8_t back[4];
  EXPECT_EQ(EpromRead(raw, 4, back, 4, nullptr), -1);
  // Ends the capture begun above; googletest allows only one stderr capture at a time, so each one
  // has to be closed before the next.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Boot().Contents(), before);
  EXPECT_NE(debug.text().find("the identity record is not reachable this way"), std::string::npos);
  // The record takes the first 188 bytes, so offset 240 lies behind it.
  EXPECT_EQ(EpromWrite(raw, 240, &byte, 1), 0) << "beyond the record it is an EEPROM like others";
  EXPECT_EQ(Boot().Contents()[240], 0x11);
}

TEST_F(Eeprom, LoadRepairsTheRecord) {
  NonVolatileRecord shortRecord = Sample();
  shortRecord.length = 100;
  NonVolatileRecord longLength = Sample();
  // A length above the record size is brought down to 188 in the loaded copy. Unlike a short
  // record, this one is not written back, hence the false in its row.
  longLength.length = 0xFFFFFFFF;
  struct Case {
    const char* what;
    Bytes stored;
    Bytes expected;
    bool written;
  } cases[] = {
      {"blank", Bytes(188, 0xFF), BytesOf(Defaults()), true},
      {"complete", BytesOf(Sample()), BytesOf(Sample()), false},
      {"length 100", BytesOf(shortRecord), {}, true},
      {"length beyond the record", BytesOf(longLength), {}, false},
  };
  // The first 100 bytes are kept, the rest comes from the defaults.
  NonVolatileRecord grown = Defaults();
  memcpy(&grown, &shortRecord, 100);
  // Set after the copy, because the first 100 bytes may bring the shortened length with them.
  grown.length = 188;
  cases[2].expected = BytesOf(grown);
  NonVolatileRecord bounded = Sample();
  bounded.length = 188;
  cases[3].expected = BytesOf(bounded);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the load would be answered from the cache of the previous case and the new
    // device contents would go unread.
    ClearNonVolatileData();
    Boot().Load(0, c.stored);
    // Taken after Load, so any difference comes from the repair alone.
    const uint64_t programmed = Boot().BytesProgrammed();
    NonVolatileRecord loaded;
    testing::internal::CaptureStderr();
    GetNonVolatileData(&loaded);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(BytesOf(loaded), c.expected);
    EXPECT_EQ(Boot().BytesProgrammed() != programmed, c.written);
    if (c.written) {
      EXPECT_EQ(Stored(), c.expected);
    }
  }
}

TEST_F(Eeprom, WriteThroughCache) {
  Boot().Load(0, BytesOf(Sample()));
  NonVolatileRecord record = Sample();
  // A write needs a loaded record to compare with. Before the first load it is refused, and the
  // next check shows that no byte was programmed.
  EXPECT_EQ(WriteNonVolatileData(&record), -1) << "not loaded yet";
  EXPECT_EQ(Boot().BytesProgrammed(), 0u);
  GetNonVolatileData(&record);
  EXPECT_EQ(WriteNonVolatileData(&record), 0);
  EXPECT_EQ(Boot().BytesProgrammed(), 0u) << "an identical record touches no EEPROM";
  record.bootSetting = 3;
  ASSERT_EQ(WriteNonVolatileData(&record), 0);
  // The device is read directly here, while the load below is answered by the library; together
  // they show that the chip and the cache both took the change.
  EXPECT_EQ(Stored(), BytesOf(record));
  NonVolatileRecord back;
  GetNonVolatileData(&back);
  EXPECT_EQ(back.bootSetting, 3u);
}

// Power gone in the middle of a record write, at any byte: the next load has the record before
// the write or the one written, never a mix and never the defaults.
TEST_F(Eeprom, PowerCutAtAnyByteLeavesTheOldOrTheNewRecord) {
  // No busy polls, since the test repeats the write many times.
  Boot().SetWriteCyclePolls(0);
  NonVolatileRecord records[2] = {Sample(), Sample()};
  strcpy(records[1].serialNumber, "ZX7654321");
  Boot().Load(0, BytesOf(records[0]));
  NonVolatileRecord loaded;
  GetNonVolatileData(&loaded);
  ASSERT_EQ(BytesOf(loaded), BytesOf(records[0]));
  const uint64_t before = Boot().BytesProgrammed();
  ASSERT_EQ(WriteNonVolatileData(&records[1]), 0);
  // The byte count of one complete write, which sets the scale for the cuts below.
  const uint64_t work = Boot().BytesProgrammed() - before;
  ASSERT_LT(work, 40u) << "only the changed bytes, their journal and byte 0 twice";
  pcietest::DebugCapture debug;
  int olds = 0, news = 0;
  for (int cut = 0; cut < 60; ++cut) {
    // Alternates the direction, so the even cuts go from the first record to the second and the
    // odd ones back.
    const int from = cut % 2;
    Boot().Load(0, BytesOf(records[from]));
    ClearNonVolatileData();
    GetNonVolatileData(&loaded);
    // Spreads 60 cuts evenly from 0 to work. If work were 30, cut 0 would give 0 bytes, cut 30
    // would give 15 and cut 59 all 30, which is an uncut write. Multiplying before dividing keeps
    // the steps from collapsing to zero.
    const int units = static_cast<int>(work * cut / 59);
    Boot().FailAfterBytes(units);
    testing::internal::CaptureStderr();
    WriteNonVolatileData(&records[1 - from]);
    // Lifts the limit, and with the cache cleared the next load behaves like a start after power
    // returns. With the limit still in place, that load could not complete or undo the interrupted
    // write.
    Boot().FailAfterBytes(-1);
    ClearNonVolatileData();
    GetNonVolatileData(&loaded);
    testing::internal::GetCapturedStderr();
    const Bytes got = BytesOf(loaded);
    ASSERT_TRUE(got == BytesOf(records[0]) || got == BytesOf(records[1]))
        << "cut after " << units << " bytes: " << loaded.serialNumber << " " << loaded.productName;
    // It is not enough that the load returns a whole record; the chip must hold the same bytes, or
    // the next start would have to recover again.
    EXPECT_EQ(Stored(), got) << "the completed record is stored";
    if (got == BytesOf(records[from])) {
      ++olds;
    } else {
      ++news;
    }
  }
  // Guards the test itself: if nearly all cuts fell on one side of the switch, the check above
  // would prove little.
  EXPECT_GT(olds, 10);
  EXPECT_GT(news, 10);
}

// Power gone after a number of programmed bytes, at 60 counts spread over the whole write: the
// first default write of a blank or an erased EEPROM (at its load), and record writes small and
// large. The next load has one of the records the case allows, and a write reported done has
// left the record it wrote.
struct CutCase {
  const char* name;
  Bytes device;                 // the EEPROM before (256 bytes)
  bool load;                    // the write is the load's own
  NonVolatileRecord next;       // else the record written
  std::vector<Bytes> outcomes;  // the records the next load may give
};

class RecordPowerCut : public Eeprom, public testing::WithParamInterface<CutCase> {};

// Builds a case whose device holds one record and whose write stores another. The rest of the 256
// bytes is filled with 0xFF, like erased cells.
CutCase WriteCase(const char* name, const NonVolatileRecord& from, const NonVolatileRecord& to,
                  std::vector<Bytes> outcomes) {
  Bytes device = RecordBytes(from);
  device.resize(256, 0xFF);
  return {name, device, false, to, std::move(outcomes)};
}

// Runs outside the fixture, whose helpers are protected, so it makes its own defaults and uses the
// free RecordBytes.
std::vector<CutCase> CutCases() {
  const NonVolatileRecord defaults = [] {
    NonVolatileRecord r;
    ResetNonVolatileData(&r);
    return r;
  }();
  NonVolatileRecord sample = defaults;
  strcpy(sample.serialNumber, "AB1234567");
  strcpy(sample.userDefinedName, "line 3");
  sample.bootSetting = 2;
  NonVolatileRecord renamed = sample;
  strcpy(renamed.userDefinedName, "hall 7, gate 2");
  NonVolatileRecord noted = sample;  // the firmware update's note: version, date and image CRC
  noted.lastFirmwareVersion = 0x02390EBF;
  noted.lastFirmwareDate = 1700000000;
  noted.flashImageCrc = 0x12345678;
  NonVolatileRecord erased;
  memset(&erased, 0, sizeof erased);
  NonVolatileRecord other = sample;  // more changes than one journal holds
  strcpy(other.serialNumber, "QW9876543");
  strcpy(other.productName, "a product of another name");
  strcpy(other.typeSuffix, "with a long suffix");
  strcpy(other.userDefinedName, "another name");
  strcpy(other.manufacturerName, "another maker");
  const auto b = RecordBytes;
  // For the two load cases the record to write is left empty and is not read. They allow the
  // defaults only, because there is no earlier valid record to fall back to.
  return {
      {"Blank", Bytes(256, 0xFF), true, {}, {b(defaults)}},
      {"Erased", Bytes(256, 0x00), true, {}, {b(defaults)}},
      WriteCase("UserDefinedName", sample, renamed, {b(sample), b(renamed)}),
      WriteCase("FirmwareNote", sample, noted, {b(sample), b(noted)}),
      // An erased record loads as the defaults.
      WriteCase("EraseRecord", sample, erased, {b(sample), b(defaults)}),
      // Cut between its journals, a write larger than one leaves a marked record: the defaults.
      WriteCase("LargeWrite", sample, other, {b(sample), b(other), b(defaults)}),
  };
}

TEST_P(RecordPowerCut, EndsWithAnAllowedRecordAndAWriteReportedDoneTook) {
  const CutCase& c = GetParam();
  Boot().SetWriteCyclePolls(0);
  NonVolatileRecord loaded;
  // One write uncut: its byte count and the record it leaves.
  const auto run = [&](int cutAfter, int* result) {
    // Lifts a limit left by the previous run before the device is set up again. The image covers
    // the full 256 bytes, so nothing an earlier cut left behind the record carries over.
    Boot().FailAfterBytes(-1);
    Boot().Load(0, c.device);
    ClearNonVolatileData();
    // A write is refused until a record has been loaded. Load cases skip this step because the
    // load is itself the write under test, and doing it here would finish the work before the cut
    // is set.
    if (!c.load) GetNonVolatileData(&loaded);
    const uint64_t before = Boot().BytesProgrammed();
    Boot().FailAfterBytes(cutAfter);
    testing::internal::CaptureStderr();
    *result = c.load ? GetNonVolatileData(&loaded) : WriteNonVolatileData(&c.next);
    Boot().FailAfterBytes(-1);
    ClearNonVolatileData();
    // Leaves the record seen after power returns in loaded, which is captured by reference and
    // read by the caller after each run.
    GetNonVolatileData(&loaded);
    testing::internal::GetCapturedStderr();
    // Counted after the reload, so it includes whatever that load programs as a repair.
    return Boot().BytesProgrammed() - before;
  };
  pcietest::DebugCapture debug;
  int result = -1;
  const uint64_t work = run(-1, &result);
  ASSERT_EQ(result, 0);
  // The record that the uncut run ends with. It can differ from the one written: in EraseRecord a
  // zeroed record is written, but the load gives the defaults.
  const Bytes taken = BytesOf(loaded);
  ASSERT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), taken), c.outcomes.end());
  std::set<size_t> seen;  // positions in c.outcomes
  for (int cut = 0; cut < 60; ++cut) {
    const int units = static_cast<int>(work * cut / 59);
    run(units, &result);
    const Bytes got = BytesOf(loaded);
    const auto outcome = std::find(c.outcomes.begin(), c.outcomes.end(), got);
    // The text fields are printed by fixed length, since a mixed record need not contain a
    // terminator.
    ASSERT_NE(outcome, c.outcomes.end()) << "cut after " << units << " of " << work
                                         << " bytes: " << std::string(loaded.serialNumber, 20) << " / "
                                         << std::string(loaded.userDefinedName, 16) << " / partitions at 0x" << std::hex
                                         << loaded.firmwareOffset << ", 0x" << loaded.userDataOffset;
    EXPECT_EQ(Stored(), got) << "cut after " << units << ": the load stores what it gives";
    // A cut may come late enough for the write still to return 0. That result is a promise:
    // falling back to the old record is then no longer allowed, although it is among the outcomes.
    if (!c.load && result == 0) {
      EXPECT_EQ(got, taken) << "cut after " << units << ": reported done";
    }
    seen.insert(size_t(outcome - c.outcomes.begin()));
  }
  // Load cases have a single outcome, so asking for two would fail them. A write case that shows
  // only one was not cut on both sides of its switch.
  if (!c.load) {
    EXPECT_GT(seen.size(), 1u) << "the cuts fall before and after the write took";
  }
}

// The case name becomes part of the test name, so it must be unique and contain only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cuts, RecordPowerCut, testing::ValuesIn(CutCases()),
                         [](const testing::TestParamInfo<CutCase>& p) { return std::string(p.param.name); });

// The samples mark the borders. For serial numbers, letters after the eighth character are
// accepted ("A1B23456xyz"), but one in the eighth place is not ("SV00000A"), and six characters
// are too few. For versions, an empty text passes, as do digits with at most one dot, which needs
// a digit on both sides.
TEST(NonVolatileText, SerialNumberAndDeviceVersion) {
  struct Case {
    const char* text;
    bool serial, version;
  } cases[] = {
      {"AB1234567", true, false}, {"SV000000", true, false}, {"A1B23456xyz", true, false},
      {"SV00000A", false, false}, {"S-V00000", false, false}, {"SV0000", false, false},
      {"", false, true},          {"7", false, true},         {"12.34", false, true},
      {".1", false, false},       {"1.", false, false},       {"1.2.3", false, false},
      {"1a", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSerNr(c.text), c.serial) << '"' << c.text << '"';
    EXPECT_EQ(IsDevVer(c.text), c.version) << '"' << c.text << '"';
  }
}

}  // namespace
