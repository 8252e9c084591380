// The exports of libcapfilter.so: the COM server entry points and the KPF_ device registration
// functions. Every KPF_ function returns 0 for success, 1 when nothing was done, else the
// filter mapper's HRESULT.
#include "capfilter_exports.h"

#include <cstring>

#include "capfilter_server.h"
#include "platform/registry.h"
#include "registry_database.h"
#include "slot_table.h"
#include "wx_dll_app.h"

using namespace platform;

#define CAPFILTER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr uint32_t DLL_PROCESS_DETACH = 0;
constexpr uint32_t DLL_PROCESS_ATTACH = 1;
}  // namespace

// wx is not started here: this runs while the library loads, on whatever thread loads it. The first
// property page that shows itself starts it on the host's user-interface thread (WxDllStartup).
CAPFILTER_EXPORT int DllMain(void* /*instance*/, uint32_t reason, void* /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    InstallFilterMapperClass();
    DllInitTemplates(CapfilterTemplates(), CapfilterTemplateCount(), true);
  } else if (reason == DLL_PROCESS_DETACH) {
    WxDllCleanup();
    DllInitTemplates(CapfilterTemplates(), CapfilterTemplateCount(), false);
  }
  return 1;
}

namespace {
// Load and unload of the library stand for process attach and detach.
struct ProcessAttach {
  ProcessAttach() { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
  ~ProcessAttach() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }
} g_processAttach;
}  // namespace

CAPFILTER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  return DllGetClassObjectFromTemplates(CapfilterTemplates(), CapfilterTemplateCount(), clsid, iid, ppv);
}

CAPFILTER_EXPORT HRESULT DllCanUnloadNow() { return DllCanUnloadNowFromTemplates(); }

CAPFILTER_EXPORT HRESULT DllRegisterServer() { return RegisterAllDeviceSlots(); }

CAPFILTER_EXPORT HRESULT DllUnregisterServer() {
  HRESULT hr = S_OK;
  IFilterMapper2* mapper = ObtainFilterMapper(false, &hr);
  if (!mapper) return hr;
  hr = UnregisterAllDeviceSlots(mapper);
  ClearDeviceDatabase();
  mapper->Release();
  return hr == HRESULT_ERROR_FILE_NOT_FOUND ? S_OK : hr;
}

CAPFILTER_EXPORT HRESULT DllInstall(int install, const wchar_t* /*commandLine*/) {
  return install ? DllRegisterServer() : DllUnregisterServer();
}

CAPFILTER_EXPORT int KPF_GetDeviceCount(int* count) {
  if (!count) return 1;
  *count = RepairDeviceCount();
  return 0;
}

CAPFILTER_EXPORT int KPF_GetDeviceInfo(int index, int infoType, char* buffer, unsigned* length, int* infoTypeValid) {
  if (infoTypeValid) *infoTypeValid = (infoType >= 0 && infoType <= 2) ? 1 : 0;
  if (!infoTypeValid && !length) return 1;
  std::string product, serial, friendlyName;
  if (!ReadDeviceEntry(index, &product, &serial, &friendlyName)) return 1;
  const std::string* text = nullptr;
  switch (infoType) {
    case 0: text = &product; break;
    case 1: text = &serial; break;
    case 2: text = &friendlyName; break;
    default: return 1;
  }
  if (!length) return 1;
  const unsigned needed = unsigned(text->size() + 1);
  const unsigned given = *length;
  *length = needed;
  if (given >= needed && buffer) std::memcpy(buffer, text->c_str(), needed);
  return 0;
}

CAPFILTER_EXPORT int KPF_RegisterAllDevices(int /*unused*/) { return int(RegisterAllDeviceSlots()); }

CAPFILTER_EXPORT int KPF_RegisterDevice(int index, const char* product, const char* friendlyName, const char* serial,
                                        int /*unused*/) {
  if (index < 0 || !product || !friendlyName || !serial) return 1;
  RegBatch batch;  // hundreds of keys: one lock for all of them
  int n = FindDeviceEntryBySerial(serial);
  if (n == -1) {
    n = RepairDeviceCount();  // FindDeviceEntryBySerial has repaired it
    if (n >= kSlotCount) return 1;  // no slot left: refused, nothing stored
    WriteDeviceEntry(n, product, serial, friendlyName);
    WriteDeviceCount(n + 1);
  } else {
    UnregisterDeviceSlot(n);
    WriteDeviceEntry(n, product, serial, friendlyName);
  }
  HRESULT hr = S_OK;
  IFilterMapper2* mapper = ObtainFilterMapper(true, &hr);
  if (!mapper) return 1;
  hr = RegisterDeviceSlot(mapper, n, friendlyName);
  mapper->Release();
  return int(hr);
}

CAPFILTER_EXPORT int KPF_UnregisterAllDevices(int /*unused*/) {
  HRESULT hr = S_OK;
  IFilterMapper2* mapper = ObtainFilterMapper(true, &hr);
  if (!mapper) return 0;
  hr = UnregisterAllDeviceSlots(mapper);
  ClearDeviceDatabase();
  mapper->Release();
  return int(hr);
}

CAPFILTER_EXPORT int KPF_UnregisterDevice(int /*index*/, const char* /*product*/, const char* /*friendlyName*/,
                                          const char* serial, int /*unused*/) {
  if (!serial) return 1;
  RegBatch batch;
  return int(UnregisterDeviceSlot(FindDeviceEntryBySerial(serial)));
}

// Exports by ordinal, kept as data; callers bind by name.
struct CapfilterOrdinal {
  int ordinal;
  const char* name;
};
CAPFILTER_EXPORT const CapfilterOrdinal capfilterOrdinalTable[] = {
    {1, "DllInstall"},        {2, "KPF_GetDeviceCount"},      {3, "KPF_GetDeviceInfo"},
    {4, "KPF_RegisterAllDevices"}, {5, "KPF_RegisterDevice"}, {6, "KPF_UnregisterAllDevices"},
    {7, "KPF_UnregisterDevice"}, {8, "DllCanUnloadNow"},      {9, "DllGetClassObject"},
    {10, "DllMain"},          {11, "DllRegisterServer"},      {12, "DllUnregisterServer"},
    {0, nullptr}};
