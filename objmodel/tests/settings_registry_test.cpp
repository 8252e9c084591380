// Settings in the registry store through the exports: round trips across processes, scopes, replacement.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "settings_test_support.h"

namespace {

using namespace settings_test;

// The store's root comes from the environment before the library first touches it.
class SettingRegistry : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = freshDir("registry");
    std::filesystem::permissions(root, std::filesystem::perms::owner_all);
    setenv("ZO_REGISTRY_ROOT", root.c_str(), 1);
  }
  static std::filesystem::path root;
};
std::filesystem::path SettingRegistry::root;

bool keyExists(platform::RegKey hive, const std::string& path) {
  platform::RegKey key = platform::kRegInvalidKey;
  if (platform::RegOpenKey(hive, path, &key) != platform::kRegSuccess) return false;
  platform::RegCloseKey(key);
  return true;
}

TEST_F(SettingRegistry, RoundTripsIntoAnotherProcess) {
  HLIST list = newList("Device");
  setContentDescriptor(list, "CameraSettings");
  const HOBJ exposure = addProp(list, "Exposure", vtInt, 1, 3, "%d");
  ASSERT_EQ(setInt(exposure, 20000), 0);
  ASSERT_EQ(setInt(exposure, 100000, -1), 0);
  HLIST sub = addList(list, "Image");
  const HOBJ names = addProp(sub, "Names", vtString, 3);
  setText(names, "a", 0);
  setText(names, "", 1);
  setText(names, "c", 2);
  const HOBJ empty = addProp(sub, "Nothing", vtString, 0);
  ASSERT_EQ(zoPropListExport(list, "Group\\Camera", sfNative | sfConstants, 1, 0), 0) << lastErrorText();
  EXPECT_TRUE(
      keyExists(platform::HKEY_CURRENT_USER, "SOFTWARE\\Ostrand\\Settings\\Group\\Camera\\Device\\Image"));
  EXPECT_FALSE(keyExists(platform::HKEY_CURRENT_USER, "SOFTWARE\\Ostrand\\SettingsStaging"))
      << "staging tree left behind";
  EXPECT_EQ(zoDoesSettingExist("Group\\Camera", sfNative, 1, 0), 0);
  EXPECT_EQ(zoDoesSettingExist("Group\\Camera", sfNative, 0, 0), -2025) << "scopes are separate";
  (void)empty;

  EXPECT_EQ(runInChild([&] {
              HLIST copy = INVALID_ID;
              if (zoPropListImport(&copy, "Group\\Camera", sfNative | sfConstants, 1, 0) != 0) return 1;
              const HOBJ e = find(copy, "Exposure");
              if (getInt(e) != 20000 || getInt(e, -1) != 100000) return 2;
              const HOBJ n = find(copy, "Names");
              if (valCount(n) != 3 || getText(n, 0) != "a" || getText(n, 1) != "" || getText(n, 2) != "c")
                return 3;
              char descriptor[64] = {};
              unsigned size = sizeof(descriptor);
              if (zoSettingGetContentDescriptor("Group\\Camera", sfNative, 1, descriptor, &size, 0) != 0)
                return 4;
              return std::string(descriptor) == "CameraSettings" ? 0 : 5;
            }),
            0);

  ASSERT_EQ(setInt(exposure, 5), 0);
  setText(names, "changed", 1);
  ASSERT_EQ(zoPropListUpdate(list, "Group\\Camera", sfNative | sfListDriven, 1, 0), 0) << lastErrorText();
  EXPECT_EQ(getInt(exposure), 20000);
  EXPECT_EQ(getText(names, 1), "");
  EXPECT_EQ(zoDeleteSetting("Group\\Camera", sfNative, 1, 0), 0);
  EXPECT_EQ(zoDoesSettingExist("Group\\Camera", sfNative, 1, 0), -2025);
  zoPropListDelete(list, 1);
}

