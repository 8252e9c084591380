// Port functions.
#include <cstring>

#include "device_module.h"
#include "export_runners.h"
#include "frame.h"
#include "info_names.h"
#include "system_module.h"

using namespace GenTL;

namespace {

void checkAccessArguments(TransportLayerBasePort& port, const void* buffer, const size_t* size) {
  if (!buffer || !size) {
    throw zo::ETLInvalidParameter(zo::FormatString(
        "Invalid input parameter(s)(NULL) passed to port 0x%s(pBuffer: 0x%s, iSize: 0x%s)", PtrText(&port).c_str(),
        PtrText(buffer).c_str(), PtrText(size).c_str()));
  }
}

void doReadPort(TransportLayerBasePort& port, uint64_t address, void* buffer, size_t* size) {
  checkAccessArguments(port, buffer, size);
  uint64_t count = *size;
  try {
    port.Read(address, buffer, &count);
  } catch (...) {
    *size = static_cast<size_t>(count);
    throw;
  }
  *size = static_cast<size_t>(count);
}

void doWritePort(TransportLayerBasePort& port, uint64_t address, const void* buffer, size_t* size) {
  checkAccessArguments(port, buffer, size);
  uint64_t count = *size;
  try {
    port.Write(address, buffer, &count);
  } catch (...) {
    *size = static_cast<size_t>(count);
    throw;
  }
  *size = static_cast<size_t>(count);
}

void checkStackArguments(TransportLayerBasePort& port, const void* entries, const size_t* count) {
  if (!entries || !count) {
    throw zo::ETLInvalidParameter(zo::FormatString(
        "Invalid input parameter(s)(NULL) passed to port 0x%s(pEntries: 0x%s, piNumEntries: 0x%s)",
        PtrText(&port).c_str(), PtrText(entries).c_str(), PtrText(count).c_str()));
  }
}

std::string systemVersion() {
  SystemModule* system = SystemModule::Instance();
  if (!system) return std::string();
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  char text[64] = {0};
  size_t size = sizeof(text);
  system->GetInfo(TL_INFO_VERSION, &type, text, &size);
  return text;
}

}  // namespace

extern "C" {

GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) {
  return RunPortExport("GenTL::portAccess", hPort, false, [&](TransportLayerBasePort& port, std::string&) {
    doReadPort(port, iAddress, pBuffer, piSize);
    return 0;
  });
}

GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
  bool written = false;
  const int32_t result = RunPortExport("GenTL::portAccess", hPort, false, [&](TransportLayerBasePort& port, std::string&) {
    doWritePort(port, iAddress, pBuffer, piSize);
    written = true;
    return 0;
  });
  // The bytes went in, but what they asked for failed (an ACTION without its acknowledges): nothing
  // was written as far as the caller can tell.
  if (result != GC_ERR_SUCCESS && written) *piSize = 0;
  return result;
}

GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
  return RunPortExport("GenTL::stackedPortAccess", hPort, false, [&](TransportLayerBasePort& port, std::string&) {
    checkStackArguments(port, pEntries, piNumEntries);
    for (size_t i = 0; i < *piNumEntries; ++i) doReadPort(port, pEntries[i].Address, pEntries[i].pBuffer, &pEntries[i].Size);
    return 0;
  });
}

GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
  return RunPortExport("GenTL::stackedPortAccess", hPort, false, [&](TransportLayerBasePort& port, std::string&) {
    checkStackArguments(port, pEntries, piNumEntries);
    for (size_t i = 0; i < *piNumEntries; ++i) doWritePort(port, pEntries[i].Address, pEntries[i].pBuffer, &pEntries[i].Size);
    return 0;
  });
}

GC_API GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) {
  return RunPortExport("GenTL::GCGetPortURL", hPort, true, [&](TransportLayerBasePort& port, std::string&) {
    port.GetPortURL(sURL, piSize);
    return 0;
  });
}

GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
  return RunExport("GenTL::GCGetNumPortURLs", kCheckInit, [&](std::string&) {
    TransportLayerBasePort* port = getAccessiblePort(hPort);
    if (!piNumURLs) throw zo::ETLInvalidParameter("Invalid piNumURLs parameter(NULL)");
    *piNumURLs = port->GetNumPortURLs();
    return 0;
  });
}

GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
  return RunExport("GenTL::GCGetPortInfo", kCheckInit, [&](std::string&) {
    TransportLayerBasePort* port = getAccessiblePort(hPort);
    checkInfoPointers(piType, piSize);
    if (iInfoCmd < 0 || iInfoCmd > PORT_INFO_PORTNAME) {
      throw zo::ETLInvalidParameter(zo::FormatString("Unsupported value for iInfoCmd(%s) in type section",
                                                     NumberAndName(iInfoCmd, PortInfoCmdToString(iInfoCmd)).c_str()));
    }
    const bool boolean = iInfoCmd >= PORT_INFO_LITTLE_ENDIAN && iInfoCmd <= PORT_INFO_ACCESS_NI;
    *piType = boolean ? INFO_DATATYPE_BOOL8 : INFO_DATATYPE_STRING;
    switch (iInfoCmd) {
      case PORT_INFO_ID:
        copyStringToBuffer(port->GetPortID(), pBuffer, piSize);
        break;
      case PORT_INFO_VENDOR:
        copyStringToBuffer(SystemModule::kVendorName, pBuffer, piSize);
        break;
      case PORT_INFO_MODEL:
        copyStringToBuffer(zo::FormatString("%s_%s_%s_Port", SystemModule::kVendorName, port->GetTLType().c_str(),
                                            port->GetModuleName().c_str()),
                           pBuffer, piSize);
        break;
      case PORT_INFO_TLTYPE:
        copyStringToBuffer(port->GetTLType(), pBuffer, piSize);
        break;
      case PORT_INFO_MODULE:
        copyStringToBuffer(port->GetModuleName(), pBuffer, piSize);
        break;
      case PORT_INFO_LITTLE_ENDIAN:
        copyBool8ToBuffer(!port->IsBigEndian(), pBuffer, piSize);
        break;
      case PORT_INFO_BIG_ENDIAN:
        copyBool8ToBuffer(port->IsBigEndian(), pBuffer, piSize);
        break;
      case PORT_INFO_ACCESS_READ:
        copyBool8ToBuffer(port->IsAccessRead(), pBuffer, piSize);
        break;
      case PORT_INFO_ACCESS_WRITE:
        copyBool8ToBuffer(port->IsAccessWrite(), pBuffer, piSize);
        break;
      case PORT_INFO_ACCESS_NA:
        copyBool8ToBuffer(!port->IsAccessAvailable(), pBuffer, piSize);
        break;
      case PORT_INFO_ACCESS_NI:
        copyBool8ToBuffer(!port->IsAccessImplemented(), pBuffer, piSize);
        break;
      case PORT_INFO_VERSION:
        copyStringToBuffer(systemVersion(), pBuffer, piSize);
        break;
      case PORT_INFO_PORTNAME:
        copyStringToBuffer(port->GetPortName(), pBuffer, piSize);
        break;
      default:
        break;
    }
    return 0;
  });
}

GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                        void* pBuffer, size_t* piSize) {
  return RunExport("GenTL::GCGetPortURLInfo", kCheckInit, [&](std::string&) -> int32_t {
    TransportLayerBasePort* port = getPort(hPort);
    checkInfoPointers(piType, piSize);
    const uint32_t count = port->GetNumPortURLs();
    if (iURLIndex >= count) {
      throw zo::ETLInvalidIndex(zo::FormatString(
          "The max. URL index for this port is %u while the URL for index %d has been requested", count,
          static_cast<int>(iURLIndex)));
    }
    if (iInfoCmd < 0 || iInfoCmd > URL_INFO_FILENAME) {
      throw zo::ETLInvalidParameter(
          zo::FormatString("Invalid or unsupported iInfoCmd parameter(%d) in data type section", iInfoCmd));
    }
    switch (iInfoCmd) {
      case URL_INFO_URL:
      case URL_INFO_FILENAME:
        *piType = INFO_DATATYPE_STRING;
        break;
      case URL_INFO_FILE_SHA1_HASH:
        *piType = INFO_DATATYPE_BUFFER;
        break;
      case URL_INFO_FILE_REGISTER_ADDRESS:
      case URL_INFO_FILE_SIZE:
        *piType = INFO_DATATYPE_UINT64;
        break;
      default:
        *piType = INFO_DATATYPE_INT32;
        break;
    }
    const PortURLEntry entry = port->GetPortURLInfo(iURLIndex);
    const int32_t missing = port->IsRemoteDevicePort() ? GC_ERR_NO_DATA : GC_ERR_NOT_IMPLEMENTED;
    switch (iInfoCmd) {
      case URL_INFO_URL:
        copyStringToBuffer(entry.url, pBuffer, piSize);
        return 0;
      case URL_INFO_SCHEMA_VER_MAJOR:
      case URL_INFO_SCHEMA_VER_MINOR:
        if (!entry.schemaVersionValid) return missing;
        copyInt32ToBuffer(iInfoCmd == URL_INFO_SCHEMA_VER_MAJOR ? entry.schemaVersionMajor : entry.schemaVersionMinor,
                          pBuffer, piSize);
        return 0;
      case URL_INFO_FILE_VER_MAJOR:
      case URL_INFO_FILE_VER_MINOR:
      case URL_INFO_FILE_VER_SUBMINOR:
        if (!entry.fileVersionValid) return missing;
        copyInt32ToBuffer(iInfoCmd == URL_INFO_FILE_VER_MAJOR   ? entry.fileVersionMajor
                          : iInfoCmd == URL_INFO_FILE_VER_MINOR ? entry.fileVersionMinor
                                                                : entry.fileVersionSubminor,
                          pBuffer, piSize);
        return 0;
      case URL_INFO_FILE_SHA1_HASH:
        if (entry.sha1.size() != 20) return missing;
        if (pBuffer && *piSize < 20) {
          const size_t given = *piSize;
          *piSize = 20;
          throw zo::ETLBufferTooSmall(zo::FormatString("Buffer too small. Got %zu bytes while %zu were needed", given, size_t(20)));
        }
        if (pBuffer) std::memcpy(pBuffer, entry.sha1.data(), 20);
        *piSize = 20;
        return 0;
      case URL_INFO_FILE_REGISTER_ADDRESS:
      case URL_INFO_FILE_SIZE:
        if (entry.scheme != URL_SCHEME_LOCAL) return GC_ERR_NOT_AVAILABLE;
        copyUInt64ToBuffer(iInfoCmd == URL_INFO_FILE_REGISTER_ADDRESS ? entry.registerAddress : entry.fileSize, pBuffer,
                           piSize);
        return 0;
      case URL_INFO_SCHEME:
        copyInt32ToBuffer(entry.scheme, pBuffer, piSize);
        return 0;
      case URL_INFO_FILENAME:
        copyStringToBuffer(entry.fileName, pBuffer, piSize);
        return 0;
      default:
        return 0;
    }
  });
}

}  // extern "C"
