// Device enumeration: interfaces, discovery, and one record per serial number.
#include <wx/app.h>
#include <wx/ffile.h>
#include <wx/menu.h>
#include <wx/filename.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "producer_calls.h"

namespace {
// Rebuilds the device records from what the GenTL producer reports. UpdateDeviceList works in
// stages: it refreshes the set of open interfaces, runs discovery on those of type GEV, merges the
// finds into one record per serial number, then reports adapter conflicts, runs the performance
// checks and fills the list. A device seen through several adapters keeps the details read through
// the first and collects the adapters of the others. Apart from that, CheckIgnoredInterfaces reads
// a text file of the producer for entries that concern GEV interfaces.
constexpr const char* kOperation = "NetassignFrame::UpdateDeviceList";

// Accepts six pairs of hexadecimal digits joined by colons, such as 00:1a:2B:3c:4D:5e. Dashes in
// place of colons or a missing pair give false.
bool IsMACAddress(const wxString& text) {
  if (text.length() != 17 || text.Freq(':') != 5) return false;
  for (size_t i = 0; i < text.length(); ++i) {
    if (!wxString("0123456789:abcdefABCDEF").Contains(text[i])) return false;
    // Colons belong at the indexes 2, 5, 8, 11 and 14 and nowhere else: 5 leaves the remainder 2,
    // so a colon is due, and 6 leaves 0, so a digit is.
    if ((i % 3 == 2) != (text[i] == ':')) return false;
  }
  return true;
}
}  // namespace

