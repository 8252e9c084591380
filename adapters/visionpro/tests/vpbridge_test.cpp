// vpbridge loaded by the VisionPro host harness, over the device manager and the virtual device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lumo_settings.h"
#include "platform/visionpro/host.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace {
namespace vp = platform::visionpro;

// A frame comes within milliseconds; the bound only keeps a broken build from hanging.
constexpr int kMaxWaits = 600;

class VpBridge : public testing::Test {
 protected:
  void SetUp() override {
    m_channels = m_plugin.listChannels();
    ASSERT_FALSE(m_channels.empty()) << "vpbridge lists no channel";
  }
  void TearDown() override {
    if (!m_channels.empty() && m_channels[0].releaseAdapter) m_channels[0].releaseAdapter();
  }

  int32_t waitForImage(const vp::Channel& c) {
    char error[256] = {};
    int32_t status = vp::kStatusNotReady;
    for (int i = 0; i < kMaxWaits && status == vp::kStatusNotReady; ++i)
      EXPECT_EQ(c.waitForIntegration(error, c.handle, &status), 0) << error;
    return status;
  }

  vp::Plugin m_plugin{VPBRIDGE_PATH};
  std::vector<vp::Channel> m_channels;
};

TEST_F(VpBridge, ListsOneChannelPerVirtualDeviceWithItsDescriptor) {
  zoORVANT::duzudav::DeviceManager manager;
  ASSERT_EQ(m_channels.size(), manager.deviceCount());
  for (std::size_t i = 0; i < m_channels.size(); ++i) {
    const vp::Channel& c = m_channels[i];
    zoORVANT::duzudav::Device* device = manager.getDevice(unsigned(i));
    EXPECT_EQ(c.name, device->product.read());
    EXPECT_EQ(c.serial, device->serial.read());
    EXPECT_EQ(uint64_t(c.handle), uint64_t(i) << 48 | uint64_t(1) << 32);
    // Cameras get an exposure default, grabbers contrast and brightness; other classes leave the host's bytes.
    const int deviceClass = device->deviceClass.read();
    const bool camera = deviceClass == 1 || deviceClass == 2 || deviceClass == 4;
    const bool grabber = deviceClass == 3;
    double untouched;
    std::memset(&untouched, 0xAB, sizeof(untouched));
    EXPECT_EQ(c.exposure, camera ? 0.02 : grabber ? -1.0 : untouched) << deviceClass;
    EXPECT_EQ(c.contrast, camera ? -1.0 : grabber ? 0.5 : untouched);
    EXPECT_EQ(c.brightness, camera ? -1.0 : grabber ? 0.5 : untouched);
    EXPECT_EQ(c.width, 640);
    EXPECT_EQ(c.height, 480);
    EXPECT_NE(c.setupCommonParams, nullptr);
    EXPECT_NE(c.releaseAdapter, nullptr);
  }
}

TEST_F(VpBridge, WritesOnlyInsideTheHostsRecord) {
  std::vector<uint8_t> d;
  for (int32_t index : {-1, int32_t(m_channels.size())}) {
    EXPECT_EQ(m_plugin.getVideoChannel(index, d), 1) << index;
    EXPECT_TRUE(std::all_of(d.begin() + 4, d.end(), [](uint8_t b) { return b == 0xAB; })) << index;
  }
  // 608 bytes: basic callbacks, texts and defaults up to offset 608, nothing beyond.
  ASSERT_EQ(m_plugin.getVideoChannel(0, d, vp::kDescriptorSize, int32_t(vp::kBasicDescriptorSize)), 0);
  EXPECT_TRUE(std::all_of(d.begin() + 608, d.end(), [](uint8_t b) { return b == 0xAB; }));
  const vp::Channel basic = vp::Channel::decode(d);
  EXPECT_EQ(basic.handle, m_channels[0].handle);
  EXPECT_EQ(std::memcmp(&basic.exposure, &m_channels[0].exposure, sizeof(double)), 0);
  EXPECT_EQ(basic.getFeatureName, nullptr);
  EXPECT_EQ(basic.name, m_channels[0].name);
  // A record that ends inside the name gets neither text.
  ASSERT_EQ(m_plugin.getVideoChannel(0, d, vp::kDescriptorSize, 200), 0);
  EXPECT_TRUE(std::all_of(d.begin() + 88, d.end(), [](uint8_t b) { return b == 0xAB; }));
}

