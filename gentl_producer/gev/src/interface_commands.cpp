// The GigE Vision interface module's register writes: the selected device's settings, ACTION and
// FORCEIP commands and the unicast discovery destinations; and the interface enumerator.
#include <algorithm>
#include <cstring>

#include "support/network_utils.h"
#include "device_module_gev.h"
#include "gvcp_client.h"
#include "interface_gev.h"
#include "loopback_link.h"
#include "net_helpers.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

using namespace zo::GigEVision;
namespace IfRegs = GenTL::Registers::Interface;
namespace SysRegs = GenTL::Registers::System;

namespace {
constexpr const char* kOnWriteName = "InterfaceModuleGEV::OnWrite";
constexpr uint32_t kLoopbackProbeTimeoutMs = 100;
bool Touches(uint64_t address, uint64_t last, uint64_t reg) { return address <= reg + 3 && last >= reg; }
}  // namespace

// Runs under the access lock: only the write is recorded; RunDeferredWork acts on it.
void InterfaceModuleGEV::OnWrite(uint64_t address, uint64_t bytesWritten) {
  if (bytesWritten) {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    m_pendingWrites.emplace_back(address, address + bytesWritten - 1);
  }
  InterfaceModule::OnWrite(address, bytesWritten);
}

void InterfaceModuleGEV::RunDeferredWork() {
  std::vector<std::pair<uint64_t, uint64_t>> writes;
  {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    writes.swap(m_pendingWrites);
  }
  std::string error;
  for (const auto& [address, last] : writes) {
    ApplyDeviceRegisters(address, last);
    if (Registers().I32(IfRegs::ActionCommand) != -1) RunActionCommand(error);
    if (Registers().I32(IfRegs::GevDeviceForceIP) != -1) RunForceIP();
    ApplyUnicastRegisters(address, last);
  }
  InterfaceModule::RunDeferredWork();
  if (!error.empty()) throw zo::ETLIOError(error);
}

void InterfaceModuleGEV::ApplyDeviceRegisters(uint64_t address, uint64_t last) {
  if (m_devices.empty()) return;
  RegisterBlock& r = Registers();
  const uint32_t selector = std::min<uint32_t>(r.U32(IfRegs::DeviceSelector), static_cast<uint32_t>(m_devices.size() - 1));
  auto* device = dynamic_cast<DeviceModuleGEV*>(m_devices[selector]);
  if (!device) return;
  if (Touches(address, last, IfRegs::zoDeviceCommandChannelTransmissionTimeout))
    device->SetGVCPMessageTimeout(r.U32(IfRegs::zoDeviceCommandChannelTransmissionTimeout));
  if (Touches(address, last, IfRegs::zoDeviceCommandChannelRetryCount))
    device->GetControlClient()->SetRetryCount(static_cast<int32_t>(r.U32(IfRegs::zoDeviceCommandChannelRetryCount)));
  if (Touches(address, last, IfRegs::zoDevicePrimaryApplicationSwitchoverEnable))
    device->SetSwitchoverEnable(r.U32(IfRegs::zoDevicePrimaryApplicationSwitchoverEnable) != 0);
  if (Touches(address, last, IfRegs::GevApplicationSwitchoverKey))
    device->SetSwitchoverKey(r.U32(IfRegs::GevApplicationSwitchoverKey));
}

