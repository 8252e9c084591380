// The system module, the ignore list and the interface enumerators.
#include "system_module.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "info_names.h"
#include "interface_module.h"
#include "net_helpers.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "support/debug_flags.h"
#include "support/registry_utils.h"
#include "support/string_utils.h"

namespace Regs = GenTL::Registers::System;

namespace {

SystemModule* g_systemModule = nullptr;

constexpr const char* kRegistryKey = "SOFTWARE\\Ostrand\\Settings";
constexpr const char* kIgnoreFileName = "ignoredInterfaces.txt";

// Pending-write bits of the system module (handled under the global lock).
constexpr unsigned kPendingUpdate = 0x1;
constexpr unsigned kPendingBehaviour = 0x2;
constexpr unsigned kPendingEnable = 0x4;
constexpr unsigned kPendingOther = 0x8;

std::string trimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

struct TechnologyRegistration {
  int order;
  InterfaceEnumeratorFactory factory;
};
std::vector<TechnologyRegistration>& technologies() {
  static std::vector<TechnologyRegistration> list;
  return list;
}
std::mutex& technologiesLock() {
  static std::mutex lock;
  return lock;
}

bool overlaps(uint64_t address, uint64_t count, uint64_t first, uint64_t lastExclusive) {
  return count != 0 && address < lastExclusive && address + count > first;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
bool IgnoreList::IsMarkedIgnored(const std::string& key) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_entries.find(key);
  return found != m_entries.end() && found->second == "I";
}

bool IgnoreList::Get(const std::string& key, std::string* flag) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_entries.find(key);
  if (found == m_entries.end()) return false;
  if (flag) *flag = found->second;
  return true;
}

void IgnoreList::Set(const std::string& key, const std::string& flag) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (flag.empty())
    m_entries.erase(key);
  else
    m_entries[key] = flag;
}

void IgnoreList::InsertIfAbsent(const std::string& key, const std::string& flag) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_entries.emplace(key, flag);
}

std::map<std::string, std::string> IgnoreList::Snapshot() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_entries;
}

std::string IgnoreFilePath() {
  char directory[256] = {0};
  zo::GetLogDirectory(directory, sizeof(directory));
  return zo::BuildFilePath(directory, kIgnoreFileName);
}

// ---------------------------------------------------------------------------------------------
InterfaceEnumerator::InterfaceEnumerator(std::string technologyName, std::string technologyDescription)
    : m_technologyName(std::move(technologyName)), m_technologyDescription(std::move(technologyDescription)) {}

InterfaceEnumerator::~InterfaceEnumerator() = default;

void InterfaceEnumerator::CheckIfTechologyShallBeIgnored(IgnoreList& ignoreList) {
  const std::string path = IgnoreFilePath();
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    std::fclose(file);
    return;  // the file, read by the system module, is the only source
  }
  platform::RegKey key = platform::kRegInvalidKey;
  if (zo::OpenRegistryKey(platform::HKEY_LOCAL_MACHINE, kRegistryKey, 0, &key) != platform::kRegSuccess) {
    GenTL::Log().writeImportantInformation(
        "%s: Can't open Registry key 'HKLM\\\\%s' and the '%s' file cannot be read. %s interfaces will be enumerated!\n",
        "InterfaceEnumerator::CheckIfTechologyShallBeIgnored", kRegistryKey, path.c_str(), m_technologyName.c_str());
    return;
  }
  const std::string valueName = m_technologyName + "_SUPPORT";
  uint32_t value = 0, type = 0, size = sizeof(value);
  if (platform::RegQueryValue(key, valueName, &type, &value, &size) != platform::kRegSuccess || size != sizeof(value)) {
    GenTL::Log().writeImportantInformation(
        "%s: Can't query value of '%s' and the '%s' file cannot be read. %s interfaces will be enumerated!\n",
        "InterfaceEnumerator::CheckIfTechologyShallBeIgnored", valueName.c_str(), path.c_str(),
        m_technologyName.c_str());
  } else {
    ignoreList.Set(m_technologyName, value != 0 ? "U" : "I");
  }
  platform::RegCloseKey(key);
}

void InterfaceEnumerator::DeleteInterfaces() {
  for (InterfaceModule* module : m_interfaces) module->AccessLock().lockWrite();
  for (InterfaceModule*& module : m_interfaces) {
    delete module;
    module = nullptr;
  }
  m_interfaces.clear();
}

