// Enumeration, device entries, hardware update commands and user-data refresh against simulated cameras.
#include <gtest/gtest.h>

#include <cstdlib>

#include "device_pendra.h"
#include "device_test_support.h"
#include "driver_framework/user_data.h"
#include "fx2_eeprom.h"
#include "pendra_enumerator.h"
#include "pendra_hw_update.h"
#include "platform/sync.h"
#include "sim/usb2_camera.h"
#include "support/access_layer.h"
#include "usb2_sim_fixture.h"

namespace {

using usb2test::waitUntil;
using zo::ComponentRef;

// Plugs simulated cameras into a simulated bus and checks what PendraEnumerator makes of them:
// entries in the device list, their states, and the results that update commands leave there. A
// test programs a camera, calls EnumUSBDevices so that the entry exists, and only then looks the
// entry up or hands it to a command. Many effects are checked on both sides, in the entry's slots
// and in the camera's EEPROM. User data makes a round trip: the records of an entry are written as
// a block, and a later enumeration reads them back if the entry is set to refresh.
class PendraEnum : public dftest::DeviceListTest {
 protected:
  void SetUp() override {
    DeviceListTest::SetUp();
    setenv("ZO_USB2DRV_BACKEND", "sim", 1);
    // The environment is set and the directory made before the enumerator is constructed, so that
    // its constructor already finds both.
    setenv("ZO_PLATFORM_IPC_DIR", (m_dataDir / "ipc").c_str(), 1);
    std::filesystem::create_directories(m_dataDir / "ipc");
    m_enum = std::make_unique<zo::PendraEnumerator>(m_devices, nullptr);
  }
  void TearDown() override {
    // The enumerator goes first, while the cameras and the device list it was built on still
    // exist.
    m_enum.reset();
    m_cams.clear();
    unsetenv("ZO_PLATFORM_IPC_DIR");
    DeviceListTest::TearDown();
  }
  // The camera has firmware 53 in its EEPROM when it is plugged in, so the first EnumUSBDevices
  // lists it, without the extra pass that a boot-record camera needs. Each camera has its own
  // allocation, so the returned reference stays valid when m_cams grows.
  sim::usb2::Camera& camera(const std::string& serial, uint16_t type = 0x3C) {
    m_cams.push_back(std::make_unique<sim::usb2::Camera>());
    m_cams.back()->ProgramFirmware(serial, type, 53);
    m_cams.back()->PlugIn();
    return *m_cams.back();
  }
  HOBJ entry(const std::string& serial) { return dftest::childByName(m_devices, serial.c_str()); }
  int state(const std::string& serial) { return dftest::getInt(dftest::slotOf(entry(serial), zo::desState)); }
  int updateResult(const std::string& serial) {
    return dftest::getInt(dftest::slotOf(entry(serial), zo::desHWUpdateResult));
  }
  // Counts occupied slots only, as a slot of the list can hold kNoObject. The serial must already
  // be listed, because the result of FindPendra is used directly.
  size_t records(const std::string& serial) {
    auto* d = m_enum->FindPendra(serial);
    ComponentRef list(ComponentRef(d->entriesList()).contentList());
    size_t n = 0;
    for (unsigned i = 0; i < ComponentRef(d->entriesList()).listSize(); ++i)
      if (list.listEntry(i) != ComponentRef::kNoObject) ++n;
    return n;
  }