// A logLevel of 0 leaves out the progress lines, and 2 adds a line for each new device; errors are
// logged at any level. With rebuildRows false the records change but the list rows are not filled
// anew. The early returns come before m_devices is cleared, so the former records survive them.
void NetassignFrame::UpdateDeviceList(bool rebuildRows, int logLevel) {
  wxBusyCursor busy;
  // Lets waiting events run before the long work starts; the argument keeps a nested call from
  // raising an error.
  if (wxTheApp) wxTheApp->Yield(true);
  GC_ERROR result = GC_ERR_SUCCESS;
  if (logLevel != 0) WriteNormal("Updating device list...\n");
  bool8_t hasChanged = 0;
  NA_CALL(result, kOperation, TLUpdateInterfaceList, "( m_hTLI, &hasChanged, 0 )", m_hTLI, &hasChanged, uint64_t(0));
  uint32_t interfaceCnt = 0;
  if (m_fn.TLGetNumInterfaces) {
    if (!NA_CALL(result, kOperation, TLGetNumInterfaces, "( m_hTLI, &interfaceCnt )", m_hTLI, &interfaceCnt)) return;
  } else {
    NA_CALL(result, kOperation, TLGetNumInterfaces, "( m_hTLI, &interfaceCnt )", m_hTLI, &interfaceCnt);
    if (result != GC_ERR_SUCCESS) return;
  }
  if (interfaceCnt == 0) {
    WriteError("No interfaces detected.\n");
    return;
  }
  if (logLevel != 0)
    WriteNormal(wxString::Format("%d interface%s detected.\n", int(interfaceCnt), interfaceCnt > 1 ? "s" : ""));

  // Begins with the interfaces opened earlier. Those the producer still reports are struck out
  // below, and what remains is dropped from m_openInterfaces. An interface that is still there
  // keeps its handle and is not opened twice.
  std::set<std::string> unseen;
  for (const auto& entry : m_openInterfaces) unseen.insert(entry.first);
  for (uint32_t i = 0; i < interfaceCnt; ++i) {
    // The ID is asked for twice: with a null buffer the call gives the size, then a buffer of that
    // size receives the text.
    size_t stringSize = 0;
    const bool sized = NA_CALL(result, kOperation, TLGetInterfaceID, "( m_hTLI, i, 0, &stringSize )", m_hTLI, i,
                               static_cast<char*>(nullptr), &stringSize);
    if (!sized && m_fn.TLGetInterfaceID) continue;
    std::unique_ptr<char[]> buffer(stringSize ? new char[stringSize]() : nullptr);
    if (!NA_CALL(result, kOperation, TLGetInterfaceID, "( m_hTLI, i, pStringBuffer.get(), &stringSize )", m_hTLI, i,
                 buffer.get(), &stringSize))
      continue;
    // strnlen stops at the terminator, or at the end of the buffer if there is none, so the map
    // key carries no trailing zero byte.
    const std::string id = buffer ? std::string(buffer.get(), strnlen(buffer.get(), stringSize)) : std::string();
    if (m_openInterfaces.count(id)) {
      unseen.erase(id);
      continue;
    }
    IF_HANDLE hInterface = nullptr;
    const bool opened = NA_CALL(result, kOperation, TLOpenInterface, "( m_hTLI, pStringBuffer.get(), &hInterface )",
                                m_hTLI, id.c_str(), &hInterface);
    if (opened || !m_fn.TLOpenInterface) m_openInterfaces[id] = hInterface;
  }
  for (const std::string& id : unseen) m_openInterfaces.erase(id);

  // Destroys the records, so pointers obtained from RecordOfRow or SelectedRecord before this
  // point are no longer valid.
  m_devices.clear();
  std::map<uint32_t, std::set<std::string>> adapterNets;
  for (auto itInterfaces = m_openInterfaces.begin(); itInterfaces != m_openInterfaces.end(); ++itInterfaces) {
    IF_HANDLE hInterface = itInterfaces->second;
    if (GetInterfaceStringInfo(hInterface, INTERFACE_INFO_TLTYPE) != "GEV") continue;
    // The mode has to be set before IFUpdateDeviceList, which runs the discovery. A missing check
    // box counts as unchecked and gives 0.
    uint32_t deviceDiscoveryMode = m_useAdvancedDiscovery && m_useAdvancedDiscovery->IsChecked() ? 1 : 0;
    const size_t deviceDiscoveryModeSize = sizeof(deviceDiscoveryMode);
    NA_CALL(result, kOperation, TLIZO_IFSetInterfaceParam,
            "( itInterfaces->second, INTERFACE_INFO_ADVANCED_DEVICE_DISCOVERY_MODE, 0, &deviceDiscoveryMode, "
            "deviceDiscoveryModeSize )",
            hInterface, INTERFACE_INFO_CMD(INTERFACE_INFO_ADVANCED_DEVICE_DISCOVERY_MODE),
            static_cast<INFO_DATATYPE*>(nullptr), static_cast<const void*>(&deviceDiscoveryMode),
            deviceDiscoveryModeSize);
    // The last argument is a timeout in milliseconds. It applies to one interface at a time, so
    // the whole update can take longer with more interfaces.
    NA_CALL(result, kOperation, IFUpdateDeviceList, "( itInterfaces->second, &hasChanged, 1100 )", hInterface,
            &hasChanged, uint64_t(1100));
    uint32_t deviceCount = 0;
    if (!m_fn.IFGetNumDevices) {
      NoteFailure(kExitProducerMissing);
      WriteError("Pointer to IFGetNumDevices is invalid.\n");
      continue;
    }
    result = m_fn.IFGetNumDevices(hInterface, &deviceCount);
    if (result != GC_ERR_SUCCESS) {
      NoteFailure(kExitProducerCall);
      WriteError(wxString::Format("ERROR during call to IFGetNumDevices( %p, %p ).\n", hInterface,
                                  static_cast<void*>(&deviceCount)));
      continue;
    }
    if (logLevel != 0)
      WriteNormal(wxString::Format("Interface %s reported %d device%s.\n", itInterfaces->first, int(deviceCount),
                                   deviceCount == 1 ? "" : "s"));
    // Checked ahead of the device loop, which cannot build a record without these three functions.
    if (!m_fn.IFGetDeviceID || !m_fn.IFGetDeviceInfo || !m_fn.TLIZO_IFGetDeviceInterfaceInfo) {
      NoteFailure(kExitProducerMissing);
      WriteError(wxString::Format("At least one function pointer needed for the enumerate run could not be resolved. "
                                  "IFGetDeviceID: %p, IFGetDeviceInfo: %p, TLIZO_IFGetDeviceInterfaceInfo: %p.\n",
                                  reinterpret_cast<void*>(m_fn.IFGetDeviceID),
                                  reinterpret_cast<void*>(m_fn.IFGetDeviceInfo),
                                  reinterpret_cast<void*>(m_fn.TLIZO_IFGetDeviceInterfaceInfo)));
      continue;
    }
    for (uint32_t i = 0; i < deviceCount; ++i) {
      size_t stringSize = 0;
      if (!NA_CALL(result, kOperation, IFGetDeviceID, "( itInterfaces->second, i, 0, &stringSize )", hInterface, i,
                   static_cast<char*>(nullptr), &stringSize))
        continue;
      std::unique_ptr<char[]> buffer(stringSize ? new char[stringSize]() : nullptr);
      if (!NA_CALL(result, kOperation, IFGetDeviceID, "( itInterfaces->second, i, pStringBuffer.get(), &stringSize )",
                   hInterface, i, buffer.get(), &stringSize))
        continue;
      const std::string deviceName = buffer ? std::string(buffer.get(), strnlen(buffer.get(), stringSize)) : "";
      const std::string serial = GetDeviceStringInfo(hInterface, deviceName, DEVICE_INFO_SERIAL_NUMBER);
      auto known = m_devices.find(serial);
      INFO_DATATYPE dataType = INFO_DATATYPE_UNKNOWN;
      // The size goes in as the capacity of the buffer and may come back changed, so it is set
      // again before each query.
      size_t bufferSize = 4;
      // These values stand if the queries fail; the panel then shows an MTU of -1, since it
      // converts the number to int.
      uint32_t adapterMTU = 0xFFFFFFFF, adapterLinkSpeed = 0;
      NA_CALL(result, kOperation, IFGetInfo,
              "( itInterfaces->second, INTERFACE_INFO_MTU, &dataType, &adapterMTU, &bufferSize )", hInterface,
              INTERFACE_INFO_CMD(INTERFACE_INFO_MTU), &dataType, static_cast<void*>(&adapterMTU), &bufferSize);
      bufferSize = 4;
      NA_CALL(result, kOperation, IFGetInfo,
              "( itInterfaces->second, INTERFACE_INFO_LINK_SPEED, &dataType, &adapterLinkSpeed, &bufferSize )",
              hInterface, INTERFACE_INFO_CMD(INTERFACE_INFO_LINK_SPEED), &dataType,
              static_cast<void*>(&adapterLinkSpeed), &bufferSize);
      AdapterEntry adapter;
      adapter.adapterIPAddress_ =
          GetDeviceStringInfo(hInterface, deviceName, DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_STRING);
      adapter.adapterNetmask_ =
          GetDeviceStringInfo(hInterface, deviceName, DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK_STRING);
      adapter.adapterMTU_ = adapterMTU;
      adapter.adapterLinkSpeed_ = adapterLinkSpeed;
      uint32_t interfaceIP = 0, interfaceNetmask = 0;
      bufferSize = 4;
      NA_CALL(result, kOperation, IFGetDeviceInfo,
              "( itInterfaces->second, deviceName.c_str(), DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS, &dataType, "
              "&interfaceIP, &bufferSize )",
              hInterface, deviceName.c_str(), DEVICE_INFO_CMD(DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS), &dataType,
              static_cast<void*>(&interfaceIP), &bufferSize);
      bufferSize = 4;
      NA_CALL(result, kOperation, IFGetDeviceInfo,
              "( itInterfaces->second, deviceName.c_str(), DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK, "
              "&dataType, &interfaceNetmask, &bufferSize )",
              hInterface, deviceName.c_str(), DEVICE_INFO_CMD(DEVICE_INFO_PARENT_INTERFACE_IP_ADDRESS_NETMASK),
              &dataType, static_cast<void*>(&interfaceNetmask), &bufferSize);
      adapterNets[interfaceIP & interfaceNetmask].insert(itInterfaces->first);

      if (known != m_devices.end()) {
        WriteNormal(wxString::Format("Device %s (first detected at interface %s) can also be reached via interface "
                                     "%s(%s).\n",
                                     serial, known->second->adapters_.front().adapterIPAddress_,
                                     adapter.adapterIPAddress_, itInterfaces->first));
        // Goes behind the adapter of the first detection, which stays at the front and is the one
        // the rows and the panel fall back to.
        known->second->adapters_.push_back(adapter);
        continue;
      }
      const std::string tlType = GetDeviceStringInfo(hInterface, deviceName, DEVICE_INFO_TLTYPE);
      if (tlType != "GEV") {
        WriteToLogWindow(wxString::Format("Device %s reports its transport layer technology as '%s' while this "
                                          "application supports '%s' devices only. This device therefore will be "
                                          "ignored here.\n",
                                          serial, tlType, "GEV"),
                         wxTextAttr(wxColour(0, 0, 255)));
        continue;
      }
      auto record = std::make_unique<DeviceRecord>();
      record->deviceName_ = deviceName;
      record->serialNumber_ = serial;
      record->modelName_ = GetDeviceStringInfo(hInterface, deviceName, DEVICE_INFO_MODEL);
      record->vendorName_ = GetDeviceStringInfo(hInterface, deviceName, DEVICE_INFO_VENDOR);
      record->userDefinedName_ = GetDeviceStringInfo(hInterface, deviceName, DEVICE_INFO_USER_DEFINED_NAME);
      uint32_t interfaceCount = 1;
      bufferSize = 4;
      NA_CALL(result, kOperation, IFGetDeviceInfo,
              "( itInterfaces->second, deviceName.c_str(), DEVICE_INFO_INTERFACE_COUNT, &dataType, &interfaceCount, "
              "&bufferSize )",
              hInterface, deviceName.c_str(), DEVICE_INFO_CMD(DEVICE_INFO_INTERFACE_COUNT), &dataType,
              static_cast<void*>(&interfaceCount), &bufferSize);
      if (interfaceCount > kMaxLinks) {
        NoteFailure(kExitProducerCall);
        WriteError(wxString::Format("ERROR!!! This device claims to support %u interfaces, while the current version "
                                    "of the standard only allows %lu interfaces.\n",
                                    interfaceCount, static_cast<unsigned long>(kMaxLinks)));
        // interfaceInfo_ is used with kMaxLinks entries, and the loop over the links below would
        // run past them with a larger count.
        interfaceCount = kMaxLinks;
      }
      bool8_t supportsUserDefinedName = 0;
      bufferSize = 1;
      NA_CALL(result, kOperation, IFGetDeviceInfo,
              "( itInterfaces->second, deviceName.c_str(), DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME, &dataType, "
              "&supportsUserDefinedName, &bufferSize )",
              hInterface, deviceName.c_str(), DEVICE_INFO_CMD(DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME), &dataType,
              static_cast<void*>(&supportsUserDefinedName), &bufferSize);
      record->supportsUserDefinedName_ = supportsUserDefinedName != 0;
      record->adapters_.push_back(adapter);
      record->interfaceCount_ = interfaceCount;
      // Numbers the records 0, 1, 2 in the order of detection. The ID is unique because the map
      // grows by one with each record, and it holds until the next update numbers them anew.
      record->recordID_ = static_cast<int32_t>(m_devices.size());
      if (logLevel == 2)
        WriteNormal(wxString::Format("Device %s detected on interface %s).\n", serial, adapter.adapterIPAddress_));
      for (uint32_t j = 0; j < interfaceCount; ++j) {
        InterfaceInfo& info = record->interfaceInfo_[j];
        info.currentIPAddress_ = GetDeviceInterfaceStringInfo(hInterface, deviceName, j, DEVICE_INFO_IP_STRING);
        info.currentSubnetMask_ =
            GetDeviceInterfaceStringInfo(hInterface, deviceName, j, DEVICE_INFO_CURRENT_NETMASK_STRING);
        info.currentDefaultGateway_ =
            GetDeviceInterfaceStringInfo(hInterface, deviceName, j, DEVICE_INFO_CURRENT_DEFAULT_GATEWAY_STRING);
        // Persistent settings are read only if the link and the adapter share a subnet. Otherwise
        // an address on the unicast list marks the whole record, one such link being enough, and
        // any other address puts the text kSubnetMismatch in place of the three settings.
        if (IsSameSubnet(adapter.adapterIPAddress_, adapter.adapterNetmask_, info.currentIPAddress_,
                         info.currentSubnetMask_)) {
          info.persistentIPAddress_ =
              GetDeviceInterfaceStringInfo(hInterface, deviceName, j, DEVICE_INFO_PERSISTENT_IP_STRING);
          info.persistentSubnetMask_ =
              GetDeviceInterfaceStringInfo(hInterface, deviceName, j, DEVICE_INFO_PERSISTENT_NETMASK_STRING);
          info.persistentDefaultGateway_ =
              GetDeviceInterfaceStringInfo(hInterface, deviceName, j, DEVICE_INFO_PERSISTENT_DEFAULT_GATEWAY_STRING);
        } else if (IsUnicastDiscoveryAddress(info.currentIPAddress_)) {
          record->discoveredByUnicast_ = true;
        } else {
          info.persistentIPAddress_ = info.persistentSubnetMask_ = info.persistentDefaultGateway_ = kSubnetMismatch;
        }
        info.MACAddress_ = GetDeviceInterfaceStringInfo(hInterface, deviceName, j, DEVICE_INFO_MAC_STRING);
        struct Flag {
          DEVICE_INFO_CMD command;
          bool8_t* value;
          const char* text;
        };
        // Pairs each query with the field it fills, so that one loop serves all six flags. The
        // pointers lead straight into the link data of the record.
        const Flag flags[] = {
            {DEVICE_INFO_SUPPORTS_IP_LLA, &info.supportsLLA_,
             "( itInterfaces->second, deviceName.c_str(), j, DEVICE_INFO_SUPPORTS_IP_LLA, &dataType, "
             "&info.supportsLLA_, &bufferSize )"},
            {DEVICE_INFO_SUPPORTS_IP_DHCP, &info.supportsDHCP_,
             "( itInterfaces->second, deviceName.c_str(), j, DEVICE_INFO_SUPPORTS_IP_DHCP, &dataType, "
             "&info.supportsDHCP_, &bufferSize )"},
            {DEVICE_INFO_SUPPORTS_IP_PERSISTENT, &info.supportsPersistentIP_,
             "( itInterfaces->second, deviceName.c_str(), j, DEVICE_INFO_SUPPORTS_IP_PERSISTENT, &dataType, "
             "&info.supportsPersistentIP_, &bufferSize )"},
            {DEVICE_INFO_CURRENT_IP_LLA, &info.LLAEnabled_,
             "( itInterfaces->second, deviceName.c_str(), j, DEVICE_INFO_CURRENT_IP_LLA, &dataType, "
             "&info.LLAEnabled_, &bufferSize )"},
            {DEVICE_INFO_CURRENT_IP_DHCP, &info.DHCPEnabled_,
             "( itInterfaces->second, deviceName.c_str(), j, DEVICE_INFO_CURRENT_IP_DHCP, &dataType, "
             "&info.DHCPEnabled_, &bufferSize )"},
            {DEVICE_INFO_CURRENT_IP_PERSISTENT, &info.persistentIPEnabled_,
             "( itInterfaces->second, deviceName.c_str(), j, DEVICE_INFO_CURRENT_IP_PERSISTENT, &dataType, "
             "&info.persistentIPEnabled_, &bufferSize )"},
        };
        for (const Flag& flag : flags) {
          // One byte, the size of the bool8_t fields, set again because the call before may have
          // changed it.
          bufferSize = 1;
          NA_CALL(result, kOperation, TLIZO_IFGetDeviceInterfaceInfo, flag.text, hInterface, deviceName.c_str(), j,
                  flag.command, &dataType, static_cast<void*>(flag.value), &bufferSize);
        }
      }
      // The record moves into the map once it is complete. The lookup above found no entry for
      // this serial number, so a refusal here means an internal error.
      if (!m_devices.emplace(serial, std::move(record)).second)
        WriteError("Internal ERROR!!! This device has been inserted already.\n");
    }
  }
  ReportAdapterSubnetConflicts(adapterNets);
  // Comes before the rows, because FillDeviceListRows replaces the status of unreachable devices
  // and has to have the last word.
  for (auto& entry : m_devices) CheckForPotentialPerformanceIssues(*entry.second);
  if (rebuildRows) FillDeviceListRows(true);
}

