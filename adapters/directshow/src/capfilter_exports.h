// The exports of libcapfilter.so, which hosts and installers bind by name: the COM server entry points
// and the KPF_ device registration functions (0 for success, 1 when nothing was done, else the filter
// mapper's HRESULT).
#pragma once

#include <cstdint>

#include "zocom/com.h"

extern "C" {

// Process attach (reason 1) and detach (0); the library's own load and unload run it. Returns 1.
int DllMain(void* instance, uint32_t reason, void* reserved);
platform::HRESULT DllGetClassObject(platform::REFCLSID clsid, platform::REFIID iid, void** ppv);
platform::HRESULT DllCanUnloadNow();
platform::HRESULT DllRegisterServer();
platform::HRESULT DllUnregisterServer();
platform::HRESULT DllInstall(int install, const wchar_t* commandLine);

int KPF_GetDeviceCount(int* count);
// infoType 0 product, 1 serial, 2 friendly name; *length takes the size needed, terminator included.
int KPF_GetDeviceInfo(int index, int infoType, char* buffer, unsigned* length, int* infoTypeValid);
int KPF_RegisterAllDevices(int unused);
int KPF_RegisterDevice(int index, const char* product, const char* friendlyName, const char* serial, int unused);
int KPF_UnregisterAllDevices(int unused);
int KPF_UnregisterDevice(int index, const char* product, const char* friendlyName, const char* serial, int unused);

}  // extern "C"
