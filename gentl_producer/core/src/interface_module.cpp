// The interface module base.
#include "interface_module.h"

#include <vector>

#include "device_module.h"
#include "info_names.h"
#include "system_module.h"

namespace Regs = GenTL::Registers::Interface;

InterfaceModule::InterfaceModule() : TransportLayerLibInternalPort(mtInterface, GenTL::hkInterface) {
  RegisterBlock& r = Registers();
  r.SetU32(Regs::InterfaceTLVersionMajor, 1);
  r.SetU32(Regs::InterfaceTLVersionMinor, 0);
  r.SetU32(Regs::zoInterfaceAutoDeleteLostDevicesEnable, 1);
  r.SetI32(Regs::DeviceUpdateList, -1);
  r.SetU32(Regs::DeviceUpdateTimeout, 1100);
  r.SetU32(Regs::DeviceUpdateTimeoutMax, 5000);
}

InterfaceModule::~InterfaceModule() { DeleteAllDevices(); }

std::string InterfaceModule::GetPortID() const {
  return zo::FormatString("%s_%s_%s_Port", SystemModule::kVendorName, "TLInterface", GetInterfaceID().c_str());
}

void InterfaceModule::DeleteDevice(DeviceModule* device) {
  if (!device) return;
  device->AccessLock().lockWrite();
  delete device;
}

void InterfaceModule::DeleteAllDevices() {
  for (DeviceModule* device : m_devices) device->AccessLock().lockWrite();
  for (DeviceModule*& device : m_devices) {
    delete device;
    device = nullptr;
  }
  m_devices.clear();
  m_accessibleDeviceCount = 0;
}

void InterfaceModule::AddRef() {
  if (m_openCount > 0) {
    ++m_openCount;
    return;
  }
  // The display name, cut to 255 characters, goes into the register block.
  Registers().SetString(Regs::InterfaceDisplayName, 256, GetInfoAsString(INTERFACE_INFO_DISPLAYNAME));
  Open();
  m_openCount = 1;
}

void InterfaceModule::Release() {
  if (m_openCount > 1) {
    --m_openCount;
    return;
  }
  m_openCount = 0;
  OnLastRelease();
  DeleteAllDevices();
  Close();
}

void InterfaceModule::GetInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  GenTL::checkInfoPointers(type, size);
  *type = GetInfoType(command);
  GetInfoData(command, buffer, size);
}

void InterfaceModule::SetParam(int32_t command, INFO_DATATYPE* type, const void* buffer, size_t size) {
  if (type) *type = GetInfoType(command);
  SetInfo(command, buffer, size);
}

INFO_DATATYPE InterfaceModule::GetInfoType(int32_t command) {
  switch (command) {
    case INTERFACE_INFO_ID:
    case INTERFACE_INFO_DISPLAYNAME:
    case INTERFACE_INFO_TLTYPE:
      return INFO_DATATYPE_STRING;
    default:
      throw zo::ETLInvalidParameter(zo::FormatString(
          "Unsupported value for iInfoCmd(%s) in type section",
          GenTL::NumberAndName(command, GenTL::InterfaceInfoCmdToString(command)).c_str()));
  }
}

std::string InterfaceModule::GetInfoAsString(int32_t command) {
  switch (command) {
    case INTERFACE_INFO_ID:
      return GetInterfaceID();
    case INTERFACE_INFO_DISPLAYNAME:
      return GetDisplayName();
    case INTERFACE_INFO_TLTYPE:
      return GetTLType();
    default:
      throw zo::ETLInvalidParameter(zo::FormatString(
          "Unsupported value for iInfoCmd(%s) in value section",
          GenTL::NumberAndName(command, GenTL::InterfaceInfoCmdToString(command)).c_str()));
  }
}

void InterfaceModule::GetInfoData(int32_t command, void* buffer, size_t* size) {
  GenTL::copyStringToBuffer(GetInfoAsString(command), buffer, size);
}

void InterfaceModule::SetInfo(int32_t command, const void* /*buffer*/, size_t /*size*/) {
  throw zo::ETLInvalidParameter(zo::FormatString(
      "Unsupported value for iInfoCmd(%s) in value section",
      GenTL::NumberAndName(command, GenTL::InterfaceInfoCmdToString(command)).c_str()));
}

std::string InterfaceModule::GetInterfaceID() const { return Registers().String(Regs::InterfaceID, 256); }

DeviceModule* InterfaceModule::FindDeviceByID(const std::string& id) const {
  for (DeviceModule* device : m_devices)
    if (device->GetDeviceID() == id) return device;
  return nullptr;
}

