// zo::CDriver: storing and loading settings, the system settings and the documentation file.
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver_framework/device_entry.h"
#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/setting_hierarchy.h"
#include "prop_access.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr int kCantAccessData = PROPHANDLING_LIST_CANT_ACCESS_DATA;
constexpr int kDocFileFlags = sfNoValues | sfDocStrings;

CDeviceFuncObj& Require(CDeviceFuncObj* device) {
  if (!device) throw EInternalError("The driver has no device function object");
  return *device;
}

std::string EntryText(const DeviceBase& device, int slot) {
  return ComponentRef(detail::EntryAt(device.entryList(), unsigned(slot))).readStringValue();
}

int NormalisedFlags(int storageFlags) {
  if (storageFlags & sfNative) return storageFlags & (sfNative | sfRaw);
  return (storageFlags & sfRAM) ? sfRAM : sfFile;
}

// A file: neither the registry nor process memory.
bool IsFileStore(int storageFlags) { return !(storageFlags & (sfNative | sfRAM)); }

// The names of the lists from below root down to list (the settings container); empty when list is
// not below root.
std::vector<std::string> SettingListPath(HOBJ root, HOBJ list) {
  std::vector<std::string> path;
  const std::string rootName = ComponentRef(root).name();
  for (HOBJ h = list; path.size() < 16;) {
    const std::string listName = ComponentRef(h).name();
    if (listName == rootName) return path;
    path.insert(path.begin(), listName);
    UParam out{};
    if (zoCompGetParam(h, cpParent, nullptr, 0, &out, 1, 0) != 0) break;
    h = out.value.hObj;
  }
  return {};
}

int SettingExists(const std::string& name, int storageFlags, int scope) {
  return zoDoesSettingExist(name.c_str(), NormalisedFlags(storageFlags), scope, 0);
}

std::string LoadFailureText(const std::string& name, int flags, int scope, const std::string& message, int code) {
  return FormatString("Failed to load settings from %s(0x%08x/0x%08x). Message: %s(%d)", name.c_str(), unsigned(flags),
                      unsigned(scope), message.c_str(), code);
}

// The calling thread's last error, code and text.
std::pair<int, std::string> LastError() {
  int code = 0;
  std::string text(1024, '\0');
  unsigned int size = unsigned(text.size());
  if (objmodelGetLastError(&code, text.data(), &size) != 0 && size > text.size()) {
    text.assign(size, '\0');
    if (objmodelGetLastError(&code, text.data(), &size) != 0) return {code, std::string()};
  }
  text.resize(std::strlen(text.c_str()));
  return {code, text};
}

// Runs a list update or export of the object model under the cross-process lock; raises its error.
template <typename Call>
void UnderGlobalLock(HOBJ list, Call call) {
  int code = 0;
  {
    GlobalSettingLock lock;
    code = call(ComponentRef(list).contentList());
  }
  if (code != 0) RaiseObjectModelException(code, ComponentRef(list).name(), GetLastErrorText());
}

}  // namespace

std::string CDriver::SettingNameOf(const std::string& deviceText) {
  std::string name = deviceText;
  for (char& c : name) {
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20) c = '#';
  }
  // A run of dots could name a parent directory of the store.
  for (size_t i = 0; i < name.size();) {
    size_t end = i;
    while (end < name.size() && name[end] == '.') ++end;
    if (end - i >= 2) name.replace(i, end - i, end - i, '#');
    i = end == i ? i + 1 : end;
  }
  return name;
}

// The settings of the container, in slot order.
std::vector<HOBJ> CDriver::SettingHandles() const {
  std::vector<HOBJ> settings;
  const unsigned int count = detail::ElementCount(m_hSettingContainer);
  for (unsigned int i = 0; settings.size() < count && i < 0xFFFFu; ++i) {
    const HOBJ setting = detail::EntryAt(m_hSettingContainer, i);
    if (setting != ComponentRef::kNoObject) settings.push_back(setting);
  }
  return settings;
}

