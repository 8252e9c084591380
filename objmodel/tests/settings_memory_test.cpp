// Settings in process memory through the exports: the text protocol, replacement, removal, reload elsewhere.
#include <gtest/gtest.h>

#include "settings_test_support.h"

namespace {

using namespace settings_test;

// Settings held in process memory are exported, read out as text, put back and loaded again.
// Reading takes two calls: the first, without a buffer, gives the size including the terminating
// zero, and the second fills the buffer. The helper drops that zero and returns "<missing>" when
// the entry cannot be found. The tests below carry such text into a child process and then check
// how entries are replaced, refused and deleted.
std::string readFromRAM(const char* name) {
  unsigned size = 0;
  if (zoReadSettingFromRAM(name, nullptr, &size, 0, 0) != 0) return "<missing>";
  std::string text(size, '\0');
  EXPECT_EQ(zoReadSettingFromRAM(name, text.data(), &size, 0, 0), 0);
  text.resize(size - 1);
  return text;
}

TEST(SettingMemory, TextTravelsToAnotherProcessAndLoadsThere) {
  HLIST list = newList("Camera");
  const HOBJ gain = addProp(list, "Gain", vtInt, 1, 3, "%d");
  ASSERT_EQ(setInt(gain, 42), 0);
  const HOBJ text = addProp(list, "Label", vtString);
  ASSERT_EQ(setText(text, "<b>& \"]]>\"\x01"), 0);
  ASSERT_EQ(zoPropListExport(list, "MemCam", sfRAM, 0, 0), 0) << lastErrorText();
  const std::string stored = readFromRAM("MemCam");
  ASSERT_NE(stored.find("<PropList"), std::string::npos);

  unsigned size = 0;
  ASSERT_EQ(zoReadSettingFromRAM("MemCam", nullptr, &size, 0, 0), 0);
  EXPECT_EQ(size, stored.size() + 1);
  // One byte short: the text would fit but not its terminating zero. The call fails with -2031 and
  // writes the full size back, so a caller can retry with it.
  std::string small(size - 1, '\0');
  unsigned tooSmall = size - 1;
  EXPECT_EQ(zoReadSettingFromRAM("MemCam", small.data(), &tooSmall, 0, 0), -2031);
  EXPECT_EQ(tooSmall, size);

  EXPECT_EQ(runInChild([&] {
              // A fresh entry of our own, then the text from the other process put into it.
              HLIST scratch = newList("Scratch");
              // Writing text replaces an existing entry and does not create one, so an export of
              // an empty list makes "Received" first.
              if (zoPropListExport(scratch, "Received", sfRAM, 0, 0) != 0) return 1;
              if (zoWriteSettingToRAM("Received", stored.c_str(), 0, 0, 0) != 0) return 2;
              HLIST copy = INVALID_ID;
              if (zoPropListImport(&copy, "Received", sfRAM, 0, 0) != 0) return 3;
              if (getInt(find(copy, "Gain")) != 42) return 4;
              return getText(find(copy, "Label")) == "<b>& \"]]>\"\x01" ? 0 : 5;
            }),
            0);
  zoPropListDelete(list, 1);
}

TEST(SettingMemory, EntriesAreReplacedRemovedAndCheckedLikeFiles) {
  HLIST list = newList("Camera");
  const HOBJ gain = addProp(list, "Gain", vtInt, 1, 3, "%d");
  // No export has made "Never", so there is no entry to replace.
  EXPECT_EQ(zoWriteSettingToRAM("Never", "<x/>", 0, 0, 0), -2025);
  ASSERT_EQ(setInt(gain, 1), 0);
  ASSERT_EQ(zoPropListExport(list, "Mem", sfRAM, 0, 0), 0);
  ASSERT_EQ(setInt(gain, 2), 0);
  ASSERT_EQ(zoPropListExport(list, "Mem", sfRAM, 0, 0), 0);
  EXPECT_EQ(zoDoesSettingExist("Mem", sfRAM, 0, 0), 0);
  EXPECT_EQ(zoDoesSettingExist("mem", sfRAM, 0, 0), -2025) << "names are case-sensitive";
  ASSERT_EQ(setInt(gain, 3), 0);
  // The exports stored 1 and then 2, and the live value is now 3. Reading 2 shows that the second
  // export replaced the first.
  ASSERT_EQ(zoPropListUpdate(list, "Mem", sfRAM, 0, 0), 0) << lastErrorText();
  EXPECT_EQ(getInt(gain), 2);

  // The write accepts broken text without parsing it. The fault appears at the update, as -2035
  // with the setting's name in the message.
  ASSERT_EQ(zoWriteSettingToRAM("Mem", "<PropList name=\"Camera\"><Property", 0, 0, 0), 0);
  EXPECT_EQ(zoPropListUpdate(list, "Mem", sfRAM, 0, 0), -2035);
  EXPECT_NE(lastErrorText().find("Mem"), std::string::npos);

  HLIST readOnly = newList("ReadOnly", 0, cfReadAccess);
  // The export reports success although nothing is stored, so the existence check is what proves
  // the point.
  ASSERT_EQ(zoPropListExport(readOnly, "RO", sfRAM, 0, 0), 0);
  EXPECT_EQ(zoDoesSettingExist("RO", sfRAM, 0, 0), -2025) << "a list without write access stores nothing";

  // Naming two storage places is refused with -2029 and must leave the entry in place, as the next
  // delete still finds it.
  EXPECT_EQ(zoDeleteSetting("Mem", sfRAM | sfNative, 0, 0), -2029);
  EXPECT_EQ(zoDeleteSetting("Mem", sfRAM, 0, 0), 0);
  EXPECT_EQ(zoDeleteSetting("Mem", sfRAM, 0, 0), -2025);
  EXPECT_NE(lastErrorText().find("Could not locate setting 'Mem' in RAM"), std::string::npos);
  zoPropListDelete(list, 1);
  zoPropListDelete(readOnly, 1);
}

}  // namespace
