// The feature classes over the real path: a sim/gev camera in a network lab of its own, found by devhub
// through producerlink and camtransport.cti. Each class binds what the producer or camera offers and
// leaves the rest unbound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gev_camera.h"
#include "genicam_modules.h"
#include "isolated_test_child.h"
#include "net_lab.h"
#include "unicast_discovery.h"
#include "skip_policy.h"

namespace {
namespace duzudav = zoORVANT::duzudav;
namespace GenICam = zoORVANT::duzudav::GenICam;

constexpr const char* kChildMarker = "ZO_NETASSIGN_FEATURES_TEST_CHILD";
constexpr const char* kSerial = "GS000021";
bool g_labReady = false;

// Features a camera of an older standard offers under their former names, one of them under both names.
class OlderNames : public sim::gev::Extension {
 public:
  static constexpr uint32_t kBase = 0x000F0000;
  std::string DescriptionNodes() const override {
    std::string x;
    for (size_t i = 0; i < std::size(kIntegers); ++i)
      x += std::string("  <Integer Name=\"") + kIntegers[i].name + "\" NameSpace=\"Standard\">\n    <pValue>" +
           kIntegers[i].name + "Reg</pValue>\n  </Integer>\n" + Reg(kIntegers[i].name, kBase + 4 * uint32_t(i));
    x += "  <Command Name=\"GevTimestampControlLatch\" NameSpace=\"Standard\">\n    <pValue>"
         "GevTimestampControlLatchReg</pValue>\n    <CommandValue>1</CommandValue>\n  </Command>\n" +
         Reg("GevTimestampControlLatch", kLatch);
    return x;
  }
  std::vector<std::pair<std::string, std::string>> CategoryFeatures() const override {
    std::vector<std::pair<std::string, std::string>> features{{"DeviceControl", "GevTimestampControlLatch"}};
    for (const auto& i : kIntegers) features.push_back({"DeviceControl", i.name});
    return features;
  }
  bool Claims(uint32_t address, size_t length) const override {
    return address >= kBase && address + length <= kLatch + 4;
  }
  uint16_t Read(uint32_t address, uint8_t* out, size_t length) override {
    for (size_t i = 0; i < length; ++i) {
      const uint32_t at = address + uint32_t(i) - kBase;
      const uint32_t value = at / 4 < std::size(kIntegers) ? kIntegers[at / 4].value : 0;
      out[i] = uint8_t(value >> (8 * (3 - at % 4)));
    }
    return 0;
  }
  uint16_t Write(uint32_t, const uint8_t*, size_t) override { return 0; }

 private:
  struct Integer {
    const char* name;
    uint32_t value;
  };
  static constexpr Integer kIntegers[] = {{"GevDeviceClass", 3},       {"GevVersionMajor", 2},
                                          {"GevTimestampValue", 4711}, {"DeviceStreamChannelCount", 1},
                                          {"GevStreamChannelCount", 7}};
  static constexpr uint32_t kLatch = kBase + 4 * std::size(kIntegers);
  static std::string Reg(const std::string& name, uint32_t address) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", address);
    return "  <IntReg Name=\"" + name + "Reg\">\n    <Address>" + hex +
           "</Address>\n    <Length>4</Length>\n    <AccessMode>RW</AccessMode>\n    <pPort>Device</pPort>\n"
           "    <Cachable>NoCache</Cachable>\n    <Sign>Unsigned</Sign>\n    <Endianess>BigEndian</Endianess>\n"
           "  </IntReg>\n";
  }
};

std::unique_ptr<sim::gev::Camera> StartCamera() {
  sim::gev::CameraConfig config;
  config.address = sim::gev::NetLab::kDeviceAddress;
  config.netmask = "255.255.255.0";
  config.serial = kSerial;
  config.userName = "left";
  config.netnsFd = sim::gev::Lab().deviceNamespace;
  config.extension = std::make_shared<OlderNames>();
  auto camera = std::make_unique<sim::gev::Camera>(config);
  std::string error;
  EXPECT_TRUE(camera->Start(&error)) << error;
  return camera;
}

