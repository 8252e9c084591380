// Non-volatile user data: the "UserData" list, the block formats, the password rules and the write path.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "device_test_support.h"
#include "driver_framework/device_error_codes.h"
#include "driver_framework/user_data.h"

namespace {

using namespace dftest;
using Bytes = std::vector<uint8_t>;

// Checks how a device's user data is read from a byte block, edited through properties and encoded
// again. blockV2 and blockV1 build blocks by hand, load passes them to the fake device, and the
// fixture helpers reach the resulting lists and methods by slot number or name. A write ends in
// m_device->written, which several tests compare with a hand-built block, so a layout error shared
// by encoder and decoder still shows. Some log tests destroy the device first, because that closes
// the log.
void putU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A block of the current format built without the code under test; the CRC comes from zlib.
Bytes blockV2(const std::vector<zo::UserDataEntry>& records, size_t size = 512) {
  // The first 12 bytes are for three little-endian words: format mark, payload size and CRC.
  // Records follow, so ("A", "B", 3) becomes 01 41 01 00 42 03, with a 16-bit data length before
  // the data.
  Bytes b(12);
  for (const auto& r : records) {
    b.push_back(uint8_t(r.name.size()));
    b.insert(b.end(), r.name.begin(), r.name.end());
    b.push_back(uint8_t(r.data.size()));
    b.push_back(uint8_t(r.data.size() >> 8));
    b.insert(b.end(), r.data.begin(), r.data.end());
    b.push_back(uint8_t(r.access));
    // The access bit of value 4 decides whether a password follows; without it a given password
    // does not reach the block.
    if (r.access & 4) {
      b.push_back(uint8_t(r.password.size()));
      b.insert(b.end(), r.password.begin(), r.password.end());
    }
  }
  // Padding comes before the header values because size and CRC cover the zeros too: a 512-byte
  // block states 500 payload bytes whatever its records take.
  b.resize(size, 0);
  putU32(b, 0, 0x029A0002u);
  putU32(b, 4, uint32_t(size - 12));
  putU32(b, 8, uint32_t(crc32(0, b.data() + 12, uInt(size - 12))));
  return b;
}

// The older format: length-prefixed fields with a 16-bit byte sum.
Bytes blockV1(const std::vector<std::string>& fields, size_t size = 64) {
  Bytes b(8);
  for (const auto& f : fields) {
    b.push_back(uint8_t(f.size()));
    b.insert(b.end(), f.begin(), f.end());
  }
  // Measured before the padding, unlike in blockV2. For "abc", "" and "xy" the payload is 4 + 1 +
  // 3 = 8 bytes and the sum 540 (0x021C), stored as 1C 02.
  const size_t payload = b.size() - 8;
  uint32_t sum = 0;
  for (size_t i = 8; i < b.size(); ++i) sum += b[i];
  b.resize(size, 0);
  putU32(b, 0, 0xC2324242u);
  b[4] = uint8_t(payload);
  b[5] = uint8_t(payload >> 8);
  b[6] = uint8_t(sum);
  b[7] = uint8_t(sum >> 8);
  return b;
}

zo::UserDataEntry record(std::string name, std::string data, int32_t access, std::string password = {}) {
  zo::UserDataEntry r;
  r.name = std::move(name);
  r.data = std::move(data);
  r.access = access;
  r.password = std::move(password);
  return r;
}

// Gives each test a fresh fake device and short ways into its property tree. The helpers rely on
// fixed slots, 21 and 22 in the device entry and 0 and 6 in "UserData", so a property inserted
// before them would break the lookups.
class UserDataTest : public DeviceListTest {
 protected:
  void SetUp() override {
    DeviceListTest::SetUp();
    m_device = makeDevice();
  }
  void TearDown() override {
    // The device goes first, while what the base fixture set up still exists. A test may have
    // reset it already.
    m_device.reset();
    DeviceListTest::TearDown();
  }

