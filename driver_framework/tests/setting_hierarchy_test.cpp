// Setting hierarchy tables: the table text, round trips through setting files, process memory and
// the registry store, and the parser's handling of broken tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver_framework/setting_hierarchy.h"
#include "objmodel/objmodel.h"
#include "platform/registry.h"
#include "request_fixture.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo::test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SettingHierarchyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = MakeTempDirectory("zo-h23-sh-");
    const std::string logs = m_root + "/data/Logs";
    std::filesystem::create_directories(logs);
    std::ofstream(logs + "/zoDebugFlags.zod")
        << "<DebugWriterList>\n  <DebugWriter name=\"h23sh\" flags=\"111110\" outputmask=\"010\" />\n"
           "</DebugWriterList>\n";
    ::setenv("ZOORVANT_DUZUDAV_DATA_DIR", (m_root + "/data").c_str(), 1);
    ::setenv("ZO_REGISTRY_ROOT", (m_root + "/registry").c_str(), 1);
    platform::SetRegistryRoot(m_root + "/registry");
    m_capture = std::make_unique<DebugOutputCapture>();
    m_log = std::make_unique<LogMsgWriter>("h23sh", "zoDebugFlags.zod");
    m_processor = std::make_unique<SettingHierarchyProcessor>(m_log.get());
  }
  void TearDown() override {
    if (m_list != -1) zoPropListDelete(m_list, 1);
    m_processor.reset();
    m_log.reset();
    m_capture.reset();
    ::unsetenv("ZOORVANT_DUZUDAV_DATA_DIR");
    ::unsetenv("ZO_REGISTRY_ROOT");
    std::filesystem::remove_all(m_root);
  }

  // A setting with a nested list, so its text holds two "<PropList" tags.
  void ExportSetting(const std::string& name, int storageFlags, bool nested = true) {
    ASSERT_EQ(zoPropListCreate(&m_list, "Base", 0, cfReadAccess | cfWriteAccess, 0), 0);
    HOBJ inner = -1;
    if (nested) {
      ASSERT_EQ(zoPropListCreate(&inner, "Camera", 0, cfReadAccess | cfWriteAccess, 0), 0);
      ComponentRef::RegisterClonedList(m_list, inner, ComponentRef::kAppend);
    }
    HOBJ prop = -1;
    ASSERT_EQ(zoPropListRegisterProp(m_list, "Gain", vtInt, 1, cfReadAccess | cfWriteAccess, "", &prop, 0), 0);
    ASSERT_EQ(zoPropListExport(m_list, name.c_str(), storageFlags, 0, 0), 0);
  }

  std::string m_root;
  std::unique_ptr<DebugOutputCapture> m_capture;
  std::unique_ptr<LogMsgWriter> m_log;
  std::unique_ptr<SettingHierarchyProcessor> m_processor;
  HOBJ m_list = -1;
};

const SettingHierarchyMap kTree = {{"A", "Base"}, {"B", "A"}, {"D", "Base"}};

TEST(SettingHierarchyText, BaseIsOutermostAndUnreachableEntriesAreLeftOut) {
  SettingHierarchyMap map = kTree;
  map["X"] = "Y";
  EXPECT_EQ(SettingHierarchyProcessor::BuildHierarchyTable(map),
            "<HierarchyTable>\n<HierarchyEntry name=\"Base\">\n<HierarchyEntry name=\"A\">\n"
            "<HierarchyEntry name=\"B\">\n</HierarchyEntry>\n</HierarchyEntry>\n<HierarchyEntry name=\"D\">\n"
            "</HierarchyEntry>\n</HierarchyEntry>\n</HierarchyTable>\n");
  // A cycle through "Base" is written once.
  EXPECT_EQ(SettingHierarchyProcessor::BuildHierarchyTable({{"Base", "A"}, {"A", "Base"}}),
            "<HierarchyTable>\n<HierarchyEntry name=\"Base\">\n<HierarchyEntry name=\"A\">\n</HierarchyEntry>\n"
            "</HierarchyEntry>\n</HierarchyTable>\n");
}

TEST(SettingHierarchyText, FileNamesGetAnExtensionUnlessTheyHaveOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"mySetting", "mySetting.xml"},       {"my.setting", "my.setting"},     {"dir.d/setting", "dir.d/setting.xml"},
      {"dir\\a.b", "dir\\a.b"},             {"name.", "name..xml"},           {".hidden", ".hidden.xml"},
      {"/tmp/x/set.v2.xml", "/tmp/x/set.v2.xml"}, {"", ""}};
  for (const auto& [name, file] : cases) EXPECT_EQ(SettingHierarchyProcessor::SettingFileName(name), file) << name;
}

