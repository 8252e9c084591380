// Setting files at scale through the exports: the reader's time grows linearly with the values of one
// property (it holds the process-wide lock all the while), and one file may hold only so much.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "settings_test_support.h"

namespace {

using namespace settings_test;

// One int32 property "Values" holding count values 0, 1, 2, ...
std::string settingWithValues(int count) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<PropList name=\"Big\" flags=\"3\">\n<Property name=\"Values\" flags=\"3\" valType=\"1\">\n";
  text.reserve(text.size() + size_t(count) * 40);
  for (int i = 0; i < count; ++i)
    text += "<Value index=\"" + std::to_string(i) + "\" val=\"" + std::to_string(i) + "\"/>\n";
  return text + "</Property>\n</PropList>\n";
}

class SettingScale : public testing::Test {
 protected:
  void SetUp() override {
    dir = freshDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  // Seconds to update a one-value property from a file of count values.
  double loadSeconds(int count) {
    std::ofstream(dir / "big.xml", std::ios::binary) << settingWithValues(count);
    HLIST list = newList("Big");
    const HOBJ values = addProp(list, "Values", vtInt, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zoPropListUpdate(list, "big", sfFile, 0, 0), 0) << lastErrorText();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(valCount(values), count);
    EXPECT_EQ(getInt(values, count - 1), count - 1);
    zoPropListDelete(list, 1);
    return seconds;
  }
  std::filesystem::path dir;
};

// Growing a property value by value copied every value each time: 200,000 values took minutes. Now the
// load is linear: five times the values take about five times as long (bounded generously: the square
// would be 25 times), and 200,000 values load in seconds even in the sanitizer build.
TEST_F(SettingScale, ReadingTheValuesOfOnePropertyIsLinear) {
  const double small = loadSeconds(40000);
  const double large = loadSeconds(200000);
  EXPECT_LT(large, 30.0) << "200,000 values";
  EXPECT_LT(large, 12.0 * small + 1.0) << "40,000 values: " << small << " s, 200,000 values: " << large << " s";
}

// Beyond 2^21 elements a file is refused with a text that names the bound; nothing is changed.
TEST_F(SettingScale, AFileBeyondTheBoundIsRefusedWithAClearError) {
  constexpr int kBound = 1 << 21;
  std::string text = "<PropList name=\"Big\" flags=\"3\">";
  // Elements the reader passes over cheaply (documentation texts, not asked for).
  const std::string element = "<DocString/>";
  text.reserve(text.size() + size_t(kBound) * element.size() + 16);
  for (int i = 0; i < kBound; ++i) text += element;
  text += "</PropList>";
  std::ofstream(dir / "huge.xml", std::ios::binary) << text;
  HLIST list = newList("Big");
  const HOBJ values = addProp(list, "Values", vtInt, 1);
  ASSERT_EQ(setInt(values, 5), 0);
  EXPECT_EQ(zoPropListUpdate(list, "huge", sfFile, 0, 0), PROPHANDLING_INVALID_FILE_CONTENT);
  EXPECT_NE(lastErrorText().find("more than 2097152 elements, the most one setting may hold"), std::string::npos)
      << lastErrorText();
  EXPECT_EQ(getInt(values), 5);
  // At the bound it still loads.
  text.erase(text.size() - element.size() - std::string("</PropList>").size());
  text += "</PropList>";
  std::ofstream(dir / "full.xml", std::ios::binary) << text;
  EXPECT_EQ(zoPropListUpdate(list, "full", sfFile, 0, 0), 0) << lastErrorText();
  zoPropListDelete(list, 1);
}

}  // namespace
