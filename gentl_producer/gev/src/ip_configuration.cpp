// TLIZO_ForceIP's work: FORCEIP through every network adapter (or one), then the device list of
// the interface that knows the device follows its new address.
#include <string>
#include <vector>

#include "device_module_gev.h"
#include "frame.h"
#include "gvcp_client.h"
#include "interface_gev.h"
#include "support/log_writer.h"
#include "support/network_utils.h"
#include "support/string_utils.h"
#include "system_module.h"

using namespace zo::GigEVision;

namespace {
constexpr const char* kName = "GenTL::TLIZO_ForceIP";

// The call reports what the devices answered: success only when a device acknowledged with
// status 0; a refusal gives GC_ERR_ERROR with its status, silence GC_ERR_TIMEOUT.
void ForceIP(const char* mac, const char* address, const char* netmask, const char* gateway, const char* adapterAddress,
             int timeoutMs) {
  std::vector<zo::NetworkAdapterInfo> adapters;
  zo::EnumerateNetworkAdapters(adapters);
  const std::string only = adapterAddress;
  if (!only.empty()) {
    std::vector<zo::NetworkAdapterInfo> selected;
    for (const zo::NetworkAdapterInfo& adapter : adapters) {
      for (const std::string& a : adapter.addresses)
        if (a == only) selected.push_back(adapter);
      if (!selected.empty()) break;
    }
    adapters.swap(selected);
  }
  if (adapters.empty()) throw zo::ETLGeneralError("Couldn't detect any network adapter");
  uint32_t high = 0, low = 0;
  GigEVisionClient::ParseMACHexString(mac, &high, &low);
  const uint64_t target = (uint64_t(high) << 32) | low;
  // The device's address as the producer knows it, if it is listed: its answer may come from there.
  DeviceModuleGEV* known = nullptr;
  InterfaceModuleGEV* owner = nullptr;
  if (SystemModule* system = SystemModule::Instance()) {
    for (InterfaceModule* m : system->Interfaces()) {
      auto* gev = dynamic_cast<InterfaceModuleGEV*>(m);
      if (gev && (known = gev->FindDeviceByMAC(target)) != nullptr) {
        owner = gev;
        break;
      }
    }
  }
  const uint32_t knownAddress = known ? known->DeviceAddress() : 0;
  GigEVisionClient client(&GenTL::Log());
  bool succeeded = false;
  uint16_t refusal = 0;
  const uint32_t timeout = timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0;
  for (const zo::NetworkAdapterInfo& adapter : adapters) {
    const std::string from = adapter.addresses.empty() ? std::string() : adapter.addresses[0];
    GVCPAckHeader ack{};
    if (client.ForceIPFromStrings(mac, address, netmask, gateway, from, timeout, &ack, knownAddress)) {
      succeeded = true;
      if (known && owner) {
        known->GetControlClient()->Reconnect(address, known->AdapterAddress());
        owner->UpdateDeviceList(owner->GetDeviceUpdateTimeout());
        known = nullptr;  // the list update may have replaced it
      }
    } else if (ack.answer) {
      refusal = ack.status;
      GenTL::Log().writeError("%s: ERROR! ForceIP command send to %s(%s, %s, %s, %d) on adapter %s returned 0x%x.\n",
                              kName, mac, address, netmask, gateway, timeoutMs, from.c_str(), ack.status);
    } else {
      GenTL::Log().writeWarning("%s: No answer for ForceIP sent to %s(%s, %s, %s, %d) on adapter %s.\n", kName, mac,
                                address, netmask, gateway, timeoutMs, from.c_str());
    }
  }
  if (succeeded) return;
  if (refusal)
    throw zo::ETLGeneralError(zo::FormatString("Device %s refused the new IP configuration: %s", mac,
                                               GVCPStatusToString(refusal).c_str()));
  throw zo::ETLTimeout(zo::FormatString("No device with the MAC address %s answered the ForceIP command", mac));
}

[[maybe_unused]] const bool g_registered = (GenTL::SetForceIPHandler(&ForceIP), true);
}  // namespace
