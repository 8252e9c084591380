// Setting operations of an opened test device: save and load in every store, the defaults, a failed
// load, and the automatic loading at open with its stage order and hostile serial numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "driver_harness.h"
#include "platform/registry.h"

namespace dh {
namespace {

using Names = std::vector<std::string>;
namespace fs = std::filesystem;

// Drives test devices through their method and property components and looks at the stores from
// outside with zoDoesSettingExist and zoDeleteSetting. RequestCount serves as the marker: a test
// stores one value, sets another and loads, so the count read back tells which stored setting was
// applied. Native settings outlive a device and steer the automatic loading at the next open, so
// the order of saving, closing and reopening matters, and TearDown deletes the names used here.
// Log checks come after the device is closed.
constexpr const char* kFamily = "TestDriverFamily";
// Family and product are the names tried at open after the serial number, so both must match what
// the test devices report.
constexpr const char* kProduct = "TestDriverProduct";

// Builds the arguments of a method component: the text, then one ptInt per value, so {flags,
// scope} gives three parameters. Only the pointer of the text is stored, so the string must
// outlive the call that uses the result.
std::vector<UParam> TextParams(const std::string& text, std::initializer_list<int> values = {}) {
  std::vector<UParam> params(1);
  params[0].type = ptString;
  params[0].value.pStr = const_cast<char*>(text.c_str());
  for (int v : values) {
    UParam p{};
    p.type = ptInt;
    p.value.intVal = v;
    params.push_back(p);
  }
  return params;
}

// Both parameters borrow their characters, so a and b must stay alive and unchanged until the
// method call has returned.
std::vector<UParam> TwoTexts(const std::string& a, const std::string& b) {
  std::vector<UParam> params(2);
  params[0].type = params[1].type = ptString;
  params[0].value.pStr = const_cast<char*>(a.c_str());
  params[1].value.pStr = const_cast<char*>(b.c_str());
  return params;
}

class DriverSettingsTest : public ::testing::Test {
 protected:
  // The directory is not emptied, so files of earlier tests stay in it; each test therefore uses
  // file names of its own.
  void SetUp() override { dir = DriverLibrary::Instance().dataDir + "/settings"; fs::create_directories(dir); }
  void TearDown() override {
    // Native settings would be found by the next open.
    for (const char* name : {"Default", kFamily, kProduct, "TD0001", "TD0002", "TD0003", "TD0004", "###x", "x",
                             "TestDriverFamily_SYS"}) {
      // Both scopes are cleared and the results ignored, as a single test stores only some of
      // these names. A test that stores under a new native name has to add it to the list.
      for (int scope : {0, 1}) zoDeleteSetting(name, sfNative, scope, 0);
    }
  }

  // Scope 1 is the user's scope and 0 the system-wide one, which the log lines of the automatic
  // loading test confirm.
  static int Save(const OpenDevice& d, const std::string& name, int flags, int scope) {
    auto p = TextParams(name, {flags, scope});
    return d.CallWith("DriverData/Methods/SaveSettings@isii", p);
  }
  static int Load(const OpenDevice& d, const std::string& name, int flags, int scope) {
    auto p = TextParams(name, {flags, scope});
    return d.CallWith("DriverData/Methods/LoadSettings@isii", p);
  }
  static int Create(const OpenDevice& d, const std::string& name, const std::string& parent) {
    auto p = TwoTexts(name, parent);
    return d.CallWith("DriverData/Methods/CreateSetting@iss", p);
  }
  // The settings' names; a deleted setting leaves an empty slot.
  static Names Settings(const OpenDevice& d) {
    Names names = ChildNames(d.Find("DriverData/ImagingSubsystem/Setting"));
    std::erase(names, std::string());
    return names;
  }
  static std::string BasedOn(const OpenDevice& d, const std::string& setting) {
    return GetText(d.Find("DriverData/ImagingSubsystem/Setting/" + setting + "/BasedOn"));
  }
  static HOBJ RequestCount(const OpenDevice& d) { return d.Find("DriverData/System/RequestCount"); }
  static std::string Loaded(const OpenDevice& d) { return GetText(d.Find("DriverData/Info/LoadedSettings")); }