TEST_F(SettingRegistry, ExportReplacesTheWholeTree) {
  HLIST list = newList("Device");
  setContentDescriptor(list, "T");
  const HOBJ keep = addProp(list, "Keep", vtInt);
  const HOBJ drop = addProp(list, "Drop", vtInt);
  setInt(keep, 1);
  ASSERT_EQ(zoPropListExport(list, "Replace", sfNative, 0, 0), 0) << lastErrorText();
  ASSERT_EQ(zoPropListRemoveComp(drop, 1), 0);
  ASSERT_EQ(zoPropListExport(list, "Replace", sfNative, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(runInChild([] {
              HLIST copy = INVALID_ID;
              if (zoPropListImport(&copy, "Replace", sfNative, 0, 0) != 0) return 1;
              return find(copy, "Drop") == INVALID_ID && getInt(find(copy, "Keep")) == 1 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(zoPropListExport(list, "Replace", sfNative | sfDerivedLists, 0, 0), -2008);
  // An export that fails leaves the stored setting as it was.
  HLIST unstorable = newList("..");
  EXPECT_EQ(zoPropListExport(unstorable, "Replace", sfNative, 0, 0), -2025);
  HLIST kept = INVALID_ID;
  ASSERT_EQ(zoPropListImport(&kept, "Replace", sfNative, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(getInt(find(kept, "Keep")), 1);
  zoPropListDelete(kept, 1);
  zoPropListDelete(unstorable, 1);
  HLIST untyped = newList("Untyped");
  ASSERT_EQ(zoPropListExport(untyped, "Untyped", sfNative, 0, 0), 0);
  EXPECT_EQ(zoPropListUpdate(untyped, "Untyped", sfNative, 0, 0), -2006)
      << "an update needs a stored descriptor";
  EXPECT_EQ(zoPropListUpdate(untyped, "Untyped", sfNative | sfFile, 0, 0), -2029);
  zoPropListDelete(list, 1);
  zoPropListDelete(untyped, 1);
}

TEST_F(SettingRegistry, RawTreesAndLongValuesComeBack) {
  using namespace platform;
  RegKey key = kRegInvalidKey;
  uint32_t disposition = 0;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Vendor\\Tool\\Sub", kRegOptionNonVolatile, &key, &disposition),
            kRegSuccess);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKey(HKEY_CURRENT_USER, "Vendor\\Tool", &key), kRegSuccess);
  const uint32_t count = 7;
  ASSERT_EQ(RegSetValue(key, "Count", kRegDword, &count, sizeof(count)), kRegSuccess);
  setenv("ZO_SETTINGS_TEST_DIR", "/opt/cam", 1);
  const char path[] = "%ZO_SETTINGS_TEST_DIR%/lut";
  ASSERT_EQ(RegSetValue(key, "Path", kRegExpandSz, path, sizeof(path)), kRegSuccess);
  RegCloseKey(key);
  HLIST raw = INVALID_ID;
  ASSERT_EQ(zoPropListImport(&raw, "Vendor\\Tool", sfNative | sfRaw, 1, 0), 0) << lastErrorText();
  EXPECT_EQ(getInt(find(raw, "Count")), 7);
  EXPECT_EQ(getText(find(raw, "Path")), "/opt/cam/lut");
  EXPECT_NE(find(raw, "Sub"), INVALID_ID);
  zoPropListDelete(raw, 1);

  HLIST list = newList("Long");
  const HOBJ text = addProp(list, "Text", vtString);
  std::string longText(523264, 'x');
  longText.back() = 'y';
  ASSERT_EQ(setText(text, longText), 0);
  ASSERT_EQ(zoPropListExport(list, "Long", sfNative, 0, 0), 0) << lastErrorText();
  ASSERT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrand\\Settings\\Long\\Long\\Text"));
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrand\\Settings\\Long\\Long\\Text", &key), kRegSuccess);
  uint32_t type = 0, size = 0;
  EXPECT_EQ(RegQueryValue(key, "data_0", &type, nullptr, &size), kRegSuccess);
  EXPECT_EQ(size, 523264u);
  EXPECT_EQ(RegQueryValue(key, "data_1", &type, nullptr, &size), kRegSuccess);
  EXPECT_EQ(size, 2u);
  RegCloseKey(key);
  HLIST copy = INVALID_ID;
  ASSERT_EQ(zoPropListImport(&copy, "Long", sfNative, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(getText(find(copy, "Text")), longText);
  zoPropListDelete(copy, 1);
  zoPropListDelete(list, 1);
}

}  // namespace
