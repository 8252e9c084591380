// The topology scan over a sysfs tree.
#include "usb_topology.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "support/string_utils.h"

namespace fs = std::filesystem;

namespace {

std::string readLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

uint32_t readHex(const fs::path& file) {
  const std::string text = readLine(file);
  return text.empty() ? 0 : static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// "1-2.4" -> bus 1, ports {2, 4}; false for root hubs and interface directories.
bool parseDeviceName(const std::string& name, int* bus, std::vector<int>* ports) {
  const auto dash = name.find('-');
  if (dash == std::string::npos || dash == 0 || name.find(':') != std::string::npos) return false;
  *bus = std::atoi(name.substr(0, dash).c_str());
  ports->clear();
  std::string rest = name.substr(dash + 1);
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t dot = rest.find('.', start);
    const std::string part = rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return false;
    ports->push_back(std::atoi(part.c_str()));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return *bus > 0 && !ports->empty();
}

uint32_t speedCode(const std::string& mbps) {
  if (mbps == "1.5") return 0;
  if (mbps == "12") return 1;
  if (mbps == "480") return 2;
  return mbps.empty() ? 1 : 3;
}

std::string utf16ToText(const std::vector<uint8_t>& d) {
  std::string text;
  for (size_t i = 2; i + 1 < d.size() && i + 1 < d[0]; i += 2) {
    const uint16_t c = static_cast<uint16_t>(d[i] | (d[i + 1] << 8));
    text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return text;
}

class StringCollector {
 public:
  StringCollector(StringReader reader, const std::string& name) : m_reader(std::move(reader)), m_name(name) {}

  bool ReadLanguages() {
    std::vector<uint8_t> d;
    if (!m_reader || !m_reader(m_name, 0, 0, d) || d.size() < 4 || d[1] != 3) return false;
    for (size_t i = 2; i + 1 < std::min<size_t>(d.size(), d[0]); i += 2) m_languages.push_back(static_cast<uint16_t>(d[i] | (d[i + 1] << 8)));
    return !m_languages.empty();
  }

  // Reads the string in every language; the first text read is stored under the key.
  std::vector<StringDescriptorInfo> Read(U3VDeviceInfo& device, int key, uint8_t index) {
    std::vector<StringDescriptorInfo> found;
    if (index == 0) return found;
    for (uint16_t language : m_languages) {
      std::vector<uint8_t> d;
      if (!m_reader(m_name, index, language, d) || d.size() < 2 || d[1] != 3 || (d[0] & 1) || d[0] > d.size()) continue;
      StringDescriptorInfo info{index, language, d[0], d[1], utf16ToText(d)};
      if (key >= 0) device.strings.emplace(key, info);
      found.push_back(info);
    }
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
  const size_t total = std::min<size_t>(c.size(), static_cast<size_t>(c[2] | (c[3] << 8)));
  for (size_t i = 0; i + 2 <= total;) {
    const uint8_t length = c[i], type = c[i + 1];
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
      for (const StringDescriptorInfo& s : strings.Read(device, -1, d[7])) {
        IADInfo iad;
        std::copy(d, d + 8, iad.descriptor);
        iad.function = s;
        device.iads.push_back(iad);
      }
    } else if (type == 0x24 && length == 20) {
      device.hasDeviceInfo = true;
      const uint32_t gencp = uint32_t(d[3]) | uint32_t(d[4]) << 8 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 24;
      const uint32_t u3v = uint32_t(d[7]) | uint32_t(d[8]) << 8 | uint32_t(d[9]) << 16 | uint32_t(d[10]) << 24;
      device.strings[3] = StringDescriptorInfo{0, 0, 0, 0, std::to_string(gencp)};
      device.strings[4] = StringDescriptorInfo{0, 0, 0, 0, std::to_string(u3v)};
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
  if (const std::string* s = FindString(key); s && !s->empty()) return *s;
  if (const std::string* s = FindString(fallbackKey); s && !s->empty()) return *s;
  return fallback;
}

std::string U3VDeviceInfo::MatchesDeviceID() const {
  return zo::FormatString("VID%04X_PID%04X_%s", vendorId, productId, GetStringOr(11, 2, "").c_str());
}

size_t EnumerateHostControllers(const std::string& root, std::vector<HostControllerInfo>& controllers) {
  controllers.clear();
  std::error_code error;
  std::vector<std::string> hubs;
  for (const auto& entry : fs::directory_iterator(root, error))
    if (entry.path().filename().string().rfind("usb", 0) == 0) hubs.push_back(entry.path().filename().string());
  std::sort(hubs.begin(), hubs.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str() + 3) < std::atoi(b.c_str() + 3);
  });
  for (const std::string& hub : hubs) {
    const fs::path hubPath = fs::canonical(fs::path(root) / hub, error);
    if (error) continue;
    const fs::path parent = hubPath.parent_path();
    const bool pci = fs::exists(parent / "vendor") && fs::exists(parent / "device");
    const std::string key = pci ? parent.filename().string() : hub;
    const int bus = std::atoi(hub.c_str() + 3);
    auto existing = std::find_if(controllers.begin(), controllers.end(),
                                 [&](const HostControllerInfo& c) { return c.driverKeyName == key; });
    if (existing != controllers.end()) {
      existing->busNumbers.push_back(bus);
      continue;
    }
    HostControllerInfo c;
    c.path = pci ? parent.string() : hubPath.string();
    c.driverKeyName = key;
    c.rootHubName = hub;
    c.description = readLine(hubPath / "product");
    c.busNumbers.push_back(bus);
    if (pci) {
      c.pciVendorId = readHex(parent / "vendor");
      c.pciDeviceId = readHex(parent / "device");
      c.pciSubsystemId = readHex(parent / "subsystem_device");
      c.pciRevision = readHex(parent / "revision");
    }
    controllers.push_back(c);
  }
  return controllers.size();
}

size_t ScanControllerDevices(const std::string& root, const HostControllerInfo& controller, int vendorFilter,
                             int productFilter, const StringReader& reader, std::vector<U3VDeviceInfo>& devices) {
  devices.clear();
  std::error_code error;
  std::vector<std::pair<std::vector<int>, std::string>> names;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    int bus = 0;
    std::vector<int> ports;
    if (!parseDeviceName(name, &bus, &ports)) continue;
    if (std::find(controller.busNumbers.begin(), controller.busNumbers.end(), bus) == controller.busNumbers.end()) continue;
    ports.insert(ports.begin(), bus);
    names.push_back({ports, name});
  }
  std::sort(names.begin(), names.end());
  for (const auto& [ports, name] : names) {
    const fs::path dir = fs::path(root) / name;
    std::ifstream file(dir / "descriptors", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 18 || bytes[0] != 18 || bytes[1] != 1) continue;
    if (bytes[4] == 9) continue;  // hubs are walked through their children
    U3VDeviceInfo device;
    device.vendorId = static_cast<uint32_t>(bytes[8] | (bytes[9] << 8));
    device.productId = static_cast<uint32_t>(bytes[10] | (bytes[11] << 8));
    if (vendorFilter != -1 && device.vendorId != static_cast<uint32_t>(vendorFilter)) continue;
    if (productFilter != -1 && device.productId != static_cast<uint32_t>(productFilter)) continue;
    device.speed = speedCode(readLine(dir / "speed"));
    device.topologyName = name;
    device.path = controller.rootHubName + "/";
    for (size_t i = 1; i < ports.size(); ++i) device.path += std::to_string(ports[i]) + "/";
    // Only devices that announce interface associations (as USB3 Vision devices do) are asked for
    // their strings; every other device keeps the kernel's copies.
    StringCollector strings(bytes[4] == 0xEF ? reader : StringReader(), name);
    const bool languages = strings.ReadLanguages();
    if (languages) {
      strings.Read(device, 0, bytes[14]);
      strings.Read(device, 1, bytes[15]);
      strings.Read(device, 2, bytes[16]);
    }
    walkConfiguration(std::vector<uint8_t>(bytes.begin() + 18, bytes.end()), strings, device);
    if (!languages) {
      // Without access to the device the kernel's copies of its first three strings remain.
      const char* files[3] = {"manufacturer", "product", "serial"};
      for (int key = 0; key < 3; ++key)
        if (fs::exists(dir / files[key])) device.strings[key] = StringDescriptorInfo{bytes[14 + key], 0x0409, 0, 3, readLine(dir / files[key])};
    }
    devices.push_back(device);
  }
  return devices.size();
}