  void load(const Bytes& block) { m_device->CreateUserDataFeatures(block.data(), block.size()); }
  HOBJ userData() const { return slotOf(m_device->entryList(), 21); }
  HOBJ entries() const { return slotOf(userData(), 0); }
  HOBJ method(const char* name) const { return childByName(userData(), name); }
  // record is a slot index, not a running number: deleting slot 1 of three records leaves the
  // third at 2.
  HOBJ field(unsigned record, const char* name) const { return childByName(slotOf(entries(), record), name); }
  int recordCount() const {
    int n = 0;
    const int size = intParamOf(entries(), cpListSize);
    // Counts valid slots, because a deletion leaves a gap and the list size may then exceed the
    // number of records.
    for (int i = 0; i < size; ++i) n += isValid(slotOf(entries(), unsigned(i))) ? 1 : 0;
    return n;
  }
  int consumed() const { return getInt(slotOf(userData(), 6)); }
  int64_t call(const char* name, std::vector<UParam> params = {}) { return callMethod(method(name), params); }
  int updateResult() const { return getInt(slotOf(m_device->entryList(), 22)); }

  // A new record through the published method, filled in by the caller.
  void addRecord(const std::string& name, const std::string& data, int access, const std::string& password = {}) {
    // Works out beforehand which slot the new record will take: the first gap, or the end of the
    // list when 0xFFFF reports no gap. The default name, "Entry" plus the slot, then confirms it.
    const int firstFree = intParamOf(entries(), cpFirstFreeSlot);
    const unsigned slot = unsigned(firstFree == 0xFFFF ? intParamOf(entries(), cpListSize) : firstFree);
    // A failing ASSERT leaves this helper but not the calling test, which goes on.
    ASSERT_EQ(call("CreateUserDataEntry@i"), 0);
    ASSERT_EQ(nameOf(slotOf(entries(), slot)), "Entry" + std::to_string(slot));
    ASSERT_EQ(setText(childByName(slotOf(entries(), slot), "Name"), name), 0);
    ASSERT_EQ(setText(childByName(slotOf(entries(), slot), "Data"), data), 0);
    ASSERT_EQ(setInt(childByName(slotOf(entries(), slot), "Access"), access), 0);
    if (!password.empty()) {
      ASSERT_EQ(setText(childByName(slotOf(entries(), slot), "Password"), password), 0);
    }
  }

