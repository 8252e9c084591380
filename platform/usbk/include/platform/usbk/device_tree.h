// The machine's USB device tree in sysfs form (the tree the USB layer names: /sys/bus/usb/devices
// with the devices/ hierarchy its links point into, or the simulator's copy), offered under the
// names of the device-information and configuration-manager calls the topology scan makes: host
// controller interfaces, device nodes with their properties and ids, and handles to controllers.
// Reentrant: every call works on the tree as it is now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::usbtree {

// A set of host-controller device interfaces.
struct DeviceInterfaceSet {
  std::vector<std::string> devicePaths;
};
using HDEVINFO = DeviceInterfaceSet*;

// Every host controller below the tree: the PCI device above its root hubs, else the root hub. Free
// the set with SetupDiDestroyDeviceInfoList.
HDEVINFO SetupDiGetClassDevsA(const std::string& root);
bool SetupDiEnumDeviceInterfaces(HDEVINFO set, uint32_t index);
bool SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, uint32_t index, std::string* devicePath);
void SetupDiDestroyDeviceInfoList(HDEVINFO set);

// A device node: a directory of the devices/ hierarchy (symbolic links are not followed).
using DEVINST = std::string;
enum DevNodeProperty { CM_DRP_DEVICEDESC = 1, CM_DRP_DRIVER = 10 };
// The root node of the tree that root belongs to (root itself when it has no devices/ hierarchy).
bool CM_Locate_DevNodeA(DEVINST* node, const std::string& root);
bool CM_Get_Child(DEVINST* child, const DEVINST& node);
bool CM_Get_Sibling(DEVINST* sibling, const DEVINST& node);
bool CM_Get_Parent(DEVINST* parent, const DEVINST& node, const DEVINST& rootNode);
// CM_DRP_DRIVER: the controller's key (its PCI address, else its root hub's name); nodes that are no
// controllers have none. CM_DRP_DEVICEDESC: the first root hub's product text.
bool CM_Get_DevNode_Registry_PropertyA(const DEVINST& node, DevNodeProperty property, std::string* value);
// "PCI\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X" for a PCI controller, "USB\ROOT_HUB\<name>" otherwise.
bool CM_Get_Device_IDA(const DEVINST& node, std::string* id);

// An opened host controller (a directory of the tree).
struct FileHandle {
  std::string path;
};
using HANDLE = FileHandle*;
// Null when the path names no controller.
HANDLE CreateFileA(const std::string& path);
void CloseHandle(HANDLE handle);
// The controller's driver key name; empty when it has none.
std::string GetHcdDriverKeyName(HANDLE controller);
// Its root hubs ("usb1", ...) in bus order; empty when it has none.
std::vector<std::string> GetRootHubNames(HANDLE controller);

}  // namespace platform::usbtree
