// Network configuration helpers of the capture-driver binding.
#include "netcfg_helpers.h"

namespace zo {

using namespace platform;

HRESULT GetBindingInterfaces(INetCfgBindingPath* path, IEnumNetCfgBindingInterface** enumeration) {
  *enumeration = nullptr;
  // By the usual COM rule for output pointers, the caller owns the returned enumeration and
  // releases it.
  return path->EnumBindingInterfaces(enumeration);
}

HRESULT GetBindingPaths(INetCfgComponent* component, uint32_t flags, IEnumNetCfgBindingPath** enumeration) {
  *enumeration = nullptr;
  INetCfgComponentBindings* bindings = nullptr;
  HRESULT hr = component->QueryInterface(IID_INetCfgComponentBindings, reinterpret_cast<void**>(&bindings));
  if (SUCCEEDED(hr)) {
    hr = bindings->EnumBindingPaths(flags, enumeration);
    // Releases just the intermediate interface, whether or not the enumeration succeeded; an
    // enumeration handed out has its own reference.
    bindings->Release();
  }
  return hr;
}

HRESULT GetClassComponents(INetCfg* configuration, const GUID& classGuid, IEnumNetCfgComponent** enumeration) {
  *enumeration = nullptr;
  INetCfgClass* netClass = nullptr;
  HRESULT hr = configuration->QueryNetCfgClass(&classGuid, IID_INetCfgClass, reinterpret_cast<void**>(&netClass));
  if (SUCCEEDED(hr)) {
    hr = netClass->EnumComponents(enumeration);
    // netClass serves this one call. After a failed query there is nothing to release, hence the
    // place inside the branch.
    netClass->Release();
  }
  return hr;
}

}  // namespace zo