  std::unique_ptr<FakeDevice> m_device;
};

TEST_F(UserDataTest, ZeroBlockGivesAnEmptyList) {
  load(Bytes(512, 0));
  ASSERT_EQ(nameOf(userData()), "UserData");
  const char* names[] = {"Entries", "ReconnectBehaviour", "CreateUserDataEntry@i", "DeleteUserDataEntry@ii",
                         "WriteUserDataToHardware@i", "MemoryAvailable_bytes", "MemoryConsumed_bytes"};
  for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(nameOf(slotOf(userData(), i)), names[i]);
  EXPECT_EQ(recordCount(), 0);
  // An empty list already counts 10 bytes; a record without a password adds 4 plus its name and
  // data lengths.
  EXPECT_EQ(consumed(), 10);
  EXPECT_EQ(getInt(slotOf(userData(), 5)), 512);
  EXPECT_NE(intParamOf(slotOf(userData(), 1), cpFlags) & cfInvisible, 0);  // not hot-pluggable
  // Without a lib-wide "Callbacks" list the update handler lives in "UserData" itself.
  EXPECT_EQ(intParamOf(userData(), cpListSize), 8);
}

TEST_F(UserDataTest, EncodesTheGoldenBlock) {
  load(Bytes(512, 0));
  addRecord("A", "B", 3);
  EXPECT_EQ(consumed(), 10 + 6);
  ASSERT_EQ(call("WriteUserDataToHardware@i"), 0);
  ASSERT_EQ(m_device->writes, 1);
  Bytes expected(512, 0);
  // Format mark 0x029A0002 and payload size 0x1F4 = 500, low byte first. The CRC at offset 8 is
  // filled in once the body it covers is in place.
  const uint8_t head[] = {0x02, 0x00, 0x9A, 0x02, 0xF4, 0x01, 0x00, 0x00};
  const uint8_t body[] = {0x01, 0x41, 0x01, 0x00, 0x42, 0x03};
  std::memcpy(expected.data(), head, sizeof(head));
  std::memcpy(expected.data() + 12, body, sizeof(body));
  putU32(expected, 8, uint32_t(crc32(0, expected.data() + 12, 500)));
  EXPECT_EQ(m_device->written, expected);
  EXPECT_EQ(getInt(field(0, "ValidatedEntry")), 1);
  EXPECT_EQ(setInt(field(0, "Access"), 1), PROPHANDLING_NO_WRITE_RIGHTS);  // fixed once validated
}

TEST_F(UserDataTest, PasswordRecordKeepsItsLengthByte) {
  load(Bytes(512, 0));
  // Access 7 includes the password bit, so a password length of 0 follows the access byte 07. That
  // makes 7 bytes; the eighth compared below is padding.
  addRecord("A", "B", 7);
  ASSERT_EQ(call("WriteUserDataToHardware@i"), 0);
  const Bytes body(m_device->written.begin() + 12, m_device->written.begin() + 20);
  EXPECT_EQ(body, (Bytes{0x01, 0x41, 0x01, 0x00, 0x42, 0x07, 0x00, 0x00}));
}

TEST_F(UserDataTest, DecodesWhatItEncodes) {
  load(Bytes(512, 0));
  addRecord("first", "one", 3);
  addRecord("second", "two", 7, "pass");
  ASSERT_EQ(call("WriteUserDataToHardware@i"), 0);
  std::vector<zo::UserDataEntry> decoded;
  zo::DecodeUserDataBlock(m_device->written.data(), m_device->written.size(), decoded, nullptr);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[1].name, "second");
  EXPECT_EQ(decoded[1].data, "two");
  EXPECT_EQ(decoded[1].password, "pass");
  EXPECT_EQ(decoded[1].access, 7);
  EXPECT_TRUE(decoded[0].validated);
  EXPECT_EQ(m_device->written, blockV2({record("first", "one", 3), record("second", "two", 7, "pass")}));
}

TEST_F(UserDataTest, ReadsTheOlderFormat) {
  // The empty middle field makes no record but uses up its number: "xy" sits in slot 1 under the
  // name "Entry2". This format stores no access value, so records come out with 3.
  load(blockV1({"abc", "", "xy"}));
  ASSERT_EQ(recordCount(), 2);
  EXPECT_EQ(nameOf(slotOf(entries(), 0)), "Entry0");
  EXPECT_EQ(getText(field(0, "Name")), "Entry0");
  EXPECT_EQ(getText(field(0, "Data")), "abc");
  EXPECT_EQ(getText(field(1, "Name")), "Entry2");
  EXPECT_EQ(getText(field(1, "Data")), "xy");
  EXPECT_EQ(getInt(field(1, "Access")), 3);
  EXPECT_EQ(getInt(field(1, "ValidatedEntry")), 1);
  Bytes broken = blockV1({"abc"});
  // One flipped bit in the sum must refuse the block, and the two records loaded before must be
  // gone as well.
  broken[6] ^= 1;
  load(broken);
  EXPECT_EQ(recordCount(), 0);
  EXPECT_NE(deviceLog().find("zo::DeviceBase::InterpretUserData: ERROR!!! Userdata wrong Checksumm="),
            std::string::npos);
}

