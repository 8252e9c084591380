// The GigE Vision interface module's device list: discovery on every address of the adapter
// (without the global lock), then the list of device modules brought in line with the answers.
#include <algorithm>
#include <sstream>

#include "support/network_utils.h"
#include "device_module_gev.h"
#include "gvcp_client.h"
#include "interface_gev.h"
#include "loopback_link.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

using namespace zo::GigEVision;
namespace IfRegs = GenTL::Registers::Interface;

namespace {
constexpr const char* kUpdateName = "InterfaceModuleGEV::UpdateDeviceList";

bool InSubnet(uint32_t a, uint32_t b, uint32_t mask) { return (a & mask) == (b & mask); }
}  // namespace

bool InterfaceModuleGEV::UpdateDeviceList(uint32_t timeoutMs) {
  if (OpenCount() == 0) throw zo::ETLInvalidParameter("This interface has not been opened so far");
  if (IsIgnored()) {
    GenTL::Log().writeImportantInformation("%s: Explicitly ignoring interface '%s' during device enumeration.\n",
                                           kUpdateName, GetInterfaceID().c_str());
    UpdateSelectedDeviceInfo();
    return false;
  }
  const uint32_t maximum = Registers().U32(IfRegs::DeviceUpdateTimeoutMax);
  if (timeoutMs > maximum) {
    GenTL::Log().writeImportantInformation(
        "%s: Explicitly ignoring the desired timeout of %u ms during UpdateDeviceList. Will use %u ms instead.\n",
        kUpdateName, timeoutMs, maximum);
    timeoutMs = maximum;
  }
  // Everything the network phase needs is copied: a concurrent IFClose or TLClose may delete this
  // module meanwhile; the client is shared so that it outlives such a close.
  const std::vector<std::string> addresses = Adapter().addresses;
  const std::vector<std::string> netmasks = Adapter().netmasks;
  const UnicastDestinationMap unicast = m_unicast;
  const bool advanced = Registers().U32(IfRegs::zoGevAdvancedDeviceDiscoveryEnable) != 0;
  const std::shared_ptr<GigEVisionClient> client = m_client;
  const std::string id = GetInterfaceID();
  std::vector<Found> results;
  {
    GenTL::ScopedGlobalUnlock unlocked;
    for (size_t i = 0; i < addresses.size() && i < netmasks.size(); ++i) {
      std::vector<DiscoveryAck> found;
      // Loopback has no broadcast: its unicast destination (127.0.0.1) finds its devices.
      if (!IsLoopbackAddress(zo::IPStringToUInt32(addresses[i])))
        client->DiscoverInSubnet(found, timeoutMs, addresses[i], netmasks[i], advanced);
      auto known = [&](uint64_t mac) {
        return std::find_if(results.begin(), results.end(), [&](const Found& f) { return f.record.MAC() == mac; });
      };
      for (const DiscoveryAck& record : found)
        if (known(record.MAC()) == results.end()) results.push_back(Found{record, addresses[i], netmasks[i], {}, {}});
      const auto list = unicast.find(zo::IPStringToUInt32(addresses[i]));
      if (list == unicast.end()) continue;
      for (uint32_t destination : list->second) {
        DiscoveryAck record;
        const std::string from = destination == 0x7F000001u ? "127.0.0.1" : addresses[i];
        if (!client->Discover(destination, &record, timeoutMs, from)) continue;
        const auto listed = known(record.MAC());
        if (listed != results.end()) {
          GenTL::Log().writeImportantInformation(
              "%s: Device %s (%s, %s) has been detected by unicast device discovery but has already been found either "
              "by the broadcast device discovery or another unicast on this adapter using the following IPv4 address "
              "and netmask: %s(%s).\n",
              kUpdateName, FieldText(record.modelName).c_str(), zo::IPToString(record.currentIP).c_str(),
              zo::IPToString(record.currentSubnetMask).c_str(), zo::IPToString(listed->record.currentIP).c_str(),
              zo::IPToString(listed->record.currentSubnetMask).c_str());
          continue;
        }
        results.push_back(Found{record, from, netmasks[i], {}, {}});
      }
    }
    // The local address of each device: the first address whose subnet holds it and from which it
    // answers; the finder itself qualifies without another round.
    for (Found& f : results) {
      for (size_t j = 0; j < addresses.size() && j < netmasks.size() && f.local.empty(); ++j) {
        const uint32_t mask = zo::IPStringToUInt32(netmasks[j]);
        if (!InSubnet(zo::IPStringToUInt32(addresses[j]), f.record.currentIP, mask)) continue;
        if (addresses[j] == f.finder || client->FindDeviceByMAC(f.record.MAC(), timeoutMs, addresses[j], netmasks[j])) {
          f.local = addresses[j];
          f.localMask = netmasks[j];
        }
      }
      if (f.local.empty()) {
        f.local = f.finder;
        f.localMask = f.finderMask;
      }
    }
  }
  if (!GenTL::IsLiveHandle(this, GenTL::hkInterface) || OpenCount() == 0)
    throw zo::ETLInvalidHandle("The interface was closed while its device list was updated");
  if (results.empty() && m_devices.empty()) {
    UpdateSelectedDeviceInfo();
    return false;
  }
  bool changed = false;
  for (auto it = m_devices.begin(); it != m_devices.end();) {
    auto* device = static_cast<DeviceModuleGEV*>(*it);
    const uint64_t mac = device->MAC();
    const auto match = std::find_if(results.begin(), results.end(), [&](const Found& f) { return f.record.MAC() == mac; });
    if (match != results.end()) {
      device->ReconnectControlChannelSocketIfNecessary(match->record, match->local);
      if (device->AdapterAddress() != match->local) device->SetAdapter(match->local, match->localMask);
      device->SetMissedDiscoveries(0);
      results.erase(match);
      ++it;
      continue;
    }
    changed = true;
    if (device->IsOpen()) {
      // An open device is not given up after one missed answer: it is marked lost, and deleted
      // (with auto-delete on) only when it misses the next update as well.
      device->SetMissedDiscoveries(device->MissedDiscoveries() + 1);
      if (!IsAutoDeleteLostDevicesEnabled() || device->MissedDiscoveries() < 2) {
        device->SetLost(true);
        ++it;
        continue;
      }
    }
    DeleteDevice(device);
    it = m_devices.erase(it);
  }
  std::string newLocals;
  for (const Found& f : results) {
    m_devices.push_back(new DeviceModuleGEV(f.record, DeviceModuleNumber(f.record.MAC()), this, m_trafficSimulator, f.local,
                                            f.localMask));
    newLocals.append(newLocals.empty() ? "" : ", ").append(f.local);
    changed = true;
  }
  UpdateAccessibleDeviceCount();
  std::ostringstream report;
  report << kUpdateName << ": Interface " << id << "(current IP" << (addresses.size() >= 2 ? "s" : "") << ": ";
  for (size_t i = 0; i < addresses.size(); ++i) report << (i ? ", " : "") << addresses[i];
  report << ") got ";
  ReportDetectedDevices(report);
  if (!newLocals.empty()) report << " respectively at " << newLocals;
  GenTL::Log().writeImportantInformation("%s.\n", report.str().c_str());
  UpdateSelectedDeviceInfo();
  return changed;
}