void InterfaceModuleGEV::RunActionCommand(std::string& error) {
  RegisterBlock& r = Registers();
  const uint32_t subnet = r.U32(IfRegs::GevInterfaceSubnetSelector);
  const std::vector<std::string>& addresses = Adapter().addresses;
  const uint32_t a = subnet < addresses.size() ? zo::IPStringToUInt32(addresses[subnet]) : 0;
  const uint32_t m = subnet < Adapter().netmasks.size() ? zo::IPStringToUInt32(Adapter().netmasks[subnet]) : 0;
  const uint32_t deviceKey = r.U32(IfRegs::ActionDeviceKey);
  const uint32_t groupKey = r.U32(IfRegs::ActionGroupKey);
  const uint32_t groupMask = r.U32(IfRegs::ActionGroupMask);
  const bool scheduled = r.U32(IfRegs::ActionScheduledTimeEnable) != 0;
  const uint64_t time = scheduled ? r.U64(IfRegs::ActionScheduledTime) : 0;
  const bool ackEnabled = r.U32(IfRegs::zoActionAcknowledgeEnable) != 0;
  const uint32_t expected = r.U32(IfRegs::zoActionAcknowledgesExpected);
  const uint32_t destination = r.U32(IfRegs::GevActionDestinationIPAddress);
  r.SetU32(IfRegs::zoActionAcknowledgesReceived, 0);
  r.SetU32(IfRegs::zoActionAcknowledgesFailed, 0);
  std::string text;
  if (destination == 0xFFFFFFFFu || destination == ((a & m) | ~m)) {
    int succeeded = 0;
    const int received = m_client->BroadcastActionCommand(a, m, deviceKey, groupKey, groupMask, &succeeded, scheduled,
                                                          time, ackEnabled, static_cast<int>(expected),
                                                          r.U32(IfRegs::zoActionAcknowledgeTimeout));
    if (ackEnabled) {
      r.SetU32(IfRegs::zoActionAcknowledgesReceived, static_cast<uint32_t>(received));
      r.SetU32(IfRegs::zoActionAcknowledgesFailed, static_cast<uint32_t>(received - succeeded));
      if (static_cast<uint32_t>(received) < expected)
        text = zo::FormatString("ERROR! ACTION command broadcast was only acknowledged by %u devices instead of %u.",
                                static_cast<unsigned>(received), expected);
    }
  } else {
    GVCPAckHeader ack{};
    const std::string to = zo::IPToString(destination);
    const std::string from = addresses.empty() ? std::string() : addresses[0];
    // A client of its own: the interface's client is not connected, and a unicast command
    // must not disturb a discovery running on it.
    GigEVisionClient client(&GenTL::Log());
    const bool ok = client.SendActionCommand(to, deviceKey, groupKey, groupMask, scheduled, time, ackEnabled, &ack);
    if (!ok) {
      text = zo::FormatString(ackEnabled ? "ERROR! %sACTION command sent to %s on adapter %s failed when waiting for an acknowledge."
                                         : "ERROR! %sACTION command sent to %s on adapter %s failed.",
                              scheduled ? "Scheduled " : "", to.c_str(), from.c_str());
    } else if (ackEnabled && ack.status) {
      GenTL::Log().writeWarning("%s: %s.\n", kOnWriteName,
                                zo::FormatString("ERROR! Acknowledge to %sACTION command sent to %s on adapter %s failed "
                                                 "with status 0x%hx.", scheduled ? "scheduled " : "", to.c_str(),
                                                 from.c_str(), ack.status).c_str());
      r.SetU32(IfRegs::zoActionAcknowledgesFailed, 1);
      r.SetU32(IfRegs::zoActionAcknowledgesReceived, 1);
    } else {
      r.SetU32(IfRegs::zoActionAcknowledgesReceived, 1);
    }
  }
  if (!text.empty()) {
    GenTL::Log().writeError("%s: %s.\n", kOnWriteName, text.c_str());
    if (error.empty()) error = text;
  }
  r.SetI32(IfRegs::ActionCommand, -1);
}

void InterfaceModuleGEV::RunForceIP() {
  RegisterBlock& r = Registers();
  if (!m_devices.empty() && !Adapter().addresses.empty()) {
    const uint32_t selector = std::min<uint32_t>(r.U32(IfRegs::DeviceSelector), static_cast<uint32_t>(m_devices.size() - 1));
    auto* device = static_cast<DeviceModuleGEV*>(m_devices[selector]);
    const DiscoveryAck record = device->Record();
    const uint32_t address = r.U32(IfRegs::GevDeviceForceIPAddress);
    const uint32_t mask = r.U32(IfRegs::GevDeviceForceSubnetMask);
    const uint32_t gateway = r.U32(IfRegs::GevDeviceForceGateway);
    const std::string from = Adapter().addresses[0];
    GigEVisionClient client(&GenTL::Log());
    GVCPAckHeader ack{};
    const bool ok = client.ForceIP(record.macHigh, record.macLow, zo::HostToNetwork32(address),
                                   zo::HostToNetwork32(mask), zo::HostToNetwork32(gateway), from, 1000, &ack,
                                   record.currentIP);
    const std::string mac = zo::MACAddressToString(record.macHigh, record.macLow);
    if (ok) {
      device->GetControlClient()->Reconnect(zo::IPToString(address), device->AdapterAddress());
      UpdateDeviceList(GetDeviceUpdateTimeout());
    } else if (ack.answer) {
      GenTL::Log().writeError("%s: ERROR! ForceIP command sent to %s(%s, %s, %s, %d) on adapter %s returned 0x%hx.\n",
                              kOnWriteName, mac.c_str(), zo::IPToString(address).c_str(), zo::IPToString(mask).c_str(),
                              zo::IPToString(gateway).c_str(), 1000, from.c_str(), ack.status);
    } else {
      GenTL::Log().writeWarning("%s: No answer for ForceIP sent to %s(%s, %s, %s, %d) on adapter %s.\n", kOnWriteName,
                                mac.c_str(), zo::IPToString(address).c_str(), zo::IPToString(mask).c_str(),
                                zo::IPToString(gateway).c_str(), 1000, from.c_str());
    }
  }
  r.SetI32(IfRegs::GevDeviceForceIP, -1);
}

