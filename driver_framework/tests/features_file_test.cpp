// The features file: where it is looked for, when it counts as present, and importing its switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "device_test_support.h"
#include "driver_framework/features_file.h"
#include "support/exceptions.h"

namespace {

using namespace dftest;

// Changes the environment of the whole test process, so a directory set by a test has to be
// removed again afterwards.
class FeaturesFileTest : public DeviceListTest {
 protected:
  void TearDown() override {
    unsetenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR");
    DeviceListTest::TearDown();
  }
  // The last argument makes setenv replace an existing value, which lets one test set several
  // directories in turn.
  void setDir(const std::string& dir) { setenv("ZOORVANT_DUZUDAV_FEATURES_FILE_DIR", dir.c_str(), 1); }
};

// The variable wins over the default argument, and the default over the data directory. A
// separator at the end of the directory, slash or backslash, is kept and not doubled.
TEST_F(FeaturesFileTest, DirectoryComesFromVariableDefaultOrDataDirectory) {
  EXPECT_EQ(zo::GetFeaturesFilePath(""), m_dataDir.string() + "/features.xml");
  EXPECT_EQ(zo::GetFeaturesFilePath("/opt/dflt"), "/opt/dflt/features.xml");
  setDir("");  // set but empty counts as unset
  EXPECT_EQ(zo::GetFeaturesFilePath("/opt/dflt/"), "/opt/dflt/features.xml");
  setDir("/etc/zo");
  EXPECT_EQ(zo::GetFeaturesFilePath("/opt/dflt"), "/etc/zo/features.xml");
  setDir("C:\\Features\\");
  EXPECT_EQ(zo::GetFeaturesFilePath(""), "C:\\Features\\features.xml");
}

// The separator and file name take 13 characters. A directory of 242 gives 255, which is accepted;
// 243 would give 256, so the name is left out and the directory is returned with just a slash.
TEST_F(FeaturesFileTest, FileNameIsAppendedOnlyWithin256Characters) {
  const struct {
    size_t directoryLength;
    bool named;
  } cases[] = {{242, true}, {243, false}, {250, false}};
  for (const auto& c : cases) {
    // The leading slash counts towards the length, hence one fewer filler character.
    const std::string dir = "/" + std::string(c.directoryLength - 1, 'd');
    setDir(dir);
    EXPECT_EQ(zo::GetFeaturesFilePath(""), dir + (c.named ? "/features.xml" : "/")) << c.directoryLength;
  }
}

TEST_F(FeaturesFileTest, ExistsOnlyForAReadableFile) {
  const std::filesystem::path dir = m_dataDir / "feat";
  std::filesystem::create_directories(dir);
  setDir(dir.string());
  EXPECT_FALSE(zo::FeaturesFileExists());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next check.
  std::ofstream(dir / "features.xml") << "<x/>";
  EXPECT_TRUE(zo::FeaturesFileExists());
  // A directory too long for the file name leaves the bare directory, which is no file.
  const std::string longDir = (m_dataDir / std::string(250 - m_dataDir.string().size() - 1, 'l')).string();
  // Confirms the padding: data directory, one separator and the filler must add up to 250, which
  // is beyond the 242 that still leaves room for the file name.
  ASSERT_EQ(longDir.size(), 250u);
  std::filesystem::create_directories(longDir);
  setDir(longDir);
  EXPECT_FALSE(zo::FeaturesFileExists());
}

TEST_F(FeaturesFileTest, ImportsItsSwitchesIntoANewList) {
  const std::filesystem::path dir = m_dataDir / "feat";
  std::filesystem::create_directories(dir);
  setDir(dir.string());
  // A missing file is no error: the import returns an invalid handle and doesn't throw. Unreadable
  // content, tested at the end, does throw.
  EXPECT_EQ(zo::ImportFeaturesFile(m_devices), INVALID_ID);
  // Write the file as the object model exports a list of switches.
  HOBJ switches = INVALID_ID;
  ASSERT_EQ(zoPropListCreate(&switches, "DriverFeatures", 0, cfReadAccess, 0), 0);
  // Goes in as the request to append and comes back as the handle of the new property, which is
  // then used to set the value.
  HOBJ report = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(zoPropListRegisterProp(switches, "ReportLowLevelErrors", vtInt, 1, cfReadAccess, "", &report, 0), 0);
  ASSERT_EQ(setInt(report, 1, 1), 0);
  ASSERT_EQ(zoPropListExport(switches, (dir / "features.xml").c_str(), sfFile | sfIncludeReadOnly, 0, 0), 0);
  // The exported list is deleted before the import, so the switches found later can only come from
  // the file.
  zoPropListDelete(switches, 1);

  const HOBJ imported = zo::ImportFeaturesFile(m_devices);
  ASSERT_NE(imported, INVALID_ID);
  EXPECT_EQ(nameOf(imported), "DriverFeatures");
  EXPECT_EQ(getInt(childByName(imported, "ReportLowLevelErrors")), 1);

  // Opening the stream again truncates the good file and leaves an unfinished element in its
  // place.
  std::ofstream(dir / "features.xml") << "<PropList name=\"broken\"";
  EXPECT_THROW(zo::ImportFeaturesFile(m_devices), zo::Ezo);
}

}  // namespace
