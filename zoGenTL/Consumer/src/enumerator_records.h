// The enumerator's records: loaded producers, opened interfaces and what one pass learned about a device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "genicam/genicam_adapter.h"
#include "gentl/gentl.h"
#include "objmodel/objmodel.h"
#include "platform/genapi/interfaces.h"

namespace zo {

class GenTLProducerAdapter;
class GenTLPort;
class LogMsgWriter;

// One opened interface of a producer; owned by its producer's record.
struct InterfaceInfo {
  IF_HANDLE m_handle = nullptr;
  uint16_t index = 0;  // position in the producer's last list; 0xfffe when reported twice in one update
  std::unique_ptr<GenTLPort> port;
  GenTLProducerAdapter* producerAdapter = nullptr;  // not owned
  HOBJ featureList = -1;
  HOBJ propertyChangedMethod = -1;  // of interfaceAdapter, beside the Interfaces list
  LogMsgWriter* log = nullptr;  // not owned
  // The interface module's features; its node map reads through port.
  std::unique_ptr<GenICamAdapterTLI> interfaceAdapter;

  InterfaceInfo();
  ~InterfaceInfo();
  InterfaceInfo(const InterfaceInfo&) = delete;
  InterfaceInfo& operator=(const InterfaceInfo&) = delete;
  // Drops the adapter, the port and the feature list (the list is removed from its parent while it
  // lives).
  void release();
};

using InterfacePair = std::pair<std::string, std::unique_ptr<InterfaceInfo>>;

// One loaded producer; owned by the enumerator.
struct ProducerInfo {
  ProducerInfo();
  // Deregisters the interface update callback before the System adapter goes.
  ~ProducerInfo();
  ProducerInfo(const ProducerInfo&) = delete;
  ProducerInfo& operator=(const ProducerInfo&) = delete;

  std::unique_ptr<GenTLProducerAdapter> adapter;
  std::unique_ptr<GenICamAdapterTLI> systemAdapter;  // may be null
  std::unique_ptr<GenTLPort> systemPort;              // may be null
  platform::genapi::CCommandPtr interfaceUpdateCommand;  // the System module's "InterfaceUpdateList"
  platform::genapi::CallbackHandleType callbackHandle = 0;
  std::vector<InterfacePair> interfaces;  // in the order of the last interface list update
  uint16_t producerListIndex = 0xffff;
  bool interfaceFeatureListsWanted = true;
};

// What one enumeration pass learned about one device.
struct DetectedDeviceInfo {
  DetectedDeviceInfo(GenTLProducerAdapter* adapter, std::string tlType, std::string deviceID, std::string key,
                     std::string model, std::string vendor, std::string manufacturerInfo, std::string version,
                     std::string ip, uint64_t mac, std::pair<std::string, std::string> firstInterface,
                     std::string userDefinedName, std::string logWriterName, bool switchoverSupported);

  GenTLProducerAdapter* producerAdapter;
  std::string transportType;
  std::string deviceID;
  std::string deviceKey;
  int32_t deviceClass = 1;
  std::string model;
  std::string vendor;
  std::string manufacturerSpecificInfo;
  std::string userDefinedName;
  std::string version;
  std::string ipAddress;
  uint64_t macAddress;
  // interface ID -> (interface ID, adapter name)
  std::map<std::string, std::pair<std::string, std::string>> interfaces;
  int32_t firmwareVersion = 0;
  std::string firmwareVersionText = "Unknown";
  int32_t deviceFamilyCode = 0;
  std::string logWriterName;
  bool primaryApplicationSwitchoverSupported;
  uint16_t defaultRequestCount = 10;
};

// Family code, device class, default request count and firmware version of record from its model,
// vendor, MAC address and manufacturer-specific information text. MACs in macsTreatedAsTorvikS
// ("aa:bb:..", lower case) mark other makers' devices as Torvik S. log may be null.
void ParseManufacturerSpecificInfo(DetectedDeviceInfo& record, const std::set<std::string>& macsTreatedAsTorvikS,
                                   LogMsgWriter* log);

}  // namespace zo