TEST(SettingHierarchyText, TableGoesBeforeTheSecondPropList) {
  std::string text = "<?xml?>\n<PropList name=\"Base\">\n<PropList name=\"Camera\"/>\n</PropList>\n";
  ASSERT_TRUE(SettingHierarchyProcessor::InsertHierarchyTable(text, "<T/>\n"));
  EXPECT_EQ(text, "<?xml?>\n<PropList name=\"Base\">\n<T/>\n<PropList name=\"Camera\"/>\n</PropList>\n");
  std::string single = "<PropList name=\"Base\"/>\n";
  EXPECT_FALSE(SettingHierarchyProcessor::InsertHierarchyTable(single, "<T/>\n"));
  EXPECT_EQ(single, "<PropList name=\"Base\"/>\n");
}

TEST_F(SettingHierarchyTest, FileRoundTripKeepsTheSettingLoadable) {
  const std::string name = m_root + "/cam";
  ExportSetting(name, sfFile);
  const SettingHierarchyMap map = {{"A", "Base"}, {"B", "A"}, {"D", "Base"}, {"Base", ""}, {"odd <&\"'> name", "A"}};
  m_processor->store(name, map, sfFile, 0);
  const std::string text = ReadFile(name + ".xml");
  EXPECT_NE(text.find("name=\"odd &lt;&amp;&quot;&apos;&gt; name\""), std::string::npos);
  SettingHierarchyMap read = {{"stale", "entry"}};
  m_processor->query(name, read, sfFile, 0);
  EXPECT_EQ(read, map);
  // The object model still reads the file, and no temporary file is left behind.
  EXPECT_EQ(zoPropListUpdate(m_list, name.c_str(), sfFile, 0, 0), 0);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_root)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(SettingHierarchyTest, NothingIsWrittenWithoutAMapOrASecondPropList) {
  const std::string name = m_root + "/single.xml";
  ExportSetting(name, sfFile, false);
  const std::string before = ReadFile(name);
  m_processor->store(name, kTree, sfFile, 0);
  EXPECT_EQ(ReadFile(name), before);
  zoPropListDelete(m_list, 1);
  m_list = -1;
  const std::string nested = m_root + "/nested.xml";
  ExportSetting(nested, sfFile);
  const std::string nestedBefore = ReadFile(nested);
  m_processor->store(nested, {}, sfFile, 0);
  EXPECT_EQ(ReadFile(nested), nestedBefore);
  m_processor->store("hier", {}, sfNative, 1);
  EXPECT_FALSE(std::filesystem::exists(m_root + "/registry"));
}