  std::unique_ptr<zo::PendraEnumerator> m_enum;
  std::vector<std::unique_ptr<sim::usb2::Camera>> m_cams;
};

// Builds the EEPROM image of a user-data block. Space for the header is reserved as zeros, the
// records are appended in the given order, and the seal comes last because it takes the final
// size. Names are not compared, so a test can put the same name in twice.
std::vector<uint8_t> userDataBlock(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<uint8_t> b(zo::kUserDataHeaderSize, 0);
  for (auto& [name, data] : entries) {
    zo::UserDataEntry e;
    e.name = name;
    e.data = data;
    e.access = zo::udarReadWrite;
    zo::AppendUserDataRecord(b, e);
  }
  EXPECT_EQ(zo::SealUserDataBlock(b.data(), b.size()), 0);
  return b;
}

// The records of an entry, name and data, in slot order.
std::vector<std::pair<std::string, std::string>> recordsOf(zo::DevicePendra& d) {
  std::vector<std::pair<std::string, std::string>> out;
  ComponentRef list(ComponentRef(d.entriesList()).contentList());
  for (unsigned i = 0; i < ComponentRef(d.entriesList()).listSize(); ++i) {
    const HOBJ record = list.listEntry(i);
    // Empty slots are skipped, so a list with gaps compares equal to a dense one with the same
    // records. Slot 0 of a record is its name, slot 1 its data.
    if (record != ComponentRef::kNoObject)
      out.emplace_back(dftest::getText(dftest::slotOf(record, 0)), dftest::getText(dftest::slotOf(record, 1)));
  }
  return out;
}

// ---- enumeration

TEST_F(PendraEnum, BootRecordCameraGetsRamFirmwareAndIsListedInTheNextEnumeration) {
  sim::usb2::Camera cam;
  cam.ProgramBootRecord("PEN0001", 0x3C);
  cam.PlugIn();
  ASSERT_EQ(cam.ProductId(), sim::usb2::kPidBootRecord);
  // This pass loads the RAM firmware, which changes the product ID, but the camera is not counted
  // yet: the result is 0 here and 1 in the next pass.
  EXPECT_EQ(m_enum->EnumUSBDevices(), 0);
  EXPECT_EQ(cam.ProductId(), sim::usb2::kPidRunning);
  EXPECT_EQ(cam.FirmwareVersion(), 53);
  EXPECT_EQ(m_enum->EnumUSBDevices(), 1);
  ASSERT_NE(entry("PEN0001"), INVALID_ID);
  EXPECT_EQ(dftest::getText(dftest::slotOf(entry("PEN0001"), zo::desProduct)), "Pendra-SimV033G");
  EXPECT_EQ(state("PEN0001"), zo::dsPresent);
  EXPECT_EQ(dftest::getInt(dftest::slotOf(entry("PEN0001"), zo::desFirmwareVersion)), 53);
}

TEST_F(PendraEnum, RamFirmwareGoesOnlyToTheMakersBootRecordAndTheBareController) {
  sim::usb2::Camera foreign, bare;
  // Bytes 1 and 2 are the vendor ID, low byte first (0x1234), and bytes 3 and 4 the product ID.
  // The product ID equals that of the maker's boot record, so the vendor ID is what must keep the
  // firmware away from this device.
  foreign.SetEeprom(0, {0xC0, 0x34, 0x12, 0x01, 0x01, 0x3C, 0x00, 0x00});
  foreign.PlugIn();
  bare.PlugIn();  // blank EEPROM: the controller's factory IDs
  ASSERT_EQ(bare.ProductId(), sim::usb2::kPidUnprogrammed);
  EXPECT_EQ(m_enum->EnumUSBDevices(), 0);
  EXPECT_EQ(foreign.ProductId(), sim::usb2::kPidBootRecord);
  EXPECT_EQ(foreign.FirmwareVersion(), 0);
  EXPECT_EQ(bare.ProductId(), sim::usb2::kPidRunning);
  EXPECT_EQ(m_enum->EnumUSBDevices(), 0);  // running, but without a serial: not listed
}

TEST_F(PendraEnum, UnknownModelAndBadDeviceIdStillGiveAnEntry) {
  sim::usb2::Camera& cam = camera("PEN0002", 0x00EE);
  // The last EEPROM byte holds the device ID. 0xFF is 255, above the 251 that CPendraSetID already
  // refuses, and the entry shows 0 instead.
  cam.SetEeprom(8191, {0xFF});
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  EXPECT_EQ(dftest::getText(dftest::slotOf(entry("PEN0002"), zo::desProduct)), "");
  EXPECT_EQ(dftest::getInt(dftest::slotOf(entry("PEN0002"), zo::desDeviceID)), 0);
}

TEST_F(PendraEnum, UnplugMarksTheEntryAbsentAndReplugPresentWithFreshValues) {
  sim::usb2::Camera& cam = camera("PEN0003");
  cam.SetEeprom(8191, {7});
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  // From here on the test makes no EnumUSBDevices call: unplugging and replugging alone have to
  // move the state, which happens asynchronously and is therefore waited for.
  m_enum->SetReady(true);
  EXPECT_EQ(dftest::getInt(dftest::slotOf(entry("PEN0003"), zo::desDeviceID)), 7);
  cam.Unplug();
  ASSERT_TRUE(waitUntil([&] { return state("PEN0003") == zo::dsAbsent; }));
  // Changed while the camera is unplugged, so a 9 in the entry can only come from reading the
  // EEPROM again after the replug.
  cam.SetEeprom(8191, {9});
  cam.PlugIn();
  // The device ID is read as soon as the state is dsPresent, so the entry must have its fresh
  // values no later than that state.
  ASSERT_TRUE(waitUntil([&] { return state("PEN0003") == zo::dsPresent; }));
  EXPECT_EQ(dftest::getInt(dftest::slotOf(entry("PEN0003"), zo::desDeviceID)), 9);
}

// ---- user data

TEST_F(PendraEnum, UserDataIsReadAtEnumerationAndRefreshedOnReconnect) {
  sim::usb2::Camera& cam = camera("PEN0004");
  auto two = userDataBlock({{"alpha", "1"}, {"beta", "2"}});
  cam.SetEeprom(7000, two);
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  zo::DevicePendra* d = m_enum->FindPendra("PEN0004");
  ASSERT_EQ(records("PEN0004"), 2u);
  ASSERT_NE(d->FindUserDataEntry("beta"), INVALID_ID);
  EXPECT_EQ(d->FindUserDataEntry("gamma"), INVALID_ID);

  // KeepCachedData: a reconnect leaves the lists alone.
  cam.SetEeprom(7000, userDataBlock({{"only", "x"}}));
  // The EEPROM now holds one record, but the entry keeps showing the two it read first.
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  EXPECT_EQ(records("PEN0004"), 2u);

  // Slot 1 of the user-data list selects what a reconnect does. With 1 the next enumeration
  // replaces the cached records, so the count drops from 2 to 1 and "alpha" is gone.
  HOBJ reconnect = dftest::slotOf(d->userDataList(), 1);
  ASSERT_EQ(dftest::setInt(reconnect, 1), 0);
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  EXPECT_EQ(records("PEN0004"), 1u);
  EXPECT_NE(d->FindUserDataEntry("only"), INVALID_ID);
  EXPECT_EQ(d->FindUserDataEntry("alpha"), INVALID_ID);

  // Records with equal names are all kept, which gives 3, and a lookup by name returns the first
  // one in slot order.
  cam.SetEeprom(7000, userDataBlock({{"twin", "first"}, {"twin", "second"}, {"c", "3"}}));
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  EXPECT_EQ(records("PEN0004"), 3u);
  HOBJ first = d->FindUserDataEntry("twin");
  ASSERT_NE(first, INVALID_ID);
  EXPECT_EQ(dftest::getText(dftest::slotOf(first, 1)), "first");
}

TEST_F(PendraEnum, UserDataWrittenThroughTheEntryLandsInTheEeprom) {
  sim::usb2::Camera& cam = camera("PEN0005");
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  zo::DevicePendra* d = m_enum->FindPendra("PEN0005");
  HOBJ rec = INVALID_ID;
  ASSERT_EQ(d->CreateUserDataEntry(&rec), 0);
  ASSERT_EQ(dftest::setText(dftest::slotOf(rec, 0), "lens"), 0);
  ASSERT_EQ(dftest::setText(dftest::slotOf(rec, 1), "25mm"), 0);
  ASSERT_EQ(d->WriteUserDataToHardware(), 0);
  EXPECT_EQ(updateResult("PEN0005"), zo::urSetUserDataWriteOK);
  // Area 1 holds the block where a driver that keeps one copy reads it.
  auto e = cam.Eeprom();
  std::vector<zo::UserDataEntry> decoded;
  // Only the 512 bytes from 7000 are decoded, which shows that the first copy is complete without
  // help from the second.
  zo::DecodeUserDataBlock(&e[7000], 512, decoded, nullptr);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0].name, "lens");
  EXPECT_EQ(decoded[0].data, "25mm");
  // Such a driver writing area 1 afterwards: its block is the newest, not the second copy.
  cam.SetEeprom(7000, userDataBlock({{"lens", "50mm"}}));
  // The second copy still holds "25mm" from the write above. Finding "50mm" after the refresh
  // proves that the changed area 1 wins over it.
  ASSERT_EQ(dftest::setInt(dftest::slotOf(d->userDataList(), 1), 1), 0);  // UpdateFromDeviceData
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  EXPECT_EQ(recordsOf(*d), (std::vector<std::pair<std::string, std::string>>{{"lens", "50mm"}}));
}

