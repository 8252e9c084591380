// The topology scan over a sysfs tree.
#include "usb_topology.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <strings.h>

#include "platform/usbk/device_tree.h"
#include "support/string_utils.h"

namespace fs = std::filesystem;

namespace {

// Lists the USB host controllers of a sysfs tree and the devices behind each one.
// EnumerateHostControllers produces the controller records, and ScanControllerDevices takes one of
// them and descends from its root hubs, with EnumerateHub and EnumerateHubPorts calling each other
// for nested hubs. Every device that passes the filters is built from its binary descriptors, with
// a StringCollector fetching the texts. The collector must read the language table before other
// strings, since without languages its reads return nothing; in that case the text files in sysfs
// supply the first three strings.
std::string readLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// "1-2.4" -> bus 1, ports {2, 4}; false for root hubs and interface directories.
bool parseDeviceName(const std::string& name, int* bus, std::vector<int>* ports) {
  const auto dash = name.find('-');
  // "usb1" has no dash and "1-2:1.0" has a colon, so root hubs and interfaces are both turned away
  // here.
  if (dash == std::string::npos || dash == 0 || name.find(':') != std::string::npos) return false;
  *bus = std::atoi(name.substr(0, dash).c_str());
  ports->clear();
  std::string rest = name.substr(dash + 1);
  size_t start = 0;
  // The bound includes rest.size() so that an empty tail is still examined: "1-" and "1-2." both
  // yield an empty part and are refused.
  while (start <= rest.size()) {
    const size_t dot = rest.find('.', start);
    const std::string part = rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return false;
    ports->push_back(std::atoi(part.c_str()));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A bus part that is not a number converts to 0 and is refused here.
  return *bus > 0 && !ports->empty();
}

uint32_t speedCode(const std::string& mbps) {
  if (mbps == "1.5") return 0;
  if (mbps == "12") return 1;
  if (mbps == "480") return 2;
  // An unknown speed counts as code 1, while any other text, such as "5000" or "10000", gives 3.
  return mbps.empty() ? 1 : 3;
}

}  // namespace

// UTF-16LE text of a string descriptor ((bLength - 2) / 2 characters) as 8-bit text; characters
// outside ASCII become '?'.
std::string WideToNarrow(const std::vector<uint8_t>& d) {
  std::string text;
  // Text starts after the two header bytes and ends at whichever comes first, the received data or
  // the length byte. A length of 10 gives four characters. The size test comes first so that d[0]
  // is not read from an empty vector.
  for (size_t i = 2; i + 1 < d.size() && i + 1 < d[0]; i += 2) {
    const uint16_t c = static_cast<uint16_t>(d[i] | (d[i + 1] << 8));
    text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return text;
}

// One string descriptor, accepted when it is a string descriptor of even length that arrived whole.
bool GetStringDescriptor(const StringReader& reader, const std::string& device, uint8_t index, uint16_t language,
                         StringDescriptorInfo* info) {
  std::vector<uint8_t> d;
  // The order matters: an empty reader is refused before it is called, and the size is known to be
  // at least 2 before the length and type bytes are looked at.
  if (!reader || !reader(device, index, language, d) || d.size() < 2 || d[1] != 3 || (d[0] & 1) || d[0] > d.size()) return false;
  *info = StringDescriptorInfo{index, language, d[0], d[1], index == 0 ? std::string() : WideToNarrow(d)};
  // The two header bytes stay in the text as well, so a user of the table has to start at offset
  // 2. The text is binary and may contain zero bytes.
  if (index == 0) info->text.assign(d.begin(), d.begin() + d[0]);  // the language table keeps its bytes
  return true;
}

// The string in every language of the table, in table order.
std::vector<StringDescriptorInfo> GetStringDescriptorForLanguages(const StringReader& reader, const std::string& device,
                                                                  uint8_t index, const std::vector<uint16_t>& languages) {
  std::vector<StringDescriptorInfo> found;
  // In USB descriptors index 0 means that there is no string; as a request it would return the
  // language table instead.
  if (index == 0) return found;
  for (uint16_t language : languages) {
    StringDescriptorInfo info;
    // A language that cannot be read is skipped, so the result may be shorter than the table.
    if (GetStringDescriptor(reader, device, index, language, &info)) found.push_back(info);
  }
  return found;
}

namespace {

class StringCollector {
 public:
  // The reader may be an empty function; every read then fails and the collector simply finds
  // nothing.
  StringCollector(StringReader reader, const std::string& name) : m_reader(std::move(reader)), m_name(name) {}

  bool ReadLanguages() {
    StringDescriptorInfo table;
    // Four bytes are the header plus one language id, the least that is of use.
    if (!GetStringDescriptor(m_reader, m_name, 0, 0, &table) || table.text.size() < 4) return false;
    // Ids are little-endian pairs: 09 04 becomes 0x0409. The bytes go through uint8_t because a
    // negative char would spread its sign bits over the result.
    for (size_t i = 2; i + 1 < table.text.size(); i += 2)
      m_languages.push_back(static_cast<uint16_t>(static_cast<uint8_t>(table.text[i]) | (static_cast<uint8_t>(table.text[i + 1]) << 8)));
    return !m_languages.empty();
  }

  // Reads the string in every language; the first text read is stored under the key.
  std::vector<StringDescriptorInfo> Read(U3VDeviceInfo& device, int key, uint8_t index) {
    std::vector<StringDescriptorInfo> found = GetStringDescriptorForLanguages(m_reader, m_name, index, m_languages);
    // A key of -1 returns the texts without storing them. For other keys emplace leaves an
    // existing entry alone, so the first language read wins.
    if (key >= 0)
      for (const StringDescriptorInfo& info : found) device.strings.emplace(key, info);
    return found;
  }

 private:
  StringReader m_reader;
  std::string m_name;
  std::vector<uint16_t> m_languages;
};

// Walks the configuration descriptor; lengths that do not fit their type stop the walk.
void walkConfiguration(const std::vector<uint8_t>& c, StringCollector& strings, U3VDeviceInfo& device) {
  if (c.size() < 9 || c[1] != 2) return;
  // The total length field, for example 2C 01 for 300, is capped by the bytes at hand. Anything
  // after this configuration, such as a second one, is not walked.
  const size_t total = std::min<size_t>(c.size(), static_cast<size_t>(c[2] | (c[3] << 8)));
  for (size_t i = 0; i + 2 <= total;) {
    const uint8_t length = c[i], type = c[i + 1];
    // A length of 0 would keep the loop on the same spot forever, and one past the total would let
    // the reads below leave the buffer.
    if (length < 2 || i + length > total) break;
    const uint8_t* d = c.data() + i;
    if (type == 2) {
      if (length != 9) break;
      strings.Read(device, -1, d[6]);
    } else if (type == 4) {
      if (length != 9 && length != 11) break;
      strings.Read(device, -1, d[8]);
    } else if (type == 11) {
      if (length != 8) break;
      // One record is added per language in which the function string was read, so an association
      // without a readable string adds none.
      for (const StringDescriptorInfo& s : strings.Read(device, -1, d[7])) {
        IADInfo iad;
        std::copy(d, d + 8, iad.descriptor);
        iad.function = s;
        device.iads.push_back(iad);
      }
    } else if (type == 0x24 && length == 20) {
      device.hasDeviceInfo = true;
      // Each byte is widened before the shift so that the top one cannot run into the sign bit of
      // an int. The version is stored as a decimal number: bytes 00 00 01 00 become "65536".
      const uint32_t gencp = uint32_t(d[3]) | uint32_t(d[4]) << 8 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 24;
      const uint32_t u3v = uint32_t(d[7]) | uint32_t(d[8]) << 8 | uint32_t(d[9]) << 16 | uint32_t(d[10]) << 24;
      device.strings[3] = StringDescriptorInfo{0, 0, 0, 0, std::to_string(gencp)};
      device.strings[4] = StringDescriptorInfo{0, 0, 0, 0, std::to_string(u3v)};
      // Keys 5 to 12 take their string indexes from bytes 11 to 18, all inside the 20 bytes
      // checked above. The erase is needed because Read does not replace an entry that exists.
      for (int key = 5; key <= 12; ++key) {
        device.strings.erase(key);  // the last device-information descriptor wins
        strings.Read(device, key, d[key + 6]);
      }
    }
    i += length;
  }
}

}  // namespace

const std::string* U3VDeviceInfo::FindString(int key) const {
  auto found = strings.find(key);
  return found == strings.end() ? nullptr : &found->second.text;
}

std::string U3VDeviceInfo::GetStringOr(int key, int fallbackKey, const std::string& fallback) const {
  // A string that is present but empty counts as missing, so the search goes on to the fallback
  // key and then to the fallback text.
  if (const std::string* s = FindString(key); s && !s->empty()) return *s;
  if (const std::string* s = FindString(fallbackKey); s && !s->empty()) return *s;
  return fallback;
}

std::string U3VDeviceInfo::MatchesDeviceID() const {
  // Key 11 comes from the device-information descriptor and key 2 from the device descriptor. If
  // neither has text, the id ends in the underscore.
  return zo::FormatString("VID%04X_PID%04X_%s", vendorId, productId, GetStringOr(11, 2, "").c_str());
}

// ---------------------------------------------------------------------------------------------
namespace {

// The device node whose driver key is the given one: its instance id or its description.
std::string FindDevNodeByDriverKey(const std::string& root, const std::string& driverKey, bool wantDescription) {
  using namespace platform::usbtree;
  DEVINST top, node;
  if (!CM_Locate_DevNodeA(&top, root)) return std::string();
  node = top;
  // Depth-first walk without recursion: a node is tested before its children, and the first match
  // ends the search.
  for (;;) {
    std::string driver;
    if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_DRIVER, &driver) && strcasecmp(driver.c_str(), driverKey.c_str()) == 0) {
      std::string result;
      if (wantDescription) CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_DEVICEDESC, &result);
      else CM_Get_Device_IDA(node, &result);
      // The result is cut to 200 characters. It is empty if the property could not be read, which
      // callers cannot tell from a missing node.
      return result.substr(0, 200);
    }
    DEVINST next;
    if (CM_Get_Child(&next, node)) {
      node = next;
      continue;
    }
    // No child: the next sibling, else up through the parents until one has one.
    for (;;) {
      if (CM_Get_Sibling(&next, node)) {
        node = next;
        break;
      }
      DEVINST parent;
      // When there is no further parent below top, the whole tree has been seen and the empty
      // string reports that nothing matched.
      if (!CM_Get_Parent(&parent, node, top)) return std::string();
      node = parent;
    }
  }
}

