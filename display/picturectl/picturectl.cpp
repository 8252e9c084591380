// The picturectl module: its application object and the library's COM exports.
#include "picturectl.h"

#include "picturectl_ctrl.h"
#include "picturectl_idl.h"
#include "picturectl_prop_page.h"

using namespace platform;

// Gives COM its entry points into the control library and ties the module object to loading and
// unloading. Class requests, unload checks and class registration all go to the static side of
// COleObjectFactory, while the type library is registered separately from the record built here.
CpicturectlApp theApp;

namespace {

// Process attach and detach: the module object's start and end.
struct ModuleLifetime {
  // Static construction runs in definition order within a file, so theApp must stay defined above
  // this object; destruction is reversed, so ExitInstance still finds theApp alive.
  ModuleLifetime() { theApp.InitInstance(); }
  ~ModuleLifetime() { theApp.ExitInstance(); }
} g_moduleLifetime;

TypeLibRegistration typeLibrary() {
  TypeLibRegistration r;
  r.libId = PICTURECTLLib::LIBID;
  r.major = PICTURECTLLib::kMajor;
  r.minor = PICTURECTLLib::kMinor;
  r.helpString = PICTURECTLLib::kHelpString;
  r.helpFile = PICTURECTLLib::kHelpFile;
  // An interface added here must also join the list in DllUnregisterServer, which names the same
  // two ids.
  r.interfaces = {{PICTURECTLLib::_Dpicturectl::iid, "_Dpicturectl"},
                  {PICTURECTLLib::_DpicturectlEvents::iid, "_DpicturectlEvents"}};
  return r;
}

}  // namespace

bool CpicturectlApp::InitInstance() { return COleControlModule::InitInstance(); }
int CpicturectlApp::ExitInstance() { return COleControlModule::ExitInstance(); }

extern "C" {

ZO_PICTURECTL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  return ole::COleObjectFactory::GetClassObject(clsid, iid, ppv);
}

// S_FALSE is also a success code, so callers must compare with S_OK.
ZO_PICTURECTL_EXPORT HRESULT DllCanUnloadNow() { return ole::COleObjectFactory::CanUnloadNow() ? S_OK : S_FALSE; }

ZO_PICTURECTL_EXPORT HRESULT DllRegisterServer() {
  // A type library failure returns before any class is registered.
  if (!ole::AfxOleRegisterTypeLib(typeLibrary())) return SELFREG_E_TYPELIB;
  if (!ole::COleObjectFactory::UpdateRegistryAll(true)) return SELFREG_E_CLASS;
  return S_OK;
}

ZO_PICTURECTL_EXPORT HRESULT DllUnregisterServer() {
  if (!ole::AfxOleUnregisterTypeLib(PICTURECTLLib::LIBID, PICTURECTLLib::kMajor, PICTURECTLLib::kMinor,
                                    {PICTURECTLLib::_Dpicturectl::iid, PICTURECTLLib::_DpicturectlEvents::iid}))
    return SELFREG_E_TYPELIB;
  if (!ole::COleObjectFactory::UpdateRegistryAll(false)) return SELFREG_E_CLASS;
  return S_OK;
}

}  // extern "C"