duzudav::Device* FindDevice(duzudav::DeviceManager& manager, const std::string& serial) {
  for (unsigned int i = 0; i < manager.deviceCount(); ++i)
    if (manager.getDevice(i)->serial.readS() == serial) return manager.getDevice(i);
  return nullptr;
}

uint32_t Ip(int a, int b, int c, int d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d); }
}  // namespace

TEST(GenICamModules, SystemInterfaceAndDeviceFeaturesBindToTheCameraAndAbsentOnesStayUnbound) {
  if (!g_labReady) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error;
  const std::unique_ptr<sim::gev::Camera> camera = StartCamera();
  // Before the device manager is up there is no producerlink list.
  EXPECT_EQ(GenICam::SystemModule::systemCount(), 0);
  try {
    GenICam::SystemModule none(0);
    ADD_FAILURE() << "a system without producerlink's list";
  } catch (const duzudav::EDeviceManager& e) {
    EXPECT_EQ(e.getErrorString(), "Couldn't find list 'producerlink'(type: dmltDeviceDriverLib)");
  }
  duzudav::DeviceManager manager;
  manager.updateDeviceList();
  manager.updateInternalDeviceList();

  // The kit's producers alone: camtransport.cti as the top-level system, the PCIe producer (where it is
  // built) behind it, and no other producer entry.
  const int64_t systems = GenICam::SystemModule::systemCount();
  ASSERT_GE(systems, 1);
  ASSERT_LE(systems, 2);
  const GenICam::SystemModule system(0);
  EXPECT_TRUE(system.tLVendorName.isValid());
  ASSERT_TRUE(system.tLFileName.isValid());
  EXPECT_NE(system.tLFileName.readS().find("camtransport"), std::string::npos) << system.tLFileName.readS();
  ASSERT_TRUE(system.tLType.isValid());
  EXPECT_EQ(system.tLType.readS(), "Mixed") << "GigE Vision and USB3 Vision";
  EXPECT_TRUE(system.interfaceUpdateList.isValid());
  EXPECT_TRUE(system.zoDeviceUpdateListBehaviour.isValid()) << "a kit feature of the kit's producer";
  EXPECT_FALSE(system.interfaceUpdateTimeout.isValid());
  EXPECT_FALSE(system.eventSelector.isValid());
  EXPECT_THROW(GenICam::SystemModule(uint64_t(systems)), duzudav::OrvantDuzudavException) << "no further entry";
  // A producer behind the kit's one has its System features in its own list, its interfaces beside them.
  for (int64_t i = 1; i < systems; ++i) {
    const GenICam::SystemModule other(static_cast<uint64_t>(i));
    ASSERT_TRUE(other.tLFileName.isValid()) << "system " << i;
    EXPECT_NE(other.tLFileName.readS().find(".cti"), std::string::npos) << other.tLFileName.readS();
    EXPECT_TRUE(other.interfaceUpdateList.isValid()) << "system " << i;
  }

  // The interface of the lab's host adapter lists the camera.
  const int64_t interfaces = system.interfaceCount();
  ASSERT_GE(interfaces, 1);
  std::unique_ptr<GenICam::InterfaceModule> lab;
  for (int64_t i = 0; i < interfaces && !lab; ++i) {
    auto candidate = std::make_unique<GenICam::InterfaceModule>(system, uint64_t(i));
    if (candidate->gevInterfaceSubnetIPAddress.isValid() &&
        uint32_t(candidate->gevInterfaceSubnetIPAddress.read()) == Ip(10, 77, 0, 1))
      lab = std::move(candidate);
  }
  ASSERT_TRUE(lab) << "no interface with the lab's host address";
  EXPECT_EQ(uint32_t(lab->gevInterfaceSubnetMask.read()), Ip(255, 255, 255, 0));
  EXPECT_TRUE(lab->interfaceID.isValid());
  ASSERT_TRUE(lab->deviceSelector.isValid());
  ASSERT_TRUE(lab->deviceSerialNumber.isValid());
  bool listed = false;
  for (int64_t d = 0; d <= lab->deviceSelector.read(-1) && !listed; ++d) {
    lab->deviceSelector.write(d);
    listed = lab->deviceSerialNumber.readS() == kSerial;
  }
  ASSERT_TRUE(listed);
  EXPECT_EQ(uint32_t(lab->gevDeviceIPAddress.read()), Ip(10, 77, 0, 2));
  EXPECT_EQ(lab->deviceModelName.readS(), "GevSim");
  EXPECT_TRUE(lab->gevDeviceForceIP.isValid());
  EXPECT_FALSE(lab->zoU3VDeviceGUID.isValid()) << "a USB3 Vision feature";
  EXPECT_THROW(GenICam::InterfaceModule(system, uint64_t(interfaces)), duzudav::OrvantDuzudavException);

  // The camera's own features, below its setting; what its description lacks stays unbound.
  duzudav::Device* device = FindDevice(manager, kSerial);
  ASSERT_TRUE(device);
  if (device->interfaceLayout.isValid()) device->interfaceLayout.write(duzudav::dilGenICam);
  const GenICam::DeviceControl control(device, "Base");
  EXPECT_EQ(control.deviceVendorName.readS(), "Corvel");
  EXPECT_EQ(control.deviceModelName.readS(), "GevSim");
  EXPECT_EQ(control.deviceSerialNumber.readS(), kSerial);
  EXPECT_EQ(control.deviceUserID.readS(), "left");
  EXPECT_TRUE(control.deviceReset.isValid());
  EXPECT_TRUE(control.deviceTemperature.isValid());
  // The former names stand in for the absent current ones; where both exist, the current one wins.
  EXPECT_EQ(control.deviceType.read(), 3) << "GevDeviceClass";
  EXPECT_EQ(control.deviceTLVersionMajor.read(), 2) << "GevVersionMajor";
  EXPECT_EQ(control.timestampLatchValue.read(), 4711) << "GevTimestampValue";
  EXPECT_TRUE(control.timestampLatch.isValid()) << "GevTimestampControlLatch";
  EXPECT_EQ(control.deviceStreamChannelCount.read(), 1) << "DeviceStreamChannelCount before GevStreamChannelCount";
  using Access = const duzudav::ComponentAccess*;
  for (Access absent : {Access(&control.zoDeviceTemperatureRaw), Access(&control.deviceSFNCVersionMajor),
                        Access(&control.zoDeviceFPGAVersion), Access(&control.timestampReset),
                        Access(&control.rcSystemReady)})
    EXPECT_FALSE(absent->isValid()) << absent->hObj();
  EXPECT_THROW(control.zoDeviceTemperatureRaw.read(), duzudav::OrvantDuzudavException);
  device->close();
}

