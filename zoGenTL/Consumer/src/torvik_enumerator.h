// zo::TorvikEnumerator: producerlink's device enumerator, owner of every loaded producer and its interfaces.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver_framework/device_enumerator.h"
#include "enumerator_records.h"
#include "support/access_layer.h"

namespace zo {

class ProducerCall;

class DeviceTorvik;

// Created by the first DriverEnum, destroyed by DriverEnumClose. Bound to the device manager's thread that
// drives it (DriverEnum, the configuration methods); Enumerate alone starts worker threads, one per interface.
class TorvikEnumerator : public DeviceEnumerator {
 public:
  TorvikEnumerator(HOBJ deviceList, LogMsgWriter* log);
  // Saves a changed configuration, closes every interface and producer, then the entries go.
  ~TorvikEnumerator() override;
  // The library's one enumerator, or null.
  static TorvikEnumerator* Instance();

  // Producer discovery and loading; never throws for a producer that fails to load.
  void Init();
  int RegisterLibWideFeatures(LogMsgWriter* log) override;
  int Enumerate() override;

  bool IsProducerToBeLoaded(const std::string& fileName) const;
  static std::string GetProducerFileName(const GenTLProducerAdapter& adapter);
  bool IsProducerEnumerationEnabled(const ProducerInfo& producer);
  bool IsInterfaceEnumerationEnabled(const ProducerInfo& producer, const InterfacePair& iface);

  uint32_t GetInterfaceCount(GenTLProducerAdapter& adapter);
  // Counts one more failed index call of a walk; true (logged, naming the producer) when the run is long enough
  // to end the walk.
  bool EndsWalkAfterFailure(const GenTLProducerAdapter& adapter, uint32_t& failedInARow, const char* what);
  // Node callback of a producer's "InterfaceUpdateList" command: updates that producer's interface
  // list. Runs on the thread that executed the command, outside the node map's lock.
  void OnInterfaceUpdateListExecuted(platform::genapi::INode* node);
  // Registers OnInterfaceUpdateListExecuted on the System adapter's "InterfaceUpdateList" command.
  void ConnectInterfaceUpdateCommand(ProducerInfo& producer);
  // The System list and the Interfaces list of every producer that has no System adapter yet.
  void CreateProducerFeatureLists(const ComponentRef& genTL);
  // Rebuilds the "Interface%d" lists of the producer below its Interfaces list.
  void CreateInterfaceFeatureLists(ProducerInfo& producer);
  // IP address and MAC of device index from the interface module's features; false when the
  // interface has no usable "DeviceSelector". Outputs are written only for readable features.
  // Changes the selector for the call; callers must not read device-selected features meanwhile.
  static bool GetIPAndMAC(std::string& ip, uint64_t& mac, const InterfaceInfo& iface, int64_t index);
  uint32_t UpdateInterfaceList(ProducerInfo& producer);
  // Opens the producer's interface and adds it to the producer's list; nothing when the open fails.
  void OpenInterface(ProducerInfo& producer, const std::string& id, uint32_t index);
  // IFUpdateDeviceList of one interface, started on a thread of its own.
  static std::unique_ptr<ProducerCall> StartDeviceListUpdate(const InterfaceInfo& iface);
  void UpdateDeviceLists();
  IF_HANDLE GetInterfaceHandle(const GenTLProducerAdapter* adapter, const std::string& interfaceID) const;
  // Closes (IFClose) and deletes the interfaces listed in vanished.
  static void RemoveVanishedInterfaces(std::vector<InterfacePair>& interfaces,
                                       const std::vector<std::pair<std::string, InterfaceInfo*>>& vanished);

  void ParseManufacturerSpecificInfo(DetectedDeviceInfo& record);
  void ProcessDetectedDevice(DetectedDeviceInfo& record);
  bool HasRoomForNewEntry(const DetectedDeviceInfo& record);

  // Producer configuration entries (0 or an error code; never throw).
  int32_t CreateProducerConfigurationEntry(const std::string& producer, HOBJ* entry = nullptr);
  int32_t CreateProducerInterfaceConfigurationEntry(const std::string& producer, const std::string& interfaceID);
  int32_t DeleteProducerConfigurationEntry(const std::string& producer);
  int32_t DeleteProducerInterfaceConfigurationEntry(const std::string& producer, const std::string& interfaceID);
  static std::string GetProducerConfigurationFilePath();

  // The firmware package reader list.
  int RegisterZOUDescriptionInfoReader();
  int32_t GetInfoFromZOUFile();

  const std::set<std::string>& macsTreatedAsTorvikS() const { return m_macSet; }
  const std::vector<std::unique_ptr<ProducerInfo>>& producers() const { return m_producers; }
  HOBJ configurationData() const { return m_configurationData; }

 private:
  void ReadFeaturesFileSettings(bool& productionFeaturesWanted);
  void LoadProducersFromFolder(const std::string& folder, std::set<std::string>& processed, bool& ownFound);
  bool LoadKitProducerFromKitDirectory(const std::string& fileName);
  void ConfigureOwnProducers(bool productionFeaturesWanted);
  void RegisterProducersConfiguration(const ComponentRef& genTL);
  void RegisterProducersNotLoaded();
  std::vector<std::string> PcieDriverNotes() const;
  void LoadOrCreateConfigurationData(const ComponentRef& producersConfiguration);
  void SaveConfiguration();
  int32_t ReadMasterEnumerationBehaviour() const;
  HOBJ FindProducerEntry(const std::string& fileName) const;
  void CollectDevices(ProducerInfo& producer, std::map<std::string, DetectedDeviceInfo>& detected);
  // False when the device could not be read (its ID call failed or was refused).
  bool CollectDevice(ProducerInfo& producer, InterfacePair& iface, uint32_t index,
                     std::map<std::string, DetectedDeviceInfo>& detected);
  void ProcessRemovedDevices(const std::map<std::string, DetectedDeviceInfo>& detected);
  HOBJ ProducerTargetList(ProducerInfo& producer, const ComponentRef& genTL);

  std::set<std::string> m_macSet;
  std::vector<std::unique_ptr<ProducerInfo>> m_producers;
  // Interfaces opened again in this pass (producer, interface ID): their devices' connections died with them.
  std::set<std::pair<const GenTLProducerAdapter*, std::string>> m_remadeInterfaces;
  std::set<std::string> m_ignoredProducers;
  // "FILE: reason" of each producer file that was found but could not be loaded, for the listing.
  std::vector<std::string> m_producersNotLoaded;
  HOBJ m_masterEnumerationBehaviour = -1;
  HOBJ m_producersConfiguration = -1;
  HOBJ m_configurationData = -1;
  int32_t m_configurationChangeCount = 0;
  // The list held an entry at some point (loaded or created): once emptied it is still written back.
  bool m_configurationHadEntries = false;
  int32_t m_nextEntryNumber = 0;
  bool m_listRoomKnown = false;  // the last probe found room
  bool m_listRoomLeft = true;
  int m_entriesSinceProbe = 0;
};

// Imports a producer configuration file into slot 1 of parent and repairs what a setting file does not keep;
// returns the new list. Raises the object model's exception; a list that fails its repair is deleted.
HOBJ ImportProducerConfiguration(HOBJ parent, const std::string& path);

// GenTL transport types whose producers of other vendors are left out until configured.
bool IsGigEOrUSB3TransportType(const std::string& tlType);

// The kit's own producer file, "camtransport.cti".
const std::string& GetOwnProducerFileName();
// The kit's producers besides camtransport.cti, found in the kit's directories like it.
const std::vector<std::string>& GetOtherKitProducerFileNames();

}  // namespace zo