// ---------------------------------------------------------------------------------------------
// Unicast discovery destinations of the selected interface address
// ---------------------------------------------------------------------------------------------
std::vector<uint32_t>* InterfaceModuleGEV::SelectedUnicastList() {
  const auto it = m_unicast.find(Registers().U32(IfRegs::GevInterfaceSubnetIPAddress));
  return it == m_unicast.end() ? nullptr : &it->second;
}

void InterfaceModuleGEV::FillUnicastRegisters() {
  RegisterBlock& r = Registers();
  std::vector<uint32_t>* list = SelectedUnicastList();
  const uint32_t count = list ? static_cast<uint32_t>(list->size()) : 0;
  r.SetU32(IfRegs::zoUnicastDeviceDiscoveryCommandCount, count);
  uint32_t selector = r.U32(IfRegs::zoUnicastDeviceDiscoveryCommandSelector);
  if (selector != 0 && selector >= count) selector = count ? count - 1 : 0;
  r.SetU32(IfRegs::zoUnicastDeviceDiscoveryCommandSelector, selector);
  r.SetU32(IfRegs::zoUnicastDeviceDiscoveryDestinationIPAddress, selector < count ? (*list)[selector] : 0);
}

// The selector never reaches outside the list: a write beyond it is pulled back to the last entry.
void InterfaceModuleGEV::ApplyUnicastRegisters(uint64_t address, uint64_t last) {
  std::vector<uint32_t>* list = SelectedUnicastList();
  if (!list) return;
  RegisterBlock& r = Registers();
  if (Touches(address, last, IfRegs::zoUnicastDeviceDiscoveryCommandCount)) {
    const uint32_t count = std::min<uint32_t>(r.U32(IfRegs::zoUnicastDeviceDiscoveryCommandCount), 256);
    list->resize(count, 0);
    StoreUnicastDestinations();
    if (count >= 1) r.SetU32(IfRegs::zoUnicastDeviceDiscoveryCommandSelector, count - 1);
  }
  if (Touches(address, last, IfRegs::zoUnicastDeviceDiscoveryDestinationIPAddress) && !list->empty()) {
    const uint32_t selector = std::min<uint32_t>(r.U32(IfRegs::zoUnicastDeviceDiscoveryCommandSelector),
                                                 static_cast<uint32_t>(list->size() - 1));
    (*list)[selector] = r.U32(IfRegs::zoUnicastDeviceDiscoveryDestinationIPAddress);
    StoreUnicastDestinations();
  }
  FillUnicastRegisters();
}

void InterfaceModuleGEV::StoreUnicastDestinations() {
  SystemModule* system = SystemModule::Instance();
  if (!system) return;
  for (const auto& [address, list] : m_unicast) {
    std::string value;
    for (uint32_t destination : list)
      if (destination) value.append(";").append(zo::IPToString(destination));
    system->SetIgnoreEntry(GetInterfaceID() + "_" + zo::IPToString(address), value);
  }
  system->FileWriteIgnoredInterfacesInfo();
}

// ---------------------------------------------------------------------------------------------
// The enumerator
// ---------------------------------------------------------------------------------------------
InterfaceEnumeratorGEV::InterfaceEnumeratorGEV()
    : InterfaceEnumerator("GEV", "the GigE Vision(Filter driver and Socket) 2.1 protocol") {}

InterfaceEnumeratorGEV::~InterfaceEnumeratorGEV() {
  m_traffic.Enable(false);
  DeleteInterfaces();
}

void InterfaceEnumeratorGEV::SetUp(RegisterBlock& r, IgnoreList& ignoreList) {
  CheckIfTechologyShallBeIgnored(ignoreList);
  for (unsigned bit = 0; bit < 6; ++bit) r.SetBit(SysRegs::AvailabilityGevInterface, bit, true);
  r.SetBit(SysRegs::AvailabilityInterfaceType, 1, true);
  r.SetBit(SysRegs::AvailabilityVersions, 2, true);
  r.SetBit(SysRegs::AvailabilityVersions, 3, true);
  r.SetBit(SysRegs::AvailabilityIgnoreSelector, 2, true);
  r.SetBit(SysRegs::AvailabilityDummyPacket, 0, true);
  r.SetBit(SysRegs::AvailabilityDummyPacket, 1, true);
  r.SetU32(SysRegs::GevVersionMajor, 2);
  r.SetU32(SysRegs::GevVersionMinor, 1);
  r.SetU32(SysRegs::zoGevChannelDummyPacketSendEnable, 1);
  r.SetU32(SysRegs::zoGevChannelDummyPacketSendInterval, 30000);
  r.SetU32(SysRegs::zoInterfaceTechnologyToIgnoreSelector, 2);
  std::string flag;
  r.SetU32(SysRegs::zoInterfaceTechnologyToIgnoreEnable + 4 * 2, ignoreList.Get("GEV", &flag) && flag == "I" ? 1 : 0);
  m_traffic.SetLogWriter(&GenTL::Log());
}

