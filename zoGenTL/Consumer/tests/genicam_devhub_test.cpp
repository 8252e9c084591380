// A sim/gev camera's GenICam features through devhub's C interface (own network namespace): selectors,
// chunk control, polling, and settings stored as feature bags and loaded back into the device.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devhub_last_error.h"
#include "genicam_devhub_support.h"

using zo::devhub::test::lastErrorText;

namespace {

using namespace genicamtest;
using acqtest::WaitUntil;

constexpr int kSettingFile = 0x1000;
constexpr int kBaggerWithUserSets = 0x40000;

std::string DataDirectory() {
  const char* d = std::getenv("ZOORVANT_DUZUDAV_DATA_DIR");
  return d ? d : "/tmp";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using GevFeatures = GevFeatureFixture;

// The selector's dictionary comes from the node map; a write of the selected feature reaches the
// register of the selected value, and a register change shows once the selector points at it.
TEST_F(GevFeatures, SelectorAndSelectedFeatureFollowTheDevice) {
  const HOBJ selector = Find("Camera/GenICam/TestControl/GainSelector");
  const HOBJ raw = Find("Camera/GenICam/TestControl/GainRaw");
  ASSERT_NE(selector, -1);
  ASSERT_NE(raw, -1);
  unsigned int entries = 0;
  ASSERT_EQ(OBJ_GetDictSize(selector, &entries), 0);
  EXPECT_EQ(entries, 3u);
  ASSERT_EQ(OBJ_SetS(selector, "Red", 0), 0) << lastErrorText();
  EXPECT_EQ(m_camera->Register(kGainSelectorReg), 1u);
  ASSERT_EQ(OBJ_SetI64(raw, 77, 0), 0) << lastErrorText();
  EXPECT_EQ(m_camera->Register(kGainRawBase + 4), 77u) << "the write went to the Red tap";
  EXPECT_EQ(m_camera->Register(kGainRawBase), 0u);
  m_camera->SetRegister(kGainRawBase + 8, 303);
  ASSERT_EQ(OBJ_SetS(selector, "Blue", 0), 0);
  EXPECT_EQ(I64(raw), 303) << "the selected feature follows the selector";
  EXPECT_NE(OBJ_SetI64(raw, 5000, 0), 0) << "above the node's maximum";
  EXPECT_EQ(m_camera->Register(kGainRawBase + 8), 303u);
}

// Chunk control features are properties; the chunk info feature is left to the request's chunk list.
TEST_F(GevFeatures, ChunkControlFeaturesAreProperties) {
  const HOBJ mode = Find("Camera/GenICam/ChunkDataControl/ChunkModeActive");
  const HOBJ chunkSelector = Find("Camera/GenICam/ChunkDataControl/ChunkSelector");
  const HOBJ enable = Find("Camera/GenICam/ChunkDataControl/ChunkEnable");
  ASSERT_NE(mode, -1);
  ASSERT_NE(chunkSelector, -1);
  ASSERT_NE(enable, -1);
  EXPECT_EQ(Find("Camera/GenICam/ChunkDataControl/ChunkTimestamp"), -1);
  ASSERT_EQ(OBJ_SetI(mode, 1, 0), 0) << lastErrorText();
  ASSERT_EQ(OBJ_SetS(chunkSelector, "Width", 0), 0);
  ASSERT_EQ(OBJ_SetI(enable, 1, 0), 0);
  EXPECT_EQ(m_camera->Register(kChunkModeReg), 1u);
  EXPECT_EQ(m_camera->Register(kChunkEnableBase + 4), 1u);
  EXPECT_EQ(m_camera->Register(kChunkEnableBase), 0u);
}

// A feature with a polling time is refreshed by the adapter's polling thread.
TEST_F(GevFeatures, PolledFeatureFollowsTheRegister) {
  const HOBJ counter = Find("Camera/GenICam/TestControl/PolledCounter");
  ASSERT_NE(counter, -1);
  EXPECT_EQ(I64(counter), 0);
  m_camera->SetRegister(kPolledCounterReg, 41);
  EXPECT_TRUE(WaitUntil([&] { return I64(counter) == 41; })) << "the poll brings the new value";
  m_camera->SetRegister(kPolledCounterReg, 42);
  EXPECT_TRUE(WaitUntil([&] { return I64(counter) == 42; }));
}

// Saved as a feature bag, changed, loaded back: every streamable feature returns, selected ones per
// selector value, and the selector ends where the setting had it.
TEST_F(GevFeatures, SettingRoundTripRestoresTheDevice) {
  const HOBJ selector = Find("Camera/GenICam/TestControl/GainSelector");
  const HOBJ raw = Find("Camera/GenICam/TestControl/GainRaw");
  const HOBJ exposure = Find("Camera/GenICam/TestControl/ExposureLevel");
  ASSERT_NE(exposure, -1);
  for (const auto& [tap, value] : std::vector<std::pair<const char*, int>>{{"All", 10}, {"Red", 20}, {"Blue", 30}}) {
    ASSERT_EQ(OBJ_SetS(selector, tap, 0), 0);
    ASSERT_EQ(OBJ_SetI64(raw, value, 0), 0);
  }
  ASSERT_EQ(OBJ_SetS(selector, "Red", 0), 0);
  ASSERT_EQ(OBJ_SetI64(exposure, 1234, 0), 0);
  const std::string name = DataDirectory() + "/bag_setting";
  ASSERT_EQ(DMR_SaveSetting(m_device.drv, name.c_str(), kSettingFile, 1), DMR_NO_ERROR) << lastErrorText();
  const std::string file = ReadFile(name + ".xml");
  EXPECT_NE(file.find("GenICamFeatureBag_91473E04-B76B-422d-8F52-A5D5A768C984"), std::string::npos);
  EXPECT_NE(file.find("ExposureLevel"), std::string::npos) << "the bag holds the device's features";

  // Changed on the device and in the tree.
  ASSERT_EQ(OBJ_SetI64(exposure, 500, 0), 0);
  ASSERT_EQ(OBJ_SetS(selector, "Blue", 0), 0);
  ASSERT_EQ(OBJ_SetI64(raw, 999, 0), 0);
  m_camera->SetRegister(kGainRawBase, 0);
  ASSERT_EQ(DMR_LoadSetting(m_device.drv, name.c_str(), kSettingFile, 1), DMR_NO_ERROR) << lastErrorText();
  EXPECT_EQ(m_camera->Register(kExposureLevelReg), 1234u);
  EXPECT_EQ(m_camera->Register(kGainRawBase), 10u);
  EXPECT_EQ(m_camera->Register(kGainRawBase + 4), 20u);
  EXPECT_EQ(m_camera->Register(kGainRawBase + 8), 30u);
  EXPECT_EQ(m_camera->Register(kGainSelectorReg), 1u) << "the selector ends at the stored value";
  EXPECT_EQ(I64(exposure), 1234);
  EXPECT_EQ(Text(selector), "Red");
}

// The same setting loads into a freshly opened device; the bagger form holds one section per bag.
TEST_F(GevFeatures, SettingLoadsIntoAFreshlyOpenedDevice) {
  const HOBJ exposure = Find("Camera/GenICam/TestControl/ExposureLevel");
  ASSERT_EQ(OBJ_SetI64(exposure, 4242, 0), 0);
  ASSERT_EQ(OBJ_SetI(Find("Camera/GenICam/TestControl/Mode"), 1, 0), 0);
  const std::string name = DataDirectory() + "/bagger_setting";
  ASSERT_EQ(DMR_SaveSetting(m_device.drv, name.c_str(), kSettingFile | kBaggerWithUserSets, 1), DMR_NO_ERROR)
      << lastErrorText();
  EXPECT_NE(ReadFile(name + ".xml").find("[All]"), std::string::npos) << "the bagger's sections";
  m_device.Close();
  m_camera->Stop();
  m_camera.reset();
  StartWith(TestFeatureDescription());
  ASSERT_EQ(m_camera->Register(kExposureLevelReg), 0u);
  ASSERT_EQ(DMR_LoadSetting(m_device.drv, name.c_str(), kSettingFile, 1), DMR_NO_ERROR) << lastErrorText();
  EXPECT_EQ(m_camera->Register(kExposureLevelReg), 4242u);
  EXPECT_EQ(m_camera->Register(kModeReg), 1u);
}

// A feature the device does not have costs that feature only: the rest of the bag is applied.
TEST_F(GevFeatures, RefusedFeatureOfABagIsLoggedAndTheRestApplied) {
  const HOBJ exposure = Find("Camera/GenICam/TestControl/ExposureLevel");
  ASSERT_EQ(OBJ_SetI64(exposure, 800, 0), 0);
  const std::string name = DataDirectory() + "/refused_setting";
  ASSERT_EQ(DMR_SaveSetting(m_device.drv, name.c_str(), kSettingFile, 1), DMR_NO_ERROR) << lastErrorText();
  // A feature this device does not have, as in a setting of another firmware.
  std::string text = ReadFile(name + ".xml");
  const size_t at = text.find("ExposureLevel\t800");
  ASSERT_NE(at, std::string::npos) << text;
  text.insert(at, "NoSuchFeature\t5\n");
  const size_t mode = text.find("Mode\tfalse");
  ASSERT_NE(mode, std::string::npos);
  text.replace(mode, 10, "Mode\ttrue");
  std::ofstream(name + ".xml") << text;
  ASSERT_EQ(DMR_LoadSetting(m_device.drv, name.c_str(), kSettingFile, 1), DMR_NO_ERROR) << lastErrorText();
  EXPECT_EQ(m_camera->Register(kExposureLevelReg), 800u);
  EXPECT_EQ(m_camera->Register(kModeReg), 1u) << "the rest of the bag is applied";
  EXPECT_EQ(Text(Find("Camera/GenICam/TestControl/Mode")), "1");
  EXPECT_EQ(I64(exposure), 800);
}

// Older versions stored the features unrolled below "GenICamUnrolled", one list per selector value,
// with the family's descriptor: such a setting is imported, value by value, and the selector ends at
// the value it had.
TEST_F(GevFeatures, OlderUnrolledSettingIsImported) {
  const HOBJ selector = Find("Camera/GenICam/TestControl/GainSelector");
  ASSERT_EQ(OBJ_SetS(selector, "All", 0), 0);
  const std::string name = DataDirectory() + "/older_setting";
  ASSERT_EQ(DMR_SaveSetting(m_device.drv, name.c_str(), kSettingFile, 1), DMR_NO_ERROR) << lastErrorText();
  std::string text = ReadFile(name + ".xml");
  const std::string family = Text(acqtest::OpenDevice::FindBelow(m_device.dev, "Family", 1));
  const size_t descriptor = text.find("contentDescriptor=\"");
  ASSERT_NE(descriptor, std::string::npos);
  const size_t descriptorEnd = text.find('"', descriptor + 19);
  text.replace(descriptor, descriptorEnd - descriptor + 1, "contentDescriptor=\"" + family + " data\"");
  auto property = [](const char* feature, const char* value) {
    return std::string("<Property name=\"") + feature +
           "\" default=\"0\" position=\"0\" flags=\"7\" size=\"1\" formatString=\"%lld\" valType=\"5\">\n"
           "<Value index=\"0\" val=\"" + value + "\"></Value>\n</Property>\n";
  };
  auto list = [](const char* listName, const std::string& content) {
    return std::string("<PropList name=\"") + listName + "\" default=\"0\" position=\"0\" flags=\"3\" size=\"8\" "
           "parent=\"none\">\n" + content + "</PropList>\n";
  };
  const std::string unrolled = list(
      "GenICamUnrolled",
      list("TestControl", list("GainSelector", list("Red", property("GainRaw", "55")) +
                                                   list("Blue", property("GainRaw", "66"))) +
                              property("ExposureLevel", "2468") + property("NoSuchFeature", "1")));
  const size_t bag = text.find("<Property name=\"GenICamFeatureBag_");
  ASSERT_NE(bag, std::string::npos);
  const size_t bagEnd = text.find("</Property>\n", bag) + 12;
  text.replace(bag, bagEnd - bag, unrolled);
  std::ofstream(name + ".xml") << text;

  ASSERT_EQ(DMR_LoadSetting(m_device.drv, name.c_str(), kSettingFile, 1), DMR_NO_ERROR) << lastErrorText();
  EXPECT_EQ(m_camera->Register(kGainRawBase + 4), 55u);
  EXPECT_EQ(m_camera->Register(kGainRawBase + 8), 66u);
  EXPECT_EQ(m_camera->Register(kExposureLevelReg), 2468u);
  EXPECT_EQ(m_camera->Register(kGainSelectorReg), 0u) << "the selector ends at the value it had";
  EXPECT_EQ(Text(selector), "All");
  // The layout's own descriptor is back: a new save is a feature bag again.
  ASSERT_EQ(DMR_SaveSetting(m_device.drv, name.c_str(), kSettingFile, 1), DMR_NO_ERROR) << lastErrorText();
  EXPECT_NE(ReadFile(name + ".xml").find("interface layout: GenICam"), std::string::npos);
}

}  // namespace