TEST_F(VpBridge, RejectsUnknownHandlesAndChannelIndices) {
  const vp::Channel& c = m_channels[0];
  char error[256] = {};
  // Handles are looked up exactly, so another channel index names no channel at all.
  EXPECT_EQ(c.startAcquisition(error, c.handle + 1), 1);
  char expected[256];
  std::snprintf(expected, sizeof(expected), "Invalid video channel handle(0x%llx)",
                static_cast<unsigned long long>(c.handle + 1));
  EXPECT_STREQ(error, expected);
  EXPECT_EQ(c.startAcquisition(error, 0x7777000000000000), 1);
  EXPECT_STREQ(error, "Invalid video channel handle(0x7777000000000000)");
  // Before SetupCommonParams nothing is open: a clean failure, not a crash.
  EXPECT_EQ(c.startAcquisition(error, c.handle), 1);
  EXPECT_NE(std::string(error).find("SetupCommonParams"), std::string::npos) << error;
}

TEST_F(VpBridge, AcquiresImagesIntoAPackedHostBuffer) {
  const vp::Channel& c = m_channels[0];
  char error[256] = {};
  vp::CommonParameters params;
  params.width = 322;
  params.height = 240;
  ASSERT_EQ(c.setupCommonParams(error, c.handle, &params), 0) << error;
  // Bars of 32 columns, each the value of its first column x: x * 256 / width, on every line.
  ASSERT_EQ(c.writeValue(error, c.handle, "Camera/TestMode", "HorizontalMonoRamp"), 0) << error;
  ASSERT_EQ(c.startAcquisition(error, c.handle), 0) << error;
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(waitForImage(c), vp::kStatusReady) << frame;
    vp::ImageAttributes attributes;
    int32_t status = -1;
    ASSERT_EQ(c.getImageAttributes(error, c.handle, &attributes, &status), 0) << error;
    EXPECT_EQ(status, vp::kStatusReady);
    EXPECT_EQ(attributes.width, 322);
    EXPECT_EQ(attributes.height, 240);
    EXPECT_EQ(attributes.width2, 322);
    EXPECT_EQ(attributes.height3, 240);
    EXPECT_EQ(attributes.format, 0);
    EXPECT_GT(attributes.timeStamp_us, 0);
    // Exactly W x H bytes: the guard after them stays as it was, whatever the line padding.
    std::vector<uint8_t> buffer(322 * 240 + 64, 0xEE);
    ASSERT_EQ(c.getImage(error, c.handle, buffer.data(), &status), 0) << error;
    EXPECT_EQ(status, vp::kStatusReady);
    EXPECT_TRUE(std::all_of(buffer.end() - 64, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 322; ++x) wrong += buffer[std::size_t(y * 322 + x)] != uint8_t((x - x % 32) * 256 / 322);
    EXPECT_EQ(wrong, 0) << "pixels differ from the ramp";
    // The request went back with the first GetImage.
    EXPECT_EQ(c.getImage(error, c.handle, buffer.data(), &status), 1);
    EXPECT_EQ(status, vp::kStatusFailed);
  }
  EXPECT_EQ(c.stopAcquisition(error, c.handle), 0) << error;
}

