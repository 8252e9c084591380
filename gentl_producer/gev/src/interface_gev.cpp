// GigE Vision interfaces: the interface module (adapter data, discovery, the device list, FORCEIP
// and ACTION) and the enumerator that makes one per network adapter.
#include "interface_gev.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>

#include "device_module_gev.h"
#include "gvcp_client.h"
#include "info_names.h"
#include "net_helpers.h"
#include "support/log_writer.h"
#include "support/string_utils.h"
#include "support/network_utils.h"

using namespace zo::GigEVision;
namespace IfRegs = GenTL::Registers::Interface;
namespace SysRegs = GenTL::Registers::System;

namespace {
uint32_t DirectedBroadcast(uint32_t address, uint32_t mask) { return (address & mask) | ~mask; }

std::mutex g_numberLock;  // guards g_numbers
std::map<uint64_t, uint64_t> g_numbers;
}  // namespace

uint64_t DeviceModuleNumber(uint64_t mac) {
  std::lock_guard<std::mutex> guard(g_numberLock);
  const auto it = g_numbers.find(mac);
  if (it != g_numbers.end()) return it->second;
  if (g_numbers.size() >= kMaxDeviceNumbers) return kMaxDeviceNumbers;
  const uint64_t number = g_numbers.size();
  g_numbers.emplace(mac, number);
  return number;
}

InterfaceModuleGEV::InterfaceModuleGEV(const zo::NetworkAdapterInfo& adapter, TrafficSimulator* trafficSimulator,
                                       UnicastDestinationMap unicast)
    : m_adapter(adapter), m_trafficSimulator(trafficSimulator), m_unicast(std::move(unicast)) {
  RegisterBlock& r = Registers();
  r.SetU32(IfRegs::AvailabilityAction, 0xFFF);
  r.SetU32(IfRegs::AvailabilityDeviceEnumeration, 0x7FFFFF & ~((1u << 2) | (1u << 7) | (1u << 8) | (1u << 9) |
                                                                (1u << 10) | (1u << 22)));
  r.SetU32(IfRegs::AvailabilityGevInterface, 0xFFE);
  r.SetString(IfRegs::InterfaceID, 256, Identity());
  r.SetU32(IfRegs::InterfaceType, 2);
  r.SetU32(IfRegs::InterfaceTLVersionMajor, 2);
  r.SetU32(IfRegs::InterfaceTLVersionMinor, 1);
  r.SetU32(IfRegs::GevInterfaceGatewaySelector, 0);
  r.SetU32(IfRegs::GevInterfaceSubnetSelector, 0);
  r.SetU64(IfRegs::GevInterfaceMACAddress, zo::MakeMAC48(adapter.macHigh, adapter.macLow));
  r.SetU32(IfRegs::zoGevInterfaceMTU, adapter.mtu);
  r.SetU32(IfRegs::zoGevInterfaceLinkSpeed, adapter.linkSpeed);
  r.SetU32(IfRegs::zoDeviceCommandChannelTransmissionTimeout, 200);
  r.SetU32(IfRegs::zoDeviceCommandChannelRetryCount, 3);
  r.SetU32(IfRegs::zoActionAcknowledgesExpected, 1);
  r.SetU32(IfRegs::zoActionAcknowledgeTimeout, 20);
  r.SetI32(IfRegs::ActionCommand, -1);
  r.SetI32(IfRegs::GevDeviceForceIP, -1);
  if (!adapter.addresses.empty() && !adapter.netmasks.empty())
    r.SetU32(IfRegs::GevActionDestinationIPAddress,
             DirectedBroadcast(zo::IPStringToUInt32(adapter.addresses[0]), zo::IPStringToUInt32(adapter.netmasks[0])));
  WriteSelectors();
  for (const std::string& address : adapter.addresses) m_unicast.emplace(zo::IPStringToUInt32(address), std::vector<uint32_t>());
  UpdateSelectedDeviceInfo();
  FillUnicastRegisters();
}

InterfaceModuleGEV::~InterfaceModuleGEV() { DeleteAllDevices(); }

