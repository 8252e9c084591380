// Loads a producer with dlopen and resolves its exports by name.
#include "gentl_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace gentltest {

// Binds a producer library at run time and hands tests its exports as typed function pointers.
// Load opens the file and looks the names up one by one, and Unload puts the table back to its
// empty state. LoadedProducer wraps Load in a cache keyed by path for tests that share a producer,
// under a mutex. An export appears in three places that must agree: the field in Api, the ZO_BIND
// line in Load and the string in kExportNames.
std::string OutputDirectory() {
  if (const char* dir = std::getenv("ZO_TEST_OUTPUT_DIR")) return dir;
  char self[4096];
  // readlink does not write a terminating zero, so the string is built from the returned length.
  // On failure n is -1, the path stays empty and so does the result.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  // Cuts at the last slash, so /out/bin/gentl_test gives /out/bin without a trailing slash.
  return path.substr(0, path.rfind('/'));
}

// Starts from an empty table, so nothing of an earlier load survives in api. If dlopen succeeds
// but a name is missing, the result is false while api still holds the module and the names found,
// which Unload releases.
bool Load(const std::string& path, Api& api, std::string* error) {
  api = Api{};
  // RTLD_NOW makes unresolved functions fail here rather than at a later call. RTLD_LOCAL keeps
  // the exports out of the global scope, so producers with equal export names do not bind to each
  // other. RTLD_NODELETE leaves the library mapped after dlclose, so its static data survives an
  // Unload.
  api.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!api.module) {
    if (error) *error = dlerror();
    return false;
  }
  // A library without the ordinal table is refused, even when the functions are all present.
  api.ordinals = static_cast<const ZoGenTLOrdinalEntry*>(dlsym(api.module, ZO_GENTL_ORDINAL_TABLE_SYMBOL));
  bool ok = api.ordinals != nullptr;