void InterfaceEnumerator::DeleteInterface(InterfaceModule* module) {
  if (!module) return;
  module->Release();
  module->AccessLock().lockWrite();
  delete module;
}

void RegisterInterfaceTechnology(int order, InterfaceEnumeratorFactory factory) {
  std::lock_guard<std::mutex> guard(technologiesLock());
  auto& list = technologies();
  list.push_back({order, factory});
  std::stable_sort(list.begin(), list.end(),
                   [](const TechnologyRegistration& a, const TechnologyRegistration& b) { return a.order < b.order; });
}

std::vector<std::unique_ptr<InterfaceEnumerator>> CreateInterfaceEnumerators() {
  std::vector<TechnologyRegistration> list;
  {
    std::lock_guard<std::mutex> guard(technologiesLock());
    list = technologies();
  }
  std::vector<std::unique_ptr<InterfaceEnumerator>> enumerators;
  for (const auto& registration : list)
    if (auto enumerator = registration.factory()) enumerators.push_back(std::move(enumerator));
  return enumerators;
}

// ---------------------------------------------------------------------------------------------
SystemModule* SystemModule::Create(std::vector<std::unique_ptr<InterfaceEnumerator>> enumerators) {
  if (g_systemModule) throw zo::ETLResourceAlreadyInUse("The System Module can only be created once!");
  return new SystemModule(std::move(enumerators));
}

SystemModule* SystemModule::Instance() { return g_systemModule; }

SystemModule::SystemModule(std::vector<std::unique_ptr<InterfaceEnumerator>> enumerators)
    : TransportLayerLibInternalPort(mtSystem, GenTL::hkSystem), m_enumerators(std::move(enumerators)) {
  g_systemModule = this;
  // The producer's own file, found from its own code (never by loading a file of that name).
  m_path = GenTL::OwnModulePath();
  platform::ModuleVersion own{m_path};
  platform::GetModuleFileVersion(own);
  if (own.version != platform::kNoFileVersion) m_version = zo::GetModuleVersionString(own, ".");

  FileReadIgnoredInterfacesInfo();
  GenTL::Log().writeImportantInformation(
      "%s: Using version %s of this GenICam GenTL Producer that has been built with the official %d.%d.%d compliant "
      "'GenTL.h' header file.\n",
      "SystemModule::SystemModule", m_version.c_str(), GENTL_VERSION_MAJOR, GENTL_VERSION_MINOR, GENTL_VERSION_SUBMINOR);

  RegisterBlock& r = Registers();
  r.SetString(Regs::TLVendorName, 128, kVendorName);
  r.SetString(Regs::TLVersion, 32, m_version);
  std::string model = std::string(kDisplayName) + " supporting";
  const size_t n = m_enumerators.size();
  for (size_t i = 0; i < n; ++i) {
    model += " " + m_enumerators[i]->GetTechnologyDescription();
    if (n >= 2 && i == n - 2)
      model += " and";
    else if (i + 2 < n)
      model += ",";
    m_enumerators[i]->SetUp(r, m_ignoreList);
  }
  r.SetString(Regs::TLModelName, 192, model);
  r.SetString(Regs::TLID, 64, kTLID);
  r.SetString(Regs::TLDisplayName, 32, kDisplayName);
  if (m_enumerators.empty()) {
    r.SetU32(Regs::TLType, 1);
    r.SetU32(Regs::InterfaceType, 1);
  } else {
    const int first = GenTL::TLTypeToIndex(m_enumerators.front()->GetTechnologyName());
    r.SetU32(Regs::TLType, n == 1 ? static_cast<uint32_t>(first) : 0);
    r.SetU32(Regs::InterfaceType, static_cast<uint32_t>(first));
  }
  r.SetString(Regs::TLPath, 256, m_path);
  // The file this producer was loaded from (camtransport.cti, or another producer on this core).
  r.SetString(Regs::TLFileName, 32, m_path.empty() ? std::string(kFileName) : m_path.substr(m_path.rfind('/') + 1));
  r.SetU32(Regs::GenTLVersionMajor, GENTL_VERSION_MAJOR);
  r.SetU32(Regs::GenTLVersionMinor, GENTL_VERSION_MINOR);
  r.SetU32(Regs::GenTLSFNCVersionMajor, 1);
  r.SetU32(Regs::GenTLSFNCVersionMinor, 1);
  r.SetU32(Regs::GenTLSFNCVersionSubMinor, 1);
  r.SetI32(Regs::InterfaceUpdateList, -1);
  r.SetU32(Regs::InterfaceSelector, 0);
  std::string flag;
  const std::string selectedID = r.String(Regs::InterfaceID, 256);
  r.SetU32(Regs::zoDeviceUpdateListBehaviour, !m_ignoreList.Get(selectedID, &flag) ? 0u : (flag == "I" ? 1u : 2u));
}