// Every setting of the container with its "BasedOn", in slot order.
std::vector<std::pair<std::string, std::string>> CDriver::DerivedSettings() const {
  std::vector<std::pair<std::string, std::string>> settings;
  for (const HOBJ setting : SettingHandles()) {
    settings.emplace_back(ComponentRef(setting).name(), ComponentRef(detail::EntryAt(setting, 0)).readStringValue());
  }
  return settings;
}

// Removes every setting based on another setting, with its dictionary entries.
void CDriver::DeleteDerivedSettings() {
  std::vector<std::pair<HOBJ, std::string>> derived;
  for (const HOBJ setting : SettingHandles()) {
    if (setting == m_hBaseSetting) continue;
    if (ComponentRef(detail::EntryAt(setting, 0)).readStringValue() == "Default") continue;
    derived.emplace_back(setting, ComponentRef(setting).name());
  }
  const HOBJ controlSetting = detail::EntryAt(m_hRequestControlTemplate, 2);
  for (const auto& [setting, name] : derived) {
    // Deleting a setting also removes the settings derived from it.
    if (detail::IsLive(setting)) ComponentRef(setting).deleteList();
    zoPropRemoveTranslationEntry(controlSetting, name.c_str(), 1);
    if (m_hSettingUsedTemplate != -1) zoPropRemoveTranslationEntry(m_hSettingUsedTemplate, name.c_str(), 1);
  }
}

// Creates the settings based on parent, in name order, each followed by its own derived settings.
void CDriver::CreateSettingsFrom(const std::map<std::string, std::string>& hierarchy, const std::string& parent) {
  for (const auto& [name, base] : hierarchy) {
    if (base != parent || name == parent) continue;
    CreateSetting(name, parent);
    CreateSettingsFrom(hierarchy, name);
  }
}

int CDriver::LoadSettingValues(HOBJ list, const std::string& name, int storageFlags, int scope, bool update) {
  const int result = Require(m_pDeviceFuncObj).LoadSettings(list, name, storageFlags | sfListDriven, scope);
  if (update) UpdateFuncObjects();
  return result;
}

int CDriver::LoadSettings(const std::string& name, int storageFlags, int scope, bool update) {
  const int exists = SettingExists(name, storageFlags, scope);
  if (exists != 0) return exists;
  // What the settings were, to put back when the new ones cannot be loaded.
  std::map<std::string, std::string> previous;
  const std::string backup = FormatString("%s#LoadSettingsBackup", ComponentRef(m_hRoot).name().c_str());
  bool replaced = false;
  auto restore = [&] {
    if (!replaced) return;
    replaced = false;
    DeleteDerivedSettings();
    CreateSettingsFrom(previous, "Base");
    UnderGlobalLock(m_hSettingContainer, [&](HOBJ content) {
      return zoPropListUpdate(content, backup.c_str(), sfRAM | sfListDriven, 0, 0);
    });
  };
  try {
    SettingHierarchyMap hierarchy;
    SettingHierarchyProcessor(m_pLog).query(name, hierarchy, storageFlags, scope);
    CheckStoredHierarchy(name, hierarchy, storageFlags, scope);
    if (hierarchy.size() > 1) {
      for (const auto& [setting, base] : DerivedSettings()) previous[setting] = base;
      UnderGlobalLock(m_hSettingContainer, [&](HOBJ content) {
        return zoPropListExport(content, backup.c_str(), sfRAM, 0, 0);
      });
      replaced = true;
      DeleteDerivedSettings();
      CreateSettingsFrom(hierarchy, "Base");
    }
    const int result = LoadSettingValues(m_hDriverData, name, storageFlags, scope, update);
    if (result != 0) {
      // A device-specific load may answer with a code instead of raising: the settings go back all the same,
      // and the caller still reads the device's own error.
      const auto [code, text] = LastError();
      try {
        restore();
      } catch (const Ezo& restoreError) {
        ReportError("zo::CDriver::LoadSettings", __LINE__, restoreError.code(), restoreError.message());
      }
      zoDeleteSetting(backup.c_str(), sfRAM, 0, 0);
      objmodelSetLastError(code != 0 ? code : result, text.c_str());
      return result;
    }
    zoDeleteSetting(backup.c_str(), sfRAM, 0, 0);
    return result;
  } catch (const Ezo& e) {
    try {
      restore();
    } catch (const Ezo& restoreError) {
      ReportError("zo::CDriver::LoadSettings", __LINE__, restoreError.code(), restoreError.message());
    }
    zoDeleteSetting(backup.c_str(), sfRAM, 0, 0);
    if (e.code() == kCantAccessData) return LoadSettingsFallback(name, storageFlags, scope, update);
    const std::string text = LoadFailureText(name, storageFlags, scope, e.message(), e.code());
    objmodelSetLastError(e.code(), text.c_str());
    return e.code();
  }
}

