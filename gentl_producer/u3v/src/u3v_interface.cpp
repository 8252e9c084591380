// USB3 Vision interfaces, their device lists, the enumerator and the USB layer's record table.
#include "u3v_interface.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "device_module.h"
#include "events.h"
#include "libusbk_adapter.h"
#include "pendra3_bootloader.h"
#include "support/string_utils.h"
#include "u3v_device_libusbk.h"

namespace SysRegs = GenTL::Registers::System;
namespace IfRegs = GenTL::Registers::Interface;

namespace {
// Created by the first Instance() call and destroyed through DeleteInstance(), which the
// enumerator's destructor calls. An Instance() call after that starts again with an empty table.
libusbKDeviceEnumerator* g_deviceTable = nullptr;
// Compared as a whole, case included, with an IAD's function text in UpdateDeviceList; a longer or
// differently spelled text does not match.
constexpr const char* kU3VFunction = "USB3 Vision Device";
}  // namespace

// Key of the record table. The two IDs are padded to at least four upper-case hex digits: 0x1A2B,
// 0x3C and "77" give "VID1A2B_PID003C_77". GetDeviceInfo compares keys exactly, so its callers
// must use the same format.
std::string BuildUSBDeviceIdentifier(uint32_t vendorId, uint32_t productId, const std::string& serial) {
  return zo::FormatString("VID%04X_PID%04X_%s", vendorId, productId, serial.c_str());
}

// ---------------------------------------------------------------------------------------------
libusbKDeviceEnumerator* libusbKDeviceEnumerator::Instance() {
  if (!g_deviceTable) g_deviceTable = new libusbKDeviceEnumerator;
  return g_deviceTable;
}

void libusbKDeviceEnumerator::DeleteInstance() {
  delete g_deviceTable;
  g_deviceTable = nullptr;
}

// Rebuilds the table from a fresh libusbK list. The table is emptied first, so each early return
// leaves it empty instead of holding records of an earlier run. The lock is held just for the
// clear, because AddDevice takes the same non-recursive mutex for every record; another thread can
// therefore see a partly filled table.
bool libusbKDeviceEnumerator::Enumerate(zo::LogMsgWriter& log) {
  libusbKAdapter* usbk = libusbKAdapter::Instance();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_devices.clear();
  }
  if (!usbk->IsLoaded()) return false;
  KLST_HANDLE list = nullptr;
  // From here on the list belongs to this function, and each later exit has to free it.
  if (!usbk->pLstK_Init_(&list, 0)) {
    log.writeError("%s: Call to 'LstK_Init' failed. Last error: 0x%08x(%s).\n", "libusbKDeviceEnumerator::Enumerate",
                   usbk->LastError(), SystemErrorText(usbk->LastError()).c_str());
    return false;
  }
  uint32_t count = 0;
  if (!usbk->pLstK_Count_(list, &count)) {
    log.writeError("%s: Call to 'LstK_Count' failed. Last error: 0x%08x(%s).\n", "libusbKDeviceEnumerator::Enumerate",
                   usbk->LastError(), SystemErrorText(usbk->LastError()).c_str());
    usbk->pLstK_Free_(list);
    return false;
  }
  // An empty list gives false like a failure, but without an error entry, as having no device
  // attached is a normal state.
  if (count == 0) {
    usbk->pLstK_Free_(list);
    return false;
  }
  // Puts the list's cursor back to its start, so that the first MoveNext below yields the first
  // record.
  usbk->pLstK_MoveReset_(list);
  KLST_DEVINFO_HANDLE record = nullptr;
  while (usbk->pLstK_MoveNext_(list, &record)) AddDevice(*record);
  // The table holds its own copies of the records by now, so it does not depend on the list.
  usbk->pLstK_Free_(list);
  return true;
}

// Copies the record out under the lock, so the caller keeps no reference into a table that the
// next Enumerate clears. On a miss, info stays untouched and the known identifiers are logged for
// comparison with the wanted one.
bool libusbKDeviceEnumerator::GetDeviceInfo(const std::string& identifier, KLST_DEVINFO* info, zo::LogMsgWriter& log) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_devices.find(identifier);
  if (found != m_devices.end()) {
    *info = found->second;
    return true;
  }
  const char* fn = "libusbKDeviceEnumerator::GetDeviceInfo";
  log.writeError("%s: Could not locate device list entry for identifier '%s'. Available identifiers:\n", fn, identifier.c_str());
  for (const auto& entry : m_devices) log.writeError("%s:   %s\n", fn, entry.first.c_str());
  if (m_devices.empty()) log.writeError("%s:   NONE!\n", fn);
  return false;
}