SystemModule::~SystemModule() {
  for (auto& enumerator : m_enumerators) enumerator->TearDown(Registers());
  m_enumerators.clear();
  m_interfaces.clear();
  if (g_systemModule == this) g_systemModule = nullptr;
}

std::string SystemModule::GetPortID() const {
  return std::string(kVendorName) + "_" + "TLSystem" + "_" + "_Port";
}

InterfaceModule* SystemModule::FindInterfaceByID(const std::string& id) const {
  for (InterfaceModule* module : m_interfaces)
    if (module->GetInterfaceID() == id) return module;
  return nullptr;
}

bool SystemModule::UpdateInterfaceList() {
  m_interfaces.clear();
  bool changed = false;
  for (auto& enumerator : m_enumerators) {
    changed |= enumerator->UpdateInterfaceList(m_ignoreList);
    for (InterfaceModule* module : enumerator->Interfaces()) m_interfaces.push_back(module);
  }
  for (InterfaceModule* module : m_interfaces) module->SetParent(this);
  RefreshInterfaceRegisters();
  std::ostringstream line;
  line << "SystemModule::UpdateInterfaceList" << ": Detected interfaces: ";
  for (size_t i = 0; i < m_interfaces.size(); ++i) {
    if (i) line << ", ";
    line << "[" << i << "]" << m_interfaces[i]->GetInterfaceID() << "(Type: " << m_interfaces[i]->GetTLType() << ")";
  }
  GenTL::Log().writeImportantInformation("%s\n", line.str().c_str());
  return changed;
}

std::string SystemModule::SelectedTechnologyKey() const {
  switch (Registers().U32(Regs::zoInterfaceTechnologyToIgnoreSelector)) {
    case 2:
      return "GEV";
    case 10:
      return "PCI";
    case 8:
      return "U3V";
    default:
      return "Custom";
  }
}

void SystemModule::RefreshInterfaceRegisters() {
  RegisterBlock& r = Registers();
  r.SetI32(Regs::InterfaceUpdateList, -1);
  const uint32_t selector = r.U32(Regs::zoInterfaceTechnologyToIgnoreSelector);
  std::string flag;
  if (selector < Regs::kIgnoreEnableCount && m_ignoreList.Get(SelectedTechnologyKey(), &flag))
    r.SetU32(Regs::zoInterfaceTechnologyToIgnoreEnable + 4 * selector, flag == "I" ? 1 : 0);
  const uint32_t maximum = m_interfaces.empty() ? 0 : static_cast<uint32_t>(m_interfaces.size() - 1);
  r.SetU32(Regs::InterfaceSelectorMax, maximum);
  if (r.U32(Regs::InterfaceSelector) > maximum) r.SetU32(Regs::InterfaceSelector, maximum);
  if (m_interfaces.empty()) return;
  InterfaceModule* selected = m_interfaces[r.U32(Regs::InterfaceSelector)];
  r.SetString(Regs::InterfaceID, 256, selected->GetInfoAsString(INTERFACE_INFO_ID));
  r.SetString(Regs::InterfaceDisplayName, 256, selected->GetInfoAsString(INTERFACE_INFO_DISPLAYNAME));
  r.SetU32(Regs::InterfaceType, static_cast<uint32_t>(GenTL::TLTypeToIndex(selected->GetTLType())));
  selected->UpdateInterfaceRegisters(r);
  const int32_t state = selected->IgnoreState();
  r.SetU32(Regs::zoDeviceUpdateListBehaviour, state == 0 ? 0u : (state == 2 ? 2u : 1u));
}

void SystemModule::ApplyIgnoreRegisters() {
  const RegisterBlock& r = Registers();
  const uint32_t selector = r.U32(Regs::zoInterfaceTechnologyToIgnoreSelector);
  if (selector < Regs::kIgnoreEnableCount) {
    const bool ignored = r.U32(Regs::zoInterfaceTechnologyToIgnoreEnable + 4 * selector) != 0;
    m_ignoreList.Set(SelectedTechnologyKey(), ignored ? "I" : "");
  }
  const std::string id = r.String(Regs::InterfaceID, 256);
  switch (r.U32(Regs::zoDeviceUpdateListBehaviour)) {
    case 0:
      m_ignoreList.Set(id, "");
      break;
    case 1:
      m_ignoreList.Set(id, "I");
      break;
    case 2:
      m_ignoreList.Set(id, "U");
      break;
    default:
      break;
  }
}