void InterfaceModuleGEV::WriteSelectors() {
  RegisterBlock& r = Registers();
  const uint32_t gatewayMax = m_adapter.gateways.empty() ? 0 : static_cast<uint32_t>(m_adapter.gateways.size() - 1);
  const uint32_t subnetMax = m_adapter.addresses.empty() ? 0 : static_cast<uint32_t>(m_adapter.addresses.size() - 1);
  r.SetU32(IfRegs::GevInterfaceGatewaySelectorMax, gatewayMax);
  r.SetU32(IfRegs::GevInterfaceSubnetSelectorMax, subnetMax);
  if (r.U32(IfRegs::GevInterfaceGatewaySelector) > gatewayMax) r.SetU32(IfRegs::GevInterfaceGatewaySelector, 0);
  if (r.U32(IfRegs::GevInterfaceSubnetSelector) > subnetMax) r.SetU32(IfRegs::GevInterfaceSubnetSelector, 0);
}

void InterfaceModuleGEV::Open() { m_client = std::make_shared<GigEVisionClient>(&GenTL::Log()); }
void InterfaceModuleGEV::Close() { m_client.reset(); }

void InterfaceModuleGEV::DescribeDevice(std::ostream& stream, size_t accessibleIndex) {
  if (auto* device = dynamic_cast<DeviceModuleGEV*>(FindAccessibleDevice(static_cast<uint32_t>(accessibleIndex))))
    stream << "(current IP: " << zo::IPToString(device->DeviceAddress()) << ")";
}