// Tells whether the file marks GEV with the flag I, either as a whole or through a MAC address. A
// missing variable or an absent or unreadable file gives false, the same as a file without such an
// entry.
bool NetassignFrame::CheckIgnoredInterfaces() {
  wxString dataDirectory;
  if (!wxGetEnv("ZOORVANT_DUZUDAV_DATA_DIR", &dataDirectory) || dataDirectory.empty()) return false;
  const wxString path = dataDirectory + "/logs/ignoredInterfaces.txt";
  // The producer keeps its files in "Logs"; a system whose files are named in lower case has "logs".
  wxString file = path;
  if (!wxFileName::FileExists(file)) file = dataDirectory + "/Logs/ignoredInterfaces.txt";
  if (!wxFileName::FileExists(file)) return false;
  wxFFile in(file, "rb");
  wxString text;
  if (!in.IsOpened() || !in.ReadAll(&text, wxConvAuto())) return false;
  // A backslash escapes the separator, so one right before a line break joins the next line to
  // this one.
  for (wxString line : wxSplit(text, '\n', '\\')) {
    line.Trim(false);
    if (line.empty() || line.StartsWith("#")) continue;
    wxArrayString parts = wxSplit(line, '=', '\\');
    if (parts.size() != 2) continue;
    const wxString key = parts[0].Trim(true).Trim(false);
    // Trimming also removes the carriage return that a file with CRLF line ends leaves behind the
    // flag.
    const wxString flag = parts[1].Trim(true).Trim(false);
    if (flag == "I" && (key == "GEV" || IsMACAddress(key))) return true;
  }
  return false;
}