void SystemModule::OnWrite(uint64_t address, uint64_t bytesWritten) {
  // Runs under the access lock: only the request is recorded (lock order, frame.h).
  unsigned pending = kPendingOther;
  if (Registers().I32(Regs::InterfaceUpdateList) != -1) {
    pending = kPendingUpdate;
  } else if (overlaps(address, bytesWritten, Regs::zoDeviceUpdateListBehaviour, Regs::zoDeviceUpdateListBehaviour + 4)) {
    pending |= kPendingBehaviour;
  } else if (overlaps(address, bytesWritten, Regs::zoInterfaceTechnologyToIgnoreEnable,
                      Regs::zoInterfaceTechnologyToIgnoreEnable + 4 * Regs::kIgnoreEnableCount)) {
    pending |= kPendingEnable;
  }
  m_pendingWrites.fetch_or(pending);
}

void SystemModule::RunDeferredWork() {
  const unsigned pending = m_pendingWrites.exchange(0);
  if (pending) HandleWrites(pending);
}

void SystemModule::HandleWrites(unsigned pending) {
  GenTL::GlobalLockGuard guard;
  if (pending & kPendingUpdate) {
    UpdateInterfaceList();
    if (pending == kPendingUpdate) return;
  }
  if (pending & (kPendingBehaviour | kPendingEnable)) {
    if (pending & kPendingBehaviour) {
      const uint32_t selector = Registers().U32(Regs::InterfaceSelector);
      const uint32_t value = Registers().U32(Regs::zoDeviceUpdateListBehaviour);
      if (selector < m_interfaces.size() && value <= 2) m_interfaces[selector]->SetIgnoreState(static_cast<int32_t>(value));
    }
    ApplyIgnoreRegisters();
    FileWriteIgnoredInterfacesInfo();
  }
  RefreshInterfaceRegisters();
  for (auto& enumerator : m_enumerators) enumerator->ApplySystemSettings(Registers());
}

void SystemModule::FileReadIgnoredInterfacesInfo() {
  const std::string path = IgnoreFilePath();
  std::lock_guard<std::mutex> fileGuard(m_ignoreList.FileLock());
  std::ifstream file(path);
  if (!file) {
    GenTL::Log().writeError("%s: Failed to read file '%s'.\n", "SystemModule::FileReadIgnoredInterfacesInfo", path.c_str());
    return;
  }
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    zo::TrimLeading(line, " \t");
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> tokens;
    if (zo::SplitString(line, "=", tokens) == 2) {
      m_ignoreList.InsertIfAbsent(trimBlanks(tokens[0]), trimBlanks(tokens[1]));
    } else {
      GenTL::Log().writeError("%s: Invalid syntax detected(Line '%s' skipped)!\n",
                              "SystemModule::FileReadIgnoredInterfacesInfo", line.c_str());
    }
  }
}

void SystemModule::FileWriteIgnoredInterfacesInfo() {
  const std::string path = IgnoreFilePath();
  std::lock_guard<std::mutex> fileGuard(m_ignoreList.FileLock());
  const auto entries = m_ignoreList.Snapshot();
  std::ofstream file(path, std::ios::trunc);
  if (!file) {
    GenTL::Log().writeError("%s: Failed to write file '%s'.\n", "SystemModule::FileWriteIgnoredInterfacesInfo", path.c_str());
    return;
  }
  file << "# This file can be used to configure the " << kFileName << " file to:\n"
       << "#\n"
       << "# 1. Ignore all interfaces of a specific type (by using CSI, PCI, GEV or U3V and the ignore flag 'I')\n"
       << "# 2. Ignore specific interfaces (by using the interfaceID of the interfaces and the ignore flag 'I')\n"
       << "# 3. Unignore specific interfaces even though their type is ignored (by using the interface ID of the "
          "interfaces and the unignore flag 'U')\n"
       << "#\n"
       << "# By default i.e. when this file has no valid entries, nothing is ignored.\n"
       << "#\n"
       << "# Syntax: [interface ID or type]=[I or U] (without the brackets, e.g. AA:BB:CC:DD:EE:FF_{UUID}=I) or "
          "zoPCIe_Interface=U or zoCSI_Interface=U\n";
  for (const auto& entry : entries) file << entry.first << "=" << entry.second << "\n";
}