// Appends to the caller's vector without clearing it and returns the size of the whole vector: 2
// records passed in and 1 match give 3.
size_t libusbKDeviceEnumerator::FindDevices(std::vector<KLST_DEVINFO>& records, int vendorId, int productId) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& entry : m_devices)
    if (entry.second.Vid == vendorId && entry.second.Pid == productId) records.push_back(entry.second);
  return records.size();
}

void libusbKDeviceEnumerator::AddDevice(const KLST_DEVINFO& info) {
  std::lock_guard<std::mutex> guard(m_lock);
  // emplace keeps an existing entry, so of two records with the same vendor, product and serial
  // number the first one listed stays.
  m_devices.emplace(BuildUSBDeviceIdentifier(static_cast<uint32_t>(info.Vid), static_cast<uint32_t>(info.Pid), info.SerialNumber), info);
}

// The reader captures nothing and asks for the adapter on each call, so it may be created before
// the USB layer is loaded; until then it just returns false.
StringReader UsbLayerStringReader() {
  return [](const std::string& name, uint8_t index, uint16_t language, std::vector<uint8_t>& descriptor) {
    libusbKAdapter* usbk = libusbKAdapter::Instance();
    if (!usbk->IsLoaded() || !usbk->pUsbK_GetStringDescriptor_) return false;
    // 255 is the largest length a USB descriptor can state in its one-byte length field, so one
    // request is enough for any string.
    descriptor.assign(255, 0);
    uint32_t n = 0;
    if (!usbk->pUsbK_GetStringDescriptor_(name.c_str(), index, language, descriptor.data(), 255, &n)) return false;
    descriptor.resize(n);
    // A string descriptor begins with a length byte and a type byte; fewer than two bytes received
    // means there is not even a header to read.
    return n > 1;
  };
}

// ---------------------------------------------------------------------------------------------
InterfaceModuleU3V::InterfaceModuleU3V(const HostControllerInfo& controller) : m_controller(controller) {
  RegisterBlock& r = Registers();
  // The driver key is what identifies the interface: UpdateInterfaceList compares it with the
  // interface ID to decide whether a controller is already represented.
  r.SetString(IfRegs::InterfaceID, 256, controller.driverKeyName);
  r.SetU32(IfRegs::InterfaceType, 8);
  r.SetU32(IfRegs::InterfaceTLVersionMajor, 1);
  r.SetU32(IfRegs::InterfaceTLVersionMinor, 0);
  for (unsigned bit : {1u, 2u, 7u, 8u, 9u, 10u}) r.SetBit(IfRegs::AvailabilityDeviceEnumeration, bit, true);
  // Inside the constructor this virtual call resolves to this class's version, even when a derived
  // object is being built.
  UpdateSelectedDeviceInfo();
}

InterfaceModuleU3V::~InterfaceModuleU3V() = default;

// GetInfoAsString, GetInfoData and GetInfoType treat the same command specially and must stay in
// step: the type reported as a string has to match what the other two deliver.
std::string InterfaceModuleU3V::GetInfoAsString(int32_t command) {
  if (command == INTERFACE_INFO_NAME) return m_controller.rootHubName;
  return InterfaceModule::GetInfoAsString(command);
}

void InterfaceModuleU3V::GetInfoData(int32_t command, void* buffer, size_t* size) {
  if (command == INTERFACE_INFO_NAME) return GenTL::copyStringToBuffer(m_controller.rootHubName, buffer, size);
  InterfaceModule::GetInfoData(command, buffer, size);
}

INFO_DATATYPE InterfaceModuleU3V::GetInfoType(int32_t command) {
  if (command == INTERFACE_INFO_NAME) return INFO_DATATYPE_STRING;
  return InterfaceModule::GetInfoType(command);
}