void InterfaceEnumeratorGEV::TearDown(RegisterBlock& /*systemRegisters*/) {
  m_traffic.Enable(false);
  DeleteInterfaces();
}

void InterfaceEnumeratorGEV::ApplySystemSettings(RegisterBlock& r) {
  m_traffic.SetInterval(r.U32(SysRegs::zoGevChannelDummyPacketSendInterval));
  m_traffic.Enable(r.U32(SysRegs::zoGevChannelDummyPacketSendEnable) != 0);
}

bool InterfaceEnumeratorGEV::UpdateInterfaceList(IgnoreList& ignoreList) {
  GenTL::Log().writeImportantInformation("%s: Scanning for GEV interfaces...\n", "InterfaceEnumeratorGEV::UpdateInterfaceList");
  std::vector<zo::NetworkAdapterInfo> candidates;
  zo::EnumerateNetworkAdapters(candidates);
  // The loopback link takes part while a device answers there.
  zo::NetworkAdapterInfo loopback;
  if (LoopbackAdapterWithDevice(&loopback, kLoopbackProbeTimeoutMs)) candidates.push_back(loopback);
  bool changed = false;
  for (auto it = m_interfaces.begin(); it != m_interfaces.end();) {
    auto* module = static_cast<InterfaceModuleGEV*>(*it);
    const bool present = std::any_of(candidates.begin(), candidates.end(),
                                     [&](const zo::NetworkAdapterInfo& a) { return a.GetID() == module->Identity(); });
    if (!present && module->IsAutoDeleteLostDevicesEnabled()) {
      DeleteInterface(module);
      it = m_interfaces.erase(it);
      changed = true;
      continue;
    }
    ++it;
  }
  for (InterfaceModule* m : m_interfaces) {
    auto* module = static_cast<InterfaceModuleGEV*>(m);
    const auto match = std::find_if(candidates.begin(), candidates.end(),
                                    [&](const zo::NetworkAdapterInfo& a) { return a.GetID() == module->Identity(); });
    if (match == candidates.end()) continue;
    if (module->UpdateFromAdapter(*match)) changed = true;
    candidates.erase(match);
  }
  for (const zo::NetworkAdapterInfo& adapter : candidates) {
    if (adapter.addresses.empty() || zo::IPStringToUInt32(adapter.addresses[0]) == 0) continue;
    const std::string identity = adapter.GetID();
    UnicastDestinationMap unicast;
    for (const std::string& address : adapter.addresses) {
      std::string flag;
      if (!ignoreList.Get(identity + "_" + address, &flag)) continue;
      std::vector<std::string> pieces;
      zo::SplitString(flag, ";", pieces);
      std::sort(pieces.begin(), pieces.end());
      pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
      std::vector<uint32_t> destinations;
      for (const std::string& piece : pieces) destinations.push_back(zo::IPStringToUInt32(piece));
      unicast.emplace(zo::IPStringToUInt32(address), destinations);
    }
    // Loopback has no broadcast: its devices are asked at 127.0.0.1.
    if (IsLoopbackAdapter(adapter)) {
      std::vector<uint32_t>& destinations = unicast[kLoopbackAddress];
      if (std::find(destinations.begin(), destinations.end(), kLoopbackAddress) == destinations.end())
        destinations.push_back(kLoopbackAddress);
    }
    auto* module = new InterfaceModuleGEV(adapter, &m_traffic, std::move(unicast));
    std::string flag;
    if (ignoreList.Get(identity, &flag) || ignoreList.Get(zo::MACAddressToString(adapter.macHigh, adapter.macLow), &flag))
      module->SetIgnoreState(flag == "I" ? isForceIgnore : isForceEnumerate);
    m_interfaces.push_back(module);
    changed = true;
  }
  return changed;
}

void RegisterGigEVisionTechnology() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterInterfaceTechnology(100, []() -> std::unique_ptr<InterfaceEnumerator> {
      return std::make_unique<InterfaceEnumeratorGEV>();
    });
  });
}

namespace {
[[maybe_unused]] const bool g_registered = (RegisterGigEVisionTechnology(), true);
}