bool SystemModule::IsGenTLVersionAtLeast(uint32_t major, uint32_t minor) const {
  const uint32_t ownMajor = Registers().U32(Regs::GenTLVersionMajor);
  const uint32_t ownMinor = Registers().U32(Regs::GenTLVersionMinor);
  return ownMajor > major || (ownMajor == major && ownMinor >= minor);
}

void SystemModule::GetInfo(int32_t command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  GenTL::checkInfoPointers(type, size);
  const RegisterBlock& r = Registers();
  switch (command) {
    case TL_INFO_ID:
      *type = INFO_DATATYPE_STRING;
      return GenTL::copyStringToBuffer(r.String(Regs::TLID, 64), buffer, size);
    case TL_INFO_VENDOR:
      *type = INFO_DATATYPE_STRING;
      return GenTL::copyStringToBuffer(r.String(Regs::TLVendorName, 128), buffer, size);
    case TL_INFO_MODEL:
      *type = INFO_DATATYPE_STRING;
      return GenTL::copyStringToBuffer(r.String(Regs::TLModelName, 192), buffer, size);
    case TL_INFO_VERSION:
      *type = INFO_DATATYPE_STRING;
      return GenTL::copyStringToBuffer(r.String(Regs::TLVersion, 32), buffer, size);
    case TL_INFO_TLTYPE:
      *type = INFO_DATATYPE_STRING;
      return GenTL::copyStringToBuffer(GetTLType(), buffer, size);
    case TL_INFO_NAME:
      *type = INFO_DATATYPE_STRING;
      return GenTL::copyStringToBuffer(r.String(Regs::TLFileName, 32), buffer, size);
    case TL_INFO_PATHNAME:
      *type = INFO_DATATYPE_STRING;
      return GenTL::copyStringToBuffer(r.String(Regs::TLPath, 256), buffer, size);
    case TL_INFO_DISPLAYNAME:
      *type = INFO_DATATYPE_STRING;
      return GenTL::copyStringToBuffer(r.String(Regs::TLDisplayName, 32), buffer, size);
    case TL_INFO_CHAR_ENCODING:
      *type = INFO_DATATYPE_INT32;
      return GenTL::copyInt32ToBuffer(TL_CHAR_ENCODING_ASCII, buffer, size);
    case TL_INFO_GENTL_VER_MAJOR:
      *type = INFO_DATATYPE_UINT32;
      return GenTL::copyUInt32ToBuffer(r.U32(Regs::GenTLVersionMajor), buffer, size);
    case TL_INFO_GENTL_VER_MINOR:
      *type = INFO_DATATYPE_UINT32;
      return GenTL::copyUInt32ToBuffer(r.U32(Regs::GenTLVersionMinor), buffer, size);
    case TL_INFO_LEGACY_MODE:
      *type = INFO_DATATYPE_BOOL8;
      return GenTL::copyBool8ToBuffer(m_legacyMode.load(), buffer, size);
    case TL_INFO_PRODUCTION_FEATURES_UNLOCKED:
      *type = INFO_DATATYPE_BOOL8;
      return GenTL::copyBool8ToBuffer(m_productionFeatures.load(), buffer, size);
    default:
      throw zo::ETLInvalidParameter(zo::FormatString("Unsupported value for iInfoCmd(%s) in value type section",
                                                     GenTL::NumberAndName(command, GenTL::TLInfoCmdToString(command)).c_str()));
  }
}

void SystemModule::SetParam(int32_t command, INFO_DATATYPE* type, const void* buffer, size_t* size) {
  GenTL::checkInfoPointers(type, size);
  GenTL::CheckBufferPointer(buffer);
  const bool on = *static_cast<const uint8_t*>(buffer) != 0;
  switch (command) {
    case TL_INFO_LEGACY_MODE:
      m_legacyMode.store(on);
      return;
    case TL_INFO_PRODUCTION_FEATURES_UNLOCKED:
      m_productionFeatures.store(on);
      return;
    default:
      throw zo::ETLInvalidParameter(zo::FormatString("Unsupported value for iInfoCmd(%s)",
                                                     GenTL::NumberAndName(command, GenTL::TLInfoCmdToString(command)).c_str()));
  }
}