// Writes that lose the EEPROM's power at spread points (pages half written included), one after the other
// on a camera whose block was written with one copy: each reports its failure and leaves the old or the
// new records for the next enumeration, also when the write before it was cut. Twice through the points,
// after a whole write the second time and backwards, so that cuts follow cuts of every other part.
TEST_F(PendraEnum, UserDataWritesCutShortLeaveTheOldOrTheNewRecords) {
  using Records = std::vector<std::pair<std::string, std::string>>;
  // 3 or 4 records that fill most of the block, so that a cut in a copy tears it.
  auto generation = [](int g) {
    Records r;
    // Even generations have 3 records, odd ones 4. The number in front of the data tells apart
    // generations whose letters repeat after 26, such as 1 and 27, so no generation can be
    // mistaken for another.
    for (int i = 0; i < 3 + g % 2; ++i)
      r.emplace_back("rec" + std::to_string(i), std::to_string(g) + std::string(100 + 7 * i, char('a' + (g + i) % 26)));
    return r;
  };
  // A whole write sends a copy, its record, the other copy, its record: cut at the start of each, one byte
  // in, in the middle and one byte before the end.
  constexpr long kCopy = 512, kRecord = 16;
  std::vector<long> cuts;
  long start = 0;
  // The parts start at 0, 512, 528 and 1040 and end at 1056. The first copy gives cuts after 0, 1,
  // 256 and 511 bytes, and its record gives 512, 513, 520 and 527.
  for (long length : {kCopy, kRecord, kCopy, kRecord}) {
    for (long at : {0L, 1L, length / 2, length - 1}) cuts.push_back(start + at);
    start += length;
  }
  // A copy, because insert must not take its range from the vector it grows, and because the
  // reversed half should not contain the -1. Together this makes 16 + 1 + 16 = 33 writes.
  const std::vector<long> forward = cuts;
  cuts.push_back(-1);  // whole
  cuts.insert(cuts.end(), forward.rbegin(), forward.rend());
  sim::usb2::Camera& cam = camera("PCUT01");
  cam.SetEeprom(7000, userDataBlock(generation(0)));
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  zo::DevicePendra* d = m_enum->FindPendra("PCUT01");
  // Without this setting the enumerations in the loop would leave the cached lists alone, and the
  // test would compare the records it had just created instead of those in the EEPROM.
  ASSERT_EQ(dftest::setInt(dftest::slotOf(d->userDataList(), 1), 1), 0);  // UpdateFromDeviceData
  ASSERT_EQ(recordsOf(*d), generation(0));
  int current = 0, sawOld = 0, sawNew = 0;
  for (size_t k = 0; k < cuts.size(); ++k) {
    SCOPED_TRACE("write " + std::to_string(k + 1) + " cut after " + std::to_string(cuts[k]) + " bytes");
    const int next = static_cast<int>(k) + 1;
    // Runs from the highest index down, so that a deletion cannot shift an index still to come.
    // The signed counter lets an empty list end the loop at once.
    for (int i = static_cast<int>(ComponentRef(d->entriesList()).listSize()) - 1; i >= 0; --i)
      d->DeleteUserDataEntry(i);
    for (const auto& [name, data] : generation(next)) {
      HOBJ record = INVALID_ID;
      ASSERT_EQ(d->CreateUserDataEntry(&record), 0);
      ASSERT_EQ(dftest::setText(dftest::slotOf(record, 0), name), 0);
      ASSERT_EQ(dftest::setText(dftest::slotOf(record, 1), data), 0);
    }
    // Armed only now, so that the byte count applies to the write that follows. A negative value
    // means no cut.
    cam.SetEepromPowerCut(cuts[k]);
    const bool whole = cuts[k] < 0;
    EXPECT_EQ(d->WriteUserDataToHardware() == 0, whole);
    EXPECT_EQ(updateResult("PCUT01"), whole ? zo::urSetUserDataWriteOK : zo::urSetUserDataWriteError);
    // Power is back before the enumeration, so that reading the records is not disturbed.
    cam.SetEepromPowerCut(-1);
    ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
    const Records read = recordsOf(*d);
    // A whole write must give the new records. A cut one may give either set, but nothing mixed,
    // torn or empty. The loop cannot go on otherwise, as the next pass relies on knowing what the
    // camera holds.
    ASSERT_TRUE(read == generation(next) || (!whole && read == generation(current))) << read.size() << " records";
    // "current" follows what was read back, not what the write reported: a write that failed late
    // can still have left its new records, and these are then the old ones for the next cut.
    if (read == generation(next)) {
      current = next;
      ++sawNew;
    } else {
      ++sawOld;
    }
  }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

// ---- hardware update commands

TEST_F(PendraEnum, FirmwareUpdateRefusesADeviceInUseAndWritesOtherwise) {
  sim::usb2::Camera& cam = camera("PEN0006");
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  HOBJ e = entry("PEN0006");
  {
    // While a mutex named after the serial exists, the command takes the camera as in use and
    // returns -2102. The braces end its life before the update that has to succeed.
    auto inUse = platform::Mutex::create(false, "PEN0006_Mutex");
    zo::CPendraLoadFW update(e, nullptr);
    EXPECT_EQ(update.PerformUpdate(), -2102);
    EXPECT_EQ(updateResult("PEN0006"), zo::urDevAlreadyInUse);
  }
  ASSERT_EQ(dftest::setInt(m_enum->FindPendra("PEN0006")->feature("FirmwareVersionToUpload").handle(), 50), 0);
  zo::CPendraLoadFW update(e, nullptr);
  EXPECT_EQ(update.PerformUpdate(), 0);
  EXPECT_EQ(updateResult("PEN0006"), zo::urUpdateFWOK);
  // The descriptor is the 8-byte head of the image; 0xC2 marks one whose code boots from the
  // EEPROM, unlike the 0xC0 record that holds only IDs.
  EXPECT_EQ(update.bootDescriptor().size(), 8u);
  EXPECT_EQ(update.bootDescriptor()[0], 0xC2);
  zo::CPendraLoadFW verify(e, nullptr);
  // Run(true) only compares. The EEPROM holds version 50, so this passes, and the same call with
  // 51 selected fails with -2122.
  EXPECT_EQ(verify.Run(true), 0);
  EXPECT_EQ(updateResult("PEN0006"), zo::urVerifyFWOK);
  ASSERT_EQ(dftest::setInt(m_enum->FindPendra("PEN0006")->feature("FirmwareVersionToUpload").handle(), 51), 0);
  zo::CPendraLoadFW mismatch(e, nullptr);
  EXPECT_EQ(mismatch.Run(true), -2122);
  EXPECT_EQ(updateResult("PEN0006"), zo::urVerifyFWError);
  // Written firmware starts at the next power-up. Version 50 running afterwards also shows that
  // the failed comparison with 51 changed nothing.
  cam.Unplug();
  cam.PlugIn();
  EXPECT_EQ(cam.FirmwareVersion(), 50);
}

TEST_F(PendraEnum, DeviceIdCommandChecksItsRangeBeforeTouchingTheCamera) {
  sim::usb2::Camera& cam = camera("PEN0007");
  cam.SetEeprom(8191, {4});
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  // An unchanged write count shows that the refusal of 251 comes before any EEPROM access that
  // writes.
  size_t writes = cam.EepromWrites();
  zo::CPendraSetID tooBig(entry("PEN0007"), nullptr, 251);
  EXPECT_EQ(tooBig.PerformUpdate(), -2122);
  EXPECT_EQ(updateResult("PEN0007"), 7);
  EXPECT_EQ(cam.EepromWrites(), writes);
  zo::CPendraSetID set(entry("PEN0007"), nullptr, 12);
  EXPECT_EQ(set.PerformUpdate(), 0);
  EXPECT_EQ(updateResult("PEN0007"), zo::urSetDevIDOK);
  EXPECT_EQ(cam.Eeprom()[8191], 12);
  EXPECT_EQ(dftest::getInt(dftest::slotOf(entry("PEN0007"), zo::desDeviceID)), 12);
  // -1 leaves the ID as it is and still counts as success.
  zo::CPendraSetID keep(entry("PEN0007"), nullptr, -1);
  EXPECT_EQ(keep.PerformUpdate(), 0);
  EXPECT_EQ(cam.Eeprom()[8191], 12);
}

TEST_F(PendraEnum, SerialAndTypeCommandRewritesTheTypeOrBoth) {
  sim::usb2::Camera& cam = camera("PEN0008");
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  zo::CPendraSetSerialAndType type(entry("PEN0008"), nullptr, "PEN0008", "Pendra-SimP031G", true);
  EXPECT_EQ(type.PerformUpdate(), 0);
  auto e = cam.Eeprom();
  // The type is stored low byte first: 0x5C + 0x800 is 0x85C, so e[5] is 0x5C and e[6] is 0x08.
  EXPECT_EQ(e[5] | (e[6] << 8), 0x5C + 0x800);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e[8160])), "PEN0008");
  zo::CPendraSetSerialAndType both(entry("PEN0008"), nullptr, "PEN0099", "Pendra-SimM001G", false);
  EXPECT_EQ(both.PerformUpdate(), 0);
  EXPECT_EQ(updateResult("PEN0008"), zo::urUpdateFWOK);
  // After a change of serial the entry shows the new one with "_temp" added, while the EEPROM
  // holds the plain text. The entry is still found under its old name.
  EXPECT_EQ(dftest::getText(dftest::slotOf(entry("PEN0008"), zo::desSerial)), "PEN0099_temp");
  e = cam.Eeprom();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&e[8160])), "PEN0099");
  zo::CPendraSetSerialAndType unknown(entry("PEN0008"), nullptr, "PEN0008", "NoSuchModel", false);
  EXPECT_EQ(unknown.PerformUpdate(), -2122);
  EXPECT_EQ(updateResult("PEN0008"), zo::urUpdateFWError);
}

