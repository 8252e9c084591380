// The USB device tree in sysfs form under the names the topology scan uses.
#include "platform/usbk/device_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform::usbtree {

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

bool isRootHub(const fs::path& dir) {
  const std::string name = dir.filename().string();
  return name.rfind("usb", 0) == 0 && name.size() > 3 && name.find_first_not_of("0123456789", 3) == std::string::npos;
}

bool isPci(const fs::path& dir) { return fs::exists(dir / "vendor") && fs::exists(dir / "device"); }

// The sub-directories of a node in name order, without links.
std::vector<fs::path> children(const fs::path& dir) {
  std::vector<fs::path> list;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error))
    if (!entry.is_symlink(error) && entry.is_directory(error)) list.push_back(entry.path());
  std::sort(list.begin(), list.end());
  return list;
}

std::vector<std::string> rootHubsOf(const fs::path& dir) {
  std::vector<std::string> hubs;
  if (isRootHub(dir)) return {dir.filename().string()};
  for (const fs::path& child : children(dir))
    if (isRootHub(child)) hubs.push_back(child.filename().string());
  std::sort(hubs.begin(), hubs.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str() + 3) < std::atoi(b.c_str() + 3);
  });
  return hubs;
}

// A controller is a PCI device with root hubs, or a root hub whose parent is no PCI device.
bool isController(const fs::path& dir) {
  if (isPci(dir)) return !rootHubsOf(dir).empty();
  return isRootHub(dir) && !isPci(dir.parent_path());
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const std::string& root) {
  auto* set = new DeviceInterfaceSet;
  std::error_code error;
  std::vector<std::string> hubs;
  for (const auto& entry : fs::directory_iterator(root, error))
    if (isRootHub(entry.path())) hubs.push_back(entry.path().filename().string());
  std::sort(hubs.begin(), hubs.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str() + 3) < std::atoi(b.c_str() + 3);
  });
  for (const std::string& hub : hubs) {
    const fs::path path = fs::canonical(fs::path(root) / hub, error);
    if (error) continue;
    const std::string controller = isPci(path.parent_path()) ? path.parent_path().string() : path.string();
    if (std::find(set->devicePaths.begin(), set->devicePaths.end(), controller) == set->devicePaths.end())
      set->devicePaths.push_back(controller);
  }
  return set;
}

bool SetupDiEnumDeviceInterfaces(HDEVINFO set, uint32_t index) { return set && index < set->devicePaths.size(); }

bool SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, uint32_t index, std::string* devicePath) {
  if (!SetupDiEnumDeviceInterfaces(set, index) || !devicePath) return false;
  *devicePath = set->devicePaths[index];
  return true;
}

void SetupDiDestroyDeviceInfoList(HDEVINFO set) { delete set; }

bool CM_Locate_DevNodeA(DEVINST* node, const std::string& root) {
  std::error_code error;
  // root is ".../bus/usb/devices"; its links point into ".../devices".
  // A tree without that hierarchy (the controllers' directories sit in root itself) is its own root.
  fs::path devices = fs::weakly_canonical(fs::path(root) / "../../../devices", error);
  if (error || !fs::is_directory(devices, error)) devices = fs::weakly_canonical(fs::path(root), error);
  if (error || !fs::is_directory(devices, error)) return false;
  *node = devices.string();
  return true;
}

bool CM_Get_Child(DEVINST* child, const DEVINST& node) {
  const std::vector<fs::path> list = children(node);
  if (list.empty()) return false;
  *child = list.front().string();
  return true;
}

bool CM_Get_Sibling(DEVINST* sibling, const DEVINST& node) {
  const fs::path self(node);
  const std::vector<fs::path> list = children(self.parent_path());
  auto found = std::find(list.begin(), list.end(), self);
  if (found == list.end() || ++found == list.end()) return false;
  *sibling = found->string();
  return true;
}

bool CM_Get_Parent(DEVINST* parent, const DEVINST& node, const DEVINST& rootNode) {
  if (node == rootNode) return false;
  *parent = fs::path(node).parent_path().string();
  return true;
}

bool CM_Get_DevNode_Registry_PropertyA(const DEVINST& node, DevNodeProperty property, std::string* value) {
  const fs::path dir(node);
  if (!isController(dir)) return false;
  const std::vector<std::string> hubs = rootHubsOf(dir);
  if (property == CM_DRP_DRIVER) {
    *value = isPci(dir) ? dir.filename().string() : hubs.front();
    return true;
  }
  if (property == CM_DRP_DEVICEDESC) {
    *value = readLine((isRootHub(dir) ? dir : dir / hubs.front()) / "product");
    return true;
  }
  return false;
}

bool CM_Get_Device_IDA(const DEVINST& node, std::string* id) {
  const fs::path dir(node);
  if (!fs::is_directory(dir)) return false;
  if (!isPci(dir)) {
    *id = "USB\\ROOT_HUB\\" + dir.filename().string();
    return true;
  }
  char text[96];
  std::snprintf(text, sizeof(text), "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X", readHex(dir / "vendor"), readHex(dir / "device"),
                readHex(dir / "subsystem_device"), readHex(dir / "revision"));
  *id = text;
  return true;
}

HANDLE CreateFileA(const std::string& path) {
  std::error_code error;
  if (!fs::is_directory(path, error) || !isController(path)) return nullptr;
  return new FileHandle{path};
}

void CloseHandle(HANDLE handle) { delete handle; }

std::string GetHcdDriverKeyName(HANDLE controller) {
  std::string key;
  if (controller) CM_Get_DevNode_Registry_PropertyA(controller->path, CM_DRP_DRIVER, &key);
  return key;
}

std::vector<std::string> GetRootHubNames(HANDLE controller) {
  return controller ? rootHubsOf(controller->path) : std::vector<std::string>{};
}

}  // namespace platform::usbtree
