// In-process COM servers: class factories, class and type-library registration in our registry
// store, creating objects by class id, and the dispatch interface with its variants.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/com.h"

namespace platform {

inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT CTL_E_SETNOTSUPPORTED = static_cast<HRESULT>(0x800A017Fu);


struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) = 0;
  virtual HRESULT LockServer(int lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The exports of an in-process server, bound by name.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** ppv);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();

// ---- registration (below "SOFTWARE\Classes" of the system scope of the registry store) ----
struct ClassRegistration {
  CLSID clsid;
  std::string progId;          // empty: none
  std::string typeName;        // default value of the class key
  std::string serverPath;      // the library's file
  std::string threadingModel;  // "Apartment", "Both", ...; empty: none
  bool control = false;        // an ActiveX control: the "Control" key
  int toolboxBitmap = -1;      // resource number; -1: none
  uint32_t miscStatus = 0;     // written when control is set
  GUID typeLib = GUID_NULL;    // GUID_NULL: none
  std::string version;         // "1.0"; empty: none
};
// S_OK, or E_ACCESSDENIED when the store refuses a key or value.
HRESULT RegisterClassServer(const ClassRegistration& registration);
// Removes the class key and its ProgID key; S_OK also when they were not there.
HRESULT UnregisterClassServer(REFCLSID clsid, const std::string& progId);
// The registered in-process server of a class; empty when not registered.
std::string RegisteredServerPath(REFCLSID clsid);

struct TypeLibRegistration {
  GUID libId;
  uint16_t major = 1, minor = 0;
  std::string helpString;  // default value of the version key
  std::string helpFile;    // "NAME.hlp", found in the library's directory
  std::string path;        // the file holding the type library
  struct Interface {
    IID iid;
    std::string name;
  };
  std::vector<Interface> interfaces;
};
HRESULT RegisterTypeLib(const TypeLibRegistration& registration);
// Removes the version's key (and the library's key when no version is left) and its interfaces.
HRESULT UnRegisterTypeLib(const GUID& libId, uint16_t major, uint16_t minor, const std::vector<IID>& interfaces);

// ---- activation ----
// Loads the registered server (kept loaded for the life of the process) and asks its
// DllGetClassObject. REGDB_E_CLASSNOTREG for an unknown class, CO_E_DLLNOTFOUND when the
// library does not load, CO_E_ERRORINDLL when it lacks the export.
HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, REFIID iid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid, void** ppv);

// ---- dispatch ----
using DISPID = int32_t;
inline constexpr DISPID DISPID_HWND = -515;
inline constexpr DISPID DISPID_ABOUTBOX = -552;
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;

inline constexpr uint16_t VT_EMPTY = 0;
inline constexpr uint16_t VT_I4 = 3;
inline constexpr uint16_t VT_BOOL = 11;
struct VARIANT {
  uint16_t vt = VT_EMPTY;
  int32_t lVal = 0;
};
struct DISPPARAMS {
  VARIANT* rgvarg = nullptr;  // last argument first
  uint32_t cArgs = 0;
};
struct EXCEPINFO {
  HRESULT scode = S_OK;
  std::string description;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetIDsOfNames(const char* name, DISPID* dispid) = 0;
  // DISP_E_EXCEPTION with the error in *exception when a member fails.
  virtual HRESULT Invoke(DISPID dispid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception) = 0;

 protected:
  ~IDispatch() = default;
};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// CAUUID and ISpecifyPropertyPages: <zocom/com.h>.

// Makes a class object known to CoGetClassObject in this process (ahead of the registry), as the
// system does for its own classes. The object must outlive every activation; it is not counted.
void CoRegisterClassObject(REFCLSID clsid, IClassFactory* factory);

}  // namespace platform