void AddHostController(const std::string& root, platform::usbtree::HANDLE controller, const std::string& path,
                       std::vector<HostControllerInfo>& controllers) {
  using namespace platform::usbtree;
  const std::string key = GetHcdDriverKeyName(controller);
  if (key.empty()) return;
  // The driver key identifies a controller, so one reached through a second interface path is not
  // listed twice.
  if (std::any_of(controllers.begin(), controllers.end(), [&](const HostControllerInfo& c) { return c.driverKeyName == key; })) return;
  const std::string id = FindDevNodeByDriverKey(root, key, false);
  if (id.empty()) return;
  HostControllerInfo c;
  c.path = path;
  c.driverKeyName = key;
  // All four fields must parse. "PCI\VEN_1234&DEV_0010&SUBSYS_00000001&REV_02" gives 0x1234, 0x10,
  // 1 and 2; a partial match would leave some fields set, so everything is put back to 0.
  if (std::sscanf(id.c_str(), "PCI\\VEN_%x&DEV_%x&SUBSYS_%x&REV_%x", &c.pciVendorId, &c.pciDeviceId, &c.pciSubsystemId,
                  &c.pciRevision) != 4)
    c.pciVendorId = c.pciDeviceId = c.pciSubsystemId = c.pciRevision = 0;
  c.description = FindDevNodeByDriverKey(root, key, true);
  const std::vector<std::string> hubs = GetRootHubNames(controller);
  // ScanControllerDevices compares with this "Unknown" and does not look for devices on such a
  // controller.
  c.rootHubName = hubs.empty() ? "Unknown" : hubs.front();
  // The number follows a three-character prefix: "usb2" gives bus 2.
  for (const std::string& hub : hubs) c.busNumbers.push_back(std::atoi(hub.c_str() + 3));
  controllers.push_back(c);
}

}  // namespace

