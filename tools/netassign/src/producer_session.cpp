// The producer binding and session: entry points, text queries and the tool wrappers.
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "producer_calls.h"
#include "tools_common/producer_loading.h"

namespace {
// A text read from the producer up to its first NUL.
std::string UpToNul(const char* buffer, size_t size) {
  if (!buffer || size == 0) return std::string();
  return std::string(buffer, strnlen(buffer, size));
}
}  // namespace

std::vector<wxString> ProducerLocations() {
  // The directories the user names, then the kit's own: never a bare name through the system's search.
  std::vector<wxString> locations;
  wxString value;
  if (wxGetEnv("GENICAM_GENTL64_PATH", &value))
    for (const wxString& entry : zotools::SplitProducerSearchPath(value))
      if (!entry.empty()) locations.push_back(entry + "/" + zotools::kProducerFileName);
  for (const wxString& kit : zotools::KitProducerLocations()) locations.push_back(kit);
  return locations;
}

bool ParseIPv4(const std::string& text, uint32_t& value) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  value = ntohl(a.s_addr);
  return true;
}

std::string IPv4ToString(uint32_t value) {
  return wxString::Format("%d.%d.%d.%d", (value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)
      .ToStdString();
}

void* NetassignFrame::ResolveSymbol(const char* name, const char* alternativeName) {
  if (void* symbol = m_producer.HasSymbol(name) ? m_producer.GetSymbol(name) : nullptr) return symbol;
  if (alternativeName && *alternativeName && m_producer.HasSymbol(alternativeName))
    return m_producer.GetSymbol(alternativeName);
  WriteFailure(wxString::Format("%s: Exported symbol '%s' could not be resolved/extracted from GenTL producer.\n",
                                "NetassignFrame::ResolveSymbol", name),
               kExitProducerMissing);
  return nullptr;
}

void NetassignFrame::ResolveProducerEntryPoints() {
#define NA_RESOLVE(function, ...) m_fn.function = reinterpret_cast<decltype(m_fn.function)>(ResolveSymbol(#function, ##__VA_ARGS__))
  NA_RESOLVE(GCInitLib);
  NA_RESOLVE(GCCloseLib);
  NA_RESOLVE(TLOpen);
  NA_RESOLVE(TLClose);
  NA_RESOLVE(TLUpdateInterfaceList);
  NA_RESOLVE(TLGetNumInterfaces);
  NA_RESOLVE(TLGetInterfaceID);
  NA_RESOLVE(TLOpenInterface);
  NA_RESOLVE(IFClose);
  NA_RESOLVE(IFUpdateDeviceList);
  NA_RESOLVE(IFGetNumDevices);
  NA_RESOLVE(IFGetDeviceID);
  NA_RESOLVE(IFGetInfo);
  NA_RESOLVE(IFGetDeviceInfo);
  NA_RESOLVE(IFOpenDevice);
  NA_RESOLVE(DevClose);
  NA_RESOLVE(DevGetNumDataStreams);
  NA_RESOLVE(DevGetDataStreamID);
  NA_RESOLVE(DevOpenDataStream);
  NA_RESOLVE(DSGetInfo);
  NA_RESOLVE(DSClose);
  NA_RESOLVE(TLIZO_IFGetDeviceInterfaceInfo);
  NA_RESOLVE(TLIZO_IFSetInterfaceParam);
  NA_RESOLVE(TLIZO_DevSetParam);
  NA_RESOLVE(TLIZO_DevSetInterfaceParam);
  NA_RESOLVE(TLIZO_ForceIP);
  NA_RESOLVE(TLIZO_MACFromSerial);
  NA_RESOLVE(TLIZO_IsValidIPv4Address);
  NA_RESOLVE(TLIZO_DoAddressesMatch, "TLIZO_DoAdressesMatch");
#undef NA_RESOLVE
}

void NetassignFrame::InitZOORVANTDuzudavCAPI() {
  GC_ERROR result = GC_ERR_SUCCESS;
  NA_CALL0(result, "NetassignFrame::InitZOORVANTDuzudavCAPI", GCInitLib, "( )");
  NA_CALL(result, "NetassignFrame::InitZOORVANTDuzudavCAPI", TLOpen, "( &m_hTLI )", &m_hTLI);
}

void NetassignFrame::ShutdownZOORVANTDuzudavCAPI() {
  GC_ERROR result = GC_ERR_SUCCESS;
  for (auto it = m_openInterfaces.begin(); it != m_openInterfaces.end(); ++it)
    NA_CALL(result, "NetassignFrame::ShutdownZOORVANTDuzudavCAPI", IFClose, "( it->second )", it->second);
  m_openInterfaces.clear();
  NA_CALL(result, "NetassignFrame::ShutdownZOORVANTDuzudavCAPI", TLClose, "( m_hTLI )", m_hTLI);
  m_hTLI = nullptr;
  NA_CALL0(result, "NetassignFrame::ShutdownZOORVANTDuzudavCAPI", GCCloseLib, "( )");
}

std::string NetassignFrame::GetInterfaceStringInfo(IF_HANDLE hInterface, INTERFACE_INFO_CMD info) {
  if (info != INTERFACE_INFO_TLTYPE && GetInterfaceStringInfo(hInterface, INTERFACE_INFO_TLTYPE) != "GEV")
    return std::string();
  if (!m_fn.IFGetInfo) {
    NoteFailure(kExitProducerMissing);
    WriteError("IFGetInfo is not available.\n");
    return std::string();
  }
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t size = 0;
  GC_ERROR result = m_fn.IFGetInfo(hInterface, info, &type, nullptr, &size);
  if (result != GC_ERR_SUCCESS) {
    NoteFailure(kExitProducerCall);
    WriteError(wxString::Format("ERROR during call to IFGetInfo( %p, %d, %d, 0, %p ): %d.\n", hInterface, int(info),
                                int(type), static_cast<void*>(&size), result));
    return std::string();
  }
  std::unique_ptr<char[]> buffer(size ? new char[size]() : nullptr);
  result = m_fn.IFGetInfo(hInterface, info, &type, buffer.get(), &size);
  if (result != GC_ERR_SUCCESS) {
    NoteFailure(kExitProducerCall);
    WriteError(wxString::Format("ERROR during call to IFGetInfo( %p, %d, %d, %p, %p ): %d.\n", hInterface, int(info),
                                int(type), static_cast<void*>(buffer.get()), static_cast<void*>(&size), result));
    return std::string();
  }
  // A string list keeps its embedded NULs for the caller to walk.
  if (type == INFO_DATATYPE_STRINGLIST) return buffer ? std::string(buffer.get(), size) : std::string();
  return UpToNul(buffer.get(), size);
}

std::string NetassignFrame::GetDeviceStringInfo(IF_HANDLE hInterface, const std::string& deviceID,
                                                DEVICE_INFO_CMD info) {
  if (GetInterfaceStringInfo(hInterface, INTERFACE_INFO_TLTYPE).compare(0, 3, "GEV") != 0) return std::string();
  if (!m_fn.IFGetDeviceInfo) {
    NoteFailure(kExitProducerMissing);
    WriteError("IFGetDeviceInfo is not available.\n");
    return std::string();
  }
  if (!m_fn.IFGetNumDevices) return std::string();
  uint32_t count = 0;
  GC_ERROR result = m_fn.IFGetNumDevices(hInterface, &count);
  if (result != GC_ERR_SUCCESS) {
    NoteFailure(kExitProducerCall);
    WriteError(wxString::Format("ERROR during call to IFGetNumDevices( %p, %s ): %d.\n", hInterface, deviceID, result));
    return std::string();
  }
  for (uint32_t i = 0; i < count; ++i) {
    result = GC_ERR_SUCCESS;
    if (!m_fn.IFGetDeviceID) {
      NA_CALL(result, "NetassignFrame::GetDeviceStringInfo", IFGetDeviceID, "( hInterface, i, 0, &stringSize )",
              hInterface, i, static_cast<char*>(nullptr), static_cast<size_t*>(nullptr));
      return std::string();
    }
    size_t stringSize = 0;
    if (!NA_CALL(result, "NetassignFrame::GetDeviceStringInfo", IFGetDeviceID, "( hInterface, i, 0, &stringSize )",
                 hInterface, i, static_cast<char*>(nullptr), &stringSize))
      continue;
    std::unique_ptr<char[]> id(stringSize ? new char[stringSize]() : nullptr);
    if (!NA_CALL(result, "NetassignFrame::GetDeviceStringInfo", IFGetDeviceID,
                 "( hInterface, i, pStringBuffer.get(), &stringSize )", hInterface, i, id.get(), &stringSize))
      continue;
    if (UpToNul(id.get(), stringSize) != deviceID) continue;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t size = 0;
    result = m_fn.IFGetDeviceInfo(hInterface, deviceID.c_str(), info, &type, nullptr, &size);
    if (result != GC_ERR_SUCCESS) {
      NoteFailure(kExitProducerCall);
      WriteError(wxString::Format("ERROR during call to IFGetDeviceInfo( %p, %s, %d, %d, 0, %p ): %d.\n", hInterface,
                                  deviceID, int(info), int(type), static_cast<void*>(&size), result));
      return std::string();
    }
    std::unique_ptr<char[]> buffer(size ? new char[size]() : nullptr);
    result = m_fn.IFGetDeviceInfo(hInterface, deviceID.c_str(), info, &type, buffer.get(), &size);
    if (result != GC_ERR_SUCCESS) {
      NoteFailure(kExitProducerCall);
      WriteError(wxString::Format("ERROR during call to IFGetDeviceInfo( %p, %s, %d, %d, %p, %p ): %d.\n", hInterface,
                                  deviceID, int(info), int(type), static_cast<void*>(buffer.get()),
                                  static_cast<void*>(&size), result));
      return std::string();
    }
    return UpToNul(buffer.get(), size);
  }
  return std::string();
}

std::string NetassignFrame::GetDeviceInterfaceStringInfo(IF_HANDLE hInterface, const std::string& deviceID,
                                                         uint32_t link, DEVICE_INFO_CMD info) {
  if (GetInterfaceStringInfo(hInterface, INTERFACE_INFO_TLTYPE).compare(0, 3, "GEV") != 0) return std::string();
  if (!m_fn.TLIZO_IFGetDeviceInterfaceInfo) {
    NoteFailure(kExitProducerMissing);
    WriteError("TLIZO_IFGetDeviceInterfaceInfo is not available.\n");
    return std::string();
  }
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t size = 0;
  GC_ERROR result = m_fn.TLIZO_IFGetDeviceInterfaceInfo(hInterface, deviceID.c_str(), link, info, &type, nullptr, &size);
  if (result != GC_ERR_SUCCESS) {
    NoteFailure(kExitProducerCall);
    WriteError(wxString::Format("ERROR during call to TLIZO_IFGetDeviceInterfaceInfo( %p, %s, %d, %d, %d, 0, %p ): %d.\n",
                                hInterface, deviceID, int(link), int(info), int(type), static_cast<void*>(&size),
                                result));
    return std::string();
  }
  std::unique_ptr<char[]> buffer(size ? new char[size]() : nullptr);
  result = m_fn.TLIZO_IFGetDeviceInterfaceInfo(hInterface, deviceID.c_str(), link, info, &type, buffer.get(), &size);
  if (result != GC_ERR_SUCCESS) {
    WriteError(wxString::Format(
        "ERROR during call to TLIZO_IFGetDeviceInterfaceInfo( %p, %s, %d, %d, %d, %p, %p ): %d.\n", hInterface,
        deviceID, int(link), int(info), int(type), static_cast<void*>(buffer.get()), static_cast<void*>(&size), result));
    return std::string();
  }
  return UpToNul(buffer.get(), size);
}

std::string NetassignFrame::GetStreamID(DEV_HANDLE hDev, uint32_t streamChannelIndex) {
  GC_ERROR result = GC_ERR_SUCCESS;
  size_t stringSize = 0;
  if (!NA_CALL(result, "NetassignFrame::GetStreamID", DevGetDataStreamID, "( hDev, streamChannelIndex, 0, &stringSize )",
               hDev, streamChannelIndex, static_cast<char*>(nullptr), &stringSize))
    return std::string();
  std::unique_ptr<char[]> buffer(stringSize ? new char[stringSize]() : nullptr);
  if (!NA_CALL(result, "NetassignFrame::GetStreamID", DevGetDataStreamID,
               "( hDev, streamChannelIndex, pStringBuffer.get(), &stringSize )", hDev, streamChannelIndex, buffer.get(),
               &stringSize))
    return std::string();
  return UpToNul(buffer.get(), stringSize);
}

wxString NetassignFrame::GetUnusedIPAddress(IF_HANDLE hInterface, const wxString& address, const wxString& netmask) {
  const std::string list = GetInterfaceStringInfo(hInterface, INTERFACE_INFO_UNUSED_IP_STRINGLIST);
  std::vector<std::string> entries;
  for (size_t start = 0; start < list.size();) {
    const size_t end = list.find('\0', start);
    const std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (entry.empty()) break;
    entries.push_back(entry);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (entries.empty()) return wxString();
  uint32_t mask = 0, given = 0;
  const bool maskParses = ParseIPv4(netmask.ToStdString(), mask);
  const uint32_t right = maskParses && ParseIPv4(address.ToStdString(), given) ? (mask & given) : 0;
  for (const std::string& entry : entries) {
    uint32_t value = 0;
    const uint32_t left = maskParses && ParseIPv4(entry, value) ? (mask & value) : 0;
    if (left == right) return wxString(entry);
  }
  return wxString(entries.front());
}

int32_t NetassignFrame::IsValidIPv4Address(const std::string& text) {
  GC_ERROR result = GC_ERR_SUCCESS;
  if (!m_fn.TLIZO_IsValidIPv4Address) {
    CallProducer(*this, result, "NetassignFrame::IsValidIPv4Address", "TLIZO_IsValidIPv4Address",
                 m_fn.TLIZO_IsValidIPv4Address, "( pData )", text.c_str());
    // Without the producer's check no address counts as valid.
    return GC_ERR_NOT_IMPLEMENTED;
  }
  return m_fn.TLIZO_IsValidIPv4Address(text.c_str());
}

int32_t NetassignFrame::MACFromSerial(const char* serial, char* buffer, size_t* bufferSize) {
  GC_ERROR result = GC_ERR_SUCCESS;
  if (!m_fn.TLIZO_MACFromSerial) {
    CallProducer(*this, result, "NetassignFrame::MACFromSerial", "TLIZO_MACFromSerial", m_fn.TLIZO_MACFromSerial,
                 "( pSerial, pBuf, pBufSize )", serial, buffer, bufferSize);
    return GC_ERR_NOT_IMPLEMENTED;
  }
  return m_fn.TLIZO_MACFromSerial(serial, buffer, bufferSize);
}

int32_t NetassignFrame::ForceIP(const std::string& mac, const std::string& address, const std::string& netmask,
                                const std::string& gateway, const std::string& adapterAddress, int timeoutMs) {
  constexpr const char* kArguments =
      "( MACAddress.c_str(), newDeviceIPAddress.c_str(), staticSubnetMask.c_str(), staticDefaultGateway.c_str(), "
      "adapterIPAddress.c_str(), timeout_ms )";
  GC_ERROR result = GC_ERR_SUCCESS;
  if (!m_fn.TLIZO_ForceIP) {
    NA_CALL(result, "NetassignFrame::ForceIP", TLIZO_ForceIP, kArguments, mac.c_str(), address.c_str(),
            netmask.c_str(), gateway.c_str(), adapterAddress.c_str(), timeoutMs);
    return GC_ERR_NOT_IMPLEMENTED;  // a missing function never counts as success
  }
  result = m_fn.TLIZO_ForceIP(mac.c_str(), address.c_str(), netmask.c_str(), gateway.c_str(), adapterAddress.c_str(),
                              timeoutMs);
  if (result != GC_ERR_SUCCESS)
    WriteFailure(wxString::Format("%s: ERROR while calling %s%s: %d.\n", "NetassignFrame::ForceIP", "TLIZO_ForceIP",
                                  kArguments, result),
                 kExitForceIP);
  return result;
}