// The field name serves as member, type source and symbol string at once, so a misspelled field
// does not compile or is not found. A missing name does not stop the run: error collects each one,
// as in "missing TLOpen; missing TLClose; ".
#define ZO_BIND(name)                                                  \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(api.module, #name)); \
  if (!api.name) {                                                     \
    ok = false;                                                        \
    if (error) *error += std::string("missing ") + #name + "; ";        \
  }
  ZO_BIND(GCGetInfo);
  ZO_BIND(GCGetLastError);
  ZO_BIND(GCInitLib);
  ZO_BIND(GCCloseLib);
  ZO_BIND(GCReadPort);
  ZO_BIND(GCWritePort);
  ZO_BIND(GCGetPortURL);
  ZO_BIND(GCGetPortInfo);
  ZO_BIND(GCGetNumPortURLs);
  ZO_BIND(GCGetPortURLInfo);
  ZO_BIND(GCReadPortStacked);
  ZO_BIND(GCWritePortStacked);
  ZO_BIND(GCRegisterEvent);
  ZO_BIND(GCUnregisterEvent);
  ZO_BIND(EventGetData);
  ZO_BIND(EventGetDataInfo);
  ZO_BIND(EventGetInfo);
  ZO_BIND(EventFlush);
  ZO_BIND(EventKill);
  ZO_BIND(TLOpen);
  ZO_BIND(TLClose);
  ZO_BIND(TLGetInfo);
  ZO_BIND(TLGetNumInterfaces);
  ZO_BIND(TLGetInterfaceID);
  ZO_BIND(TLGetInterfaceInfo);
  ZO_BIND(TLOpenInterface);
  ZO_BIND(TLUpdateInterfaceList);
  ZO_BIND(IFClose);
  ZO_BIND(IFGetInfo);
  ZO_BIND(IFGetNumDevices);
  ZO_BIND(IFGetDeviceID);
  ZO_BIND(IFUpdateDeviceList);
  ZO_BIND(IFGetDeviceInfo);
  ZO_BIND(IFOpenDevice);
  ZO_BIND(IFGetParentTL);
  ZO_BIND(DevGetPort);
  ZO_BIND(DevGetNumDataStreams);
  ZO_BIND(DevGetDataStreamID);
  ZO_BIND(DevOpenDataStream);
  ZO_BIND(DevGetInfo);
  ZO_BIND(DevClose);
  ZO_BIND(DevGetParentIF);
  ZO_BIND(DSAnnounceBuffer);
  ZO_BIND(DSAllocAndAnnounceBuffer);
  ZO_BIND(DSFlushQueue);
  ZO_BIND(DSStartAcquisition);
  ZO_BIND(DSStopAcquisition);
  ZO_BIND(DSGetInfo);
  ZO_BIND(DSGetBufferID);
  ZO_BIND(DSClose);
  ZO_BIND(DSRevokeBuffer);
  ZO_BIND(DSQueueBuffer);
  ZO_BIND(DSGetBufferInfo);
  ZO_BIND(DSGetBufferChunkData);
  ZO_BIND(DSGetParentDev);
  ZO_BIND(DSGetNumBufferParts);
  ZO_BIND(DSGetBufferPartInfo);
  ZO_BIND(DSAnnounceCompositeBuffer);
  ZO_BIND(DSGetBufferInfoStacked);
  ZO_BIND(DSGetBufferPartInfoStacked);
  ZO_BIND(DSGetNumFlows);
  ZO_BIND(DSGetFlowInfo);
  ZO_BIND(DSGetNumBufferSegments);
  ZO_BIND(DSGetBufferSegmentInfo);
  ZO_BIND(TLIZO_GCSetParam);
  ZO_BIND(TLIZO_IFGetDeviceInterfaceInfo);
  ZO_BIND(TLIZO_IFSetInterfaceParam);
  ZO_BIND(TLIZO_IFSetDeviceInfo);
  ZO_BIND(TLIZO_DevSetParam);
  ZO_BIND(TLIZO_DevGetInterfaceParam);
  ZO_BIND(TLIZO_DevSetInterfaceParam);
  ZO_BIND(TLIZO_DSQueueBufferEx);
  ZO_BIND(TLIZO_DSSetStreamParam);
  ZO_BIND(TLIZO_ForceIP);
  ZO_BIND(TLIZO_MACFromSerial);
  ZO_BIND(TLIZO_IsValidIPv4Address);
  ZO_BIND(TLIZO_DoAdressesMatch);
  ZO_BIND(TLIZO_DoAddressesMatch);
  ZO_BIND(TLIZO_InstallDriver);
  ZO_BIND(TLIZO_RemoveDriver);
  ZO_BIND(TLIZO_IsDriverInstalled);
  ZO_BIND(TLIZO_CreateBindingList);
  ZO_BIND(TLIZO_DeleteBindingList);
  ZO_BIND(TLIZO_QueryBindingInfo);
  ZO_BIND(TLIZO_ConfigureBindingPath);
  ZO_BIND(TLIZO_InstallDriverFromRegistry);
#undef ZO_BIND
  return ok;
}

// Can be called twice or on an Api that was never loaded, because the module is null then and
// dlclose is skipped.
void Unload(Api& api) {
  if (api.module) dlclose(api.module);
  api = Api{};
}

