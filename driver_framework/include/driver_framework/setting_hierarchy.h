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
  // Writes the setting text staged in process memory under stagedName to settingName's file with the
  // table of hierarchy inserted, in one crash-safe replace of the file. Raises zo::ECantAccessData when
  // the staged text cannot be read or the file cannot be written (the old file then stays).
  void storeFileWithTable(const std::string& settingName, const std::string& stagedName,
                          const SettingHierarchyMap& hierarchy) const;
  // The names of the lists a stored setting holds at listPath below its root list (the settings of
  // a driver's tree); empty when the setting or the path cannot be read.
  std::vector<std::string> storedLists(const std::string& settingName, const std::vector<std::string>& listPath,
                                       int storageFlags, int scope) const;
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
  // Collects the names of the lists found at listPath below the root "PropList" while parsing.
  void WatchListPath(const std::vector<std::string>& listPath) { m_watchedPath = listPath; }
  const std::vector<std::string>& listsAtWatchedPath() const { return m_listsAtPath; }

  void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;
  void OnEndElement(const XML_Char* name) override;
  void OnPostCreate() override;

 private:
  LogMsgWriter* m_log;
  bool m_tableStarted = false;
  bool m_tableEnded = false;
  std::vector<std::string> m_names;  // open entries, innermost last
  SettingHierarchyMap m_hierarchy;
  std::vector<std::string> m_openLists;  // names of the open "PropList" elements, innermost last
  std::vector<std::string> m_watchedPath;
  std::vector<std::string> m_listsAtPath;
};

}  // namespace zo
