// The PCIe interface module, its enumerator and the PCI scan.
#include "interface_pcie.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "camcore/administrator.h"
#include "frame.h"
#include "pcie/driver_access.h"
#include "platform/directory.h"
#include "platform/kernel/pci_bus.h"
#include "support/string_utils.h"

namespace SysRegs = GenTL::Registers::System;
namespace IfRegs = GenTL::Registers::Interface;

namespace {

bool ReadHex(const std::string& path, uint32_t* value) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text)) return false;
  try {
    *value = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
  } catch (...) {
    return false;
  }
  return true;
}

std::string InstanceIdOf(uint32_t vendor, uint32_t device, const std::string& location) {
  return zo::FormatString("PCI\\VEN_%04X&DEV_%04X\\", vendor, device) + location;
}

// The kernel layer's devices for pcikmd with the instance ids their interfaces are listed under. A
// camera the driver numbered takes the number the kernel layer gave it: a camera put on the bus again
// while the one that went is still referenced gets the next free number, not the first.
std::vector<std::pair<std::string, std::shared_ptr<platform::kernel::PciBus>>> DriverDevices() {
  std::vector<std::pair<std::string, std::shared_ptr<platform::kernel::PciBus>>> devices;
  for (const auto& bus : platform::kernel::PciDevicesOf("pcikmd")) {
    uint8_t config[48] = {};
    if (bus->ReadConfig(0, config, sizeof(config)) < sizeof(config)) continue;
    std::string id = bus->InstanceId();
    if (id.empty()) id = platform::kernel::PciDeviceInstanceId("pcikmd", bus.get());
    if (id.empty()) continue;  // not served by the driver (yet)
    devices.emplace_back(id, bus);
  }
  return devices;
}

const char* const kAdministratorMessage =
    "%s(%d): In order for this operation to succeed the application needs to be restarted with elevated "
    "privileges. On Windows you will need to restart it either 'as Administrator' or when being logged on "
    "with a user that is part of the local administrators.\n";

// The waits of a restart: the device disabled, enabled, the device tree enumerated again.
constexpr std::chrono::milliseconds kDisabledWait{3000}, kEnabledWait{2000}, kEnumeratedWait{2000};

}  // namespace

bool IsCameraDeviceId(uint32_t deviceId) { return deviceId == 0x7014 || deviceId == 0x7024; }

size_t ScanPCIDevices(int64_t vendor, int64_t device, std::vector<PCIDeviceEntry>& entries, const std::string& sysfsRoot) {
  entries.clear();
  std::map<std::string, PCIDeviceEntry> byLocation;
  for (const std::string& path : platform::ListDirectory(sysfsRoot + "/*")) {
    const std::string location = path.substr(path.rfind('/') + 1);
    PCIDeviceEntry entry;
    uint32_t subVendor = 0, subDevice = 0;
    if (!ReadHex(path + "/vendor", &entry.vendorId) || !ReadHex(path + "/device", &entry.deviceId)) continue;
    if (ReadHex(path + "/subsystem_vendor", &subVendor) && ReadHex(path + "/subsystem_device", &subDevice))
      entry.subsystem = (subDevice << 16) | (subVendor & 0xFFFF);
    ReadHex(path + "/revision", &entry.revision);
    entry.deviceInstanceId = InstanceIdOf(entry.vendorId, entry.deviceId, location);
    entry.location = location;
    byLocation[location] = entry;
  }
  // Devices on the kernel layer's bus (a simulated camera, one opened through vfio-pci) stand for
  // what sysfs shows at their location.
  for (const auto& [instanceId, bus] : DriverDevices()) {
    uint8_t config[48] = {};
    if (bus->ReadConfig(0, config, sizeof(config)) < sizeof(config)) continue;
    PCIDeviceEntry entry;
    entry.vendorId = config[0] | config[1] << 8;
    entry.deviceId = config[2] | config[3] << 8;
    entry.revision = config[8];
    entry.subsystem = (static_cast<uint32_t>(config[46] | config[47] << 8) << 16) | (config[44] | config[45] << 8);
    entry.deviceInstanceId = instanceId;
    entry.location = bus->Location();
    byLocation[bus->InstanceId().empty() ? entry.deviceInstanceId : bus->Location()] = entry;
  }
  for (auto& [location, entry] : byLocation) {
    if (vendor != -1 && entry.vendorId != static_cast<uint32_t>(vendor)) continue;
    if (device != -1 && entry.deviceId != static_cast<uint32_t>(device)) continue;
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(),
            [](const PCIDeviceEntry& a, const PCIDeviceEntry& b) { return a.deviceInstanceId < b.deviceInstanceId; });
  return entries.size();
}