  // Everything the device's log writer wrote so far (complete once the device is closed).
  static std::string LogOf(const std::string& serial) {
    std::string all;
    for (const auto& entry : fs::directory_iterator(DriverLibrary::Instance().dataDir + "/Logs")) {
      // rfind at position 0 accepts only names that begin with the serial number. Several matching
      // files are joined in directory order, which is unspecified, so the order of lines is kept
      // only within one file.
      if (entry.path().filename().string().rfind(serial, 0) != 0) continue;
      std::ifstream in(entry.path());
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }

  std::string dir;
};

// Saves A (based on Base) and B (based on A) with a value, changes both, loads the setting back.
TEST_F(DriverSettingsTest, SaveAndLoadRebuildsDerivedSettingsInEveryStore) {
  const std::string file = dir + "/roundtrip.xml";
  const struct {
    std::string name;
    int flags;
    int scope;
  } stores[] = {{file, sfFile, 0}, {"TD0001", sfNative, 1}, {"TD0001", sfNative, 0}, {"roundtrip", sfRAM, 0}};
  for (const auto& store : stores) {
    SCOPED_TRACE(store.name + " flags " + std::to_string(store.flags));
    // A new device per round starts without the A and B of the round before, so both can be
    // created again.
    OpenDevice d("TD0001");
    ASSERT_EQ(Create(d, "A", "Base"), 0);
    ASSERT_EQ(Create(d, "B", "A"), 0);
    ASSERT_EQ(SetInt(RequestCount(d), 7), 0);
    ASSERT_EQ(Save(d, store.name, store.flags, store.scope), 0) << LastError().second;
    // The 3 overwrites the saved 7, so reading 7 after the load proves that the value came from
    // the store.
    ASSERT_EQ(SetInt(RequestCount(d), 3), 0);
    ASSERT_EQ(Create(d, "C", "Base"), 0);  // not in the stored table: removed by the load
    ASSERT_EQ(Load(d, store.name, store.flags, store.scope), 0) << LastError().second;
    EXPECT_EQ(GetInt(RequestCount(d)), 7);
    // The comparison covers the order too: A has to come before B, which is based on it.
    EXPECT_EQ(Settings(d), (Names{"Base", "A", "B"}));
    EXPECT_EQ(BasedOn(d, "A"), "Base");
    EXPECT_EQ(BasedOn(d, "B"), "A");
    EXPECT_EQ(BasedOn(d, "Base"), "Default");
    // TD0001 is also this device's serial number, so the next round's open would find the setting
    // and no longer start from the defaults.
    if (store.flags == sfNative) zoDeleteSetting(store.name.c_str(), sfNative, store.scope, 0);  // not for the next open
  }
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("<HierarchyTable>"), std::string::npos);
  // A file with another extension left behind by saving would fail here. The loop also sees the
  // files of tests that ran earlier, so those have to end in .xml as well.
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().extension(), ".xml") << entry.path();
}

TEST_F(DriverSettingsTest, WithoutTableTheSettingsStayAndTheValuesLoad) {
  OpenDevice d("TD0001");
  const std::string file = dir + "/only-base.xml";
  ASSERT_EQ(SetInt(RequestCount(d), 6), 0);
  ASSERT_EQ(Save(d, file, sfFile, 0), 0);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With Base as the only setting no table is written, so the load has nothing to rebuild the
  // settings from. A, created after the save, therefore survives while the count goes from 2 back
  // to 6.
  EXPECT_EQ(text.find("HierarchyTable"), std::string::npos);
  ASSERT_EQ(Create(d, "A", "Base"), 0);
  ASSERT_EQ(SetInt(RequestCount(d), 2), 0);
  ASSERT_EQ(Load(d, file, sfFile, 0), 0);
  EXPECT_EQ(GetInt(RequestCount(d)), 6);
  EXPECT_EQ(Settings(d), (Names{"Base", "A"}));
}

// A derived setting stored without its table entry (a save cut short, a file put together elsewhere):
// the load fails and names it, and the settings stay as they were.
TEST_F(DriverSettingsTest, ADerivedSettingWithoutItsTableEntryFailsTheLoadNamingIt) {
  const std::string file = dir + "/no-table.xml";
  for (const int flags : {int(sfFile), int(sfNative)}) {
    SCOPED_TRACE(flags);
    const std::string name = flags == sfFile ? file : "TD0002";
    OpenDevice d("TD0001");
    ASSERT_EQ(Create(d, "Derived", "Base"), 0);
    // Scope 1 puts the native setting under HKEY_CURRENT_USER, where the table's key is deleted
    // below.
    ASSERT_EQ(Save(d, name, flags, 1), 0) << LastError().second;
    if (flags == sfFile) {
      std::ifstream in(file);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t begin = text.find("<HierarchyTable>");
      const size_t end = text.find("</HierarchyTable>\n");
      ASSERT_NE(begin, std::string::npos);
      ASSERT_NE(end, std::string::npos);
      // Removes the table with its closing tag and line end. With begin 100 and end 300, the 18
      // characters of the closing text give a length of 300 + 18 - 100 = 218.
      text.erase(begin, end + std::strlen("</HierarchyTable>\n") - begin);
      // The temporary stream is closed at the end of the statement, so the load below reads the
      // complete text.
      std::ofstream(file, std::ios::trunc) << text;
    } else {
      ASSERT_EQ(platform::RegDeleteTree(platform::HKEY_CURRENT_USER, "SOFTWARE\\Ostrand\\Settings\\TD0002_SettingHierarchy"),
                platform::kRegSuccess);
    }
    // Created after the save, so it is still listed only if the failing load leaves the present
    // settings alone.
    ASSERT_EQ(Create(d, "Other", "Base"), 0);
    const int loaded = Load(d, name, flags, 1);
    EXPECT_EQ(loaded, PROPHANDLING_INVALID_FILE_CONTENT);
    EXPECT_NE(LastError().second.find("'Derived'"), std::string::npos) << LastError().second;
    EXPECT_EQ(Settings(d), (Names{"Base", "Derived", "Other"}));
  }
  zoDeleteSetting("TD0002", sfNative, 1, 0);
}

// A stored setting whose table reads but whose values do not: the settings are as before.
TEST_F(DriverSettingsTest, FailedLoadKeepsTheDerivedSettings) {
  OpenDevice d("TD0001");
  const std::string file = dir + "/broken.xml";
  ASSERT_EQ(Create(d, "A", "Base"), 0);
  ASSERT_EQ(Create(d, "B", "A"), 0);
  ASSERT_EQ(Save(d, file, sfFile, 0), 0);
  std::string text;
  {
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // size() is unsigned: below 40 characters the subtraction would wrap and substr would keep the
  // whole text, leaving nothing broken. A text of 1000 characters is cut to 960.
  ASSERT_GT(text.size(), 200u);
  std::ofstream(file, std::ios::trunc) << text.substr(0, text.size() - 40);
  ASSERT_EQ(Create(d, "C", "Base"), 0);
  // Set after the save, so a load that applied some of the values before failing could be noticed
  // by a count other than 5.
  ASSERT_EQ(SetInt(RequestCount(d), 5), 0);

  EXPECT_NE(Load(d, file, sfFile, 0), 0);
  EXPECT_EQ(Settings(d), (Names{"Base", "A", "B", "C"}));
  EXPECT_EQ(BasedOn(d, "B"), "A");
  EXPECT_EQ(BasedOn(d, "C"), "Base");
  EXPECT_EQ(GetInt(RequestCount(d)), 5);

  // A setting that does not exist: the existence error, nothing changed.
  EXPECT_NE(Load(d, dir + "/missing.xml", sfFile, 0), 0);
  EXPECT_NE(Load(d, "missing", sfNative, 1), 0);
  EXPECT_EQ(Settings(d), (Names{"Base", "A", "B", "C"}));
}

TEST_F(DriverSettingsTest, DefaultsUseTheFamilySettingAndDropTheSerialOne) {
  OpenDevice d("TD0002");
  ASSERT_EQ(Save(d, "TD0002", sfNative, 1), 0);
  // zoDoesSettingExist answers 0 when the setting exists, so EXPECT_NE further down means that it
  // is gone.
  ASSERT_EQ(zoDoesSettingExist("TD0002", sfNative, 1, 0), 0);
  ASSERT_EQ(SetInt(RequestCount(d), 4), 0);
  ASSERT_EQ(d.Call("DriverData/Methods/SaveSettingsToDefault@i"), 0) << LastError().second;
  EXPECT_EQ(zoDoesSettingExist(kFamily, sfNative, 1, 0), 0);
  // A remaining serial setting would win at the next open, because the serial number is tried
  // before the family.
  EXPECT_NE(zoDoesSettingExist("TD0002", sfNative, 1, 0), 0);
  ASSERT_EQ(SetInt(RequestCount(d), 2), 0);
  ASSERT_EQ(d.Call("DriverData/Methods/LoadSettingsFromDefault@i"), 0) << LastError().second;
  EXPECT_EQ(GetInt(RequestCount(d)), 4);
  d.Close();
  // The next open falls back to the family setting just stored.
  OpenDevice again("TD0002");
  EXPECT_EQ(Loaded(again), kFamily);
  EXPECT_EQ(GetInt(RequestCount(again)), 4);
}

// The system settings go to the family's "_SYS" setting alone and come back at the next open.
TEST_F(DriverSettingsTest, SystemSettingsSavedToDefaultAreLoadedAtOpen) {
  const auto priority = [](const OpenDevice& d) { return d.Find("DriverData/System/WorkerPriority"); };
  {
    OpenDevice d("TD0004");
    EXPECT_EQ(GetInt(priority(d)), 6);
    ASSERT_EQ(SetInt(priority(d), 4), 0);
    ASSERT_EQ(SetInt(RequestCount(d), 7), 0);
    ASSERT_EQ(d.Call("DriverData/Methods/SaveSystemToDefault@i"), 0) << LastError().second;
    EXPECT_EQ(zoDoesSettingExist("TestDriverFamily_SYS", sfNative, 1, 0), 0);
    EXPECT_NE(zoDoesSettingExist(kFamily, sfNative, 1, 0), 0) << "the driver tree is not stored";
    // Differs from the stored 4 and from the default 6, so the next open shows which of the three
    // values it got.
    ASSERT_EQ(SetInt(priority(d), 5), 0);
  }
  {
    OpenDevice d("TD0004");
    EXPECT_EQ(GetInt(priority(d)), 4);
    EXPECT_EQ(GetInt(RequestCount(d)), 7);
    // The loaded count must also take effect: the list has to hold seven requests, not just report
    // the number.
    EXPECT_EQ(ListSize(d.Find("DriverData/ImagingSubsystem/Requests")), 7);
  }
  // Without the stored setting the priority is 6 again, which shows that the 4 came from the store
  // and not from the device entry.
  ASSERT_EQ(zoDeleteSetting("TestDriverFamily_SYS", sfNative, 1, 0), 0);
  OpenDevice d("TD0004");
  EXPECT_EQ(GetInt(priority(d)), 6);
}

TEST_F(DriverSettingsTest, AutoLoadTriesSerialProductFamilyDefaultUserScopeFirst) {
  // ASSERT macros return from the lambda only, so a failed save is reported but the test goes on.
  // The device closes on return, before the next open searches the stores.
  const auto store = [this](const std::string& name, int scope, int value) {
    OpenDevice d("TD0001");
    ASSERT_EQ(SetInt(RequestCount(d), value), 0);
    ASSERT_EQ(Save(d, name, sfNative, scope), 0);
  };
  // The result is read while the device is open; it closes on return, so LogOf is complete
  // afterwards.
  const auto open = [](int& requestCount) {
    OpenDevice d("TD0003");
    requestCount = GetInt(RequestCount(d));
    return Loaded(d);
  };
  int count = 0;
  EXPECT_EQ(open(count), "none");
  EXPECT_NE(LogOf("TD0003").find("No settings found. Using Driver default."), std::string::npos);

  // Settings are added from the weakest stage to the strongest and none is removed. Each open must
  // therefore prefer the newest over all earlier ones, and the counts 5 to 9 tell them apart.
  store("Default", 1, 5);
  EXPECT_EQ(open(count), "Default");
  EXPECT_EQ(count, 5);
  store(kFamily, 0, 6);  // system-wide family beats the user's "Default"
  EXPECT_EQ(open(count), kFamily);
  EXPECT_EQ(count, 6);
  store(kProduct, 0, 7);
  EXPECT_EQ(open(count), kProduct);
  EXPECT_EQ(count, 7);
  store("TD0003", 0, 8);
  EXPECT_EQ(open(count), "TD0003");
  EXPECT_EQ(count, 8);
  store("TD0003", 1, 9);  // user scope before system-wide scope
  EXPECT_EQ(open(count), "TD0003");
  EXPECT_EQ(count, 9);

  const std::string log = LogOf("TD0003");
  const std::string expected[] = {
      "zo::CDriver::AutoLoadSettingsStage: Default specific setting with user scope restored(Default).",
      "Product family specific setting with system wide scope restored(TestDriverFamily).",
      "Product specific setting with system wide scope restored(TestDriverProduct).",
      "Device specific setting with system wide scope restored(TD0003).",
      "Device specific setting with user scope restored(TD0003)."};
  // Each search starts at the previous hit, so the lines must appear in the order of the opens. A
  // missing line leaves the position alone, and the later ones are still checked.
  size_t at = 0;
  for (const std::string& line : expected) {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }

  // "NoLoad": nothing is searched.
  const HOBJ loadSettings = ChildAt(DriverLibrary::Instance().Entry("TD0003"), 11);
  ASSERT_EQ(SetInt(loadSettings, 1, 1), 0);
  EXPECT_EQ(open(count), "none");
  // All stored settings still exist, so a count of 9 would mean that the user's TD0003 setting had
  // been loaded anyway.
  EXPECT_NE(count, 9);
  // The device entry outlives the opened device, so the switch is set back for later opens of
  // TD0003.
  ASSERT_EQ(SetInt(loadSettings, 0, 1), 0);
  EXPECT_NE(LogOf("TD0003").find("No settings restored. Using Driver default."), std::string::npos);
}

// A serial number names one setting of its own, whatever characters it holds.
TEST_F(DriverSettingsTest, HostileSerialStaysInsideItsOwnName) {
  {
    OpenDevice d("TD0001");
    // Two settings compete: "###x" with 9 is the name "../x" turns into, and "x" with 8 is what it
    // would reach if read as a path. The 9 after opening shows which one was used.
    ASSERT_EQ(SetInt(RequestCount(d), 9), 0);
    ASSERT_EQ(Save(d, "###x", sfNative, 1), 0);
    ASSERT_EQ(SetInt(RequestCount(d), 8), 0);
    ASSERT_EQ(Save(d, "x", sfNative, 1), 0);
  }
  const HOBJ serial = ChildAt(DriverLibrary::Instance().Entry("TD0004"), 6);
  ASSERT_EQ(SetText(serial, "../x", 1), 0);
  {
    OpenDevice d("TD0004");
    // The info text shows the serial number as it was set, not the name it is stored under.
    EXPECT_EQ(Loaded(d), "../x");
    EXPECT_EQ(GetInt(RequestCount(d)), 9);
    ASSERT_EQ(d.Call("DriverData/Methods/SaveSettingsToDefault@i"), 0) << LastError().second;
  }
  // Saving to default drops the setting of this serial number, which is "###x"; the unrelated "x"
  // must remain.
  EXPECT_NE(zoDoesSettingExist("###x", sfNative, 1, 0), 0);
  EXPECT_EQ(zoDoesSettingExist("x", sfNative, 1, 0), 0);
  // The log is still found under TD0004, although the serial number was changed before the open.
  EXPECT_NE(LogOf("TD0004").find("Device specific setting with user scope restored(../x)."), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(DriverLibrary::Instance().dataDir + "/registry")) {
    EXPECT_EQ(entry.path().filename().string().find(".."), std::string::npos) << entry.path();
  }
  // Later tests open the same entry and expect its usual serial number.
  ASSERT_EQ(SetText(serial, "TD0004", 1), 0);
}

}  // namespace
}  // namespace dh