DeviceModuleGEV* InterfaceModuleGEV::FindDeviceByMAC(uint64_t mac) const {
  for (DeviceModule* device : Devices()) {
    auto* gev = dynamic_cast<DeviceModuleGEV*>(device);
    if (gev && gev->MAC() == mac) return gev;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Information
// ---------------------------------------------------------------------------------------------
INFO_DATATYPE InterfaceModuleGEV::GetInfoType(int32_t command) {
  switch (command) {
    case INTERFACE_INFO_MAC_STRING:
    case INTERFACE_INFO_NAME:
      return INFO_DATATYPE_STRING;
    case INTERFACE_INFO_MAC:
      return INFO_DATATYPE_UINT64;
    case INTERFACE_INFO_IP_STRINGLIST:
    case INTERFACE_INFO_NETMASK_STRINGLIST:
    case INTERFACE_INFO_UNUSED_IP_STRINGLIST:
      return INFO_DATATYPE_STRINGLIST;
    case INTERFACE_INFO_IP:
    case INTERFACE_INFO_NETMASK:
    case INTERFACE_INFO_ADVANCED_DEVICE_DISCOVERY_MODE:
    case INTERFACE_INFO_GATEWAY:
    case INTERFACE_INFO_MTU:
    case INTERFACE_INFO_LINK_SPEED:
      return INFO_DATATYPE_UINT32;
    default:
      return InterfaceModule::GetInfoType(command);
  }
}

std::string InterfaceModuleGEV::GetInfoAsString(int32_t command) {
  switch (command) {
    case INTERFACE_INFO_MAC_STRING:
      return zo::MACAddressToString(m_adapter.macHigh, m_adapter.macLow);
    case INTERFACE_INFO_NAME:
      return m_adapter.name;
    default:
      return InterfaceModule::GetInfoAsString(command);
  }
}

void InterfaceModuleGEV::GetInfoData(int32_t command, void* buffer, size_t* size) {
  auto first = [](const std::vector<std::string>& list) { return list.empty() ? 0u : zo::IPStringToUInt32(list[0]); };
  switch (command) {
    case INTERFACE_INFO_MAC:
      if (buffer && *size < 8)
        throw zo::ETLBufferTooSmall(zo::FormatString("Buffer too small. Got %zu while %zu where needed", *size, size_t(8)));
      return GenTL::copyUInt64ToBuffer(zo::MakeMAC48(m_adapter.macHigh, m_adapter.macLow), buffer, size);
    case INTERFACE_INFO_IP_STRINGLIST:
      return CopyStringListToBuffer(static_cast<char*>(buffer), size, m_adapter.addresses);
    case INTERFACE_INFO_NETMASK_STRINGLIST:
      return CopyStringListToBuffer(static_cast<char*>(buffer), size, m_adapter.netmasks);
    case INTERFACE_INFO_IP:
      return GenTL::copyUInt32ToBuffer(first(m_adapter.addresses), buffer, size);
    case INTERFACE_INFO_NETMASK:
      return GenTL::copyUInt32ToBuffer(first(m_adapter.netmasks), buffer, size);
    case INTERFACE_INFO_GATEWAY:
      return GenTL::copyUInt32ToBuffer(first(m_adapter.gateways), buffer, size);
    case INTERFACE_INFO_ADVANCED_DEVICE_DISCOVERY_MODE:
      return GenTL::copyUInt32ToBuffer(Registers().U32(IfRegs::zoGevAdvancedDeviceDiscoveryEnable), buffer, size);
    case INTERFACE_INFO_MTU:
      return GenTL::copyUInt32ToBuffer(m_adapter.mtu, buffer, size);
    case INTERFACE_INFO_LINK_SPEED:
      return GenTL::copyUInt32ToBuffer(m_adapter.linkSpeed, buffer, size);
    case INTERFACE_INFO_UNUSED_IP_STRINGLIST: {
      if (!buffer && *size < 16) {
        *size = 16 * m_adapter.addresses.size() + 2;
        return;
      }
      const std::string addresses = MakeStringList(m_adapter.addresses);
      const std::string netmasks = MakeStringList(m_adapter.netmasks);
      std::string list;
      {
        GenTL::ScopedGlobalUnlock unlocked;  // the probes must not hold up other calls
        list = zo::GetUnusedIPStringList(addresses, netmasks);
      }
      std::vector<std::string> entries;
      for (size_t at = 0; at < list.size();) {
        const size_t end = list.find('\0', at);
        if (end == at || end == std::string::npos) break;
        entries.push_back(list.substr(at, end - at));
        at = end + 1;
      }
      return CopyStringListToBuffer(static_cast<char*>(buffer), size, entries);
    }
    default:
      return InterfaceModule::GetInfoData(command, buffer, size);
  }
}

void InterfaceModuleGEV::SetInfo(int32_t command, const void* buffer, size_t size) {
  if (command != INTERFACE_INFO_ADVANCED_DEVICE_DISCOVERY_MODE) return InterfaceModule::SetInfo(command, buffer, size);
  if (size < 4)
    throw zo::ETLInvalidParameter(zo::FormatString("Invalid buffer size. Needed %d bytes, got %d", 4, static_cast<int>(size)));
  uint32_t value;
  std::memcpy(&value, buffer, 4);
  Registers().SetU32(IfRegs::zoGevAdvancedDeviceDiscoveryEnable, value);
}

void InterfaceModuleGEV::UpdateInterfaceRegisters(RegisterBlock& system) {
  auto first = [](const std::vector<std::string>& list) { return list.empty() ? 0u : zo::IPStringToUInt32(list[0]); };
  system.SetU64(SysRegs::GevInterfaceMACAddress, zo::MakeMAC48(m_adapter.macHigh, m_adapter.macLow));
  system.SetU32(SysRegs::GevInterfaceDefaultIPAddress, first(m_adapter.addresses));
  system.SetU32(SysRegs::GevInterfaceDefaultSubnetMask, first(m_adapter.netmasks));
  system.SetU32(SysRegs::GevInterfaceDefaultGateway, first(m_adapter.gateways));
  system.SetU32(SysRegs::zoGevInterfaceMTU, m_adapter.mtu);
  system.SetU32(SysRegs::zoGevInterfaceLinkSpeed, m_adapter.linkSpeed);
}

void InterfaceModuleGEV::UpdateSelectedDeviceInfo() {
  InterfaceModule::UpdateSelectedDeviceInfo();
  RegisterBlock& r = Registers();
  r.SetU32(IfRegs::DeviceType, 2);
  if (!Devices().empty()) {
    if (auto* device = dynamic_cast<DeviceModuleGEV*>(Devices()[r.U32(IfRegs::DeviceSelector)])) {
      const DiscoveryAck record = device->Record();
      r.SetU32(IfRegs::GevVersionMajor, record.versionMajor);
      r.SetU32(IfRegs::GevVersionMinor, record.versionMinor);
      r.SetU32(IfRegs::DeviceTLVersionMajor, record.versionMajor);
      r.SetU32(IfRegs::DeviceTLVersionMinor, record.versionMinor);
      r.SetString(IfRegs::DeviceVendorName, 32, FieldText(record.manufacturerName));
      r.SetU32(IfRegs::zoDeviceCommandChannelTransmissionTimeout, device->GetControlClient()->MessageTimeout());
      r.SetU32(IfRegs::zoDeviceCommandChannelRetryCount, static_cast<uint32_t>(device->GetControlClient()->RetryCount()));
      r.SetU32(IfRegs::zoDevicePrimaryApplicationSwitchoverSupported, (device->GVCPCapability() >> 21) & 1u);
      r.SetU32(IfRegs::zoDevicePrimaryApplicationSwitchoverEnable, device->SwitchoverEnable() ? 1 : 0);
      r.SetU32(IfRegs::GevApplicationSwitchoverKey, device->SwitchoverKey());
      r.SetU32(IfRegs::GevDeviceIPAddress, record.currentIP);
      r.SetU32(IfRegs::GevDeviceSubnetMask, record.currentSubnetMask);
      r.SetU64(IfRegs::GevDeviceMACAddress, record.MAC());
    }
  } else {
    for (uint64_t reg : {IfRegs::GevVersionMajor, IfRegs::GevVersionMinor, IfRegs::DeviceTLVersionMajor,
                         IfRegs::DeviceTLVersionMinor, IfRegs::GevDeviceIPAddress, IfRegs::GevDeviceSubnetMask})
      r.SetU32(reg, 0);
    r.SetString(IfRegs::DeviceVendorName, 32, "");
    r.SetU64(IfRegs::GevDeviceMACAddress, 0);
  }
  const uint32_t gateway = r.U32(IfRegs::GevInterfaceGatewaySelector);
  const uint32_t subnet = r.U32(IfRegs::GevInterfaceSubnetSelector);
  r.SetU32(IfRegs::GevInterfaceGateway, gateway < m_adapter.gateways.size() ? zo::IPStringToUInt32(m_adapter.gateways[gateway]) : 0);
  r.SetU32(IfRegs::GevInterfaceSubnetIPAddress,
           subnet < m_adapter.addresses.size() ? zo::IPStringToUInt32(m_adapter.addresses[subnet]) : 0);
  r.SetU32(IfRegs::GevInterfaceSubnetMask, subnet < m_adapter.netmasks.size() ? zo::IPStringToUInt32(m_adapter.netmasks[subnet]) : 0);
}

std::string InterfaceModuleGEV::MakeStringList(const std::vector<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts) list += text + '\0';
  return list + '\0';
}

bool InterfaceModuleGEV::UpdateFromAdapter(const zo::NetworkAdapterInfo& adapter) {
  if (adapter.IsSameConfiguration(m_adapter)) return false;
  m_adapter = adapter;
  Registers().SetU32(IfRegs::zoGevInterfaceMTU, adapter.mtu);
  Registers().SetU32(IfRegs::zoGevInterfaceLinkSpeed, adapter.linkSpeed);
  WriteSelectors();
  UpdateSelectedDeviceInfo();
  return true;
}

bool InterfaceModuleGEV::RefreshAdapterIfUnaddressed() {
  if (!m_adapter.addresses.empty() && zo::IPStringToUInt32(m_adapter.addresses[0]) != 0) return false;
  std::vector<zo::NetworkAdapterInfo> adapters;
  zo::EnumerateNetworkAdapters(adapters);
  for (const zo::NetworkAdapterInfo& adapter : adapters)
    if (adapter.GetID() == GetInterfaceID()) return UpdateFromAdapter(adapter);
  return false;
}