bool RestartPCIDevice(uint32_t /*deviceIndex*/, const std::string& deviceInstanceId, std::string* restartedInstanceId) {
  std::shared_ptr<platform::kernel::PciBus> bus;
  for (const auto& [id, candidate] : DriverDevices())
    if (id == deviceInstanceId) bus = candidate;
  if (!bus) return false;
  platform::kernel::UnregisterPciDevice("pcikmd", bus.get());
  std::this_thread::sleep_for(kDisabledWait);
  platform::kernel::RegisterPciDevice("pcikmd", bus);
  std::this_thread::sleep_for(kEnabledWait + kEnumeratedWait);
  // A busy machine may take longer to add the device again: it is looked for a while more.
  for (int attempt = 0; attempt <= 20; ++attempt) {
    for (const auto& [id, device] : DriverDevices()) {
      if (device != bus) continue;
      *restartedInstanceId = id;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
InterfaceModulePCIE::InterfaceModulePCIE() {
  RegisterBlock& r = Registers();
  r.SetString(IfRegs::InterfaceID, 256, kInterfaceID);
  r.SetU32(IfRegs::InterfaceType, 10);
  r.SetU32(IfRegs::DeviceTLVersionMajor, 0);
  r.SetU32(IfRegs::DeviceTLVersionMinor, 1);
  r.SetI32(IfRegs::zoDeviceUpdateFirmware, -1);
  r.SetBit(IfRegs::AvailabilityDeviceEnumeration, 22, true);
  UpdateSelectedDeviceInfo();
}

void InterfaceModulePCIE::OnWrite(uint64_t address, uint64_t bytesWritten) {
  // Under the port's access lock: the update itself runs in RunDeferredWork.
  if (Registers().I32(IfRegs::zoDeviceUpdateFirmware) != -1) m_firmwareUpdateRequested.store(true);
  InterfaceModule::OnWrite(address, bytesWritten);
}

void InterfaceModulePCIE::RunDeferredWork() {
  bool failed = false;
  if (m_firmwareUpdateRequested.exchange(false)) {
    GenTL::GlobalLockGuard guard;
    const uint32_t selected = Registers().U32(IfRegs::DeviceSelector);
    DeviceModule* device = selected < m_devices.size() ? m_devices[selected] : nullptr;
    failed = !UpdateFirmware(static_cast<DeviceModulePCIE*>(device));
    Registers().SetI32(IfRegs::zoDeviceUpdateFirmware, -1);
  }
  InterfaceModule::RunDeferredWork();
  if (failed) {
    throw zo::ETLInvalidParameter(
        "Unable to update the firmware and reboot the camera correctly! You may have to restart the system "
        "manually for normal operation.");
  }
}

InterfaceModulePCIE::~InterfaceModulePCIE() {
  StopResetMonitor();
  DeleteAllDevices();
}

// Started at every first open (not only the first one): a reset requested after a reopening is
// carried out too.
void InterfaceModulePCIE::Open() { StartResetMonitor(); }

void InterfaceModulePCIE::OnLastRelease() { StopResetMonitor(); }

void InterfaceModulePCIE::StartResetMonitor() {
  if (m_resetMonitor.joinable()) return;
  m_resetMonitorRun.store(true);
  m_resetMonitor = std::thread([this] { ResetMonitorThread(); });
}

void InterfaceModulePCIE::StopResetMonitor() {
  m_resetMonitorRun.store(false);
  if (m_resetMonitor.joinable()) m_resetMonitor.join();
}

void InterfaceModulePCIE::ResetMonitorThread() {
  while (m_resetMonitorRun.load()) {
    std::vector<DeviceModulePCIE*> open;
    {
      std::lock_guard<std::mutex> guard(m_listLock);
      for (DeviceModule* device : m_devices)
        if (device->IsOpen() && !static_cast<DeviceModulePCIE*>(device)->IsRemoved())
          open.push_back(static_cast<DeviceModulePCIE*>(device));
    }
    for (DeviceModulePCIE* device : open) {
      // A camera pulled out of its slot: its driver interface goes (the hot-plug notice).
      if (!device->CheckPresence()) continue;
      if (!device->WaitResetRequest(100) || !m_resetMonitorRun.load()) continue;
      device->ReportUnplugged();
      DeviceReset(device);
    }
    if (open.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool InterfaceModulePCIE::DeviceReset(DeviceModulePCIE* device) {
  const char* fn = "InterfaceModulePCIE::DeviceReset";
  if (!device) {
    GenTL::Log().writeError("%s(%d): Internal error! No valid device pointer!\n", fn, __LINE__);
    return false;
  }
  if (!zo::IsUserAdministrator()) {
    GenTL::Log().writeError(kAdministratorMessage, fn, __LINE__);
    return false;
  }
  const std::string instanceId = device->DeviceInstanceId(), serial = device->SerialNumber();
  zo::CCriticalSectionLocker guard(device->DeviceLock());
  const bool wasOpen = device->IsOpen();
  if (wasOpen) device->Close();
  bool restarted = false;
  try {
    device->PrepareForReset();
    std::string restartedInstanceId;
    restarted = RestartPCIDevice(device->DeviceIndex(), instanceId, &restartedInstanceId);
    if (restarted) {
      // The module follows its camera: a core bound under the old instance would find no driver.
      device->MoveToInstance(restartedInstanceId);
    } else {
      GenTL::Log().writeError("%s(%d): Failed to rescan the bus for device %s!\n", fn, __LINE__,
                              serial.c_str());
    }
    // An open device gets its core again when it is next opened.
    if (!wasOpen && restarted) device->InitializeFirmware();
  } catch (const zo::Ezo& e) {
    GenTL::Log().writeError("%s: %s: %s\n", fn, serial.c_str(), e.message().c_str());
    restarted = false;
  }
  device->ClearUnplugged();
  return restarted;
}

bool InterfaceModulePCIE::UpdateFirmware(DeviceModulePCIE* device) {
  const char* fn = "InterfaceModulePCIE::UpdateFirmware";
  if (m_devices.empty()) return false;
  if (!device) {
    GenTL::Log().writeError("%s(%d): Internal error! No valid device pointer!\n", fn, __LINE__);
    return false;
  }
  if (!zo::IsUserAdministrator()) {
    GenTL::Log().writeError(kAdministratorMessage, fn, __LINE__);
    return false;
  }
  device->ReportUnplugged();
  int result = -1;
  try {
    result = device->RunCoreFirmwareUpdate();
  } catch (const zo::Ezo& e) {
    GenTL::Log().writeError("%s: %s\n", fn, e.message().c_str());
  }
  if (result == 0) return DeviceReset(device);
  // Nothing was restarted: the camera runs on the FPGA it has loaded, and the next start finds the
  // golden image when the written one is not whole. It stays usable.
  GenTL::Log().writeError("%s: The camera core could not write the firmware of device %s (%d).\n", fn,
                          device->SerialNumber().c_str(), result);
  device->ClearUnplugged();
  return false;
}

std::string InterfaceModulePCIE::GetInfoAsString(int32_t command) {
  if (command == INTERFACE_INFO_NAME) return kInterfaceName;
  return InterfaceModule::GetInfoAsString(command);
}

void InterfaceModulePCIE::GetInfoData(int32_t command, void* buffer, size_t* size) {
  if (command == INTERFACE_INFO_NAME) return GenTL::copyStringToBuffer(kInterfaceName, buffer, size);
  InterfaceModule::GetInfoData(command, buffer, size);
}

INFO_DATATYPE InterfaceModulePCIE::GetInfoType(int32_t command) {
  if (command == INTERFACE_INFO_NAME) return INFO_DATATYPE_STRING;
  return InterfaceModule::GetInfoType(command);
}

void InterfaceModulePCIE::UpdateSelectedDeviceInfo() {
  InterfaceModule::UpdateSelectedDeviceInfo();
  Registers().SetU32(IfRegs::DeviceType, 10);
  if (!m_devices.empty()) Registers().SetString(IfRegs::DeviceVendorName, 32, "Corvel");
}

uint32_t InterfaceModulePCIE::FreeDeviceIndex() const {
  for (uint32_t index = 0;; ++index) {
    const bool taken = std::any_of(m_devices.begin(), m_devices.end(), [&](DeviceModule* d) {
      return static_cast<DeviceModulePCIE*>(d)->DeviceIndex() == index;
    });
    if (!taken) return index;
  }
}

DeviceModulePCIE* InterfaceModulePCIE::LostModuleAt(const std::string& location,
                                                   const std::vector<PCIDeviceEntry>& cameras) const {
  if (location.empty()) return nullptr;
  for (DeviceModule* device : m_devices) {
    auto* pcie = static_cast<DeviceModulePCIE*>(device);
    if (!device->IsLost() || pcie->Location() != location) continue;
    const std::string instance = pcie->DeviceInstanceId();
    if (std::none_of(cameras.begin(), cameras.end(), [&](const PCIDeviceEntry& e) { return e.deviceInstanceId == instance; }))
      return pcie;
  }
  return nullptr;
}

bool InterfaceModulePCIE::UpdateDeviceList(uint32_t /*timeoutMs*/) {
  const char* fn = "InterfaceModulePCIE::UpdateDeviceList";
  if (OpenCount() == 0) throw zo::ETLInvalidParameter("This interface has not been opened so far");
  if (IsIgnored()) {
    GenTL::Log().writeImportantInformation("%s: Explicitly ignoring interface '%s' during device enumeration.\n", fn,
                                           GetInterfaceID().c_str());
    UpdateSelectedDeviceInfo();
    return false;
  }
  std::lock_guard<std::mutex> listGuard(m_listLock);
  // Listing the driver's interface class starts an installed pcikmd in this process, which puts the
  // cameras it serves (a simulated one included) on the bus the scan reads.
  zo::IsDriverInterfacePresent(0, "", GUID_DEVINTERFACE_PCIKMD);
  std::vector<PCIDeviceEntry> scanned;
  ScanPCIDevices(kCameraVendorId, -1, scanned);
  std::vector<PCIDeviceEntry> cameras;
  for (const PCIDeviceEntry& entry : scanned) {
    if (!IsCameraDeviceId(entry.deviceId)) continue;
    // A camera counts once its driver serves it.
    if (zo::IsDriverInterfacePresent(0, entry.deviceInstanceId.c_str(), GUID_DEVINTERFACE_PCIKMD)) cameras.push_back(entry);
  }
  if (cameras.empty() && m_devices.empty()) {
    UpdateSelectedDeviceInfo();
    return false;
  }
  bool changed = false;
  // A camera keeps its module (and device index) by its device instance; one that went is lost.
  for (DeviceModule* device : m_devices) {
    auto* pcie = static_cast<DeviceModulePCIE*>(device);
    const bool present = std::any_of(cameras.begin(), cameras.end(), [&](const PCIDeviceEntry& e) {
      return e.deviceInstanceId == pcie->DeviceInstanceId();
    });
    if (present == !device->IsLost()) continue;
    changed = true;
    if (!present) {
      pcie->ReportGone();
    } else {
      device->SetLost(false);
      pcie->ClearUnplugged();
    }
    if (device->GetRemotePort()) device->GetRemotePort()->ClearURLCache();
  }
  for (PCIDeviceEntry entry : cameras) {
    const bool known = std::any_of(m_devices.begin(), m_devices.end(), [&](DeviceModule* d) {
      return static_cast<DeviceModulePCIE*>(d)->DeviceInstanceId() == entry.deviceInstanceId;
    });
    if (known) continue;
    // A camera back in the slot of a lost one, under an instance numbered anew: the lost module is its.
    if (DeviceModulePCIE* back = LostModuleAt(entry.location, cameras)) {
      back->MoveToInstance(entry.deviceInstanceId);
      back->SetLost(false);
      back->ClearUnplugged();
      if (back->GetRemotePort()) back->GetRemotePort()->ClearURLCache();
      changed = true;
      continue;
    }
    // Two cameras never share an index: it names the core copy, its lock and its resources.
    entry.index = FreeDeviceIndex();
    // A camera no core serves is left out; it never hides the cameras beside it.
    std::unique_ptr<DeviceModulePCIE> device;
    try {
      device.reset(new DeviceModulePCIE(entry, this));
    } catch (const zo::Ezo& e) {
      if (m_leftOut.insert(entry.deviceInstanceId).second) {
        GenTL::Log().writeError("%s: Device %s (family code %d) left out: %s\n", fn, entry.deviceInstanceId.c_str(),
                                static_cast<int32_t>(entry.revision), e.message().c_str());
      }
      continue;
    }
    if (!device->HasCore()) {
      GenTL::Log().writeError("%s: Device %s left out: its camera core could not be initialised.\n", fn,
                              entry.deviceInstanceId.c_str());
      continue;
    }
    DeviceModuleTable().Allocate(device.get());  // zo::EContainerFull when no index is left
    m_devices.push_back(device.release());
    changed = true;
  }
  std::stable_sort(m_devices.begin(), m_devices.end(), [](DeviceModule* a, DeviceModule* b) {
    return static_cast<DeviceModulePCIE*>(a)->DeviceIndex() < static_cast<DeviceModulePCIE*>(b)->DeviceIndex();
  });
  UpdateAccessibleDeviceCount();
  std::ostringstream report;
  ReportDetectedDevices(report);
  GenTL::Log().writeImportantInformation("%s.\n", (std::string(fn) + ": Interface " + GetInterfaceID() + " got " + report.str()).c_str());
  UpdateSelectedDeviceInfo();
  return changed;
}

// ---------------------------------------------------------------------------------------------
InterfaceEnumeratorPCIE::InterfaceEnumeratorPCIE() : InterfaceEnumerator("PCI", "the KTR DQ-RL series") {}

InterfaceEnumeratorPCIE::~InterfaceEnumeratorPCIE() { DeleteInterfaces(); }

void InterfaceEnumeratorPCIE::SetUp(RegisterBlock& r, IgnoreList& ignoreList) {
  CheckIfTechologyShallBeIgnored(ignoreList);
  r.SetBit(SysRegs::AvailabilityInterfaceType, 3, true);
  r.SetBit(SysRegs::AvailabilityIgnoreSelector, 10, true);
  r.SetU32(SysRegs::zoInterfaceTechnologyToIgnoreSelector, 10);
  r.SetU32(SysRegs::zoInterfaceTechnologyToIgnoreEnable + 4 * 10, ignoreList.IsMarkedIgnored("PCI") ? 1 : 0);
}

bool InterfaceEnumeratorPCIE::UpdateInterfaceList(IgnoreList& ignoreList) {
  GenTL::Log().writeImportantInformation("%s: Scanning for zoPCIe interfaces...\n", "InterfaceEnumeratorPCIE::UpdateInterfaceList");
  bool created = false;
  if (m_interfaces.empty()) {
    m_interfaces.push_back(new InterfaceModulePCIE());
    created = true;
  }
  std::string flag;
  InterfaceModule* module = m_interfaces.front();
  if (!ignoreList.Get(module->GetInterfaceID(), &flag)) module->SetIgnoreState(isNotConfigured);
  else module->SetIgnoreState(flag == "I" ? isForceIgnore : isForceEnumerate);
  return created;
}

namespace {
[[maybe_unused]] const bool g_registered = (RegisterInterfaceTechnology(300, []() -> std::unique_ptr<InterfaceEnumerator> {
                                              return std::make_unique<InterfaceEnumeratorPCIE>();
                                            }),
                                            true);
}