// The virtual device's moving picture (a coloured picture on white) in each colour layout reaches the
// host as three planes, red, green and blue. The planar image's planes are copied as they are, so its
// colours are the reference: a packed layout whose bytes went to the wrong planes gives other colours.
// The picture moves from frame to frame, so the colours are compared as counts of (R, G, B) triples.
TEST_F(VpBridge, ColourImagesArriveAsRedGreenAndBluePlanes) {
  const vp::Channel& c = m_channels[0];
  char error[256] = {};
  vp::CommonParameters params;
  params.width = 640;
  params.height = 480;
  ASSERT_EQ(c.setupCommonParams(error, c.handle, &params), 0) << error;
  const auto colours = [&](const char* mode) {
    std::map<uint32_t, std::size_t> counts;
    EXPECT_EQ(c.writeValue(error, c.handle, "Camera/TestMode", mode), 0) << error;
    EXPECT_EQ(c.startAcquisition(error, c.handle), 0) << error;
    EXPECT_EQ(waitForImage(c), vp::kStatusReady) << mode;
    vp::ImageAttributes attributes;
    int32_t status = -1;
    EXPECT_EQ(c.getImageAttributes(error, c.handle, &attributes, &status), 0) << error;
    EXPECT_EQ(attributes.format, 2) << mode;
    const std::size_t plane = std::size_t(640) * 480;
    std::vector<uint8_t> buffer(3 * plane + 64, 0xEE);
    EXPECT_EQ(c.getImage(error, c.handle, buffer.data(), &status), 0) << mode << ": " << error;
    EXPECT_TRUE(std::all_of(buffer.end() - 64, buffer.end(), [](uint8_t b) { return b == 0xEE; })) << mode;
    for (std::size_t i = 0; i < plane; ++i)
      ++counts[uint32_t(buffer[i]) << 16 | uint32_t(buffer[plane + i]) << 8 | buffer[2 * plane + i]];
    EXPECT_EQ(c.stopAcquisition(error, c.handle), 0) << error;
    return counts;
  };
  const std::map<uint32_t, std::size_t> reference = colours("MovingRGB888PlanarImage");
  ASSERT_GT(reference.count(0xFFFFFF), 0u) << "no white background";
  const bool redDiffersFromBlue = std::any_of(reference.begin(), reference.end(), [](const auto& entry) {
    return (entry.first >> 16) != (entry.first & 0xFF);
  });
  ASSERT_TRUE(redDiffersFromBlue) << "the picture has no colour that tells red from blue";
  for (const char* mode : {"MovingRGBx888PlanarImage", "MovingRGB888PackedImage", "MovingBGR888PackedImage",
                           "MovingRGBx888PackedImage"})
    EXPECT_EQ(colours(mode), reference) << mode;
}