TEST_F(UserDataTest, ChecksumErrorNamesStoredThenComputed) {
  Bytes block = blockV2({record("A", "B", 3)});
  const uint32_t good = uint32_t(crc32(0, block.data() + 12, 500));
  // The flipped bit makes the stored value differ from the computed one. The log shows both as
  // signed numbers, so a CRC of 0x80000000 or more appears negative.
  putU32(block, 8, good ^ 1);
  load(block);
  EXPECT_EQ(recordCount(), 0);
  m_device.reset();  // closes the log
  const std::string expected = "zo::DeviceBase::InterpretUserData: UserData(Ver. 2): ERROR!!! Checksum result: " +
                               std::to_string(int32_t(good ^ 1)) + "(should be:" + std::to_string(int32_t(good)) +
                               "), errorCode: 0";
  EXPECT_NE(deviceLog().find(expected), std::string::npos) << deviceLog();
}

TEST_F(UserDataTest, StatedLengthsStayInsideTheBlock) {
  Bytes block = blockV2({record("A", "B", 3)}, 64);
  putU32(block, 4, 4096);  // payload said to run past the block
  load(block);
  EXPECT_EQ(recordCount(), 0);
  // A record whose data length runs past the payload ends the walk.
  Bytes cut = blockV2({record("A", "B", 3)}, 24);
  // Bytes 14 and 15 are the data length, after the header, the name length and the one-letter
  // name. 65535 exceeds the 12-byte payload; the CRC is renewed so that the checksum is not what
  // refuses the block.
  cut[14] = 0xFF;
  cut[15] = 0xFF;
  putU32(cut, 8, uint32_t(crc32(0, cut.data() + 12, 12)));
  load(cut);
  EXPECT_EQ(recordCount(), 0);
  // Carries the format mark but ends inside the 12-byte header.
  load(Bytes{0x02, 0x00, 0x9A, 0x02, 0x00});
  EXPECT_EQ(recordCount(), 0);
}

TEST_F(UserDataTest, NamesMustNotStartWithExclamationMark) {
  load(Bytes(512, 0));
  addRecord("ok", "", 3);
  EXPECT_EQ(setText(field(0, "Name"), "!bad"), PROPHANDLING_PROP_VALIDATION_FAILED);
  EXPECT_EQ(getText(field(0, "Name")), "ok");
  EXPECT_EQ(setText(field(0, "Name"), "a!b"), 0);
}

TEST_F(UserDataTest, DeletingAProtectedRecordNeedsItsPassword) {
  load(blockV2({record("keep", "x", 3), record("locked", "data", 7, "secret")}));
  ASSERT_EQ(recordCount(), 2);
  const int before = consumed();
  // "keep" takes 4 fixed bytes + 4 + 1 = 9; "locked" takes 4 + 6 + 4, then 6 + 1 for the password
  // and its length byte, 21 in all. With the base of 10 that makes 40.
  EXPECT_EQ(before, 10 + (4 + 1 + 4) + (6 + 4 + 4 + 6 + 1));
  EXPECT_EQ(call("DeleteUserDataEntry@ii", {intValue(1)}), zo::DMR_EXECUTION_PROHIBITED);
  EXPECT_EQ(recordCount(), 2);
  ASSERT_EQ(setText(field(1, "Password"), "secret"), 0);
  EXPECT_EQ(call("DeleteUserDataEntry@ii", {intValue(1)}), 0);
  EXPECT_EQ(recordCount(), 1);
  EXPECT_EQ(consumed(), 10 + 9);
  EXPECT_EQ(call("DeleteUserDataEntry@ii", {intValue(5)}), zo::DEV_INPUT_PARAM_INVALID);
}