// Lets the base class fill its part, then adds the USB3 Vision values of the selected device. With
// an empty list, or a device of another class, it returns before writing any of the version,
// vendor and GUID registers below.
void InterfaceModuleU3V::UpdateSelectedDeviceInfo() {
  InterfaceModule::UpdateSelectedDeviceInfo();
  RegisterBlock& r = Registers();
  r.SetU32(IfRegs::DeviceType, 8);
  if (m_devices.empty()) return;
  // The selector register is used directly as an index, so it has to be below the device count
  // when this runs.
  auto* device = dynamic_cast<DeviceModuleU3V*>(m_devices[r.U32(IfRegs::DeviceSelector)]);
  if (!device) return;
  uint32_t gencpMajor = 0, gencpMinor = 0, u3vMajor = 0, u3vMinor = 0;
  device->GetGenCPAndU3VVersions(&gencpMajor, &gencpMinor, &u3vMajor, &u3vMinor);
  r.SetU32(IfRegs::GenCPVersionMajor, gencpMajor);
  r.SetU32(IfRegs::GenCPVersionMinor, gencpMinor);
  r.SetU32(IfRegs::U3vVersionMajor, u3vMajor);
  r.SetU32(IfRegs::U3vVersionMinor, u3vMinor);
  // The device's transport layer version is the same pair as its USB3 Vision version.
  r.SetU32(IfRegs::DeviceTLVersionMajor, u3vMajor);
  r.SetU32(IfRegs::DeviceTLVersionMinor, u3vMinor);
  r.SetString(IfRegs::DeviceVendorName, 32, device->GetInfoAsString(DEVICE_INFO_VENDOR));
  // FindString returns null when the record lacks this string; the GUID is then built from the
  // vendor ID and the device ID.
  const std::string* guid = device->DiscoveryInfo().FindString(5);
  r.SetString(IfRegs::zoU3VDeviceGUID, 16,
              guid ? *guid : MakeDeviceGUIDString(device->DiscoveryInfo().vendorId, device->GetDeviceID()));
}

