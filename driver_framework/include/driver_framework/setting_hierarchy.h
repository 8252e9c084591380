// Setting hierarchy tables: which setting each stored setting is based on, kept beside the setting
// in its XML text (file or process memory) or as a tree of empty registry keys.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/expat_impl.h"

namespace zo {

class LogMsgWriter;

// Setting name -> name of the setting it is based on ("" for a root), ordered by name.
using SettingHierarchyMap = std::map<std::string, std::string>;

// Stores and reads hierarchy tables. The log writer is not owned and may be null. Reentrant; the
// caller serialises access to one setting (the object model's cross-process lock).
class SettingHierarchyProcessor {
 public:
  explicit SettingHierarchyProcessor(LogMsgWriter* log) : m_log(log) {}

  // Empties hierarchy and fills it from the registry (bit 0 of storageFlags), process memory
  // (0x4000) or the setting file. Raises zo::ECantAccessData when the setting cannot be read.
  void query(const std::string& settingName, SettingHierarchyMap& hierarchy, int storageFlags, int scope) const;
  // Nothing for an empty map. File errors are logged; registry and memory failures raise
  // zo::ECantAccessData.
  void store(const std::string& settingName, const SettingHierarchyMap& hierarchy, int storageFlags,
             int scope) const;
  // Registry only (bit 0 or 1): deletes the setting's hierarchy key; true when it was deleted.
  bool deleteHierarchy(const std::string& settingName, int storageFlags, int scope) const;

  // The file a setting name stands for: ".xml" appended unless the last path piece has an extension.
  static std::string SettingFileName(const std::string& settingName);
  // The "HierarchyTable" element text: "Base" outermost, each setting inside its base.
  static std::string BuildHierarchyTable(const SettingHierarchyMap& hierarchy);
  // Inserts table before the second "<PropList" of text; false (text unchanged) without one.
  static bool InsertHierarchyTable(std::string& text, const std::string& table);

 private:
  void queryXML(const std::string& settingName, SettingHierarchyMap& hierarchy, int storageFlags) const;
  void storeInMemory(const std::string& settingName, const std::string& table) const;
  void storeInFile(const std::string& settingName, const std::string& table) const;

  LogMsgWriter* m_log;
};

// The registry form of the tables, below "SOFTWARE\Ostrand\Settings" of the scope's root.
namespace SettingHierarchyProcessorImpl {
void query(LogMsgWriter* log, const std::string& settingName, SettingHierarchyMap& hierarchy, int scope);
void store(LogMsgWriter* log, const std::string& settingName, const SettingHierarchyMap& hierarchy,
           int storageFlags, int scope);
bool deleteHierarchy(LogMsgWriter* log, const std::string& settingName, int scope);
}  // namespace SettingHierarchyProcessorImpl

// Reads the "HierarchyTable" element of a setting text. Bound to one thread.
class SettingHierarchyXMLParser : public CExpatImpl {
 public:
  explicit SettingHierarchyXMLParser(LogMsgWriter* log) : m_log(log) {}
  ~SettingHierarchyXMLParser() override;

  // Creates the parser and parses the whole text; false on an XML error (what was read stays).
  bool ParseText(const std::string& text);
  const SettingHierarchyMap& hierarchy() const { return m_hierarchy; }

  void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;
  void OnEndElement(const XML_Char* name) override;
  void OnPostCreate() override;

 private:
  LogMsgWriter* m_log;
  bool m_tableStarted = false;
  bool m_tableEnded = false;
  std::vector<std::string> m_names;  // open entries, innermost last
  SettingHierarchyMap m_hierarchy;
};

}  // namespace zo