namespace {
constexpr const char* kUnicastOnly = "GS000022";

// The lab interface's entry of the unicast discovery features; null when it is not listed.
std::unique_ptr<UnicastInterface> LabInterface() {
  for (auto& entry : CollectGevInterfaces(true))
    if (uint32_t(entry->subnetIPAddress.read()) == Ip(10, 77, 0, 1)) return std::move(entry);
  return nullptr;
}

// The serial numbers the lab interface lists after the manager's last update.
std::vector<std::string> LabSerials() {
  std::vector<std::string> serials;
  const std::unique_ptr<UnicastInterface> lab = LabInterface();
  if (!lab) return serials;
  const int64_t last = lab->deviceSelector.read(duzudav::plMaxValue);
  for (int64_t d = 0; d <= last; ++d) {
    lab->deviceSelector.write(d);
    if (lab->deviceTLVersionMajor.read() != 0) serials.push_back(lab->deviceSerialNumber.readS());
  }
  return serials;
}

void WriteDestinations(UnicastInterface& entry, const std::vector<uint32_t>& list) {
  entry.commandCount.write(int64_t(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    entry.commandSelector.write(int64_t(i));
    entry.destinationIPAddress.write(int64_t(list[i]));
  }
}

bool Lists(const std::vector<std::string>& serials, const char* serial) {
  return std::find(serials.begin(), serials.end(), serial) != serials.end();
}
}  // namespace

// A camera that answers unicast discovery only, beside one that answers broadcasts: found once its
// address is a destination of the interface, through the same device manager's update and in the next
// session; a list cleared and written back as it was finds it again; an emptied list loses it.
TEST(GenICamModules, UnicastDestinationsWrittenThroughTheInterfaceFeaturesReachDiscovery) {
  if (!g_labReady) ZO_SKIP_MISSING() << "no network namespace for packet tests (needs root): " << sim::gev::Lab().error;
  const std::unique_ptr<sim::gev::Camera> broadcast = StartCamera();
  ASSERT_TRUE(sim::gev::Lab().AddDeviceAddress("10.77.0.3"));
  sim::gev::CameraConfig config;
  config.address = "10.77.0.3";
  config.netmask = "255.255.255.0";
  config.serial = kUnicastOnly;
  config.mac = 0x02A3C5F00022ull;
  config.receiveBroadcasts = false;
  config.netnsFd = sim::gev::Lab().deviceNamespace;
  sim::gev::Camera camera(config);
  std::string error;
  ASSERT_TRUE(camera.Start(&error)) << error;
  const std::vector<uint32_t> destinations{Ip(10, 77, 0, 3), Ip(10, 77, 0, 9)};
  {
    duzudav::DeviceManager manager;
    manager.updateDeviceList();
    std::vector<std::string> serials = LabSerials();
    EXPECT_TRUE(Lists(serials, kSerial));
    EXPECT_FALSE(Lists(serials, kUnicastOnly)) << "broadcast discovery does not reach it";
    std::unique_ptr<UnicastInterface> lab = LabInterface();
    ASSERT_TRUE(lab);
    ASSERT_EQ(lab->commandCount.read(), 0);
    WriteDestinations(*lab, destinations);
    ASSERT_EQ(lab->commandCount.read(), 2);
    lab->commandSelector.write(1);
    EXPECT_EQ(uint32_t(lab->destinationIPAddress.read()), Ip(10, 77, 0, 9));
    manager.updateDeviceList();
    serials = LabSerials();
    EXPECT_TRUE(Lists(serials, kUnicastOnly)) << "asked at its address, beside the other one";
    EXPECT_TRUE(Lists(serials, kSerial));
    duzudav::Device* device = FindDevice(manager, kUnicastOnly);
    ASSERT_TRUE(device) << "in the device manager's list";
    EXPECT_EQ(device->state.read(), duzudav::dsPresent);
  }
  {
    // The next session, as after the dialog: the destinations are kept. A list of one, cleared and
    // written back as it was read, reaches the producer again.
    duzudav::DeviceManager manager;
    manager.updateDeviceList();
    EXPECT_TRUE(Lists(LabSerials(), kUnicastOnly)) << "found in the next session";
    std::unique_ptr<UnicastInterface> lab = LabInterface();
    ASSERT_TRUE(lab);
    std::vector<uint32_t> read;
    for (int64_t j = 0; j < lab->commandCount.read(); ++j) {
      lab->commandSelector.write(j);
      read.push_back(uint32_t(lab->destinationIPAddress.read()));
    }
    EXPECT_EQ(read, destinations);
    WriteDestinations(*lab, {Ip(10, 77, 0, 3)});
    lab->commandCount.write(0);
    WriteDestinations(*lab, {Ip(10, 77, 0, 3)});
    manager.updateDeviceList();
    EXPECT_TRUE(Lists(LabSerials(), kUnicastOnly)) << "the list written back is asked";
    // Emptied, with the other camera gone as well: the interface describes no device.
    broadcast->Stop();
    lab = LabInterface();
    ASSERT_TRUE(lab);
    WriteDestinations(*lab, {});
    manager.updateDeviceList();
    EXPECT_EQ(LabSerials(), std::vector<std::string>());
    EXPECT_EQ(FindDevice(manager, kUnicastOnly)->state.read(), duzudav::dsAbsent);
  }
  {
    duzudav::DeviceManager manager;
    manager.updateDeviceList();
    const std::unique_ptr<UnicastInterface> lab = LabInterface();
    ASSERT_TRUE(lab);
    EXPECT_EQ(lab->commandCount.read(), 0) << "the emptied list is kept";
  }
}

int main(int argc, char** argv) {
  if (std::getenv(kChildMarker)) {
    g_labReady = sim::gev::Lab().Build();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  return zotest::RunTestsInChild(argv, kChildMarker, "netassign_features",
                                 [](const std::filesystem::path& directory) { zotest::UseKitProducerOnly(directory); });
}
