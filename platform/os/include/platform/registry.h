// The registry: a file-backed tree of keys and values with a system and a user scope.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Result codes: the system's error numbers the callers test for.
inline constexpr long kRegSuccess = 0;
inline constexpr long kRegFileNotFound = 2;   // key or value missing
inline constexpr long kRegAccessDenied = 5;
inline constexpr long kRegInvalidHandle = 6;
inline constexpr long kRegInvalidParameter = 87;
inline constexpr long kRegMoreData = 234;     // buffer too small; size holds what is needed
inline constexpr long kRegNoMoreItems = 259;  // index past the last entry
inline constexpr long kRegBadPathName = 161;  // a name that would leave the store
inline constexpr long kRegBadDb = 1009;       // a key file that cannot be read
inline constexpr long kRegKeyDeleted = 1018;  // the handle's key was deleted meanwhile
inline constexpr long kRegChildMustBeVolatile = 1021;  // a persistent key below a volatile one

// Value types.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// Options of CreateKey.
inline constexpr uint32_t kRegOptionNonVolatile = 0;
inline constexpr uint32_t kRegOptionVolatile = 1;  // gone at the next boot (kept in a runtime directory)

// Dispositions of CreateKey.
inline constexpr uint32_t kRegCreatedNewKey = 1;
inline constexpr uint32_t kRegOpenedExistingKey = 2;

// A key handle. The two roots are predefined; others come from CreateKey or OpenKey.
using RegKey = intptr_t;
inline constexpr RegKey HKEY_LOCAL_MACHINE = -2;  // system scope
inline constexpr RegKey HKEY_CURRENT_USER = -1;   // user scope
inline constexpr RegKey kRegInvalidKey = 0;

// Sub-key paths use '\' (and '/') between names; names are case-insensitive like
// the original store, kept with the case they were created with. "." and ".."
// and empty names are refused with kRegBadPathName.
long RegCreateKey(RegKey parent, const std::string& subKey, uint32_t options, RegKey* key, uint32_t* disposition);
long RegOpenKey(RegKey parent, const std::string& subKey, RegKey* key);
long RegCloseKey(RegKey key);
// Deletes subKey with every key and value under it; an empty subKey empties the key itself.
long RegDeleteTree(RegKey parent, const std::string& subKey);
// Deletes one key that has no sub-keys.
long RegDeleteKey(RegKey parent, const std::string& subKey);

long RegSetValue(RegKey key, const std::string& name, uint32_t type, const void* data, uint32_t size);
// data may be null to ask for size and type; *size is in and out (bytes).
long RegQueryValue(RegKey key, const std::string& name, uint32_t* type, void* data, uint32_t* size);
long RegDeleteValue(RegKey key, const std::string& name);
// Enumeration by index, in a stable order (creation order); kRegNoMoreItems past the end.
long RegEnumKey(RegKey key, uint32_t index, std::string* name);
long RegEnumValue(RegKey key, uint32_t index, std::string* name, uint32_t* type, std::vector<uint8_t>* data);
long RegQueryInfoKey(RegKey key, uint32_t* subKeyCount, uint32_t* valueCount);

// A key with its values and sub-keys in memory, in creation order: what the two calls below read
// and write in one piece.
struct RegTreeValue {
  std::string name;
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};
struct RegTree {
  std::string name;  // the key's own name; empty for the top of a tree
  std::vector<RegTreeValue> values;
  std::vector<RegTree> subKeys;

  // The sub-key at path ('\' or '/' between names) below this one, made when missing, as
  // RegCreateKey would open or make it; null for a path RegCreateKey refuses.
  RegTree* createKey(const std::string& path);
  // The direct sub-key of that name (ASCII case ignored); null when there is none.
  const RegTree* findKey(const std::string& keyName) const;
  // Sets or replaces the value of that name (ASCII case ignored).
  void setValue(const std::string& valueName, uint32_t type, const void* data, uint32_t size);
  const RegTreeValue* findValue(const std::string& valueName) const;
};

// Reads subKey below parent with everything below it as one consistent snapshot: no writer of any
// process changes the store meanwhile. tree->name is left empty.
long RegReadTree(RegKey parent, const std::string& subKey, RegTree* tree);
// Makes subKey below parent (its missing parents are created as RegCreateKey does, with options)
// hold exactly tree, in one step: every reader of any process sees the old key or the new one
// whole, and a writer killed meanwhile leaves the old one. Its parts are written in one pass, and
// what an earlier writer left unfinished below the same parent is removed. tree.name is ignored.
long RegReplaceTree(RegKey parent, const std::string& subKey, const RegTree& tree, uint32_t options);

// While one lives, the calling thread holds the store's exclusive lock: its registry calls take no
// lock of their own and read each key file once. Each call still reaches the disk whole as it
// would alone; other threads and processes wait as for one long write, so the thread must not wait
// meanwhile for another that uses the registry, nor fork a child that does. Nests.
class RegBatch {
 public:
  RegBatch();
  ~RegBatch();
  RegBatch(const RegBatch&) = delete;
  RegBatch& operator=(const RegBatch&) = delete;
};

// Roots of the two scopes. Defaults: $ZO_REGISTRY_ROOT/{system,user} when set,
// else a per-user directory below the user's data directory. Tests redirect them.
void SetRegistryRoot(const std::string& directory);
std::string RegistryRoot();

}  // namespace platform
