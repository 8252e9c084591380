// zo::TorvikEnumerator: one enumeration pass, interface and device list updates, vanished devices.
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "device_torvik.h"
#include "gentl_helpers.h"
#include "genicam/node_lookup.h"
#include "gentl_value_names.h"
#include "producer_adapter.h"
#include "producer_call.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/network_utils.h"
#include "torvik_enumerator.h"

namespace zo {

namespace {

constexpr uint64_t kInterfaceListTimeoutMs = 1000;
constexpr uint64_t kDeviceListTimeoutMs = 1100;

// False only when the producer no longer knows the handle (it closed or replaced the interface).
bool HandleStillOpen(GenTLProducerAdapter& adapter, IF_HANDLE handle) {
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t size = 0;
  return adapter.pIFGetInfo_(handle, INTERFACE_INFO_ID, &type, nullptr, &size) != GC_ERR_INVALID_HANDLE;
}

}  // namespace

uint32_t TorvikEnumerator::GetInterfaceCount(GenTLProducerAdapter& adapter) {
  uint32_t count = 0;
  if (adapter.GetNumInterfaces(&count) != 0) count = 0;
  if (count == 0 && m_log)
    m_log->writeWarning("%s: No interfaces detected in producer '%s'.\n", "zo::TorvikEnumerator::GetInterfaceCount",
                        adapter.libraryPath().c_str());
  if (count > kMaxProducerInterfaces) {
    if (m_log)
      m_log->writeError("%s: Producer '%s' reports %u interfaces; only the first %u are used.\n",
                        "zo::TorvikEnumerator::GetInterfaceCount", adapter.libraryPath().c_str(), count,
                        kMaxProducerInterfaces);
    count = kMaxProducerInterfaces;
  }
  return count;
}

bool TorvikEnumerator::EndsWalkAfterFailure(const GenTLProducerAdapter& adapter, uint32_t& failedInARow,
                                            const char* what) {
  if (++failedInARow < kMaxFailedCallsInARow) return false;
  if (m_log)
    m_log->writeError("%s: Producer '%s' failed %u calls in a row while listing its %s; the rest of them is skipped.\n",
                      "zo::TorvikEnumerator::Enumerate", adapter.libraryPath().c_str(), failedInARow, what);
  return true;
}

void TorvikEnumerator::OpenInterface(ProducerInfo& producer, const std::string& id, uint32_t index) {
  IF_HANDLE handle = nullptr;
  if (producer.adapter->OpenInterface(id.c_str(), &handle) != 0) return;
  auto info = std::make_unique<InterfaceInfo>();
  info->m_handle = handle;
  info->index = static_cast<uint16_t>(index);
  info->producerAdapter = producer.adapter.get();
  info->log = m_log;
  producer.interfaces.emplace_back(id, std::move(info));
}

uint32_t TorvikEnumerator::UpdateInterfaceList(ProducerInfo& producer) {
  GenTLProducerAdapter& adapter = *producer.adapter;
  const uint32_t count = GetInterfaceCount(adapter);
  // Interfaces known before this update and not yet seen again.
  std::vector<std::pair<std::string, InterfaceInfo*>> unseen;
  for (auto& [id, info] : producer.interfaces) unseen.emplace_back(id, info.get());
  std::vector<std::pair<std::string, uint32_t>> reopen;  // (ID, index) of interfaces made anew
  uint32_t failedInARow = 0;
  for (uint32_t i = 0; i < count; ++i) {
    size_t size = 0;
    if (adapter.GetInterfaceID(i, nullptr, &size) != 0 || !IsAcceptableTextSize(size)) {
      if (EndsWalkAfterFailure(adapter, failedInARow, "interfaces")) break;
      continue;
    }
    std::vector<char> buffer(size + 1, '\0');
    if (adapter.GetInterfaceID(i, buffer.data(), &size) != 0 || buffer[0] == '\0') {
      if (EndsWalkAfterFailure(adapter, failedInARow, "interfaces")) break;
      continue;
    }
    failedInARow = 0;
    const std::string id(buffer.data());
    auto known = std::find_if(producer.interfaces.begin(), producer.interfaces.end(),
                              [&](const InterfacePair& p) { return p.first == id; });
    if (known == producer.interfaces.end()) {
      OpenInterface(producer, id, i);
      continue;
    }
    auto stillUnseen =
        std::find_if(unseen.begin(), unseen.end(), [&](const std::pair<std::string, InterfaceInfo*>& p) { return p.first == id; });
    if (stillUnseen != unseen.end()) {
      known->second->index = static_cast<uint16_t>(i);
      // The producer may have dropped the interface and made it anew under the same ID since we opened it
      // (one pass scans twice: the update, then the InterfaceUpdateList command): then it goes as vanished
      // and is opened again, so that its devices are found through the new handle.
      if (!HandleStillOpen(adapter, known->second->m_handle)) {
        if (m_log)
          m_log->writeWarning("%s: Interface %s of producer '%s' was made anew; opening it again.\n",
                              "zo::TorvikEnumerator::UpdateInterfaceList", id.c_str(), adapter.libraryPath().c_str());
        known->second->m_handle = nullptr;  // nothing to close: the producer has let it go
        reopen.emplace_back(id, i);
        m_remadeInterfaces.emplace(&adapter, id);
        continue;
      }
      unseen.erase(stillUnseen);
      continue;
    }
    if (m_log) {
      const char* function = "zo::TorvikEnumerator::UpdateInterfaceList";
      m_log->writeError("%s: BUG detected in interface handling. If this interface(%s) is missing in the list of "
                        "interfaces detected last time there is a bug in the implementation. Starting to dump "
                        "information:\n",
                        function, id.c_str());
      m_log->writeError("%s:  Last Interface list:\n", function);
      for (const auto& p : unseen) m_log->writeError("%s:   Interface %s\n", function, p.first.c_str());
    }
    known->second->index = 0xfffe;
  }
  LockedCompAccess lock;
  RemoveVanishedInterfaces(producer.interfaces, unseen);
  for (const auto& [id, index] : reopen) OpenInterface(producer, id, index);
  if (producer.interfaceFeatureListsWanted) {
    try {
      CreateInterfaceFeatureLists(producer);
    } catch (const Ezo& e) {
      if (m_log)
        m_log->writeError("%s: Failed to create the interface feature lists: %s(%d).\n",
                          "zo::TorvikEnumerator::UpdateInterfaceList", e.message().c_str(), e.code());
    }
  }
  return count;
}

// A vanished interface is closed as well: its handle would otherwise leak, and the producer would refuse to
// open it again while it still counts as open.
void TorvikEnumerator::RemoveVanishedInterfaces(std::vector<InterfacePair>& interfaces,
                                                const std::vector<std::pair<std::string, InterfaceInfo*>>& vanished) {
  for (auto it = interfaces.begin(); it != interfaces.end();) {
    const bool gone = std::any_of(vanished.begin(), vanished.end(),
                                  [&](const std::pair<std::string, InterfaceInfo*>& p) { return p.first == it->first; });
    if (!gone) {
      ++it;
      continue;
    }
    InterfaceInfo& info = *it->second;
    if (info.producerAdapter && info.m_handle) {
      if (const int32_t result = info.producerAdapter->pIFClose_(info.m_handle))
        info.producerAdapter->ReportFailure("zo::TorvikEnumerator::RemoveVanishedInterfaces", "pIFClose_",
                                            "( it->second->m_handle )", result);
    }
    info.release();
    it = interfaces.erase(it);
  }
}

std::unique_ptr<ProducerCall> TorvikEnumerator::StartDeviceListUpdate(const InterfaceInfo& iface) {
  // The flag lives with the call, which may return after we stopped waiting for it.
  auto changed = std::make_shared<bool8_t>(0);
  return std::make_unique<ProducerCall>([update = iface.producerAdapter->pIFUpdateDeviceList_, handle = iface.m_handle,
                                         changed] { return update(handle, changed.get(), kDeviceListTimeoutMs); });
}

// The device lists of all interfaces at once; a producer whose update does not come back within the bound is
// left out until it does, and the pass goes on without it.
void TorvikEnumerator::UpdateDeviceLists() {
  std::vector<std::pair<InterfacePair*, std::unique_ptr<ProducerCall>>> calls;
  for (auto& producer : m_producers) {
    if (producer->adapter->IsHung()) continue;
    for (auto& iface : producer->interfaces) {
      bool enabled = false;
      try {
        enabled = IsProducerEnumerationEnabled(*producer) && IsInterfaceEnumerationEnabled(*producer, iface);
      } catch (const Ezo&) {
      }
      if (enabled) calls.emplace_back(&iface, StartDeviceListUpdate(*iface.second));
    }
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeviceListTimeoutMs + kProducerCallBoundMs);
  for (auto& [iface, call] : calls) {
    GenTLProducerAdapter& adapter = *iface->second->producerAdapter;
    if (!call->WaitUntil(deadline)) {
      if (m_log)
        m_log->writeError("%s: IFUpdateDeviceList of interface %s did not return.\n", "zo::TorvikEnumerator::UpdateDeviceLists",
                          iface->first.c_str());
      call->WhenReturned(adapter.MarkHung("IFUpdateDeviceList", kDeviceListTimeoutMs + kProducerCallBoundMs));
    } else if (const int32_t result = call->result()) {
      adapter.ReportFailure("zo::TorvikEnumerator::UpdateDeviceList", "pIFUpdateDeviceList_",
                            "( pPortData->m_handle, &hasChanged, 1100 )", result);
    }
  }
}

IF_HANDLE TorvikEnumerator::GetInterfaceHandle(const GenTLProducerAdapter* adapter, const std::string& id) const {
  for (const auto& producer : m_producers) {
    if (producer->adapter.get() != adapter) continue;
    for (const auto& [interfaceID, info] : producer->interfaces)
      if (interfaceID == id) return info->m_handle;
    return nullptr;
  }
  return nullptr;
}

int TorvikEnumerator::Enumerate() {
  const char* function = "zo::TorvikEnumerator::Enumerate";
  if (m_producers.empty()) {
    if (m_log) m_log->writeError("%s: No valid GenTL producers attached.\n", function);
    return 0;
  }
  uint32_t total = 0;
  m_remadeInterfaces.clear();
  for (auto& producer : m_producers) {
    try {
      if (producer->adapter->IsHung() || !IsProducerEnumerationEnabled(*producer)) continue;
      // The interface lists, and the feature lists built from them, are rebuilt only when the producer
      // reports a change: applications may hold those lists.
      bool8_t changed = 0;
      producer->adapter->UpdateInterfaceList(&changed, kInterfaceListTimeoutMs);
      if (producer->adapter->IsHung()) continue;
      if (!changed && !producer->interfaces.empty()) {
        total += GetInterfaceCount(*producer->adapter);
      } else if (platform::genapi::IsWritable(producer->interfaceUpdateCommand)) {
        // Its node callback updates this producer's interface list.
        producer->interfaceUpdateCommand->Execute(true);
        total += GetInterfaceCount(*producer->adapter);
      } else {
        total += UpdateInterfaceList(*producer);
      }
    } catch (const platform::genapi::GenericException& e) {
      LogGenApiException(e, function, __LINE__, m_log);
    } catch (const Ezo& e) {
      if (m_log)
        m_log->writeError("%s: Exception while updating interface lists of producer '%s': %s(%d)\n", function,
                          producer->adapter->libraryPath().c_str(), e.message().c_str(), e.code());
    }
  }
  if (total == 0) return 0;

  UpdateDeviceLists();
  // The update changed the interfaces' device registers behind their node maps' backs.
  for (auto& producer : m_producers)
    if (!producer->adapter->IsHung())
      for (auto& iface : producer->interfaces)
        if (iface.second->interfaceAdapter) iface.second->interfaceAdapter->InvalidateNodes();

  std::map<std::string, DetectedDeviceInfo> detected;
  for (auto& producer : m_producers) {
    try {
      if (!producer->adapter->IsHung() && IsProducerEnumerationEnabled(*producer)) CollectDevices(*producer, detected);
    } catch (const Ezo& e) {
      if (m_log)
        m_log->writeError("%s: Exception while processing the detected devices of producer '%s' %s(%d)\n", function,
                          producer->adapter->libraryPath().c_str(), e.message().c_str(), e.code());
    }
  }
  // Producer by producer, the kit's own first: when the object model runs out of room, another producer's
  // excess is what stays out.
  for (auto& producer : m_producers)
    for (auto& [key, record] : detected)
      if (record.producerAdapter == producer->adapter.get()) ProcessDetectedDevice(record);
  ProcessRemovedDevices(detected);
  return static_cast<int>(detected.size());
}

void TorvikEnumerator::CollectDevices(ProducerInfo& producer, std::map<std::string, DetectedDeviceInfo>& detected) {
  uint32_t listed = 0;  // devices of this producer so far
  for (auto& iface : producer.interfaces) {
    if (!IsInterfaceEnumerationEnabled(producer, iface)) continue;
    uint32_t count = 0;
    const int32_t result = producer.adapter->pIFGetNumDevices_(iface.second->m_handle, &count);
    if (result) {
      if (m_log)
        m_log->writeError("%s: ERROR during call to IFGetNumDevices( %p, %d ): %s.\n", "zo::TorvikEnumerator::Enumerate",
                          iface.second->m_handle, static_cast<int>(count), GCErrorToString(result));
      continue;
    }
    uint32_t failedInARow = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (listed >= kMaxProducerDevices) {
        if (m_log)
          m_log->writeError("%s: Producer '%s' reports more than %u devices; the others are not listed.\n",
                            "zo::TorvikEnumerator::Enumerate", producer.adapter->libraryPath().c_str(),
                            kMaxProducerDevices);
        return;
      }
      if (CollectDevice(producer, iface, i, detected)) {
        failedInARow = 0;
        ++listed;
      } else if (EndsWalkAfterFailure(*producer.adapter, failedInARow, "devices")) {
        break;
      }
    }
  }
}

