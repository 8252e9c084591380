// Settings in the registry store: one key per list and property, values for type, slot, flags and data.
#pragma once

#include <cstdint>
#include <string>

namespace zo {

class CPropList;

// Stateless; every operation runs under the object model's process-wide lock.
class CSettingImpl {
 public:
  static void exportList(const std::string& name, CPropList& list, int scope, int storageFlags);
  static CPropList* importList(const std::string& name, int scope, int storageFlags, CPropList* parentList,
                               uint16_t slot);
  static void updateSetting(const std::string& name, CPropList& list, int scope, int storageFlags);
  static void deleteSetting(const std::string& name, int scope);
  static bool doesSettingExist(const std::string& name, int scope);
  static std::string getContentDescriptor(const std::string& name, int scope, int storageFlags);
};

// "SOFTWARE\Ostrand\Settings", below the hive of the scope.
extern const char* const kSettingsBaseKey;

}  // namespace zo
