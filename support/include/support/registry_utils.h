// Registry key wrappers over the file-backed registry; each returns the registry's result code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace zo {

// Creates or opens a key. Access rights and security attributes have no meaning for the
// file-backed store and are accepted for the callers' sake only.
long CreateRegistryKey(platform::RegKey parent, const std::string& subKey, uint32_t options, uint32_t accessRights,
                       const void* securityAttributes, platform::RegKey* key, uint32_t* disposition);
long OpenRegistryKey(platform::RegKey parent, const std::string& subKey, uint32_t accessRights,
                     platform::RegKey* key);
// Deletes a key with all its sub-keys and values.
long DeleteRegistryKey(platform::RegKey parent, const std::string& subKey);

}  // namespace zo
