// Settings in the registry store through the exports: round trips across processes, scopes, replacement.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/registry.h"
#include "settings_test_support.h"

namespace {

using namespace settings_test;

// The store's root comes from the environment before the library first touches it.
class SettingRegistry : public testing::Test {
 protected:
  // Runs once before the first test of the suite. All tests share this one store, so each uses
  // setting names of its own. The directory is limited to its owner before the library gets to see
  // it.
  static void SetUpTestSuite() {
    root = freshDir("registry");
    std::filesystem::permissions(root, std::filesystem::perms::owner_all);
    setenv("ZO_REGISTRY_ROOT", root.c_str(), 1);
  }
  // Static because the suite's setup has no fixture object. The last test also needs it to count
  // files below the store.
  static std::filesystem::path root;
};
std::filesystem::path SettingRegistry::root;

// Opens without creating, so asking does not change the store. Any failure to open counts as
// absent. The handle must be closed again on success.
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
  // A property without any values has to pass through the export as well.
  const HOBJ empty = addProp(sub, "Nothing", vtString, 0);
  ASSERT_EQ(zoPropListExport(list, "Group\\Camera", sfNative | sfConstants, 1, 0), 0) << lastErrorText();
  // The key path is the setting's name, then the root list, then the sub-list. Scope 1 maps to the
  // current user's hive, where backslashes in the setting name make nested keys.
  EXPECT_TRUE(
      keyExists(platform::HKEY_CURRENT_USER, "SOFTWARE\\Ostrand\\Settings\\Group\\Camera\\Device\\Image"));
  EXPECT_FALSE(keyExists(platform::HKEY_CURRENT_USER, "SOFTWARE\\Ostrand\\SettingsStaging"))
      << "staging tree left behind";
  EXPECT_EQ(zoDoesSettingExist("Group\\Camera", sfNative, 1, 0), 0);
  EXPECT_EQ(zoDoesSettingExist("Group\\Camera", sfNative, 0, 0), -2025) << "scopes are separate";
  (void)empty;

  // The child has to rebuild list, limit and strings from the store; the number it returns names
  // the check that failed.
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
  // The stored value at index 1 is an empty string. The update must write it over "changed" and
  // not take it for a missing value.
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
  // Drop is stored by the first export and gone from the list before the second. If the second
  // merged into the existing keys, the import would bring Drop back.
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
  // A list called ".." cannot become a key of its own, so the export fails with -2025. The import
  // that follows must still find Keep with 1 under the same setting name.
  EXPECT_EQ(zoPropListExport(unstorable, "Replace", sfNative, 0, 0), -2025);
  HLIST kept = INVALID_ID;
  ASSERT_EQ(zoPropListImport(&kept, "Replace", sfNative, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(getInt(find(kept, "Keep")), 1);
  zoPropListDelete(kept, 1);
  zoPropListDelete(unstorable, 1);
  // This list has no content descriptor. Exporting it works, but updating from it is refused with
  // -2006.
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
  // Creating the deepest key makes the ones above it too, so Vendor\Tool can be opened right
  // after.
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Vendor\\Tool\\Sub", kRegOptionNonVolatile, &key, &disposition),
            kRegSuccess);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKey(HKEY_CURRENT_USER, "Vendor\\Tool", &key), kRegSuccess);
  const uint32_t count = 7;
  ASSERT_EQ(RegSetValue(key, "Count", kRegDword, &count, sizeof(count)), kRegSuccess);
  setenv("ZO_SETTINGS_TEST_DIR", "/opt/cam", 1);
  const char path[] = "%ZO_SETTINGS_TEST_DIR%/lut";
  // sizeof(path) includes the terminating zero, which belongs to the stored string.
  ASSERT_EQ(RegSetValue(key, "Path", kRegExpandSz, path, sizeof(path)), kRegSuccess);
  RegCloseKey(key);
  HLIST raw = INVALID_ID;
  // With sfRaw the name is a path from the root of the hive, and ordinary values become
  // properties. The variable in Path is expanded on the way, which is why it is set before the
  // import: %ZO_SETTINGS_TEST_DIR%/lut turns into /opt/cam/lut.
  ASSERT_EQ(zoPropListImport(&raw, "Vendor\\Tool", sfNative | sfRaw, 1, 0), 0) << lastErrorText();
  EXPECT_EQ(getInt(find(raw, "Count")), 7);
  EXPECT_EQ(getText(find(raw, "Path")), "/opt/cam/lut");
  EXPECT_NE(find(raw, "Sub"), INVALID_ID);
  zoPropListDelete(raw, 1);

  HLIST list = newList("Long");
  const HOBJ text = addProp(list, "Text", vtString);
  // The text is one character too long for a single piece. data_0 takes 523263 characters and a
  // zero, 523264 bytes in all, and data_1 takes the last character and a zero, 2 bytes. The
  // differing last character reveals a lost or misplaced second piece.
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

// A setting of 236 properties in 12 sub-lists, every value v.
struct BigSetting {
  static constexpr int kLists = 12;
  static constexpr int kPerList = 19;
  static constexpr int kDirect = 8;
  // 12 * 19 + 8 = 236, the number of properties a complete load must find.
  static constexpr size_t kProperties = kLists * kPerList + kDirect;

  // Property names are unique across all sub-lists, for example P3_7. collectInts files values by
  // name, so equal names would merge and make a whole setting look incomplete.
  BigSetting() : list(newList("Camera")) {
    setContentDescriptor(list, "Big");
    for (int i = 0; i < kDirect; ++i) props.push_back(addProp(list, ("Direct" + std::to_string(i)).c_str(), vtInt));
    for (int l = 0; l < kLists; ++l) {
      const HLIST sub = addList(list, ("Group" + std::to_string(l)).c_str());
      for (int i = 0; i < kPerList; ++i)
        props.push_back(addProp(sub, ("P" + std::to_string(l) + "_" + std::to_string(i)).c_str(), vtInt));
    }
  }
  ~BigSetting() { zoPropListDelete(list, 1); }
  void setAll(int v) {
    for (const HOBJ prop : props) setInt(prop, v);
  }