DeviceModule* InterfaceModule::FindAccessibleDevice(uint32_t index) const {
  uint32_t count = 0;
  for (DeviceModule* device : m_devices) {
    if (device->IsLost()) continue;
    if (count == index) return device;
    ++count;
  }
  return nullptr;
}

uint32_t InterfaceModule::GetDeviceUpdateTimeout() const { return Registers().U32(Regs::DeviceUpdateTimeout); }

void InterfaceModule::UpdateAccessibleDeviceCount() {
  uint32_t count = 0;
  for (DeviceModule* device : m_devices)
    if (!device->IsLost()) ++count;
  m_accessibleDeviceCount = count;
}

bool InterfaceModule::IsAutoDeleteLostDevicesEnabled() const {
  return Registers().U32(Regs::zoInterfaceAutoDeleteLostDevicesEnable) != 0;
}

bool InterfaceModule::IsIgnored() const {
  const int32_t state = m_ignoreState.load();
  if (state == isForceIgnore) return true;
  SystemModule* system = SystemModule::Instance();
  return state == isNotConfigured && system && system->IsMarkedIgnored(GetTLType());
}

void InterfaceModule::OnWrite(uint64_t /*address*/, uint64_t /*bytesWritten*/) {
  // Runs under the access lock: only the request is recorded (lock order, frame.h).
  if (Registers().I32(Regs::DeviceUpdateList) != -1)
    m_updateRequested.store(true);
  else
    m_refreshRequested.store(true);
}

void InterfaceModule::RunDeferredWork() {
  const bool update = m_updateRequested.exchange(false);
  const bool refresh = m_refreshRequested.exchange(false);
  if (!update && !refresh) return;
  GenTL::GlobalLockGuard guard;
  if (update) UpdateDeviceList(GetDeviceUpdateTimeout());
  UpdateSelectedDeviceInfo();
}

void InterfaceModule::UpdateSelectedDeviceInfo() {
  RegisterBlock& r = Registers();
  r.SetI32(Regs::DeviceUpdateList, -1);
  const uint32_t maximum = m_devices.empty() ? 0 : static_cast<uint32_t>(m_devices.size() - 1);
  r.SetU32(Regs::DeviceSelectorMax, maximum);
  if (r.U32(Regs::DeviceSelector) > maximum) r.SetU32(Regs::DeviceSelector, maximum);
  if (m_devices.empty()) {
    // Nothing is selected: no trace of a device that has gone.
    r.SetString(Regs::DeviceID, 128, "");
    r.SetU64(Regs::DeviceLinkSpeed, 0);
    r.SetU32(Regs::DeviceAccessStatus, 0);
    r.SetString(Regs::DeviceModelName, 32, "");
    r.SetString(Regs::DeviceSerialNumber, 64, "");
    r.SetU32(Regs::zoDeviceNetworkInterfaceCount, 0);
    return;
  }
  DeviceModule* device = m_devices[r.U32(Regs::DeviceSelector)];
  r.SetString(Regs::DeviceID, 128, device->GetDeviceID());
  r.SetU64(Regs::DeviceLinkSpeed, device->GetLinkSpeed());
  r.SetU32(Regs::DeviceAccessStatus, static_cast<uint32_t>(device->GetCurrentAccessStatus()));
  r.SetString(Regs::DeviceModelName, 32, device->GetModelName());
  r.SetString(Regs::DeviceSerialNumber, 64, device->GetInfoAsString(DEVICE_INFO_SERIAL_NUMBER));
  uint32_t count = 0;
  size_t size = sizeof(count);
  device->GetInfo(DEVICE_INFO_INTERFACE_COUNT, &count, &size);
  r.SetU32(Regs::zoDeviceNetworkInterfaceCount, count);
}

void InterfaceModule::ReportDetectedDevices(std::ostream& stream) {
  const uint32_t n = m_accessibleDeviceCount;
  const std::string tl = GetTLType();
  if (n == 0) {
    stream << "NO response from any " << tl << " compliant device";
    return;
  }
  stream << "response from the following " << tl << " device" << (n >= 2 ? "s" : "") << ": ";
  for (uint32_t i = 0; i < n; ++i) {
    DeviceModule* device = FindAccessibleDevice(i);
    if (!device) break;
    if (i) stream << ", ";
    stream << "ID: '" << device->GetDeviceID() << "'(Serial: " << device->GetInfoAsString(DEVICE_INFO_SERIAL_NUMBER)
           << ", " << "LinkSpeed: " << device->GetLinkSpeed() << ")";
    DescribeDevice(stream, i);
  }
}
