// The GenICam adapter over hand-made descriptions: construction, name lists, renames, statistics.
#include "genicam/genicam_adapter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_description.h"

namespace fs = std::filesystem;
namespace gapi = platform::genapi;

namespace {

// Points the data directory (and so the statistics file) at a directory of this test's own.
class GenICamAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's files. The
    // variable is set before a test body constructs its adapter, whose statistics file lies below
    // this directory.
    m_dir = fs::temp_directory_path() / ("zo_genicam_adapter_" + std::to_string(getpid()));
    fs::create_directories(m_dir / "Logs");
    setenv("ZOORVANT_DUZUDAV_DATA_DIR", m_dir.c_str(), 1);
    regs.put32(0, 640);
    regs.put32(4, 480);
    regs.putFloat(8, 6.5f);
    // 17301505 is the value of the Mono8 entry in CameraDescription.
    regs.put32(12, 17301505);
  }
  void TearDown() override {
    unsetenv("ZOORVANT_DUZUDAV_DATA_DIR");
    // The error_code overload reports a failed removal without throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  // A file that cannot be opened gives an empty string, just as an empty file does.
  std::string readStatistics(const std::string& name) {
    std::ifstream in(m_dir / "Logs" / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path m_dir;
  TestRegisters regs;
};

TEST_F(GenICamAdapterTest, RemoteDeviceMirrorsRootRenamesAndCompanions) {
  zo::GenICamAdapterRemoteDevice adapter(CameraDescription(), false, nullptr, &regs, "statistics.dev0.txt");
  EXPECT_EQ(adapter.rootFeatures().size(), 4u);
  EXPECT_EQ(adapter.rootFeatureNames(),
            (zo::GenICamAdapter::NameSet{"DeviceInformation", "ImageFormatControl", "AnalogControl", "TestControl"}));
  // Height is listed because the description has a node HeightAll, although no category refers to
  // that node.
  EXPECT_EQ(adapter.featuresWithAllCompanion(), zo::GenICamAdapter::NameSet{"Height"});
  // The old category is found under its new name; a name of neither kind is not.
  gapi::INode* deviceControl = adapter.GetNodeByName("DeviceControl");
  ASSERT_NE(deviceControl, nullptr);
  EXPECT_EQ(deviceControl->GetName(), "DeviceInformation");
  EXPECT_EQ(adapter.GetNodeByName("NoSuchFeature"), nullptr);
  // The gain comes from the float register at address 8. No exposure node is described, so the
  // last exposure stays at 0.
  EXPECT_DOUBLE_EQ(adapter.lastGain(), 6.5);
  EXPECT_DOUBLE_EQ(adapter.lastExposure(), 0.0);
  EXPECT_EQ(adapter.GetIgnoredFeatures(), (zo::GenICamAdapter::NameSet{"GevCCP", "TLParamsLocked"}));
  EXPECT_EQ(adapter.GetCategoryIndexMap().at("DigitalIOControl"), (std::pair<int16_t, int16_t>{14, -1}));
  EXPECT_EQ(adapter.GetCategoryIndexMap().size(), 15u);

  // The module kind has no lists and no renames.
  zo::GenICamAdapterTLI module(CameraDescription(), false, nullptr);
  EXPECT_TRUE(module.GetIgnoredFeatures().empty());
  EXPECT_TRUE(module.GetCategoryIndexMap().empty());
  EXPECT_EQ(module.GetNodeByName("DeviceControl"), nullptr);
}

TEST_F(GenICamAdapterTest, GainFallsBackToAbsAndFollowsWrites) {
  const std::string description = Describe(
      "<pFeature>AnalogControl</pFeature>",
      "<Category Name=\"AnalogControl\"><pFeature>GainAbs</pFeature></Category>"
      "<FloatReg Name=\"GainAbs\"><Address>8</Address><Length>4</Length><AccessMode>RW</AccessMode>"
      "<pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>");
  // There is no Gain node here, so the starting value is read through GainAbs, which sits on the
  // same register at address 8.
  zo::GenICamAdapterRemoteDevice adapter(description, false, nullptr, &regs, "statistics.dev1.txt");
  EXPECT_DOUBLE_EQ(adapter.lastGain(), 6.5);
  // The callback is called directly and the test writes no register: the bytes still hold 6.5, so
  // the 2.0 seen next comes from the argument.
  adapter.OnFloatValueWritten(adapter.nodeMap()._GetNode("GainAbs"), 2.0);
  EXPECT_DOUBLE_EQ(adapter.lastGain(), 2.0);
  EXPECT_DOUBLE_EQ(adapter.lastExposure(), 0.0);
}

TEST_F(GenICamAdapterTest, DescriptionsWithoutUsableRootAreRefused) {
  const struct {
    std::string data;
    const char* message;
  } cases[] = {
      {"<RegisterDescription ModelName=\"T\" VendorName=\"V\"><Port Name=\"Device\"/></RegisterDescription>",
       "Cannot locate the root category in the description data"},
      {Describe("", ""), "The device descriptions root category has no sub-features"},
  };
  for (const auto& c : cases) {
    try {
      zo::GenICamAdapterTLI adapter(c.data, false, nullptr);
      // ADD_FAILURE does not leave the function, so the second description is tried even if the
      // first is accepted.
      ADD_FAILURE() << "accepted: " << c.data;
    } catch (const gapi::PropertyException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_THROW(zo::GenICamAdapterTLI("<RegisterDescription", false, nullptr), gapi::GenericException);
  EXPECT_THROW(zo::GenICamAdapterTLI("not a zip", true, nullptr), gapi::GenericException);
}

TEST_F(GenICamAdapterTest, TextDescriptionEndsAtItsFirstZeroByte) {
  std::string data = CameraDescription();
  // The zero byte has to be pushed on its own; the string's length then covers the garbage after
  // it, and four root features show that parsing stopped at the zero.
  data.push_back('\0');
  data += "garbage that is no XML";
  zo::GenICamAdapterTLI adapter(data, false, nullptr);
  EXPECT_EQ(adapter.rootFeatures().size(), 4u);
}

TEST_F(GenICamAdapterTest, WriteStatisticsAreSavedSortedAndAppendedWhileShared) {
  {
    zo::GenICamAdapterRemoteDevice first(CameraDescription(), false, nullptr, &regs, "statistics.dev2.txt");
    // A reset enters a name with count 0, so Gain shows up in the file without ever being counted.
    first.ResetWriteCount("Width");
    first.ResetWriteCount("Gain");
    first.CountWrite("Width");
    first.CountWrite("Width");
    {
      // A second adapter on the same file while the first holds it: nothing is truncated.
      zo::GenICamAdapterRemoteDevice second(CameraDescription(), false, nullptr, &regs, "statistics.dev2.txt");
      second.CountWrite("Height");
    }
    EXPECT_EQ(first.writeStatistics().get("Width"), 2);
  }
  // The second adapter ends first and saves its Height line; the first then appends its own lines,
  // sorted among themselves. The file as a whole is therefore not in one alphabetical order:
  // Height comes before Gain.
  EXPECT_EQ(readStatistics("statistics.dev2.txt"), "Height: 1\nGain: 0\nWidth: 2\n");
  // The next first holder starts the file afresh.
  { zo::GenICamAdapterRemoteDevice again(CameraDescription(), false, nullptr, &regs, "statistics.dev2.txt"); }
  EXPECT_EQ(readStatistics("statistics.dev2.txt"), "");
}

}  // namespace
