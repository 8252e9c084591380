// Registry key wrappers over the file-backed registry.
#include "support/registry_utils.h"

namespace zo {

long CreateRegistryKey(platform::RegKey parent, const std::string& subKey, uint32_t options, uint32_t /*accessRights*/,
                       const void* /*securityAttributes*/, platform::RegKey* key, uint32_t* disposition) {
  return platform::RegCreateKey(parent, subKey, options, key, disposition);
}

long OpenRegistryKey(platform::RegKey parent, const std::string& subKey, uint32_t /*accessRights*/,
                     platform::RegKey* key) {
  return platform::RegOpenKey(parent, subKey, key);
}

long DeleteRegistryKey(platform::RegKey parent, const std::string& subKey) {
  return platform::RegDeleteTree(parent, subKey);
}

}  // namespace zo
