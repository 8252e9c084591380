// Device drivers installed from their INF: the INF goes into the store, each service of a model's
// install section gets its service key, and the device interface classes the section adds name
// that service, so that the kernel layer starts it when a client lists or opens such an interface.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/registry.h"
#include "platform/setupapi.h"

namespace platform {
namespace {

const std::string kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";
const std::string kDeviceClassesKey = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\";

struct DriverService {
  std::string name, displayName, binary;
  uint32_t type = 1, start = 3;
  std::vector<std::string> interfaceClasses;  // "{...}"
};

std::string Field(const INFCONTEXT& at, uint32_t index) {
  std::string value;
  return SetupGetStringField(&at, index, &value) ? value : std::string();
}

uint32_t Number(const std::string& text, uint32_t fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  const unsigned long value = strtoul(text.c_str(), &end, 0);
  return end != nullptr && *end == 0 && value <= UINT32_MAX ? static_cast<uint32_t>(value) : fallback;
}

// Every service the models' install sections add, with the interface classes of the same section.
// False (last error set) for an INF without any.
bool ReadServices(HINF inf, std::vector<DriverService>* services) {
  std::set<std::string> seen;
  INFCONTEXT maker;
  for (bool more = SetupFindFirstLine(inf, "Manufacturer", nullptr, &maker); more;
       more = SetupFindNextLine(&maker, &maker)) {
    const std::string models = Field(maker, 1);
    INFCONTEXT model;
    for (bool line = !models.empty() && SetupFindFirstLine(inf, models.c_str(), nullptr, &model); line;
         line = SetupFindNextLine(&model, &model)) {
      const std::string install = Field(model, 1);
      if (install.empty() || !seen.insert(install).second) continue;
      std::vector<std::string> classes;
      INFCONTEXT added;
      for (bool a = SetupFindFirstLine(inf, (install + ".Interfaces").c_str(), "AddInterface", &added); a;
           a = SetupFindNextMatchLine(&added, "AddInterface", &added)) {
        const auto guid = GuidFromString(Field(added, 1));
        if (!guid) {
          SetupSetLastError(ERROR_INVALID_PARAMETER);
          return false;
        }
        classes.push_back(GuidToString(*guid));
      }
      for (bool a = SetupFindFirstLine(inf, (install + ".Services").c_str(), "AddService", &added); a;
           a = SetupFindNextMatchLine(&added, "AddService", &added)) {
        DriverService service;
        service.name = Field(added, 1);
        const std::string section = Field(added, 3);
        INFCONTEXT value;
        if (!section.empty()) {
          if (SetupFindFirstLine(inf, section.c_str(), "DisplayName", &value)) service.displayName = Field(value, 1);
          if (SetupFindFirstLine(inf, section.c_str(), "ServiceBinary", &value)) service.binary = Field(value, 1);
          if (SetupFindFirstLine(inf, section.c_str(), "ServiceType", &value))
            service.type = Number(Field(value, 1), service.type);
          if (SetupFindFirstLine(inf, section.c_str(), "StartType", &value))
            service.start = Number(Field(value, 1), service.start);
        }
        service.interfaceClasses = classes;
        services->push_back(std::move(service));
      }
    }
  }
  if (services->empty()) {
    SetupSetLastError(ERROR_NO_DRIVER_SELECTED);
    return false;
  }
  return true;
}

long WriteText(RegKey key, const std::string& name, const std::string& text) {
  return RegSetValue(key, name, kRegSz, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

long WriteService(const DriverService& service, const std::string& storedInf) {
  RegKey key = kRegInvalidKey;
  long rc = RegCreateKey(HKEY_LOCAL_MACHINE, kServicesKey + service.name, kRegOptionNonVolatile, &key, nullptr);
  if (rc != kRegSuccess) return rc;
  for (const auto& [name, text] : {std::pair<const char*, std::string>{"DisplayName", service.displayName},
                                   {"ImagePath", service.binary},
                                   {"InfPath", storedInf}})
    if (rc == kRegSuccess) rc = WriteText(key, name, text);
  if (rc == kRegSuccess) rc = RegSetValue(key, "Type", kRegDword, &service.type, sizeof service.type);
  if (rc == kRegSuccess) rc = RegSetValue(key, "Start", kRegDword, &service.start, sizeof service.start);
  RegCloseKey(key);
  for (const std::string& guid : service.interfaceClasses) {
    if (rc != kRegSuccess) break;
    rc = RegCreateKey(HKEY_LOCAL_MACHINE, kDeviceClassesKey + guid, kRegOptionNonVolatile, &key, nullptr);
    if (rc != kRegSuccess) break;
    rc = WriteText(key, service.name, storedInf);
    RegCloseKey(key);
  }
  return rc;
}

long RemoveService(const DriverService& service) {
  long rc = RegDeleteTree(HKEY_LOCAL_MACHINE, kServicesKey + service.name);
  if (rc == kRegFileNotFound) rc = kRegSuccess;
  for (const std::string& guid : service.interfaceClasses) {
    RegKey key = kRegInvalidKey;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, kDeviceClassesKey + guid, &key) != kRegSuccess) continue;
    const long removed = RegDeleteValue(key, service.name);
    RegCloseKey(key);
    if (rc == kRegSuccess && removed != kRegSuccess && removed != kRegFileNotFound) rc = removed;
  }
  return rc;
}

bool ReadDriverInf(const char* infPath, std::vector<DriverService>* services) {
  if (infPath == nullptr) {
    SetupSetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  HINF inf = SetupOpenInfFile(infPath, nullptr, INF_STYLE_WIN4, nullptr);
  if (inf == nullptr) return false;
  const bool read = ReadServices(inf, services);
  SetupCloseInfFile(inf);
  return read;
}

}  // namespace

bool DiInstallDriver(const char* infPath) {
  std::vector<DriverService> services;
  if (!ReadDriverInf(infPath, &services)) return false;
  char stored[4096];
  if (!SetupCopyOEMInf(infPath, nullptr, SPOST_NONE, 0, stored, sizeof stored, nullptr, nullptr)) return false;
  for (const DriverService& service : services) {
    const long rc = WriteService(service, stored);
    if (rc != kRegSuccess) {
      SetupSetLastError(static_cast<uint32_t>(rc));
      return false;
    }
  }
  SetupSetLastError(0);
  return true;
}

bool DiUninstallDriver(const char* infPath) {
  std::vector<DriverService> services;
  if (!ReadDriverInf(infPath, &services)) return false;
  for (const DriverService& service : services) {
    const long rc = RemoveService(service);
    if (rc != kRegSuccess) {
      SetupSetLastError(static_cast<uint32_t>(rc));
      return false;
    }
  }
  SetupSetLastError(0);
  return true;
}

}  // namespace platform