  HLIST list;
  std::vector<HOBJ> props;
};

// Every int property below list by name (depth first).
void collectInts(HLIST list, std::map<std::string, int>& values) {
  for (const HOBJ slot : entries(list)) {
    UParam type{};
    // A slot whose type cannot be read is passed over, so gaps in a list do not stop the walk.
    if (zoCompGetParam(slot, cpType, nullptr, 0, &type, 1, 0) != 0) continue;
    // The type is a set of bits, so it is tested with a mask. Lists are descended into and
    // everything else is read as an int.
    if (type.value.intVal & ctList) {
      UParam content{};
      if (zoCompGetParam(slot, cpContentList, nullptr, 0, &content, 1, 0) == 0) collectInts(content.value.hObj, values);
    } else {
      values[nameOf(slot)] = getInt(slot);
    }
  }
}

// Loads the stored setting: its import result, and the one value all its properties hold (-1 when
// they differ or some are missing).
std::pair<int, int> loadBigSetting(const char* name) {
  HLIST copy = INVALID_ID;
  const int result = zoPropListImport(&copy, name, sfNative, 1, 0);
  if (result != 0) return {result, -1};
  std::map<std::string, int> values;
  collectInts(copy, values);
  // The values are already copied into the map, so the imported list can go before they are
  // compared. This function runs after each kill, and the lists would pile up otherwise.
  zoPropListDelete(copy, 1);
  // Starts from the first value and falls to -1 at the first difference. The test stores 0 to 40
  // and 99, so -1 cannot be mistaken for a stored value.
  int common = values.empty() ? -1 : values.begin()->second;
  for (const auto& [prop, value] : values)
    if (value != common) common = -1;
  return {0, values.size() == BigSetting::kProperties ? common : -1};
}

// Each key of the store has a file called "key" in its directory, so this counts keys on disk,
// including those no longer reachable from the root.
size_t countKeyFiles(const std::filesystem::path& directory) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    if (entry.path().filename() == "key") ++count;
  return count;
}

TEST_F(SettingRegistry, AKilledExportLeavesTheOldOrTheNewSettingWhole) {
  BigSetting setting;
  setting.setAll(0);
  // The duration of one undisturbed export sets the scale for the kill delays below.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(zoPropListExport(setting.list, "Big", sfNative, 1, 0), 0) << lastErrorText();
  const auto exportTime = std::chrono::steady_clock::now() - start;
  EXPECT_LT(exportTime, std::chrono::milliseconds(1500)) << "one export rebuilds the store key by key";
  ASSERT_EQ(loadBigSetting("Big"), std::make_pair(0, 0));

  // Kills at 40 points spread over one export's duration and a little past it.
  constexpr int kKills = 40;
  int stored = 0;
  int partial = 0;
  int lost = 0;
  for (int k = 1; k <= kKills; ++k) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      // The child changes its own copy of the setting, and does so before it signals. The delay
      // thus covers the export alone, and the parent's values stay as they were.
      setting.setAll(k);
      const char go = 1;
      if (write(ready[1], &go, 1) != 1) _exit(2);
      _exit(zoPropListExport(setting.list, "Big", sfNative, 1, 0) == 0 ? 0 : 1);
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    // The delay is k / 36 of an export: 1/36 at k = 1, one whole export at k = 36 and about 1.11
    // at k = 40. The last rounds may therefore see a finished export.
    std::this_thread::sleep_for(exportTime * k / (kKills - 4));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const auto [result, value] = loadBigSetting("Big");
    // After a kill the store must hold either the last value known to be stored or the new one.
    // With stored = 3 and k = 5, a 3 or a 5 is whole, while -1 for mixed or missing values counts
    // as partial.
    if (result != 0) {
      ++lost;
    } else if (value == stored || value == k) {
      // A finished export becomes the old setting for the next round.
      stored = value;
    } else {
      ++partial;
    }
  }
  EXPECT_EQ(partial, 0) << "kills that left a partial setting that loads";
  EXPECT_EQ(lost, 0) << "kills that lost the setting";

  // What killed exports left unfinished goes with the next export below the same key.
  setting.setAll(99);
  ASSERT_EQ(zoPropListExport(setting.list, "Big", sfNative, 1, 0), 0) << lastErrorText();
  EXPECT_EQ(loadBigSetting("Big"), std::make_pair(0, 99));
  HLIST bare = newList("Other");
  ASSERT_EQ(zoPropListExport(bare, "Count", sfNative, 1, 0), 0);
  zoPropListDelete(bare, 1);
  platform::RegTree user;
  ASSERT_EQ(platform::RegReadTree(platform::HKEY_CURRENT_USER, "", &user), platform::kRegSuccess);
  // A std::function, because the lambda has to call itself by name. Each key counts as 1 plus its
  // sub-keys, so a root with two leaf keys gives 3.
  std::function<size_t(const platform::RegTree&)> keys = [&](const platform::RegTree& tree) {
    size_t n = 1;
    for (const auto& sub : tree.subKeys) n += keys(sub);
    return n;
  };
  // The reachable keys must equal the key files on disk; a surplus of files means directories that
  // no key leads to any more.
  EXPECT_EQ(countKeyFiles(root / "user"), keys(user)) << "directories of killed exports were left behind";
}

}  // namespace
