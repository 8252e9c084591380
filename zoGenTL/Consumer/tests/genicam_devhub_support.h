// A sim/gev camera that serves its standard description plus test features (a selector with the
// features it selects, chunk control, a polled counter, streamable values), opened through devhub.
#pragma once

#include <cstdint>
#include <string>

#include "acquisition_test_support.h"
#include "gev_camera.h"

namespace genicamtest {

using sim::gev::Camera;

// Test registers (big-endian, from Camera::kTestRegisters on).
constexpr uint32_t kGainSelectorReg = Camera::kTestRegisters + 0x00;
// The tap registers follow one another: with Blue (2) selected the raw gain is at kGainRawBase +
// 8, that is kTestRegisters + 0x18. The tests use the same sum to check a tap without going
// through the selector.
constexpr uint32_t kGainRawBase = Camera::kTestRegisters + 0x10;  // + 4 * selector value
constexpr uint32_t kExposureLevelReg = Camera::kTestRegisters + 0x40;
constexpr uint32_t kPolledCounterReg = Camera::kTestRegisters + 0x44;
constexpr uint32_t kChunkModeReg = Camera::kTestRegisters + 0x48;
constexpr uint32_t kChunkSelectorReg = Camera::kTestRegisters + 0x4C;
// Timestamp (0) uses offset 0x50 and Width (1) uses 0x54. Selector values up to 3 fit; a value of
// 4 would land on kChunkTimestampReg at 0x60.
constexpr uint32_t kChunkEnableBase = Camera::kTestRegisters + 0x50;  // + 4 * chunk selector value
constexpr uint32_t kChunkTimestampReg = Camera::kTestRegisters + 0x60;
constexpr uint32_t kModeReg = Camera::kTestRegisters + 0x64;

// The address is written in decimal. extra is pasted as it stands between pPort and Sign, so it
// must hold whole elements that end in a newline, such as a pIndex or a PollingTime.
inline std::string BigEndianIntReg(const std::string& name, uint32_t address, const char* access = "RW",
                                   const std::string& extra = "") {
  return "  <IntReg Name=\"" + name + "\">\n    <Address>" + std::to_string(address) +
         "</Address>\n    <Length>4</Length>\n    <AccessMode>" + access +
         "</AccessMode>\n    <pPort>Device</pPort>\n" + extra +
         "    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n  </IntReg>\n";
}

// The standard description without its own chunk features, with the categories of body added to Root
// (rootFeatures: their names).
inline std::string ExtendDescription(const std::string& rootFeatures, const std::string& body) {
  // Leaving out the built-in chunk features lets body define chunk nodes of its own, such as
  // ChunkDataControl, without two nodes of one name.
  sim::gev::CameraConfig plain;
  plain.chunkFeatures = false;
  std::string d = sim::gev::BuildDescription(plain);
  // This text must match the output of BuildDescription character for character, newline included,
  // since the insertion point is found by it.
  const std::string root = "<Category Name=\"Root\" NameSpace=\"Standard\">\n";
  d.insert(d.find(root) + root.size(), rootFeatures);
  // Searched for only after the insertion above, which shifts all later positions. The nodes of
  // body go in front of the Device port, outside the Root category.
  d.insert(d.rfind("  <Port Name=\"Device\""), body);
  return d;
}

// Each feature reaches its register through a pValue node. GainRawReg and ChunkEnableReg add 4
// times their selector's register to the address, so Red (1) gives kGainRawBase + 4. PolledCounter
// and ChunkTimestamp are not marked Streamable, unlike the writable features. GainRaw ends at
// 1000, which a test relies on to have 5000 refused, and ExposureLevel moves in steps of 2 from 0,
// so tests need even values.
inline std::string TestFeatureDescription() {
  return ExtendDescription(
      "    <pFeature>TestControl</pFeature>\n    <pFeature>ChunkDataControl</pFeature>\n",
      "  <Category Name=\"TestControl\">\n    <pFeature>GainSelector</pFeature>\n    <pFeature>GainRaw</pFeature>\n"
      "    <pFeature>ExposureLevel</pFeature>\n    <pFeature>PolledCounter</pFeature>\n"
      "    <pFeature>Mode</pFeature>\n  </Category>\n"
      "  <Enumeration Name=\"GainSelector\">\n    <ToolTip>Selects the gain tap</ToolTip>\n"
      "    <EnumEntry Name=\"All\"><Value>0</Value></EnumEntry>\n"
      "    <EnumEntry Name=\"Red\"><Value>1</Value></EnumEntry>\n"
      "    <EnumEntry Name=\"Blue\"><Value>2</Value></EnumEntry>\n"
      "    <pValue>GainSelectorReg</pValue>\n    <pSelected>GainRaw</pSelected>\n"
      "    <Streamable>Yes</Streamable>\n  </Enumeration>\n" +
          BigEndianIntReg("GainSelectorReg", kGainSelectorReg) +
          "  <Integer Name=\"GainRaw\">\n    <ToolTip>Raw gain of the selected tap</ToolTip>\n"
          "    <pValue>GainRawReg</pValue>\n    <Min>0</Min>\n    <Max>1000</Max>\n"
          "    <Streamable>Yes</Streamable>\n  </Integer>\n" +
          BigEndianIntReg("GainRawReg", kGainRawBase, "RW", "    <pIndex Offset=\"4\">GainSelectorReg</pIndex>\n") +
          "  <Integer Name=\"ExposureLevel\">\n    <pValue>ExposureLevelReg</pValue>\n    <Min>0</Min>\n"
          "    <Max>100000</Max>\n    <Inc>2</Inc>\n    <Unit>us</Unit>\n    <Streamable>Yes</Streamable>\n"
          "  </Integer>\n" +
          BigEndianIntReg("ExposureLevelReg", kExposureLevelReg) +
          "  <Integer Name=\"PolledCounter\">\n    <pValue>PolledCounterReg</pValue>\n  </Integer>\n" +
          BigEndianIntReg("PolledCounterReg", kPolledCounterReg, "RO", "    <PollingTime>100</PollingTime>\n") +
          "  <Boolean Name=\"Mode\">\n    <pValue>ModeReg</pValue>\n    <Streamable>Yes</Streamable>\n"
          "  </Boolean>\n" +
          BigEndianIntReg("ModeReg", kModeReg) +
          "  <Category Name=\"ChunkDataControl\">\n    <pFeature>ChunkModeActive</pFeature>\n"
          "    <pFeature>ChunkSelector</pFeature>\n    <pFeature>ChunkEnable</pFeature>\n"
          "    <pFeature>ChunkTimestamp</pFeature>\n  </Category>\n"
          "  <Boolean Name=\"ChunkModeActive\">\n    <pValue>ChunkModeReg</pValue>\n"
          "    <Streamable>Yes</Streamable>\n  </Boolean>\n" +
          BigEndianIntReg("ChunkModeReg", kChunkModeReg) +
          "  <Enumeration Name=\"ChunkSelector\">\n"
          "    <EnumEntry Name=\"Timestamp\"><Value>0</Value></EnumEntry>\n"
          "    <EnumEntry Name=\"Width\"><Value>1</Value></EnumEntry>\n"
          "    <pValue>ChunkSelectorReg</pValue>\n    <pSelected>ChunkEnable</pSelected>\n"
          "    <Streamable>Yes</Streamable>\n  </Enumeration>\n" +
          BigEndianIntReg("ChunkSelectorReg", kChunkSelectorReg) +
          "  <Boolean Name=\"ChunkEnable\">\n    <pValue>ChunkEnableReg</pValue>\n"
          "    <Streamable>Yes</Streamable>\n  </Boolean>\n" +
          BigEndianIntReg("ChunkEnableReg", kChunkEnableBase, "RW",
                          "    <pIndex Offset=\"4\">ChunkSelectorReg</pIndex>\n") +
          "  <Integer Name=\"ChunkTimestamp\">\n    <pValue>ChunkTimestampReg</pValue>\n  </Integer>\n" +
          BigEndianIntReg("ChunkTimestampReg", kChunkTimestampReg, "RO"));
}

// The fixture's camera and device: the test description, opened through devhub in the GenICam layout.
class GevFeatureFixture : public testing::Test {
 protected:
  void SetUp() override {
    ZO_REQUIRE_LAB();
    StartWith(TestFeatureDescription());
  }
  void TearDown() override {
    // The device is closed while its camera still runs. m_camera is null if the camera was not
    // started.
    m_device.Close();
    if (m_camera) m_camera->Stop();
  }
  // Can be called again within a test, once the device is closed and the old camera stopped. A
  // failed assertion leaves this method only, not the calling test.
  void StartWith(const std::string& description) {
    sim::gev::CameraConfig config;
    config.description = description;
    m_camera = acqtest::StartCamera(config);
    ASSERT_TRUE(m_camera);
    m_device.Open(acqtest::kSerial);
  }
  // Any error gives -1, so tests can also check that a feature is absent. The path starts below
  // m_device.base.
  HOBJ Find(const std::string& path) const {
    HOBJ h = -1;
    return OBJ_GetHandle(m_device.base, path.c_str(), &h) == 0 ? h : -1;
  }
  static std::string Text(HOBJ h) {
    char buffer[512] = {};
    return OBJ_GetSFormatted(h, buffer, sizeof buffer, nullptr, 0) == 0 ? buffer : "<unreadable>";
  }
  // A failed read is recorded as a test failure at once, even inside a WaitUntil loop whose later
  // reads succeed.
  static int64_t I64(HOBJ h) {
    int64_t v = -1;
    EXPECT_EQ(OBJ_GetI64(h, &v, 0), 0);
    return v;
  }

  // Declared before m_device so that it is destroyed after it.
  std::unique_ptr<sim::gev::Camera> m_camera;
  acqtest::OpenDevice m_device;
};

}  // namespace genicamtest
