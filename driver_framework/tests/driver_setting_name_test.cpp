// The setting name a device text (serial, product, family) stands for.
#include <gtest/gtest.h>

#include "driver_framework/driver.h"

namespace {

// Runs a table of texts through SettingNameOf: separators, wildcards, control characters and the
// dots of a run each become one '#', so the length stays, while a lone dot is kept, as in "v1.2".
TEST(DriverSettingNameTest, DeviceTextsBecomeOneFileOrKeyName) {
  const std::pair<const char*, const char*> cases[] = {
      {"GX001234", "GX001234"}, {"A/B", "A#B"},      {"a\\b:c", "a#b#c"},       {"<>\"|?*", "######"},
      {"../x", "###x"},         {"..", "##"},        {"x..y", "x##y"},          {"...", "###"},
      {"v1.2", "v1.2"},         {".hidden", ".hidden"}, {"tab\there", "tab#here"}, {"", ""}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(zo::CDriver::SettingNameOf(text), expected) << text;
}

}  // namespace