// Brings m_devices in line with what is attached to this controller. Records are scanned and
// filtered to candidates; then missing devices are dropped or marked lost, known ones get their
// new record, and whatever candidates remain become new modules. Returns true when a device was
// missing, came back or was added. Throws when the interface is not open.
bool InterfaceModuleU3V::UpdateDeviceList(uint32_t /*timeoutMs*/) {
  const char* fn = "InterfaceModuleU3V::UpdateDeviceList";
  if (OpenCount() == 0) throw zo::ETLInvalidParameter("This interface has not been opened so far");
  // An ignored interface keeps its device list as it is; just the register copy of the selected
  // device is refreshed.
  if (IsIgnored()) {
    GenTL::Log().writeImportantInformation("%s: Explicitly ignoring interface '%s' during device enumeration.\n", fn,
                                           GetInterfaceID().c_str());
    UpdateSelectedDeviceInfo();
    return false;
  }
  EnumerateDevices(GenTL::Log());
  {
    // Cameras in bootloader mode get their firmware first; they come back as USB3 Vision devices.
    Pendra3BootloaderUpdateHandler bootloaders(GenTL::Log());
    SystemModule* system = SystemModule::Instance();
    bootloaders.Run(libusbKAdapter::Instance()->TopologyRoot(), m_controller, system && system->ProductionFeatures());
    if (bootloaders.UpdatedCount() > 0) {
      // Updated cameras leave the bus and come back as new devices, which takes time. The caller
      // is blocked for these 5 seconds, and the record table is then read again because it dates
      // from before the update.
      std::this_thread::sleep_for(std::chrono::milliseconds(5000));
      EnumerateDevices(GenTL::Log());
    }
  }
  std::vector<U3VDeviceInfo> scanned;
  ScanControllerDevices(libusbKAdapter::Instance()->TopologyRoot(), m_controller, -1, -1, UsbLayerStringReader(), scanned);
  std::vector<U3VDeviceInfo> candidates;
  for (const U3VDeviceInfo& record : scanned) {
    // A record that carries device info is accepted at once; without it, the IAD function texts
    // decide.
    if (record.hasDeviceInfo) {
      candidates.push_back(record);
      continue;
    }
    if (record.iads.empty()) {
      GenTL::Log().writeImportantInformation("%s: Device '%s' does NOT specify an IAD and therefore cannot be a U3V compliant device. Skipped.\n",
                                             fn, record.path.c_str());
      continue;
    }
    bool u3v = false;
    // One matching IAD is enough. With two IADs of which just the second matches, the first is
    // logged and the record still becomes a candidate, once, because it is added after the loop.
    for (size_t i = 0; i < record.iads.size(); ++i) {
      if (record.iads[i].function.text == kU3VFunction) u3v = true;
      else
        GenTL::Log().writeImportantInformation("%s: IAD %u of device '%s' does not specify a 'USB3 Vision Device' iFunction string descriptor, but '%s'. Skipped.\n",
                                               fn, static_cast<unsigned>(i), record.path.c_str(), record.iads[i].function.text.c_str());
    }
    if (u3v) candidates.push_back(record);
  }
  // Leaves early when there is nothing to add and nothing to remove. With known devices but no
  // candidates the code must go on, since those devices have to be dropped or marked lost.
  if (candidates.empty() && m_devices.empty()) {
    UpdateSelectedDeviceInfo();
    return false;
  }
  bool changed = false;
  // Devices no longer found.
  for (auto it = m_devices.begin(); it != m_devices.end();) {
    DeviceModule* device = *it;
    const bool present = std::any_of(candidates.begin(), candidates.end(),
                                     [&](const U3VDeviceInfo& c) { return c.MatchesDeviceID() == device->GetDeviceID(); });
    if (present) {
      ++it;
      continue;
    }
    changed = true;
    // A device that is still open is kept and flagged as lost, so that the client's handle keeps
    // an object behind it, unless automatic deletion is enabled. Closed devices are removed in
    // either case.
    if (!IsAutoDeleteLostDevicesEnabled() && device->IsOpen()) {
      device->SetLost(true);
      ++it;
    } else {
      // The order matters: the device leaves the handle table before it is destroyed, so that no
      // handle leads to a deleted object, and the list entry goes last.
      if (!DeviceModuleTable().ReleaseObject(device)) throw zo::EInvalidInputData("object is not registered");
      DeleteDevice(device);
      it = m_devices.erase(it);
    }
  }
  // Devices found again take the new record.
  for (DeviceModule* device : m_devices) {
    auto found = std::find_if(candidates.begin(), candidates.end(),
                              [&](const U3VDeviceInfo& c) { return c.MatchesDeviceID() == device->GetDeviceID(); });
    if (found == candidates.end()) continue;
    if (auto* u3v = dynamic_cast<DeviceModuleU3V*>(device)) u3v->UpdateDiscoveryInfo(*found);
    if (device->GetRemotePort()) device->GetRemotePort()->ClearURLCache();
    // A lost device that is back counts as a change; one that was present all along does not.
    if (device->IsLost()) changed = true;
    device->SetLost(false);
    // Taking the matched record out leaves just the unknown devices for the loop below, which
    // would otherwise create a second module for this one.
    candidates.erase(found);
  }
  // New devices.
  for (const U3VDeviceInfo& candidate : candidates) {
    const std::string serial = candidate.GetStringOr(11, 2, "");
    // The serial number is needed to build the module, so a device without one is skipped and does
    // not count as a change.
    if (serial.empty()) {
      GenTL::Log().writeError("%s: Could not read serial number from device '%s'. Skipped.\n", fn, candidate.path.c_str());
      continue;
    }
    // The unique_ptr owns the module until the table has accepted it: if Allocate throws, the
    // module is destroyed and m_devices has no pointer to it.
    std::unique_ptr<DeviceModule> device(CreateDeviceModule(candidate, serial));
    DeviceModuleTable().Allocate(device.get());  // zo::EContainerFull when no index is left
    m_devices.push_back(device.release());
    changed = true;
  }
  UpdateAccessibleDeviceCount();
  std::ostringstream report;
  ReportDetectedDevices(report);
  // The text is joined first and passed as an argument, so a percent sign in an interface ID is
  // not read as a format.
  GenTL::Log().writeImportantInformation("%s.\n", (std::string(fn) + ": Interface " + GetInterfaceID() + " got " + report.str()).c_str());
  UpdateSelectedDeviceInfo();
  return changed;
}

// The caller takes ownership of the returned module.
DeviceModule* InterfaceModuleU3V_libusbK::CreateDeviceModule(const U3VDeviceInfo& info, const std::string& serial) {
  return new DeviceModuleU3V_libusbK(info, serial, this);
}

void InterfaceModuleU3V_libusbK::EnumerateDevices(zo::LogMsgWriter& log) { libusbKDeviceEnumerator::Instance()->Enumerate(log); }

// ---------------------------------------------------------------------------------------------
InterfaceEnumeratorU3V::InterfaceEnumeratorU3V() : InterfaceEnumerator("U3V", "the USB3 Vision 1.0.1 protocol") {}

// Interfaces go first, because they call the record table and the adapter; the table goes next,
// and the adapter, on which the table relies, goes last.
InterfaceEnumeratorU3V::~InterfaceEnumeratorU3V() {
  DeleteInterfaces();
  libusbKDeviceEnumerator::DeleteInstance();
  libusbKAdapter::DeleteInstance();
}