TEST_F(UserDataTest, ValidatedRecordsFollowAccessAndPassword) {
  // Access 1 refuses an edit of the data, 3 takes it, and 6 takes it once the right password has
  // been typed.
  load(blockV2({record("ro", "r", 1), record("rw", "w", 3), record("pw", "p", 6, "key")}));
  EXPECT_EQ(setText(field(0, "Data"), "new"), PROPHANDLING_NO_WRITE_RIGHTS);
  EXPECT_EQ(setText(field(1, "Data"), "new"), 0);
  EXPECT_EQ(setText(field(2, "Data"), "new"), PROPHANDLING_NO_WRITE_RIGHTS);
  EXPECT_EQ(intParamOf(field(2, "Password"), cpFlags) & cfInvisible, 0);
  EXPECT_NE(intParamOf(field(1, "Password"), cpFlags) & cfInvisible, 0);
  // Typing a wrong password succeeds as an edit; the mismatch shows in the data, which stays
  // closed.
  ASSERT_EQ(setText(field(2, "Password"), "KEY"), 0);  // case counts
  EXPECT_EQ(setText(field(2, "Data"), "new"), PROPHANDLING_NO_WRITE_RIGHTS);
  ASSERT_EQ(setText(field(2, "Password"), "key"), 0);
  EXPECT_EQ(setText(field(2, "Data"), "new"), 0);
  EXPECT_EQ(intParamOf(field(2, "Access"), cpDictSize), 6);
}

TEST_F(UserDataTest, ReadProtectedDataStaysHiddenUntilUnlocked) {
  const std::string password = "Zq7-secret";
  load(blockV2({record("vault", "hidden text", 5, password)}));
  // Until the password matches, Data reads as empty text, yet the byte count includes the 11
  // hidden characters.
  EXPECT_EQ(getText(field(0, "Data")), "");
  EXPECT_EQ(consumed(), 10 + 5 + 11 + 4 + int(password.size()) + 1);
  ASSERT_EQ(setText(field(0, "Password"), "wrong"), 0);
  EXPECT_EQ(getText(field(0, "Data")), "");
  ASSERT_EQ(setText(field(0, "Password"), password), 0);
  EXPECT_EQ(getText(field(0, "Data")), "hidden text");
  // Clearing the field locks the record again, so the write below has to use the stored data and
  // password, not the emptied fields.
  ASSERT_EQ(setText(field(0, "Password"), ""), 0);
  EXPECT_EQ(getText(field(0, "Data")), "");
  // Writing back keeps the hidden data.
  ASSERT_EQ(call("WriteUserDataToHardware@i"), 0);
  EXPECT_EQ(m_device->written, blockV2({record("vault", "hidden text", 5, password)}));
  m_device.reset();
  EXPECT_EQ(deviceLog().find(password), std::string::npos);
}

TEST_F(UserDataTest, RecordsThatDoNotFitAreNotWritten) {
  m_device->memorySize = 20;
  load(Bytes(20, 0));
  // The record needs 4 + 4 + 4 = 12 bytes, which do not fit into 20 beside the 12-byte header. The
  // refusal comes before the device is written, and the record stays unvalidated.
  addRecord("name", "data", 3);
  EXPECT_EQ(call("WriteUserDataToHardware@i"), zo::DMR_INPUT_BUFFER_TOO_SMALL);
  EXPECT_EQ(m_device->writes, 0);
  EXPECT_EQ(updateResult(), 9);
  EXPECT_EQ(getInt(field(0, "ValidatedEntry")), 0);
  EXPECT_EQ(lastError().first, zo::DMR_INPUT_BUFFER_TOO_SMALL);
}

TEST_F(UserDataTest, AbsentDeviceIsNotWritten) {
  load(Bytes(512, 0));
  addRecord("A", "B", 3);
  ASSERT_EQ(setInt(slotOf(m_device->entryList(), 7), 0, 1), 0);
  EXPECT_EQ(call("WriteUserDataToHardware@i"), zo::DMR_DEV_NOT_FOUND);
  EXPECT_EQ(m_device->writes, 0);
  EXPECT_EQ(updateResult(), 10);
  // The device is still absent, so missing memory takes precedence in the result code.
  m_device->memorySize = 0;
  EXPECT_EQ(call("WriteUserDataToHardware@i"), zo::DMR_FEATURE_NOT_AVAILABLE);
}

