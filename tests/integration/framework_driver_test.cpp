// The driver framework under the device manager, with the framework's test driver: a user-data write the
// device refuses, and a setting load that the device-specific override fails with a code.
#include <cstdlib>
#include <string>

#include "devhub_last_error.h"
#include "framework_test_driver.h"

using zo::devhub::test::lastErrorText;

namespace integration {
namespace {

// ---------------------------------------------------------------------------------------------
// User data

class UserData : public OpenedDevice {
 protected:
  HOBJ Entry(const std::string& name) { return Handle(m_dev, "UserData/Entries/Entry0/" + name); }
  int Int(HOBJ h) {
    int value = -1;
    EXPECT_EQ(OBJ_GetI(h, &value, 0), 0);
    return value;
  }
  bool Writable(HOBJ h) {
    int flags = 0;
    EXPECT_EQ(OBJ_GetFlags(h, &flags), 0);
    return (flags & cfWriteAccess) != 0;
  }
};

// The handle handed back is the new record's list: its entries are written through it.
TEST_F(UserData, ANewEntrysHandleIsHandedBackAndWritable) {
  OpenDevice("TDU0001");
  HOBJ entry = -1;
  ASSERT_EQ(DMR_CreateUserDataEntry(m_dev, &entry), DMR_NO_ERROR) << lastErrorText();
  ASSERT_NE(entry, -1);
  HOBJ name = -1;
  ASSERT_EQ(OBJ_GetHandle(entry, "Name", &name), 0) << lastErrorText();
  EXPECT_EQ(name, Entry("Name"));
  EXPECT_EQ(OBJ_SetS(name, "calibration", 0), 0) << lastErrorText();
  char text[64] = {};
  EXPECT_EQ(OBJ_GetS(Entry("Name"), text, sizeof text, 0), 0);
  EXPECT_STREQ(text, "calibration");
}

TEST_F(UserData, ARecordIsValidatedOnlyOnceTheDeviceTookIt) {
  OpenDevice("TDU0001");
  FrameworkTestDriver& driver = FrameworkTestDriver::Instance();
  ASSERT_EQ(DMR_CreateUserDataEntry(m_dev, nullptr), DMR_NO_ERROR) << lastErrorText();
  ASSERT_EQ(OBJ_SetS(Entry("Name"), "calibration", 0), 0);
  ASSERT_EQ(OBJ_SetS(Entry("Data"), "1234", 0), 0);
  ASSERT_EQ(Int(Entry("ValidatedEntry")), 0);

  // The device refuses the block: the record stays new, its access and password stay editable.
  EXPECT_EQ(DMR_WriteUserDataToHardware(m_dev), FrameworkTestDriver::kRefusedWrite);
  EXPECT_EQ(Int(Entry("ValidatedEntry")), 0) << "a record that never reached the device is not validated";
  EXPECT_TRUE(Writable(Entry("Access")));
  EXPECT_EQ(OBJ_SetI(Entry("Access"), 3, 0), 0) << "the access of a new record can still be chosen";

  // Once the device takes it, the record is validated and its access is fixed.
  ASSERT_EQ(driver.SetUserData("TDU0001", 256, 0), 0);
  EXPECT_EQ(DMR_WriteUserDataToHardware(m_dev), DMR_NO_ERROR) << lastErrorText();
  EXPECT_EQ(Int(Entry("ValidatedEntry")), 1);
  EXPECT_FALSE(Writable(Entry("Access")));
}

// ---------------------------------------------------------------------------------------------
// Loading a setting

class LoadSetting : public OpenedDevice {
 protected:
  bool HasSetting(const char* name) {
    HLIST list = -1;
    return DMR_FindList(m_drv, name, dmltSetting, 0, &list) == DMR_NO_ERROR && list != -1;
  }
  std::string BasedOn(const char* name) {
    char text[64] = {};
    EXPECT_EQ(OBJ_GetS(Handle(List(dmltSetting, name), "BasedOn"), text, sizeof text, 0), 0) << name;
    return text;
  }
};

TEST_F(LoadSetting, AnOverrideThatAnswersWithACodeLeavesTheSettingsAsTheyWere) {
  OpenDevice("TDL0001");
  FrameworkTestDriver& driver = FrameworkTestDriver::Instance();
  const char* dataDir = std::getenv("ZOORVANT_DUZUDAV_DATA_DIR");
  ASSERT_NE(dataDir, nullptr);
  const std::string stored = std::string(dataDir) + "/seams_hierarchy";
  // Stored: A based on Base, B based on A.
  ASSERT_EQ(DMR_CreateSetting(m_drv, "A", "Base", nullptr), DMR_NO_ERROR) << lastErrorText();
  ASSERT_EQ(DMR_CreateSetting(m_drv, "B", "A", nullptr), DMR_NO_ERROR) << lastErrorText();
  ASSERT_EQ(DMR_SaveSetting(m_drv, stored.c_str(), sfFile, 0), DMR_NO_ERROR) << lastErrorText();
  // Now: also C, which the stored hierarchy does not know.
  ASSERT_EQ(DMR_CreateSetting(m_drv, "C", "Base", nullptr), DMR_NO_ERROR) << lastErrorText();

  ASSERT_EQ(driver.FailLoadSettings("TDL0001", DMR_EXECUTION_FAILED), 0);
  EXPECT_EQ(DMR_LoadSetting(m_drv, stored.c_str(), sfFile, 0), DMR_EXECUTION_FAILED);
  EXPECT_EQ(lastErrorText(), "The test device refused the setting") << "the device's own error reaches the caller";
  EXPECT_TRUE(HasSetting("C")) << "the settings are restored after a failed load";
  EXPECT_EQ(BasedOn("C"), "Base");
  EXPECT_EQ(BasedOn("B"), "A");

  // The same load, accepted, replaces the derived settings by the stored ones.
  ASSERT_EQ(driver.FailLoadSettings("TDL0001", 0), 0);
  EXPECT_EQ(DMR_LoadSetting(m_drv, stored.c_str(), sfFile, 0), DMR_NO_ERROR) << lastErrorText();
  EXPECT_FALSE(HasSetting("C"));
  EXPECT_EQ(BasedOn("B"), "A");
}

}  // namespace
}  // namespace integration