TEST_F(SettingHierarchyTest, MissingSettingsRaiseAndFileErrorsAreLogged) {
  SettingHierarchyMap read;
  EXPECT_THROW(m_processor->query(m_root + "/none", read, sfFile, 0), ECantAccessData);
  EXPECT_THROW(m_processor->query("noSuchMemorySetting", read, sfRAM, 0), ECantAccessData);
  EXPECT_THROW(m_processor->query("noRoot", read, sfNative, 0), ECantAccessData);
  m_processor->store(m_root + "/none", kTree, sfFile, 0);
  EXPECT_NE(m_capture->text().find("Cannot open file " + m_root + "/none.xml for reading"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(m_root + "/none.xml"));
  std::ofstream(m_root + "/empty.xml").close();
  m_processor->query(m_root + "/empty", read, sfFile, 0);
  EXPECT_TRUE(read.empty());
}

TEST_F(SettingHierarchyTest, MemoryRoundTrip) {
  ExportSetting("memSetting", sfRAM);
  m_processor->store("memSetting", kTree, sfRAM, 0);
  SettingHierarchyMap read;
  m_processor->query("memSetting", read, sfRAM, 0);
  EXPECT_EQ(read, (SettingHierarchyMap{{"A", "Base"}, {"B", "A"}, {"D", "Base"}, {"Base", ""}}));
  EXPECT_EQ(zoPropListUpdate(m_list, "memSetting", sfRAM, 0, 0), 0);
}

TEST_F(SettingHierarchyTest, RegistryRoundTripInBothScopes) {
  for (const int scope : {0, 1}) {
    for (const int flags : {int(sfNative), int(sfNative | sfVolatile)}) {
      m_processor->store("regSetting", kTree, flags, scope);
      SettingHierarchyMap read;
      m_processor->query("regSetting", read, sfNative, scope);
      EXPECT_EQ(read, (SettingHierarchyMap{{"A", "Base"}, {"B", "A"}, {"D", "Base"}, {"Base", ""}}))
          << "scope " << scope << " flags " << flags;
    }
    // A second store replaces the tree.
    m_processor->store("regSetting", {{"Z", "Base"}}, sfNative, scope);
    SettingHierarchyMap read;
    m_processor->query("regSetting", read, sfNative, scope);
    EXPECT_EQ(read, (SettingHierarchyMap{{"Base", ""}, {"Z", "Base"}}));
  }
  platform::RegKey key = platform::kRegInvalidKey;
  ASSERT_EQ(platform::RegOpenKey(platform::HKEY_CURRENT_USER, "SOFTWARE\\Ostrand\\Settings\\regSetting_SettingHierarchy\\Base\\Z", &key), 0);
  platform::RegCloseKey(key);

  EXPECT_FALSE(m_processor->deleteHierarchy("regSetting", sfFile, 1));
  EXPECT_TRUE(m_processor->deleteHierarchy("regSetting", sfNative, 1));
  EXPECT_FALSE(m_processor->deleteHierarchy("regSetting", sfNative, 1));
  m_capture->clear();
  SettingHierarchyMap read = {{"x", "y"}};
  m_processor->query("regSetting", read, sfNative, 1);
  EXPECT_TRUE(read.empty());
  EXPECT_NE(m_capture->text().find("Could not open key SOFTWARE\\Ostrand\\Settings\\regSetting_SettingHierarchy"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Parser
// ---------------------------------------------------------------------------------------------

struct ParseCase {
  const char* what;
  const char* text;
  SettingHierarchyMap expected;
  const char* logged;  // "" when nothing is logged
  bool wellFormed;
};

class SettingHierarchyParserTest : public SettingHierarchyTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(SettingHierarchyParserTest, ReadsWhatItCan) {
  const ParseCase& c = GetParam();
  const std::string name = m_root + "/parse.xml";
  std::ofstream(name) << c.text;
  SettingHierarchyMap read;
  m_processor->query(name, read, sfFile, 0);
  EXPECT_EQ(read, c.expected) << c.what;
  if (*c.logged) {
    EXPECT_NE(m_capture->text().find(c.logged), std::string::npos) << c.what << ": " << m_capture->text();
  }
  EXPECT_EQ(m_capture->text().find("XML error") == std::string::npos, c.wellFormed) << c.what;
}

const char* const kPrefix = "<?xml version=\"1.0\"?>\n<PropList name=\"S\">\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingHierarchyParserTest,
    ::testing::Values(
        ParseCase{"no table", "<PropList name=\"S\"><PropList name=\"C\"/></PropList>", {}, "", true},
        ParseCase{"nameless entry",
                  "<PropList><HierarchyTable><HierarchyEntry name=\"Base\"><HierarchyEntry>"
                  "<HierarchyEntry name=\"A\"/></HierarchyEntry><HierarchyEntry name=\"B\"/>"
                  "</HierarchyEntry></HierarchyTable></PropList>",
                  {{"Base", ""}, {"A", "Base"}, {"B", "Base"}},
                  "HierarchyEntry element without a name attribute detected",
                  true},
        ParseCase{"two tables",
                  "<PropList><HierarchyTable><HierarchyEntry name=\"Base\"/></HierarchyTable>"
                  "<HierarchyTable><HierarchyEntry name=\"X\"/></HierarchyTable></PropList>",
                  {{"Base", ""}, {"X", ""}},
                  "more than one hierarchy tables detected",
                  true},
        ParseCase{"nested table",
                  "<PropList><HierarchyTable><HierarchyTable/></HierarchyTable></PropList>",
                  {},
                  "Nested hierarchy table detected",
                  true},
        ParseCase{"escaped names",
                  "<PropList><HierarchyTable><HierarchyEntry name=\"Base\"><HierarchyEntry name=\"a&amp;b&lt;c&#10;\"/>"
                  "</HierarchyEntry></HierarchyTable></PropList>",
                  {{"Base", ""}, {"a&b<c\n", "Base"}},
                  "",
                  true},
        ParseCase{"broken document",
                  "<PropList><HierarchyTable><HierarchyEntry name=\"Base\"><HierarchyEntry name=\"A\">"
                  "</HierarchyTable>",
                  {{"Base", ""}, {"A", "Base"}},
                  "ERROR!!! XML error",
                  false}));

}  // namespace
}  // namespace zo::test
