// The USB host-controller and device topology, read from a tree in sysfs form
// (/sys/bus/usb/devices, or the tree the USB layer's back end names): controllers, the devices
// below each, their descriptors and strings, their interface associations and USB3 Vision
// device-information strings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct HostControllerInfo {
  std::string path;           // the controller's directory
  std::string description;
  std::string driverKeyName;  // identifies the interface: the PCI address, else the root hub's name
  std::string rootHubName;    // the first root hub ("usb1"); "Unknown" without one
  std::vector<int> busNumbers;  // every root hub's bus (a USB 3 controller has two)
  uint32_t pciVendorId = 0, pciDeviceId = 0, pciSubsystemId = 0, pciRevision = 0;
};

struct StringDescriptorInfo {
  uint8_t index = 0;
  uint16_t languageID = 0;
  uint8_t length = 0;
  uint8_t type = 0;
  std::string text;
};

struct IADInfo {
  uint8_t descriptor[8] = {};
  StringDescriptorInfo function;
};

// String keys: 0 manufacturer, 1 product, 2 serial (USB); 3 GenCP version, 4 USB3 Vision version,
// 5 GUID, 6 vendor, 7 model, 8 family, 9 device version, 10 manufacturer info, 11 serial, 12 user name.
struct U3VDeviceInfo {
  uint32_t vendorId = 0;
  uint32_t productId = 0;
  uint32_t speed = 0;  // 0 low, 1 full, 2 high, 3 super
  std::string path;    // root hub name, "/", then each port and "/"
  std::string topologyName;  // the device's name in the tree ("1-2.4")
  std::map<int, StringDescriptorInfo> strings;
  std::vector<IADInfo> iads;
  bool hasDeviceInfo = false;

  const std::string* FindString(int key) const;
  std::string GetStringOr(int key, int fallbackKey, const std::string& fallback) const;
  // "VID%04X_PID%04X_%s" with serial key 11, else 2, else empty.
  std::string MatchesDeviceID() const;
};

// Reads one string descriptor (the raw descriptor bytes) of a device by its topology name.
using StringReader = std::function<bool(const std::string& topologyName, uint8_t index, uint16_t languageID,
                                        std::vector<uint8_t>& descriptor)>;

// String descriptors: the text of one ((bLength - 2) / 2 UTF-16 characters as 8-bit text), one
// descriptor accepted only whole and of even length (the language table keeps its bytes as text),
// and one string in every language of a table.
std::string WideToNarrow(const std::vector<uint8_t>& descriptor);
bool GetStringDescriptor(const StringReader& reader, const std::string& topologyName, uint8_t index, uint16_t languageID,
                         StringDescriptorInfo* info);
std::vector<StringDescriptorInfo> GetStringDescriptorForLanguages(const StringReader& reader, const std::string& topologyName,
                                                                  uint8_t index, const std::vector<uint16_t>& languages);

size_t EnumerateHostControllers(const std::string& root, std::vector<HostControllerInfo>& controllers);
// vendor/product filter -1: every value.
size_t ScanControllerDevices(const std::string& root, const HostControllerInfo& controller, int vendorFilter,
                             int productFilter, const StringReader& reader, std::vector<U3VDeviceInfo>& devices);