TEST_F(UserDataTest, DeviceWriteResultIsReturned) {
  load(Bytes(512, 0));
  m_device->writeResult = -2136;
  EXPECT_EQ(call("WriteUserDataToHardware@i"), -2136);
  // An exception of the device class ends as a code at the method, with its text as the last error.
  m_device->writeThrows = 1;
  // In mode 1 the method returns a general code while the last error keeps the exception's own
  // code and text; in mode 2 both carry DEV_INTERNAL_ERROR.
  EXPECT_EQ(call("WriteUserDataToHardware@i"), zo::DEV_INTERNAL_ERROR);
  EXPECT_EQ(lastError(), std::make_pair(-2122, std::string("device gone")));
  m_device->writeThrows = 2;
  EXPECT_EQ(call("WriteUserDataToHardware@i"), zo::DEV_INTERNAL_ERROR);
  EXPECT_EQ(lastError().first, zo::DEV_INTERNAL_ERROR);
}

TEST_F(UserDataTest, RecordsAfterADeletedOneAreStillWritten) {
  load(Bytes(512, 0));
  addRecord("a", "1", 3);
  addRecord("b", "2", 3);
  addRecord("c", "3", 3);
  // Slot 1 is now empty. Encoding has to step over the gap instead of stopping there, and packs
  // "a" and "c" back to back.
  ASSERT_EQ(call("DeleteUserDataEntry@ii", {intValue(1)}), 0);
  ASSERT_EQ(call("WriteUserDataToHardware@i"), 0);
  EXPECT_EQ(m_device->written, blockV2({record("a", "1", 3), record("c", "3", 3)}));
  addRecord("d", "4", 3);  // fills the gap
  EXPECT_EQ(nameOf(slotOf(entries(), 1)), "Entry1");
}

TEST_F(UserDataTest, RebuildReplacesEverything) {
  load(blockV2({record("a", "1", 3)}));
  // The second load must clear the first one's records and methods; a handler registered twice
  // would raise the list size above 8.
  load(blockV2({record("b", "2", 7, "p"), record("c", "3", 3)}));
  ASSERT_EQ(recordCount(), 2);
  EXPECT_EQ(getText(field(0, "Name")), "b");
  EXPECT_EQ(intParamOf(userData(), cpListSize), 8);
  ASSERT_EQ(setText(field(0, "Password"), "p"), 0);
  EXPECT_EQ(call("DeleteUserDataEntry@ii", {intValue(0)}), 0);
}

TEST_F(UserDataTest, HandlerGoesToTheLibraryCallbacksList) {
  const HOBJ callbacks = newRootList("Callbacks");
  m_device->callbacks = callbacks;
  load(Bytes(512, 0));
  EXPECT_EQ(intParamOf(userData(), cpListSize), 7);
  ASSERT_EQ(intParamOf(callbacks, cpListSize), 1);
  const std::string handler = nameOf(slotOf(callbacks, 0));
  EXPECT_EQ(handler.rfind("TC000001_0x", 0), 0u) << handler;
  EXPECT_NE(handler.find("_UpdateUserData@i"), std::string::npos) << handler;
  addRecord("x", "y", 3);
  EXPECT_EQ(consumed(), 16);  // the handler ran
  m_device.reset();
  // The callbacks list outlives the device, so the device must take its handler out, or the list
  // would keep a method of a destroyed object.
  EXPECT_FALSE(isValid(slotOf(callbacks, 0)));
  deleteList(callbacks);
}

TEST_F(UserDataTest, DestroyedDeviceLeavesNoMethodsBehind) {
  load(Bytes(512, 0));
  // Taken before the reset, since the device cannot be asked for it afterwards.
  const HOBJ entry = m_device->entryList();
  m_device.reset();
  EXPECT_TRUE(isValid(entry));
  EXPECT_FALSE(isValid(slotOf(entry, 21)));
}

}  // namespace
