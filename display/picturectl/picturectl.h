// The picturectl module object and the library's exports.
#pragma once

#include "platform/olectl.h"

// Declares the module object and the four COM entry points, which have C linkage and default
// visibility so they can be looked up by their plain names.
#define ZO_PICTURECTL_EXPORT __attribute__((visibility("default")))

class CpicturectlApp : public platform::ole::COleControlModule {
 public:
  bool InitInstance() override;
  int ExitInstance() override;
};

// Defined in picturectl.cpp, where a static object calls InitInstance and ExitInstance on it.
extern CpicturectlApp theApp;

extern "C" {
ZO_PICTURECTL_EXPORT platform::HRESULT DllGetClassObject(platform::REFCLSID clsid, platform::REFIID iid, void** ppv);
ZO_PICTURECTL_EXPORT platform::HRESULT DllCanUnloadNow();
ZO_PICTURECTL_EXPORT platform::HRESULT DllRegisterServer();
ZO_PICTURECTL_EXPORT platform::HRESULT DllUnregisterServer();
}
