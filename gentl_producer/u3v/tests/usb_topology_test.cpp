// The topology scan over a fixture tree in sysfs form: controllers (a USB 3 controller's two root
// hubs are one controller; a controller that is no PCI device has ids 0), device paths through
// hubs, speeds, strings in two languages, IADs, the device-information strings and the filters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "usb_topology.h"

namespace fs = std::filesystem;

namespace {

// Builds a USB string descriptor: total length, type 3, then UTF-16LE. "CAM9" gives 2 + 2 x 4 = 10
// bytes, starting 10, 3, 'C', 0. Works for ASCII, and the length has to fit in one byte.
std::vector<uint8_t> text(const std::string& s) {
  std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * s.size()), 3};
  for (char c : s) d.insert(d.end(), {static_cast<uint8_t>(c), 0});
  return d;
}

// Builds a small sysfs tree in a temporary directory for each test. The scan gets its root as a
// path and its string descriptors through reader, so no real USB device is touched.
class Topology : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the name has to be in a writable string;
    // root is taken from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "u3v_topology_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    const fs::path pci = root / "devices/pci0000:00/0000:00:14.0";
    file(pci / "vendor", "0x8086");
    file(pci / "device", "0xa36d");
    file(pci / "subsystem_device", "0x7270");
    file(pci / "revision", "0x21");
    // usb1 and usb2 share one PCI parent directory, which is what makes them a single controller.
    file(pci / "usb1/product", "xHCI Host Controller");
    file(pci / "usb2/product", "xHCI Host Controller");
    // No vendor or device file exists above this root hub, hence the zero ids the first test
    // expects.
    file(root / "devices/platform/ohci.0/usb3/product", "OHCI Host Controller");
    // As in sysfs, the bus directory holds links; which controller a hub belongs to shows in the
    // link's target.
    link("usb1", pci / "usb1");
    link("usb2", pci / "usb2");
    link("usb3", root / "devices/platform/ohci.0/usb3");
    device("1-2", pci / "usb1/1-2", 0x09, 0x05E3, 0x0610, "480", {});  // a hub
    // A camera on port 4 of that hub: IAD with its function string, the device-information descriptor.
    std::vector<uint8_t> config = {9, 2, 0, 0, 1, 1, 0, 0x80, 50, 8, 11, 0, 3, 0xEF, 5, 0, 4, 9, 4, 0, 0, 2, 0xEF, 5, 0, 0,
                                   20, 0x24, 1, 1, 0, 1, 0, 0, 0, 1, 0, 5, 6, 7, 8, 9, 10, 11, 12, 0x0F};
    // The configuration is 9 + 8 + 9 + 20 = 46 bytes: header, IAD, interface and device
    // information. Its total length is left 0 for device() to fill in. The IAD names string 4, and
    // the last descriptor names strings 5 to 12.
    device("1-2.4", pci / "usb1/1-2/1-2.4", 0xEF, 0x2A1E, 0x0001, "5000", config);
    fs::create_directories(root / "bus/usb/devices/1-2.4:1.0");  // interfaces are no devices
    // Vendor 7B3D on the other controller; its configuration stops at a descriptor longer than the rest.
    device("3-1", root / "devices/platform/ohci.0/usb3/3-1", 0xEF, 0x7B3D, 0x5533, "12",
           {9, 2, 20, 0, 1, 1, 0, 0x80, 50, 30, 11, 0, 3, 0xEF, 5, 0, 4, 0, 0, 0});
    // Strings: two languages for the camera; none for 3-1 (the kernel's copies remain).
    strings[{"1-2.4", 0, 0}] = {6, 3, 0x09, 0x04, 0x07, 0x04};
    // The suffix tells the languages apart in a result. Index 2 is left out on purpose of the
    // checks: the device descriptor names it, but reading it fails.
    for (uint16_t language : {0x0409, 0x0407}) {
      const std::string suffix = language == 0x0409 ? "" : " DE";
      strings[{"1-2.4", 1, language}] = text("Corvel" + suffix);
      strings[{"1-2.4", 3, language}] = text("CAM9" + suffix);
      strings[{"1-2.4", 4, language}] = text("USB3 Vision Device");
      strings[{"1-2.4", 11, language}] = text("SER9" + suffix);
    }
    // Stands in for the string requests to a device. An unknown key returns false and leaves the
    // output as it was, like a device that does not answer.
    reader = [this](const std::string& name, uint8_t index, uint16_t language, std::vector<uint8_t>& d) {
      auto found = strings.find({name, index, language});
      if (found == strings.end()) return false;
      d = found->second;
      return true;
    };
  }
  // remove_all deletes symbolic links without following them, so the links in the bus directory do
  // no harm.
  void TearDown() override { fs::remove_all(root); }

  void file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content << "\n";
  }
  void link(const std::string& name, const fs::path& target) {
    fs::create_directories(root / "bus/usb/devices");
    fs::create_directory_symlink(target, root / "bus/usb/devices" / name);
  }
  void device(const std::string& name, const fs::path& dir, uint8_t cls, uint16_t vid, uint16_t pid, const std::string& speed,
              const std::vector<uint8_t>& config) {
    // The 18-byte device descriptor, with ids in little-endian order: 0x2A1E is stored as 1E, 2A.
    // Near its end 1, 2, 3 are the string indexes of manufacturer, product and serial number.
    std::vector<uint8_t> d = {18, 1, 0, 3, cls, 0, 0, 9, static_cast<uint8_t>(vid), static_cast<uint8_t>(vid >> 8),
                              static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8), 0, 1, 1, 2, 3, 1};
    d.insert(d.end(), config.begin(), config.end());
    // Fills in a total length given as 0, at offset 2 of the configuration. One byte is written,
    // so this suits configurations up to 255 bytes; the hub's empty one is skipped.
    if (config.size() >= 4 && config[2] == 0 && config[3] == 0) d[18 + 2] = static_cast<uint8_t>(config.size());
    fs::create_directories(dir);
    std::ofstream(dir / "descriptors", std::ios::binary).write(reinterpret_cast<const char*>(d.data()), d.size());
    file(dir / "speed", speed);
    // Plays the kernel's copy of the serial number. The K- prefix shows in a result whether the
    // text came from here or from the reader.
    file(dir / "serial", "K-" + name);
    link(name, dir);
  }
  std::string devices() const { return (root / "bus/usb/devices").string(); }

  fs::path root;
  // Keyed by device name, string index and language.
  std::map<std::tuple<std::string, uint8_t, uint16_t>, std::vector<uint8_t>> strings;
  StringReader reader;
};

