// Front of the setting operations behind the exports: files, process memory and the registry.
// Implemented by the settings persistence sources (setting.cpp); the exports call only these operations,
// always with the process-wide lock held.
#pragma once

#include <cstdint>
#include <string>

namespace zo {

class CPropList;

class CSetting {
 public:
  static void exportList(const std::string& name, CPropList& list, int scope, int storageFlags);
  // Registers the new list in parentList at slot when parentList is given; returns the new list.
  static CPropList* importList(const std::string& name, int scope, int storageFlags, CPropList* parentList,
                               uint16_t slot);
  static void updateList(const std::string& name, CPropList& list, int scope, int storageFlags);
  static void deleteSetting(const std::string& name, int scope, int storageFlags);
  static bool doesSettingExist(const std::string& name, int scope, int storageFlags);
  static std::string getContentDescriptor(const std::string& name, int scope, int storageFlags);
  // The process-memory table.
  // The text stored under name; ECantAccessData when there is none.
  static std::string findInRAM(const std::string& name);
  static std::string readFromRAM(const std::string& name);
  static void writeToRAM(const std::string& name, const std::string& text);
};

}  // namespace zo