bool TorvikEnumerator::CollectDevice(ProducerInfo& producer, InterfacePair& iface, uint32_t index,
                                     std::map<std::string, DetectedDeviceInfo>& detected) {
  const char* function = "zo::TorvikEnumerator::Enumerate";
  GenTLProducerAdapter& adapter = *producer.adapter;
  IF_HANDLE handle = iface.second->m_handle;
  size_t size = 0;
  int32_t result = adapter.pIFGetDeviceID_(handle, index, nullptr, &size);
  if (result) {
    if (m_log)
      m_log->writeError("%s: ERROR during call to IFGetDeviceID( %p, %d, 0, %p ): %s.\n", function, handle,
                        static_cast<int>(index), static_cast<void*>(&size), GCErrorToString(result));
    return false;
  }
  if (!IsAcceptableTextSize(size)) {
    if (m_log)
      m_log->writeError("%s: ERROR during call to IFGetDeviceID( %p, %d, 0, %p ): Producer '%s' reported a size of %zu "
                        "bytes, more than the %zu bytes accepted for a text.\n",
                        function, handle, static_cast<int>(index), static_cast<void*>(&size),
                        adapter.libraryPath().c_str(), size, kMaxProducerTextSize);
    return false;
  }
  std::vector<char> buffer(size + 1, '\0');
  result = adapter.pIFGetDeviceID_(handle, index, buffer.data(), &size);
  if (result) {
    if (m_log)
      m_log->writeError("%s: ERROR during call to IFGetDeviceID( %p, %d, %p, %p ): %s.\n", function, handle,
                        static_cast<int>(index), static_cast<void*>(buffer.data()), static_cast<void*>(&size),
                        GCErrorToString(result));
    return false;
  }
  const std::string deviceID(buffer.data());
  if (deviceID.empty()) return false;  // nothing to key the device by
  std::string key = deviceID;
  if (adapter.SupportsGenTLVersion(1, 4)) {
    const std::string serial = GetDeviceStringInfo(m_log, &adapter, handle, deviceID, DEVICE_INFO_SERIAL_NUMBER);
    if (!serial.empty()) key = serial;
  }
  std::string adapterName;
  bool8_t switchover = 0;
  if (adapter.isOwnProducer()) {
    adapterName = GetDeviceStringInfo(m_log, &adapter, handle, deviceID, DEVICE_INFO_ADAPTERNAME);
    uint64_t supported = 0;
    if (const int32_t r = GetDeviceIntegerInfo(&adapter, handle, deviceID, DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED,
                                               supported)) {
      adapter.ReportFailure(function, "pIFGetDeviceInfo_",
                            "( itInterfaces->second->m_handle, deviceID.c_str(), "
                            "GenTL::DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED, &dataType, "
                            "&primaryApplicationSwitchoverSupported, &querySize )",
                            r);
      supported = 0;
    }
    switchover = supported != 0;
  } else {
    key.append("(").append(GetProducerFileName(adapter)).append(")");
  }
  if (adapterName.empty()) adapterName = iface.first;
  // What the device list shows is safe to print; the device and interface IDs stay as the producer knows them.
  const auto safe = EscapeControlCharacters;
  key = safe(key);
  adapterName = safe(adapterName);
  if (auto it = detected.find(key); it != detected.end()) {
    it->second.interfaces.emplace(iface.first, std::make_pair(iface.first, adapterName));
    return true;
  }
  const std::string tlType = GetDeviceStringInfo(m_log, &adapter, handle, deviceID, DEVICE_INFO_TLTYPE);
  std::string ip = "Unavailable";
  uint64_t mac = 0;
  if (iface.second) GetIPAndMAC(ip, mac, *iface.second, index);
  const std::string model = GetDeviceStringInfo(m_log, &adapter, handle, deviceID, DEVICE_INFO_MODEL);
  std::string version = "Unavailable", info, logWriterName = m_log ? m_log->name() : std::string(), userName;
  if (adapter.isOwnProducer()) {
    if (tlType != "U3V" && tlType != "PCI") {
      if (mac != 0) {
        // From the interface's features already.
      } else if (const int32_t r = GetDeviceIntegerInfo(&adapter, handle, deviceID, DEVICE_INFO_MAC, mac)) {
        adapter.ReportFailure(function, "pIFGetDeviceInfo_",
                              "( itInterfaces->second->m_handle, deviceID.c_str(), GenTL::DEVICE_INFO_MAC, &dataType, "
                              "&MACAddress, &querySize )",
                              r);
        mac = 0;
      }
      if (ip == "Unavailable") ip = GetDeviceStringInfo(m_log, &adapter, handle, deviceID, DEVICE_INFO_IP_STRING);
    }
    version = GetDeviceStringInfo(m_log, &adapter, handle, deviceID, DEVICE_INFO_VERSION);
    info = GetDeviceStringInfo(m_log, &adapter, handle, deviceID, DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO);
    const std::string writer = GetDeviceStringInfo(m_log, &adapter, handle, deviceID, DEVICE_INFO_LOGMSGWRITER_NAME);
    if (!writer.empty()) logWriterName = writer;
    userName = GetDeviceStringInfo(m_log, &adapter, handle, deviceID, DEVICE_INFO_USER_DEFINED_NAME);
  }
  const std::string vendor = GetDeviceStringInfo(m_log, &adapter, handle, deviceID, DEVICE_INFO_VENDOR);
  detected.emplace(key, DetectedDeviceInfo(&adapter, safe(tlType), deviceID, key, safe(model), safe(vendor), safe(info),
                                           safe(version), safe(ip), mac, {iface.first, adapterName}, safe(userName),
                                           logWriterName, switchover != 0));
  return true;
}

