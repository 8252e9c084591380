// Network configuration helpers used by the capture-driver binding: enumerations of a class's
// components, a component's binding paths and a path's binding interfaces. Every output is
// cleared before the call; each returns the COM result.
#pragma once

#include "platform/netcfg.h"

namespace zo {

platform::HRESULT GetBindingInterfaces(platform::INetCfgBindingPath* path,
                                       platform::IEnumNetCfgBindingInterface** enumeration);
platform::HRESULT GetBindingPaths(platform::INetCfgComponent* component, uint32_t flags,
                                  platform::IEnumNetCfgBindingPath** enumeration);
platform::HRESULT GetClassComponents(platform::INetCfg* configuration, const platform::GUID& classGuid,
                                     platform::IEnumNetCfgComponent** enumeration);
// Resets the enumeration and fetches its first element.
template <typename Enumeration, typename Element>
platform::HRESULT GetFirstFromEnumeration(Enumeration* enumeration, Element** element) {
  *element = nullptr;
  platform::HRESULT hr = enumeration->Reset();
  if (platform::SUCCEEDED(hr)) hr = enumeration->Next(1, element, nullptr);
  return hr;
}

}  // namespace zo