TEST_F(PendraEnum, ProductionAreaTakesAtMost23CharactersOrAClear) {
  sim::usb2::Camera& cam = camera("PEN0009");
  ASSERT_EQ(m_enum->EnumUSBDevices(), 1);
  // The area runs from 8130 to 8159 and ends just before the serial at 8160. Of its 30 bytes, 23
  // at most are text, so 24 characters are refused.
  zo::CPendraWriteEEPROM tooLong(entry("PEN0009"), nullptr, std::string(24, 'x'), 8130, 30);
  EXPECT_EQ(tooLong.PerformUpdate(), -2122);
  zo::CPendraWriteEEPROM text(entry("PEN0009"), nullptr, "line 7", 8130, 30);
  EXPECT_EQ(text.PerformUpdate(), 0);
  auto e = cam.Eeprom();
  uint8_t expected[30];
  ASSERT_TRUE(zo::CPendraWriteEEPROM::BuildBlock("line 7", expected));
  EXPECT_EQ(std::vector<uint8_t>(e.begin() + 8130, e.begin() + 8160), std::vector<uint8_t>(expected, expected + 30));
  // The expected block comes from the command's own BuildBlock, so the first two bytes are also
  // compared with fixed values.
  EXPECT_EQ(e[8130], 0xF0);
  EXPECT_EQ(e[8131], 0xCA);
  // The word "clear" is a command and not stored as text: the whole area is filled with 0xFF.
  zo::CPendraWriteEEPROM clear(entry("PEN0009"), nullptr, "clear", 8130, 30);
  EXPECT_EQ(clear.PerformUpdate(), 0);
  EXPECT_EQ(updateResult("PEN0009"), 0);
  e = cam.Eeprom();
  EXPECT_EQ(std::vector<uint8_t>(e.begin() + 8130, e.begin() + 8160), std::vector<uint8_t>(30, 0xFF));
}

}  // namespace