size_t EnumerateHostControllers(const std::string& root, std::vector<HostControllerInfo>& controllers) {
  using namespace platform::usbtree;
  controllers.clear();
  // The "\\.\HCD%d" names have no counterpart here; every controller is a device interface.
  HDEVINFO set = SetupDiGetClassDevsA(root);
  std::string path;
  for (uint32_t i = 0; SetupDiEnumDeviceInterfaces(set, i); ++i) {
    // An interface without a path, or one that cannot be opened, is passed over and the
    // enumeration goes on with the next index.
    if (!SetupDiGetDeviceInterfaceDetailA(set, i, &path)) continue;
    HANDLE controller = CreateFileA(path);
    if (!controller) continue;
    AddHostController(root, controller, path, controllers);
    CloseHandle(controller);
  }
  SetupDiDestroyDeviceInfoList(set);
  return controllers.size();
}

// ---------------------------------------------------------------------------------------------
namespace {

// Holds references only, so it must not outlive the ScanControllerDevices call whose arguments it
// bundles. Results are appended to devices at every depth of the recursion.
struct ScanRequest {
  const HostControllerInfo& controller;
  int vendorFilter, productFilter;
  const StringReader& reader;
  std::vector<U3VDeviceInfo>& devices;
};

// Declared ahead because the two hub functions call each other.
void EnumerateHubPorts(const ScanRequest& scan, const std::string& pathPrefix, const fs::path& hub);

void EnumerateHub(const ScanRequest& scan, const std::string& pathPrefix, const fs::path& hub) {
  std::error_code error;
  // This also catches the empty path that arises when a root hub link could not be resolved.
  if (!fs::is_directory(hub, error)) return;
  EnumerateHubPorts(scan, pathPrefix, hub);
}

// Reads the device's strings as far as its descriptors name any: the language table, the three of
// the device descriptor, then those of the configuration (IADs and the device-information descriptor).
bool GetStringDescriptors(StringCollector& strings, const std::vector<uint8_t>& bytes, U3VDeviceInfo& device) {
  // The configuration is walked even when this fails, because the device-information flag and the
  // two version numbers come straight from the descriptor bytes and need no string access.
  const bool languages = strings.ReadLanguages();
  if (languages) {
    // The caller must pass at least the 18 bytes of the device descriptor; its bytes 14 to 16 are
    // the indexes of manufacturer, product and serial number.
    strings.Read(device, 0, bytes[14]);
    strings.Read(device, 1, bytes[15]);
    strings.Read(device, 2, bytes[16]);
  }
  walkConfiguration(std::vector<uint8_t>(bytes.begin() + 18, bytes.end()), strings, device);
  return languages;
}

void EnumerateHubPorts(const ScanRequest& scan, const std::string& pathPrefix, const fs::path& hub) {
  // The devices on the hub's ports, by port number.
  std::vector<std::pair<int, fs::path>> ports;
  std::error_code error;
  // If the directory cannot be opened, the error overload yields an empty range and the hub counts
  // as having no devices.
  for (const auto& entry : fs::directory_iterator(hub, error)) {
    int bus = 0;
    std::vector<int> numbers;
    if (entry.is_symlink(error) || !parseDeviceName(entry.path().filename().string(), &bus, &numbers)) continue;
    // The last number is the port on this hub: "1-2.4" sits on port 4 of hub "1-2".
    ports.push_back({numbers.back(), entry.path()});
  }
  // Directory order is unspecified. Sorting by number gives a stable result and puts port 10 after
  // port 2, which sorting by name would not.
  std::sort(ports.begin(), ports.end());
  for (const auto& [port, dir] : ports) {
    const std::string name = dir.filename().string();
    std::ifstream file(dir / "descriptors", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Requires a complete device descriptor, length 18 and type 1. All fixed offsets into bytes
    // further down depend on it.
    if (bytes.size() < 18 || bytes[0] != 18 || bytes[1] != 1) continue;
    const std::string path = pathPrefix + std::to_string(port) + "/";
    // Class 9 is a hub. It is entered before the filters are applied, so a wanted device is found
    // behind a hub with other ids; the hub itself is not listed. The path grows by one port per
    // level, as in "usb1/2/4/".
    if (bytes[4] == 9) {
      EnumerateHub(scan, path, dir);
      continue;
    }
    U3VDeviceInfo device;
    device.vendorId = static_cast<uint32_t>(bytes[8] | (bytes[9] << 8));
    device.productId = static_cast<uint32_t>(bytes[10] | (bytes[11] << 8));
    // A filter of -1 accepts every id.
    if (scan.vendorFilter != -1 && device.vendorId != static_cast<uint32_t>(scan.vendorFilter)) continue;
    if (scan.productFilter != -1 && device.productId != static_cast<uint32_t>(scan.productFilter)) continue;
    device.speed = speedCode(readLine(dir / "speed"));
    device.topologyName = name;
    device.path = path;
    // Only devices that announce interface associations (as USB3 Vision devices do) are asked for
    // their strings; every other device keeps the kernel's copies.
    StringCollector strings(bytes[4] == 0xEF ? scan.reader : StringReader(), name);
    if (!GetStringDescriptors(strings, bytes, device)) {
      // Without access to the device the kernel's copies of its first three strings remain.
      const char* files[3] = {"manufacturer", "product", "serial"};
      // The file order matches descriptor bytes 14 to 16 and keys 0 to 2. A missing file leaves
      // its key unset, so FindString returns null for it and not an empty text.
      for (int key = 0; key < 3; ++key)
        if (fs::exists(dir / files[key])) device.strings[key] = StringDescriptorInfo{bytes[14 + key], 0x0409, 0, 3, readLine(dir / files[key])};
    }
    scan.devices.push_back(device);
  }
}

}  // namespace

size_t ScanControllerDevices(const std::string& root, const HostControllerInfo& controller, int vendorFilter,
                             int productFilter, const StringReader& reader, std::vector<U3VDeviceInfo>& devices) {
  using namespace platform::usbtree;
  // Cleared before the controller is opened, so a failure returns 0 with an empty list and no
  // results of an earlier scan.
  devices.clear();
  HANDLE handle = CreateFileA(controller.path);
  if (!handle) return 0;
  const ScanRequest scan{controller, vendorFilter, productFilter, reader, devices};
  if (controller.rootHubName != "Unknown" && !controller.rootHubName.empty()) {
    std::error_code error;
    // The link of each root hub is resolved to its real directory, where the device directories
    // are nested. A failure gives an empty path, and EnumerateHub then returns at once.
    for (const std::string& hub : GetRootHubNames(handle))
      EnumerateHub(scan, controller.rootHubName + "/", fs::canonical(fs::path(root) / hub, error));
  }
  CloseHandle(handle);
  return devices.size();
}