// The position is the ordinal order, which differs from the binding order above: TLIZO_GCSetParam
// is at index 22 here but is the 65th name bound. Keep the order when editing; a string too few
// would leave a null pointer at the end, one too many does not compile.
const char* const kExportNames[ZO_GENTL_EXPORT_COUNT] = {
    "GCGetInfo",
    "GCGetLastError",
    "GCInitLib",
    "GCCloseLib",
    "GCReadPort",
    "GCWritePort",
    "GCGetPortURL",
    "GCGetPortInfo",
    "GCGetNumPortURLs",
    "GCGetPortURLInfo",
    "GCReadPortStacked",
    "GCWritePortStacked",
    "GCRegisterEvent",
    "GCUnregisterEvent",
    "EventGetData",
    "EventGetDataInfo",
    "EventGetInfo",
    "EventFlush",
    "EventKill",
    "TLOpen",
    "TLClose",
    "TLGetInfo",
    "TLIZO_GCSetParam",
    "TLGetNumInterfaces",
    "TLGetInterfaceID",
    "TLGetInterfaceInfo",
    "TLOpenInterface",
    "TLUpdateInterfaceList",
    "IFClose",
    "IFGetInfo",
    "IFGetNumDevices",
    "IFGetDeviceID",
    "IFUpdateDeviceList",
    "IFGetDeviceInfo",
    "IFOpenDevice",
    "IFGetParentTL",
    "TLIZO_IFGetDeviceInterfaceInfo",
    "TLIZO_IFSetInterfaceParam",
    "TLIZO_IFSetDeviceInfo",
    "DevGetPort",
    "DevGetNumDataStreams",
    "DevGetDataStreamID",
    "DevOpenDataStream",
    "DevGetInfo",
    "DevClose",
    "DevGetParentIF",
    "TLIZO_DevSetParam",
    "TLIZO_DevGetInterfaceParam",
    "TLIZO_DevSetInterfaceParam",
    "DSAnnounceBuffer",
    "DSAllocAndAnnounceBuffer",
    "DSFlushQueue",
    "DSStartAcquisition",
    "DSStopAcquisition",
    "DSGetInfo",
    "DSGetBufferID",
    "DSClose",
    "DSRevokeBuffer",
    "DSQueueBuffer",
    "DSGetBufferInfo",
    "DSGetBufferChunkData",
    "DSGetParentDev",
    "DSGetNumBufferParts",
    "DSGetBufferPartInfo",
    "DSAnnounceCompositeBuffer",
    "DSGetBufferInfoStacked",
    "DSGetBufferPartInfoStacked",
    "DSGetNumFlows",
    "DSGetFlowInfo",
    "DSGetNumBufferSegments",
    "DSGetBufferSegmentInfo",
    "TLIZO_DSQueueBufferEx",
    "TLIZO_DSSetStreamParam",
    "TLIZO_ForceIP",
    "TLIZO_MACFromSerial",
    "TLIZO_IsValidIPv4Address",
    "TLIZO_DoAdressesMatch",
    "TLIZO_DoAddressesMatch",
    "TLIZO_InstallDriver",
    "TLIZO_RemoveDriver",
    "TLIZO_IsDriverInstalled",
    "TLIZO_CreateBindingList",
    "TLIZO_DeleteBindingList",
    "TLIZO_QueryBindingInfo",
    "TLIZO_ConfigureBindingPath",
    "TLIZO_InstallDriverFromRegistry",
};

Api& LoadedProducer(const std::string& path) {
  // The lock is held during the load as well, so two threads asking for the same path load it once
  // and the second gets the finished table.
  static std::mutex lock;
  static std::map<std::string, Api> producers;
  std::lock_guard<std::mutex> guard(lock);
  auto found = producers.find(path);
  if (found != producers.end()) return found->second;
  // References into a std::map stay valid when other paths are added, so callers may keep the
  // result. The entry exists before Load has run, but a failed load aborts the process, so a
  // half-filled entry is never handed out.
  Api& api = producers[path];
  std::string error;
  if (!Load(path, api, &error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
    std::abort();
  }
  return api;
}

std::string InterfaceIDContaining(Api& api, TL_HANDLE tl, const char* part) {
  // If the count cannot be read it stays 0, the loop is skipped and the result is empty.
  uint32_t count = 0;
  api.TLGetNumInterfaces(tl, &count);
  std::string found;
  for (uint32_t i = 0; i < count; ++i) {
    // Cleared on each round, so an id from the round before cannot match again when the next query
    // fails.
    char id[512] = {};
    size_t size = sizeof(id);
    api.TLGetInterfaceID(tl, i, id, &size);
    if (std::string(id).find(part) != std::string::npos) found = id;
  }
  return found;
}

}  // namespace gentltest
