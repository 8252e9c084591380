// Setting hierarchy tables in setting texts (files, process memory) and in the registry.
#include "driver_framework/setting_hierarchy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "objmodel/objmodel.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/registry_utils.h"
#include "support/string_utils.h"
#include "support/system_info.h"

namespace zo {
namespace {

constexpr const char* kRootKey = "SOFTWARE\\Ostrand\\Settings";
constexpr const char* kBase = "Base";
constexpr const char* kPropListTag = "<PropList";
constexpr uint32_t kAllAccess = 0xF003F;
constexpr uint32_t kReadAccess = 0x20019;

std::string AccessText(const std::string& name) { return "Can't access data '" + name + "'"; }

// Pieces of text between any of the delimiters, empty pieces skipped.
std::vector<std::string> Pieces(const std::string& text, const char* delimiters) {
  std::vector<std::string> pieces;
  SplitString(text, delimiters, pieces);
  return pieces;
}

std::string EscapeAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Attribute-value normalisation would turn these into blanks.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes name's entry and, inside it, the entries of the settings based on it. A name is written
// once, so a map with a cycle cannot recurse without end.
void AppendEntry(const SettingHierarchyMap& hierarchy, const std::string& name, std::set<std::string>& written,
                 std::string& out) {
  if (!written.insert(name).second) return;
  out += "<HierarchyEntry name=\"" + EscapeAttribute(name) + "\">\n";
  for (const auto& [setting, base] : hierarchy)
    if (base == name) AppendEntry(hierarchy, setting, written, out);
  out += "</HierarchyEntry>\n";
}

// A read that fails after the file opened, as opposed to one that cannot open it.
bool IsReadError(int error) { return error == EIO || error == EFBIG || error == EINVAL; }

// A write that fails on the content (a full disk), as opposed to one that cannot create the file.
bool IsWriteError(int error) { return error == ENOSPC || error == EIO || error == EFBIG || error == EDQUOT; }

std::string ReadFromMemory(const std::string& name) {
  unsigned int size = 0;
  if (zoReadSettingFromRAM(name.c_str(), nullptr, &size, 0, 0) != 0 || size == 0) throw ECantAccessData(AccessText(name));
  std::string buffer(size, '\0');
  if (zoReadSettingFromRAM(name.c_str(), buffer.data(), &size, 0, 0) != 0) throw ECantAccessData(AccessText(name));
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

// ------------------------------------------------------------------------------------------
// Registry
// ------------------------------------------------------------------------------------------

// Closes a registry key on scope exit.
class KeyHolder {
 public:
  KeyHolder() = default;
  ~KeyHolder() {
    if (m_key != platform::kRegInvalidKey) platform::RegCloseKey(m_key);
  }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  platform::RegKey* out() { return &m_key; }
  platform::RegKey get() const { return m_key; }

 private:
  platform::RegKey m_key = platform::kRegInvalidKey;
};

platform::RegKey ScopeRoot(int scope) {
  return scope == 0 ? platform::HKEY_LOCAL_MACHINE : platform::HKEY_CURRENT_USER;
}
std::string HierarchyKeyName(const std::string& settingName) { return settingName + "_SettingHierarchy"; }
std::string SystemText(long code) { return FormatSystemErrorMessage(int(code)); }

// The table as a key tree: a key for name holding the keys of the settings based on it.
void BuildTree(LogMsgWriter* log, const SettingHierarchyMap& hierarchy, const std::string& name,
               platform::RegTree& parent, std::set<std::string>& written) {
  if (!written.insert(name).second) return;
  if (!parent.createKey(name)) {
    if (log)
      log->writeError("%s: ERROR!!! Could not create key %s while processing setting hierarchy.\n",
                      "zo::SettingHierarchyProcessorImpl::doStore", name.c_str());
    return;
  }
  platform::RegTree entry;
  for (const auto& [setting, base] : hierarchy)
    if (base == name) BuildTree(log, hierarchy, setting, entry, written);
  // createKey's pointer is valid only until the next key is made in parent.
  parent.createKey(name)->subKeys = std::move(entry.subKeys);
}

void Walk(platform::RegKey key, const std::string& parentName, SettingHierarchyMap& hierarchy) {
  std::string name;
  for (uint32_t i = 0; platform::RegEnumKey(key, i, &name) == platform::kRegSuccess; ++i) {
    KeyHolder child;
    if (OpenRegistryKey(key, name, kReadAccess, child.out()) != platform::kRegSuccess) continue;
    hierarchy[name] = parentName;
    Walk(child.get(), name, hierarchy);
  }
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Registry form
// ------------------------------------------------------------------------------------------

namespace SettingHierarchyProcessorImpl {

void store(LogMsgWriter* log, const std::string& settingName, const SettingHierarchyMap& hierarchy,
           int storageFlags, int scope) {
  KeyHolder root;
  uint32_t disposition = 0;
  if (CreateRegistryKey(ScopeRoot(scope), kRootKey, platform::kRegOptionNonVolatile, kAllAccess, nullptr, root.out(),
                        &disposition) != platform::kRegSuccess) {
    if (log)
      log->writeError("%s: ERROR!!! Couldn't create root key (%s).\n", "zo::SettingHierarchyProcessorImpl::store",
                      kRootKey);
    throw ECantAccessData(kRootKey);
  }
  const std::string keyName = HierarchyKeyName(settingName);
  const uint32_t options = (storageFlags & sfVolatile) ? platform::kRegOptionVolatile : platform::kRegOptionNonVolatile;
  // The whole table replaces the old one in one step: a writer killed meanwhile leaves the old table.
  platform::RegTree table;
  std::set<std::string> written;
  BuildTree(log, hierarchy, kBase, table, written);
  if (platform::RegReplaceTree(root.get(), keyName, table, options) != platform::kRegSuccess)
    throw ECantAccessData(std::string(kRootKey) + "\\" + keyName);
}

void query(LogMsgWriter* log, const std::string& settingName, SettingHierarchyMap& hierarchy, int scope) {
  KeyHolder root;
  if (OpenRegistryKey(ScopeRoot(scope), kRootKey, kReadAccess, root.out()) != platform::kRegSuccess) {
    if (log)
      log->writeError("%s: ERROR!!! Could not open root key (%s).\n", "zo::SettingHierarchyProcessorImpl::query",
                      kRootKey);
    throw ECantAccessData(kRootKey);
  }
  const std::string keyName = HierarchyKeyName(settingName);
  KeyHolder key;
  const long code = OpenRegistryKey(root.get(), keyName, kReadAccess, key.out());
  if (code == platform::kRegFileNotFound) {
    if (log)
      log->writeWarning("%s: Could not open key %s\\%s. System message: %s.\n",
                        "zo::SettingHierarchyProcessorImpl::query", kRootKey, keyName.c_str(), SystemText(code).c_str());
    return;
  }
  if (code != platform::kRegSuccess) {
    if (log)
      log->writeError("%s: ERROR!!! Could not open key %s\\%s. System message: %s\n",
                      "zo::SettingHierarchyProcessorImpl::query", kRootKey, keyName.c_str(), SystemText(code).c_str());
    throw ECantAccessData(std::string(kRootKey) + "\\" + keyName);
  }
  Walk(key.get(), std::string(), hierarchy);
}

bool deleteHierarchy(LogMsgWriter* log, const std::string& settingName, int scope) {
  KeyHolder root;
  if (OpenRegistryKey(ScopeRoot(scope), kRootKey, kReadAccess, root.out()) != platform::kRegSuccess) {
    if (log)
      log->writeWarning("%s: WARNING!!! Couldn't open root key (%s).\n",
                        "zo::SettingHierarchyProcessorImpl::deleteHierarchy", kRootKey);
    return false;
  }
  return DeleteRegistryKey(root.get(), HierarchyKeyName(settingName)) == platform::kRegSuccess;
}

}  // namespace SettingHierarchyProcessorImpl

// ------------------------------------------------------------------------------------------
// Processor
// ------------------------------------------------------------------------------------------

std::string SettingHierarchyProcessor::SettingFileName(const std::string& settingName) {
  const std::vector<std::string> pieces = Pieces(settingName, "/\\");
  if (!pieces.empty() && Pieces(pieces.back(), ".").size() < 2) return settingName + ".xml";
  return settingName;
}

std::string SettingHierarchyProcessor::BuildHierarchyTable(const SettingHierarchyMap& hierarchy) {
  std::string out = "<HierarchyTable>\n";
  std::set<std::string> written;
  AppendEntry(hierarchy, kBase, written, out);
  out += "</HierarchyTable>\n";
  return out;
}

bool SettingHierarchyProcessor::InsertHierarchyTable(std::string& text, const std::string& table) {
  const size_t first = text.find(kPropListTag);
  if (first == std::string::npos) return false;
  const size_t second = text.find(kPropListTag, first + 1);
  if (second == std::string::npos) return false;
  text.insert(second, table);
  return true;
}

void SettingHierarchyProcessor::query(const std::string& settingName, SettingHierarchyMap& hierarchy,
                                      int storageFlags, int scope) const {
  hierarchy.clear();
  if (storageFlags & sfNative)
    SettingHierarchyProcessorImpl::query(m_log, settingName, hierarchy, scope);
  else
    queryXML(settingName, hierarchy, storageFlags);
}

void SettingHierarchyProcessor::queryXML(const std::string& settingName, SettingHierarchyMap& hierarchy,
                                         int storageFlags) const {
  std::string text;
  if (storageFlags & sfRAM) {
    text = ReadFromMemory(settingName);
  } else {
    std::optional<std::string> content = platform::ReadWholeFile(SettingFileName(settingName));
    if (!content) throw ECantAccessData(AccessText(settingName));
    text = std::move(*content);
  }
  if (text.empty()) return;
  SettingHierarchyXMLParser parser(m_log);
  if (!parser.ParseText(text) && m_log)
    m_log->writeError("%s(%d): ERROR!!! XML error: %d(%s).\n", "zo::SettingHierarchyProcessor::query", __LINE__,
                      int(parser.GetErrorCode()), parser.GetErrorString());
  hierarchy = parser.hierarchy();
}

void SettingHierarchyProcessor::store(const std::string& settingName, const SettingHierarchyMap& hierarchy,
                                      int storageFlags, int scope) const {
  if (hierarchy.empty()) return;
  if (storageFlags & sfNative) {
    SettingHierarchyProcessorImpl::store(m_log, settingName, hierarchy, storageFlags, scope);
    return;
  }
  const std::string table = BuildHierarchyTable(hierarchy);
  if (storageFlags & sfRAM)
    storeInMemory(settingName, table);
  else
    storeInFile(settingName, table);
}

void SettingHierarchyProcessor::storeInMemory(const std::string& settingName, const std::string& table) const {
  std::string text = ReadFromMemory(settingName);
  if (!InsertHierarchyTable(text, table)) return;
  if (zoWriteSettingToRAM(settingName.c_str(), text.c_str(), 0, 0, 0) != 0) throw ECantAccessData(AccessText(settingName));
}

void SettingHierarchyProcessor::storeInFile(const std::string& settingName, const std::string& table) const {
  const std::string path = SettingFileName(settingName);
  const char* const where = "zo::SettingHierarchyProcessor::store";
  std::optional<std::string> text = platform::ReadWholeFile(path);
  if (!text) {
    if (m_log && IsReadError(errno))
      m_log->writeError("%s(%d): Failed to read from file %s.\n", where, 205, path.c_str());
    else if (m_log)
      m_log->writeError("%s(%d): Cannot open file %s for reading.\n", where, 212, path.c_str());
    return;
  }
  if (!InsertHierarchyTable(*text, table)) return;
  // Written beside the old file and renamed over it, so readers see the old or the new setting.
  if (!platform::ReplaceFile(path, *text) && m_log) {
    if (IsWriteError(errno))
      m_log->writeError("%s(%d): Failed to write block 1 to file %s.\n", where, 225, path.c_str());
    else
      m_log->writeError("%s(%d): Cannot open file %s for writing.\n", where, 230, path.c_str());
  }
}

void SettingHierarchyProcessor::storeFileWithTable(const std::string& settingName, const std::string& stagedName,
                                                   const SettingHierarchyMap& hierarchy) const {
  std::string text = ReadFromMemory(stagedName);
  if (!hierarchy.empty()) InsertHierarchyTable(text, BuildHierarchyTable(hierarchy));
  const std::string path = SettingFileName(settingName);
  if (!platform::ReplaceFile(path, text)) {
    const int error = errno;
    if (m_log)
      m_log->writeError("%s(%d): Cannot open file %s for writing.\n", "zo::SettingHierarchyProcessor::store", 230,
                        path.c_str());
    throw ECantAccessData(AccessText(settingName) + " (" + std::strerror(error) + ")");
  }
}

std::vector<std::string> SettingHierarchyProcessor::storedLists(const std::string& settingName,
                                                                const std::vector<std::string>& listPath,
                                                                int storageFlags, int scope) const {
  if (storageFlags & sfNative) {
    platform::RegTree stored;
    const std::string key = std::string(kRootKey) + "\\" + settingName;
    if (platform::RegReadTree(ScopeRoot(scope), key, &stored) != platform::kRegSuccess || stored.subKeys.empty())
      return {};
    const platform::RegTree* list = &stored.subKeys.front();  // the setting's root list
    for (const std::string& name : listPath)
      if (!(list = list->findKey(name))) return {};
    std::vector<std::string> names;
    for (const platform::RegTree& sub : list->subKeys) names.push_back(sub.name);
    return names;
  }
  std::optional<std::string> text;
  if (storageFlags & sfRAM) {
    try {
      text = ReadFromMemory(settingName);
    } catch (const ECantAccessData&) {
      return {};
    }
  } else {
    text = platform::ReadWholeFile(SettingFileName(settingName));
  }
  if (!text || text->empty()) return {};
  SettingHierarchyXMLParser parser(nullptr);
  parser.WatchListPath(listPath);
  parser.ParseText(*text);
  return parser.listsAtWatchedPath();
}

bool SettingHierarchyProcessor::deleteHierarchy(const std::string& settingName, int storageFlags, int scope) const {
  if (!(storageFlags & (sfNative | sfRaw))) return false;
  return SettingHierarchyProcessorImpl::deleteHierarchy(m_log, settingName, scope);
}

// ------------------------------------------------------------------------------------------
// Parser
// ------------------------------------------------------------------------------------------

SettingHierarchyXMLParser::~SettingHierarchyXMLParser() = default;

void SettingHierarchyXMLParser::OnPostCreate() { EnableElementHandler(true); }

bool SettingHierarchyXMLParser::ParseText(const std::string& text) {
  if (!Create()) return false;
  return Parse(text, true);
}

void SettingHierarchyXMLParser::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
  const char* const where = "zo::SettingHierarchyXMLParser::OnStartElement";
  if (std::strcmp(name, "PropList") == 0) {
    std::string listName;
    for (const XML_Char** a = attributes; a && a[0]; a += 2)
      if (std::strcmp(a[0], "name") == 0) listName = a[1];
    if (!m_openLists.empty() && m_openLists.size() == m_watchedPath.size() + 1 &&
        std::equal(m_watchedPath.begin(), m_watchedPath.end(), m_openLists.begin() + 1))
      m_listsAtPath.push_back(listName);
    m_openLists.push_back(listName);
    return;
  }
  if (std::strcmp(name, "HierarchyTable") == 0) {
    if (!m_tableStarted) {
      m_tableStarted = true;
    } else if (m_log) {
      if (m_tableEnded)
        m_log->writeError("%s(%d): ERROR!!! more than one hierarchy tables detected.\n", where, __LINE__);
      else
        m_log->writeError("%s(%d): ERROR!!! Nested hierarchy table detected.\n", where, __LINE__);
    }
    return;
  }
  if (std::strcmp(name, "HierarchyEntry") != 0) return;
  const char* entryName = nullptr;
  for (const XML_Char** a = attributes; a && a[0]; a += 2)
    if (std::strcmp(a[0], "name") == 0) entryName = a[1];
  const std::string parent = m_names.empty() ? std::string() : m_names.back();
  if (entryName == nullptr) {
    if (m_log) m_log->writeError("%s(%d): ERROR: %s element without a name attribute detected.\n", where, __LINE__, name);
    // Its children belong to the enclosing entry; its end tag must not close that entry.
    m_names.push_back(parent);
    return;
  }
  m_hierarchy[entryName] = parent;
  m_names.push_back(entryName);
}

void SettingHierarchyXMLParser::OnEndElement(const XML_Char* name) {
  if (std::strcmp(name, "PropList") == 0 && !m_openLists.empty())
    m_openLists.pop_back();
  else if (std::strcmp(name, "HierarchyTable") == 0)
    m_tableEnded = true;
  else if (std::strcmp(name, "HierarchyEntry") == 0 && !m_names.empty())
    m_names.pop_back();
}

}  // namespace zo