// A stored setting the driver tree cannot take: loaded into the settings container alone.
int CDriver::LoadSettingsFallback(const std::string& name, int storageFlags, int scope, bool update) {
  const int exists = SettingExists(name, storageFlags, scope);
  if (exists != 0) return exists;
  try {
    return LoadSettingValues(m_hSettingContainer, name, storageFlags, scope, update);
  } catch (const Ezo& e) {
    const std::string message = LoadFailureText(name, storageFlags, scope, e.message(), e.code());
    // A setting this tree cannot take is not worth an error line in the log.
    return ReportDriverError(e.code() != kCantAccessData ? m_pLog : nullptr, "zo::CDriver::LoadSettings", __LINE__,
                             e.code(), message);
  }
}

int CDriver::SaveSettings(const std::string& name, int storageFlags, int scope) {
  try {
    if (IsFileStore(storageFlags) && DerivedSettings().size() >= 2) return SaveFileWithHierarchy(name, storageFlags, scope);
    const int result = Require(m_pDeviceFuncObj).SaveSettings(m_hDriverData, name, storageFlags, scope);
    const auto settings = DerivedSettings();
    if (settings.size() >= 2) {
      SettingHierarchyMap hierarchy(settings.begin(), settings.end());
      GlobalSettingLock lock;
      SettingHierarchyProcessor(m_pLog).store(name, hierarchy, storageFlags, scope);
    }
    return result;
  } catch (const Ezo& e) {
    return ReportError("zo::CDriver::SaveSettings", __LINE__, e.code(),
                       FormatString("Failed to save settings to %s(0x%08x/0x%08x). Message: %s(%d)", name.c_str(),
                                    unsigned(storageFlags), unsigned(scope), e.message().c_str(), e.code()));
  }
}

// The setting and its hierarchy table reach the file in one replace: the setting is staged in process
// memory first, so a writer killed at any point leaves the old file or the new one whole.
int CDriver::SaveFileWithHierarchy(const std::string& name, int storageFlags, int scope) {
  static std::atomic<unsigned> stagings{0};
  const std::string staged = FormatString("%s#SaveStaging%u", ComponentRef(m_hRoot).name().c_str(), stagings++);
  struct Unstage {
    const std::string& name;
    ~Unstage() { zoDeleteSetting(name.c_str(), sfRAM, 0, 0); }
  } unstage{staged};
  const int result =
      Require(m_pDeviceFuncObj).SaveSettings(m_hDriverData, staged, (storageFlags & ~sfFile) | sfRAM, scope);
  if (result != 0) return result;
  const auto settings = DerivedSettings();
  const SettingHierarchyMap hierarchy(settings.begin(), settings.end());
  GlobalSettingLock lock;
  SettingHierarchyProcessor(m_pLog).storeFileWithTable(name, staged, hierarchy);
  return 0;
}

// A derived setting stored without its entry in the hierarchy table (a save that did not finish, or
// a file put together elsewhere) would load silently without it: such a load fails, naming it.
void CDriver::CheckStoredHierarchy(const std::string& name, const SettingHierarchyMap& hierarchy, int storageFlags,
                                   int scope) const {
  const std::vector<std::string> path = SettingListPath(m_hDriverData, m_hSettingContainer);
  if (path.empty()) return;
  std::string missing;
  for (const std::string& stored :
       SettingHierarchyProcessor(m_pLog).storedLists(name, path, NormalisedFlags(storageFlags), scope)) {
    if (stored == "Base" || hierarchy.count(stored)) continue;
    missing += (missing.empty() ? "'" : ", '") + stored + "'";
  }
  if (!missing.empty())
    throw EInvalidFileContent("The stored setting holds the derived setting(s) " + missing +
                              " without their entries in its hierarchy table");
}

