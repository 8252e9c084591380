// GigE Vision interfaces: the enumerator that makes one interface module per network adapter, and
// the interface module with discovery, the device list, FORCEIP and ACTION commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interface_module.h"
#include "support/network_utils.h"
#include "system_module.h"
#include "traffic_simulator.h"

#include "gvcp_protocol.h"

namespace zo::GigEVision {
class GigEVisionClient;
}  // namespace zo::GigEVision
class DeviceModuleGEV;

// Interface address (host order) -> unicast discovery destinations (host order).
using UnicastDestinationMap = std::map<uint32_t, std::vector<uint32_t>>;

// The number of a device's log writer: one per MAC for the life of the process. The map is
// bounded; MACs beyond its size share the number kMaxDeviceNumbers.
inline constexpr uint64_t kMaxDeviceNumbers = 4096;
uint64_t DeviceModuleNumber(uint64_t mac);

class InterfaceModuleGEV : public InterfaceModule {
 public:
  InterfaceModuleGEV(const zo::NetworkAdapterInfo& adapter, zo::GigEVision::TrafficSimulator* trafficSimulator,
                     UnicastDestinationMap unicast);
  ~InterfaceModuleGEV() override;

  std::string GetTLType() const override { return "GEV"; }
  void OnWrite(uint64_t address, uint64_t bytesWritten) override;
  void RunDeferredWork() override;
  void DescribeDevice(std::ostream& stream, size_t accessibleIndex) override;
  void Open() override;
  void Close() override;
  std::string GetDisplayName() const override { return m_adapter.description.empty() ? m_adapter.name : m_adapter.description; }
  std::string GetInfoAsString(int32_t command) override;
  void GetInfoData(int32_t command, void* buffer, size_t* size) override;
  INFO_DATATYPE GetInfoType(int32_t command) override;
  void SetInfo(int32_t command, const void* buffer, size_t size) override;
  void UpdateSelectedDeviceInfo() override;
  bool UpdateDeviceList(uint32_t timeoutMs) override;
  void UpdateInterfaceRegisters(RegisterBlock& systemRegisters) override;

  bool UpdateFromAdapter(const zo::NetworkAdapterInfo& adapter);
  // Every text followed by a NUL, and one more NUL at the end.
  static std::string MakeStringList(const std::vector<std::string>& texts);
  bool RefreshAdapterIfUnaddressed();
  std::string Identity() const { return zo::AdapterKey(m_adapter); }
  const zo::NetworkAdapterInfo& Adapter() const { return m_adapter; }
  DeviceModuleGEV* FindDeviceByMAC(uint64_t mac) const;

 private:
  // One discovery result of the network phase.
  struct Found {
    zo::GigEVision::DiscoveryAck record;
    std::string finder, finderMask;  // the interface address that found it
    std::string local, localMask;    // the address it is used from
  };
  void WriteSelectors();
  void FillUnicastRegisters();
  std::vector<uint32_t>* SelectedUnicastList();
  void StoreUnicastDestinations();
  void RunActionCommand(std::string& error);
  void RunForceIP();
  void ApplyDeviceRegisters(uint64_t address, uint64_t last);
  void ApplyUnicastRegisters(uint64_t address, uint64_t last);

  zo::NetworkAdapterInfo m_adapter;
  std::shared_ptr<zo::GigEVision::GigEVisionClient> m_client;  // while open; shared with a running discovery
  zo::GigEVision::TrafficSimulator* m_trafficSimulator;
  UnicastDestinationMap m_unicast;
  // Writes recorded under the access lock, run under the global lock (frame.h).
  std::vector<std::pair<uint64_t, uint64_t>> m_pendingWrites;
  std::mutex m_pendingLock;  // leaf: m_pendingWrites
};

class InterfaceEnumeratorGEV : public InterfaceEnumerator {
 public:
  InterfaceEnumeratorGEV();
  ~InterfaceEnumeratorGEV() override;
  void SetUp(RegisterBlock& systemRegisters, IgnoreList& ignoreList) override;
  void TearDown(RegisterBlock& systemRegisters) override;
  void ApplySystemSettings(RegisterBlock& systemRegisters) override;
  bool UpdateInterfaceList(IgnoreList& ignoreList) override;
  zo::GigEVision::TrafficSimulator& Traffic() { return m_traffic; }

 private:
  zo::GigEVision::TrafficSimulator m_traffic;
};

// Registers the GigE Vision technology with the core (also done when the library is loaded).
void RegisterGigEVisionTechnology();