bool TorvikEnumerator::GetIPAndMAC(std::string& ip, uint64_t& mac, const InterfaceInfo& iface, int64_t index) {
  namespace gapi = platform::genapi;
  if (!iface.interfaceAdapter || !iface.port) return false;
  try {
    const gapi::CNodeMapRef& map = iface.interfaceAdapter->nodeMap();
    gapi::CIntegerPtr selector(GetImplementedNode(map, "DeviceSelector"));
    if (!gapi::IsWritable(selector)) return false;
    const int64_t previous = selector->GetValue(false, false);
    selector->SetValue(index, true);
    gapi::CIntegerPtr address(map._GetNode("GevDeviceIPAddress"));
    if (gapi::IsReadable(address)) ip = IPv4ToString(static_cast<uint32_t>(address->GetValue(false, false)));
    gapi::CIntegerPtr macAddress(map._GetNode("GevDeviceMACAddress"));
    if (gapi::IsReadable(macAddress)) mac = static_cast<uint64_t>(macAddress->GetValue(false, false));
    selector->SetValue(previous, true);
    return true;
  } catch (const gapi::GenericException& e) {
    LogGenApiException(e, "zo::TorvikEnumerator::GetIPAndMAC", __LINE__, iface.log);
    return false;
  }
}

void TorvikEnumerator::OnInterfaceUpdateListExecuted(platform::genapi::INode* node) {
  for (auto& producer : m_producers) {
    if (!producer->interfaceUpdateCommand || producer->interfaceUpdateCommand->GetNode() != node) continue;
    try {
      UpdateInterfaceList(*producer);
    } catch (const Ezo& e) {
      // A node callback must not let an exception reach the node map.
      if (m_log)
        m_log->writeError("%s: %s(%d)\n", "zo::TorvikEnumerator::OnInterfaceUpdateListExecuted", e.message().c_str(),
                          e.code());
    }
    return;
  }
}

void TorvikEnumerator::ConnectInterfaceUpdateCommand(ProducerInfo& producer) {
  namespace gapi = platform::genapi;
  if (!producer.systemAdapter) return;
  producer.interfaceUpdateCommand = producer.systemAdapter->nodeMap()._GetNode("InterfaceUpdateList");
  if (!producer.interfaceUpdateCommand) return;
  producer.callbackHandle = gapi::Register(producer.interfaceUpdateCommand->GetNode(), *this,
                                           &TorvikEnumerator::OnInterfaceUpdateListExecuted, gapi::cbPostOutsideLock);
}

void TorvikEnumerator::ProcessRemovedDevices(const std::map<std::string, DetectedDeviceInfo>& detected) {
  for (auto& [key, device] : m_devices) {
    if (detected.count(key)) continue;
    auto* entry = dynamic_cast<DeviceTorvik*>(device.get());
    if (!entry) {
      if (m_log)
        m_log->writeInternalError("%s: Internal error! Invalid device pointer detected.\n",
                                  "zo::TorvikEnumerator::ProcessRemovedDevices");
      continue;
    }
    entry->OnDeviceLost();
  }
}

}  // namespace zo