int CDriver::LoadSettingsFromDefault() {
  return LoadSettings(SettingNameOf(EntryText(*m_pDevice, desFamily)), sfNative, 1, true);
}

int CDriver::SaveSettingsToDefault() {
  // The device's own setting would win over the family setting at the next open.
  const std::string serial = SettingNameOf(EntryText(*m_pDevice, desSerial));
  if (!serial.empty()) {
    zoDeleteSetting(serial.c_str(), sfNative, 1, 0);
    SettingHierarchyProcessor(m_pLog).deleteHierarchy(serial, sfNative, 1);
  }
  return SaveSettings(SettingNameOf(EntryText(*m_pDevice, desFamily)), sfNative, 1);
}

int CDriver::SaveSystemToDefault() { return SaveSystem(SettingNameOf(EntryText(*m_pDevice, desFamily))); }

int CDriver::LoadSystemFromDefault() { return LoadSystem(SettingNameOf(EntryText(*m_pDevice, desFamily))); }

// The system settings of a name live under that name as a single key name, followed by "_SYS".
int CDriver::LoadSystem(const std::string& name) {
  const std::string stored = SettingNameOf(name) + "_SYS";
  const int exists = zoDoesSettingExist(stored.c_str(), sfNative, 1, 0);
  if (exists != 0) return exists;
  try {
    UnderGlobalLock(m_hSystem, [&](HOBJ content) { return zoPropListUpdate(content, stored.c_str(), sfNative, 1, 0); });
    return 0;
  } catch (const Ezo& e) {
    const std::string text =
        FormatString("Failed to load system settings from %s(%s/%d)", name.c_str(), e.message().c_str(), e.code());
    // A name never stored is no error worth a log line.
    return ReportDriverError(e.code() == kCantAccessData ? nullptr : m_pLog, "zo::CDriver::LoadSystem", __LINE__,
                             e.code(), text);
  }
}

int CDriver::SaveSystem(const std::string& name) {
  const std::string stored = SettingNameOf(name) + "_SYS";
  try {
    UnderGlobalLock(m_hSystem, [&](HOBJ content) { return zoPropListExport(content, stored.c_str(), sfNative, 1, 0); });
    return 0;
  } catch (const Ezo& e) {
    return ReportError("zo::CDriver::SaveSystem", __LINE__, e.code(),
                       FormatString("Failed to save system settings to %s(%s/%d)", name.c_str(), e.message().c_str(),
                                    e.code()));
  }
}

int CDriver::LoadDocFile(const std::string& fileName) {
  try {
    UnderGlobalLock(m_hInvisible, [&](HOBJ content) {
      return zoPropListUpdate(content, fileName.c_str(), kDocFileFlags, 0, 0);
    });
    return 0;
  } catch (const Ezo& e) {
    const std::string text =
        FormatString("Failed to load doc file to %s(%s/%d)", fileName.c_str(), e.message().c_str(), e.code());
    return ReportDriverError(e.code() == kCantAccessData ? nullptr : m_pLog, "zo::CDriver::LoadDocFile", __LINE__,
                             e.code(), text);
  }
}

int CDriver::SaveDocFile(const std::string& fileName) {
  try {
    UnderGlobalLock(m_hInvisible, [&](HOBJ content) {
      return zoPropListExport(content, fileName.c_str(), kDocFileFlags, 0, 0);
    });
    return 0;
  } catch (const Ezo& e) {
    return ReportError("zo::CDriver::SaveDocFile", __LINE__, e.code(),
                       FormatString("Failed to store doc file to %s(%s/%d)", fileName.c_str(), e.message().c_str(),
                                    e.code()));
  }
}

}  // namespace zo
