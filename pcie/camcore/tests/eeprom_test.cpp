// EEPROM access and the non-volatile record through the real path, against the simulated boot
// EEPROM: cut lengths, retries and read-back, refused raw access, validation and repair at load,
// the write-through cache and a write cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board_fixture.h"
#include "camcore/eeprom.h"
#include "debug_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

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
  static Bytes BytesOf(const NonVolatileRecord& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return Bytes(p, p + sizeof r);
  }
  Bytes Stored() {
    const Bytes all = Boot().Contents();
    return Bytes(all.begin(), all.begin() + sizeof(NonVolatileRecord));
  }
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
  EXPECT_EQ(buffer[255], 0x42);
  EXPECT_EQ(buffer[256], 0);
  EXPECT_EQ(EpromRead(EEPROM_BOOT, 250, buffer.data(), 20, &read), 0);
  EXPECT_EQ(read, 6);
  EXPECT_EQ(EpromRead(EEPROM_BOOT, 0, nullptr, 4, &read), -3);
  EXPECT_EQ(EpromRead(EEPROM_BOOT, 300, buffer.data(), 4, &read), -1) << "past the end";
  EXPECT_EQ(EpromRead(EEPROM_BOOT, -65536, buffer.data(), 4, &read), -1);
  EXPECT_EQ(EpromWrite(EEPROM_BOOT, -1, buffer.data(), 1), -1);
  // User data and backup are not rows of the device table: no address.
  EXPECT_EQ(UserDataAccess(buffer.data(), 16, 0), -1);
  EXPECT_EQ(EpromRead(EEPROM_BACKUP, 0, buffer.data(), 4, &read), -1);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(EpromWrite(EEPROM_BOOT, 0, nullptr, 4), -3);
  EXPECT_EQ(EpromWrite(EEPROM_BOOT, 256, buffer.data(), 4), -1) << "nothing to write";
}

TEST_F(Eeprom, WriteWaitsOutTheWriteCycleAndReadsEachByteBack) {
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
  EXPECT_EQ(EpromWrite(EEPROM_BOOT, 200, data.data(), 6), -2);
  const Bytes all = Boot().Contents();
  EXPECT_EQ(all[201], 2);
  EXPECT_EQ(all[202], 0xFF);
  EXPECT_EQ(all[203], 0xFF) << "nothing written after the byte that failed";
}

TEST_F(Eeprom, WriteToADeviceThatStopsAnsweringFailsAfterItsRetries) {
  ASSERT_TRUE(IsI2cDevicePresent(EEPROM_BOOT));
  camera->I2c().ClearSegments();
  Boot().FailAfterBytes(0);
  const uint8_t byte = 7;
  EXPECT_EQ(EpromWrite(EEPROM_BOOT, 200, &byte, 1), -1);
  size_t attempts = 0;
  for (const auto& s : Segments()) attempts += s.address == 0xA0;
  EXPECT_EQ(attempts, 10u);
}

TEST_F(Eeprom, RawIdCannotReachTheRecord) {
  const int64_t raw = int64_t(0xA0) << 16;  // bus 0, the boot EEPROM's address
  const Bytes before = Boot().Contents();
  const uint8_t byte = 0x11;
  testing::internal::CaptureStderr();
  pcietest::DebugCapture debug;
  EXPECT_EQ(EpromWrite(raw, 0, &byte, 1), -1);
  uint8_t back[4];
  EXPECT_EQ(EpromRead(raw, 4, back, 4, nullptr), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Boot().Contents(), before);
  EXPECT_NE(debug.text().find("the identity record is not reachable this way"), std::string::npos);
  EXPECT_EQ(EpromWrite(raw, 240, &byte, 1), 0) << "beyond the record it is an EEPROM like others";
  EXPECT_EQ(Boot().Contents()[240], 0x11);
}

TEST_F(Eeprom, LoadRepairsTheRecord) {
  NonVolatileRecord shortRecord = Sample();
  shortRecord.length = 100;
  NonVolatileRecord longLength = Sample();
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
  grown.length = 188;
  cases[2].expected = BytesOf(grown);
  NonVolatileRecord bounded = Sample();
  bounded.length = 188;
  cases[3].expected = BytesOf(bounded);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearNonVolatileData();
    Boot().Load(0, c.stored);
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
  EXPECT_EQ(WriteNonVolatileData(&record), -1) << "not loaded yet";
  EXPECT_EQ(Boot().BytesProgrammed(), 0u);
  GetNonVolatileData(&record);
  EXPECT_EQ(WriteNonVolatileData(&record), 0);
  EXPECT_EQ(Boot().BytesProgrammed(), 0u) << "an identical record touches no EEPROM";
  record.bootSetting = 3;
  ASSERT_EQ(WriteNonVolatileData(&record), 0);
  EXPECT_EQ(Stored(), BytesOf(record));
  NonVolatileRecord back;
  GetNonVolatileData(&back);
  EXPECT_EQ(back.bootSetting, 3u);
}

// Power gone in the middle of a record write, at any byte: the next load has the record before
// the write or the one written, never a mix and never the defaults.
TEST_F(Eeprom, PowerCutAtAnyByteLeavesTheOldOrTheNewRecord) {
  Boot().SetWriteCyclePolls(0);
  NonVolatileRecord records[2] = {Sample(), Sample()};
  strcpy(records[1].serialNumber, "ZX7654321");
  Boot().Load(0, BytesOf(records[0]));
  NonVolatileRecord loaded;
  GetNonVolatileData(&loaded);
  ASSERT_EQ(BytesOf(loaded), BytesOf(records[0]));
  const uint64_t before = Boot().BytesProgrammed();
  ASSERT_EQ(WriteNonVolatileData(&records[1]), 0);
  const uint64_t work = Boot().BytesProgrammed() - before;
  ASSERT_LT(work, 40u) << "only the changed bytes, their journal and byte 0 twice";
  pcietest::DebugCapture debug;
  int olds = 0, news = 0;
  for (int cut = 0; cut < 60; ++cut) {
    const int from = cut % 2;
    Boot().Load(0, BytesOf(records[from]));
    ClearNonVolatileData();
    GetNonVolatileData(&loaded);
    const int units = static_cast<int>(work * cut / 59);
    Boot().FailAfterBytes(units);
    testing::internal::CaptureStderr();
    WriteNonVolatileData(&records[1 - from]);
    Boot().FailAfterBytes(-1);
    ClearNonVolatileData();
    GetNonVolatileData(&loaded);
    testing::internal::GetCapturedStderr();
    const Bytes got = BytesOf(loaded);
    ASSERT_TRUE(got == BytesOf(records[0]) || got == BytesOf(records[1]))
        << "cut after " << units << " bytes: " << loaded.serialNumber << " " << loaded.productName;
    EXPECT_EQ(Stored(), got) << "the completed record is stored";
    if (got == BytesOf(records[from])) {
      ++olds;
    } else {
      ++news;
    }
  }
  EXPECT_GT(olds, 10);
  EXPECT_GT(news, 10);
}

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