TEST_F(VpBridge, DeepMonoNeedsTheExtendedRecordAndGetsAllItsBytes) {
  const vp::Channel& c = m_channels[0];
  char error[256] = {};
  vp::CommonParameters params;
  params.width = 64;
  params.height = 32;
  ASSERT_EQ(c.setupCommonParams(error, c.handle, &params), 0) << error;
  ASSERT_EQ(c.writeValue(error, c.handle, "ImageDestination/PixelFormat", "Mono16"), 0) << error;
  ASSERT_EQ(c.startAcquisition(error, c.handle), 0) << error;
  ASSERT_EQ(waitForImage(c), vp::kStatusReady);
  vp::ImageAttributes small;
  small.size = 44;
  int32_t status = -1;
  EXPECT_EQ(c.getImageAttributes(error, c.handle, &small, &status), 1);
  EXPECT_EQ(status, vp::kStatusFailed);
  EXPECT_NE(std::string(error).find("larger than 44 bytes"), std::string::npos) << error;
  std::vector<uint8_t> buffer(64 * 32 * 2 + 16, 0xEE);
  EXPECT_EQ(c.getImage(error, c.handle, buffer.data(), &status), 1) << "an unannounced deep image was copied";

  vp::ImageAttributes extended;
  ASSERT_EQ(c.getImageAttributes(error, c.handle, &extended, &status), 0) << error;
  EXPECT_EQ(extended.format, 9);
  ASSERT_EQ(c.getImage(error, c.handle, buffer.data(), &status), 0) << error;
  EXPECT_TRUE(std::all_of(buffer.end() - 16, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_FALSE(std::all_of(buffer.begin() + 64 * 32, buffer.end() - 16, [](uint8_t b) { return b == 0xEE; }))
      << "the second half of the 16-bit image was not copied";
  EXPECT_EQ(c.stopAcquisition(error, c.handle), 0) << error;
}

TEST_F(VpBridge, ReadsAndWritesFeaturesByPath) {
  const vp::Channel& c = m_channels[0];
  char error[256] = {};
  char value[256] = {};
  char name[256] = {};
  // Nothing is open yet, so there are no names.
  EXPECT_EQ(c.getFeatureName(error, c.handle, 0, name), 1);
  int32_t type = 0;
  ASSERT_EQ(c.getFeatureType(error, c.handle, "CogAdapterInterfaceID", &type), 0) << error;
  EXPECT_EQ(type, 6);
  ASSERT_EQ(c.readValue(error, c.handle, "CogAdapterInterfaceID", value), 0) << error;
  EXPECT_STREQ(value, "100328");
  ASSERT_EQ(c.readValue(error, c.handle, "CogAdapterVersion", value), 0) << error;
  EXPECT_STREQ(value, "1.0.0.0");
  std::vector<std::string> names;
  for (int32_t i = 0; c.getFeatureName(error, c.handle, i, name) == 0; ++i) names.emplace_back(name);
  EXPECT_NE(std::find(names.begin(), names.end(), "CogAdapterVersion"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Info/CaptureBufferAlignment"), names.end());
  // Paths the adapter sets itself are not offered.
  EXPECT_EQ(std::find(names.begin(), names.end(), "Camera/Aoi/W"), names.end());

  ASSERT_EQ(c.readValue(error, c.handle, "Info/CaptureBufferAlignment", value), 0) << error;
  EXPECT_STREQ(value, "4096");
  ASSERT_EQ(c.getFeatureAttr(error, c.handle, "Info/CaptureBufferAlignment", 3, value), 0) << error;
  EXPECT_STREQ(value, "False");
  EXPECT_EQ(c.getFeatureAttr(error, c.handle, "Info/CaptureBufferAlignment", 5, value), 1);
  EXPECT_NE(std::string(error).find("attribute query(5)"), std::string::npos) << error;

  // The adapter's own entries are read-only and never reach the object model.
  EXPECT_EQ(c.writeValue(error, c.handle, "CogAdapterVersion", "1"), 1);
  EXPECT_NE(std::string(error).find("is not writeable"), std::string::npos) << error;
  EXPECT_EQ(c.executeCommand(error, c.handle, "CogAdapterVersion"), 1);
  EXPECT_EQ(c.getValidEnum(error, c.handle, "CogAdapterVersion", 0, value), 1);
  EXPECT_NE(std::string(error).find("does not reference an enum type"), std::string::npos) << error;
  EXPECT_EQ(c.readValue(error, c.handle, "Camera/NoSuchFeature", value), 1);
  EXPECT_NE(std::string(error).find("not found"), std::string::npos) << error;

  // A writable int property of the channel's setting: first find one with a dictionary.
  std::string enumFeature;
  for (const std::string& n : names) {
    if (n.rfind("Camera/", 0) != 0) continue;
    if (c.getFeatureType(error, c.handle, n.c_str(), &type) == 0 && type == 1 &&
        c.getFeatureAttr(error, c.handle, n.c_str(), 3, value) == 0 && std::string(value) == "True") {
      enumFeature = n;
      break;
    }
  }
  ASSERT_FALSE(enumFeature.empty()) << "no writable enumeration below Camera";
  std::vector<std::string> entries;
  for (int32_t i = 0; c.getValidEnum(error, c.handle, enumFeature.c_str(), i, value) == 0; ++i) entries.emplace_back(value);
  ASSERT_FALSE(entries.empty());
  ASSERT_EQ(c.writeValue(error, c.handle, enumFeature.c_str(), entries.back().c_str()), 0) << error;
  ASSERT_EQ(c.readValue(error, c.handle, enumFeature.c_str(), value), 0) << error;
  EXPECT_EQ(std::string(value), entries.back());
  EXPECT_EQ(c.getValidEnum(error, c.handle, enumFeature.c_str(), int32_t(entries.size()) + 1, value), 1);
  EXPECT_NE(std::string(error).find("only has"), std::string::npos) << error;
}

TEST_F(VpBridge, ReleaseAdapterRebuildsTheChannelList) {
  ASSERT_EQ(m_channels[0].releaseAdapter(), 0);
  const std::vector<vp::Channel> again = m_plugin.listChannels();
  ASSERT_EQ(again.size(), m_channels.size());
  EXPECT_EQ(again[0].handle, m_channels[0].handle);
}

}  // namespace

namespace {

// The settings classes vpbridge alone uses, bound on the virtual device's setting.
TEST(VpBridgeSettings, LumoSettingsBindWhatTheDeviceHasAndGenICamControlNeedsItsLayout) {
  namespace zd = zoORVANT::duzudav;
  zd::DeviceManager manager;
  ASSERT_GT(manager.deviceCount(), 0u);
  zd::Device* device = manager.getDevice(0);
  zd::CameraSettingsLumoDevice lumo(device, "Base");
  EXPECT_TRUE(lumo.gain_dB.isValid());
  EXPECT_TRUE(lumo.testMode.isValid());
  EXPECT_TRUE(lumo.frameDelay_us.isValid());
  EXPECT_FALSE(lumo.expose_us.isValid());
  EXPECT_FALSE(lumo.autoControlParameters.available);  // the virtual device has no such list
  EXPECT_FALSE(lumo.autoControlParameters.aoiWidth.isValid());
  EXPECT_THROW(zd::GenICam::AcquisitionControl(device, "Base"), zd::OrvantDuzudavException);
  EXPECT_THROW(zd::AutoControlParameters(INVALID_ID), zd::OrvantDuzudavException);
}

}  // namespace