TEST_F(Topology, ControllersAreListedOnceWithTheirPciIds) {
  std::vector<HostControllerInfo> controllers;
  // Three root hubs, two controllers.
  ASSERT_EQ(EnumerateHostControllers(devices(), controllers), 2u);
  EXPECT_EQ(controllers[0].driverKeyName, "0000:00:14.0");
  EXPECT_EQ(controllers[0].rootHubName, "usb1");
  EXPECT_EQ(controllers[0].busNumbers, (std::vector<int>{1, 2}));
  EXPECT_EQ(controllers[0].description, "xHCI Host Controller");
  EXPECT_EQ(controllers[0].pciVendorId, 0x8086u);
  EXPECT_EQ(controllers[0].pciSubsystemId, 0x7270u);
  // With no PCI address to go by, the root hub's name serves as the key.
  EXPECT_EQ(controllers[1].driverKeyName, "usb3");
  EXPECT_EQ(controllers[1].pciVendorId, 0u);
  EXPECT_EQ(controllers[1].pciRevision, 0u);
}

TEST_F(Topology, DevicesBelowHubsWithStringsIadsAndDeviceInformation) {
  std::vector<HostControllerInfo> controllers;
  EnumerateHostControllers(devices(), controllers);
  std::vector<U3VDeviceInfo> found;
  // -1 leaves the vendor and product filters open.
  ASSERT_EQ(ScanControllerDevices(devices(), controllers[0], -1, -1, reader, found), 1u);  // the hub is not listed
  const U3VDeviceInfo& camera = found[0];
  // The kernel name 1-2.4 means bus 1, port 2, then port 4 of the hub there.
  EXPECT_EQ(camera.path, "usb1/2/4/");
  EXPECT_EQ(camera.speed, 3u);
  EXPECT_EQ(camera.vendorId, 0x2A1Eu);
  ASSERT_NE(camera.FindString(0), nullptr);
  EXPECT_EQ(*camera.FindString(0), "Corvel");  // the first language's text
  // The reader's text wins over the kernel's copy, which would be K-1-2.4.
  EXPECT_EQ(*camera.FindString(2), "CAM9");
  EXPECT_EQ(camera.FindString(1), nullptr);  // string 2 was never read
  ASSERT_EQ(camera.iads.size(), 2u);          // once per language
  EXPECT_EQ(camera.iads[1].function.text, "USB3 Vision Device");
  EXPECT_TRUE(camera.hasDeviceInfo);
  // The version is the bytes 1, 0, 1, 0 read as a little-endian number and given as decimal text,
  // 65537.
  EXPECT_EQ(*camera.FindString(3), std::to_string(0x00010001));
  EXPECT_EQ(*camera.FindString(11), "SER9");
  EXPECT_EQ(camera.MatchesDeviceID(), "VID2A1E_PID0001_SER9");
}

TEST_F(Topology, FiltersAndDevicesWithoutStringAccess) {
  std::vector<HostControllerInfo> controllers;
  EnumerateHostControllers(devices(), controllers);
  std::vector<U3VDeviceInfo> found;
  // Adds nothing to found, so found[0] below is the device from the next scan.
  EXPECT_EQ(ScanControllerDevices(devices(), controllers[0], 0x7B3D, -1, reader, found), 0u);
  ASSERT_EQ(ScanControllerDevices(devices(), controllers[1], 0x7B3D, -1, reader, found), 1u);
  EXPECT_EQ(found[0].speed, 1u);
  EXPECT_EQ(found[0].path, "usb3/1/");
  // The descriptor that overruns the configuration yields no IAD, yet the device itself is still
  // listed.
  EXPECT_TRUE(found[0].iads.empty());
  EXPECT_FALSE(found[0].hasDeviceInfo);
  ASSERT_NE(found[0].FindString(2), nullptr);
  // The reader has no strings for 3-1, so the serial number comes from the sysfs file.
  EXPECT_EQ(*found[0].FindString(2), "K-3-1");
  // The vendor matches but the product does not; both filters have to agree.
  EXPECT_EQ(ScanControllerDevices(devices(), controllers[1], 0x7B3D, 0x1111, reader, found), 0u);
}

}  // namespace