void InterfaceEnumeratorU3V::SetUp(RegisterBlock& r, IgnoreList& ignoreList) {
  CheckIfTechologyShallBeIgnored(ignoreList);
  for (unsigned bit : {0u, 1u, 4u, 5u}) r.SetBit(SysRegs::AvailabilityVersions, bit, true);
  r.SetBit(SysRegs::AvailabilityInterfaceType, 2, true);
  r.SetBit(SysRegs::AvailabilityIgnoreSelector, 8, true);
  r.SetU32(SysRegs::GenCPVersionMajor, 1);
  r.SetU32(SysRegs::GenCPVersionMinor, 1);
  r.SetU32(SysRegs::U3vVersionMajor, 1);
  r.SetU32(SysRegs::U3vVersionMinor, 0);
  // The register is an array of four-byte entries: entry 8 lies 4 * 8 = 32 bytes after the base,
  // and 8 is also the selector bit set above.
  r.SetU32(SysRegs::zoInterfaceTechnologyToIgnoreEnable + 4 * 8, ignoreList.IsMarkedIgnored("U3V") ? 1 : 0);
  // A failed load is logged and not passed on, so SetUp still returns normally.
  // UpdateInterfaceList then finds the adapter not loaded and reports no change.
  try {
    libusbKAdapter::Instance()->Load("libusbK");
  } catch (const zo::Ezo& e) {
    GenTL::Log().writeError("%s: Failed to connect to %s API(Reason: %s(%d)). USB3 Vision devices will not be available.\n",
                            "InterfaceEnumeratorU3V::SetUp", "libusbK", e.message().c_str(), e.code());
    return;
  }
  // Said once here: each list update would otherwise find nothing without a word.
  const std::string problem = libusbKAdapter::Instance()->BackendProblem();
  if (!problem.empty())
    GenTL::Log().writeError("%s: USB3 Vision devices will not be available: %s.\n", "InterfaceEnumeratorU3V::SetUp",
                            problem.c_str());
}

// Matches the interfaces to the host controllers by driver key: vanished controllers lose their
// interface, new ones get one, and interfaces that still match are kept together with their
// devices. Returns true when one was added or removed.
bool InterfaceEnumeratorU3V::UpdateInterfaceList(IgnoreList& ignoreList) {
  if (!libusbKAdapter::Instance()->IsLoaded()) return false;
  GenTL::Log().writeImportantInformation("%s: Scanning for U3V interfaces...\n", "InterfaceEnumeratorU3V::UpdateInterfaceList");
  std::vector<HostControllerInfo> controllers;
  EnumerateHostControllers(libusbKAdapter::Instance()->TopologyRoot(), controllers);
  bool changed = false;
  for (auto it = m_interfaces.begin(); it != m_interfaces.end();) {
    const std::string id = (*it)->GetInterfaceID();
    if (std::any_of(controllers.begin(), controllers.end(), [&](const HostControllerInfo& c) { return c.driverKeyName == id; })) {
      ++it;
      continue;
    }
    DeleteInterface(*it);
    it = m_interfaces.erase(it);
    changed = true;
  }
  for (const HostControllerInfo& controller : controllers) {
    if (std::any_of(m_interfaces.begin(), m_interfaces.end(),
                    [&](InterfaceModule* m) { return m->GetInterfaceID() == controller.driverKeyName; }))
      continue;
    auto* module = new InterfaceModuleU3V_libusbK(controller);
    std::string flag;
    // "I" forces the interface to be ignored and any other stored value forces it to be
    // enumerated; without an entry the module keeps its initial state.
    if (ignoreList.Get(controller.driverKeyName, &flag)) module->SetIgnoreState(flag == "I" ? isForceIgnore : isForceEnumerate);
    m_interfaces.push_back(module);
    changed = true;
  }
  return changed;
}

// May be called repeatedly, from the initializer below and by other code; call_once lets just the
// first call register the factory.
void RegisterU3VTechnology() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterInterfaceTechnology(200, []() -> std::unique_ptr<InterfaceEnumerator> { return std::make_unique<InterfaceEnumeratorU3V>(); });
  });
}

namespace {
// The comma expression exists for its side effect: it registers the technology while the module's
// static objects are initialized, then yields true.
[[maybe_unused]] const bool g_registered = (RegisterU3VTechnology(), true);
}
