// Driver and device objects, symbolic links, and the loading of modules by service name.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "kernel_api.h"
#include "platform/registry.h"

namespace platform::kernel {
namespace {

struct DriverRecord {
  DRIVER_OBJECT object;
  std::string service;
  std::u16string driverName;         // "\Driver\<service>", the buffer of object.DriverName
  void* module = nullptr;            // dlopen handle; null for a built-in driver
  const void* moduleBase = nullptr;  // where the module's file is mapped
  int references = 0;
};

struct DeviceRecord {
  DEVICE_OBJECT object;
  std::string nameKey;  // "\device\<name>" lower-cased; empty for an unnamed device
  int opens = 0;
  bool deleted = false;  // deleted by its driver while handles were open
};

// The tables are never destroyed: modules still loaded at exit keep using them.
struct Tables {
  // Serialises loading and unloading, and so every run of an entry or unload routine, with the
  // opens that take references.
  std::recursive_mutex load;
  std::mutex objects;                            // guards the tables below; never held while module code runs
  std::map<std::string, DriverRecord*> drivers;  // by service name (lower-cased)
  std::map<const DRIVER_OBJECT*, DriverRecord*> driverOf;  // by object
  std::map<const DEVICE_OBJECT*, DeviceRecord*> devices;
  std::map<std::string, DeviceRecord*> deviceNames;  // by name key
  std::map<std::string, std::string> links;          // user-mode name key -> device name key
};
Tables& T() {
  static Tables* tables = new Tables;
  return *tables;
}

DeviceRecord* RecordOf(DEVICE_OBJECT* device) {
  auto it = T().devices.find(device);
  return it == T().devices.end() ? nullptr : it->second;
}

bool ValidServiceName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool StripPrefix(std::string& text, const char* prefix) {
  const size_t n = strlen(prefix);
  if (text.size() < n || detail::NameKey(text.substr(0, n)) != detail::NameKey(prefix)) return false;
  text.erase(0, n);
  return true;
}

const char* ModuleDirectoryFromEnvironment() {
  const char* fromEnvironment = getenv("ZO_KERNEL_MODULE_DIR");
  return fromEnvironment != nullptr && *fromEnvironment != 0 ? fromEnvironment : nullptr;
}

// A module runs only once it is installed: its service key exists in the registry store's system scope,
// as installing the driver writes it. A module directory named by $ZO_KERNEL_MODULE_DIR counts as
// installed (development and tests).
bool Installed(const std::string& service) {
  if (ModuleDirectoryFromEnvironment() != nullptr) return true;
  platform::RegKey key = 0;
  if (platform::RegOpenKey(platform::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\" + service, &key) !=
      platform::kRegSuccess)
    return false;
  platform::RegCloseKey(key);
  return true;
}

std::string ModuleDirectory() {
  if (const char* fromEnvironment = ModuleDirectoryFromEnvironment()) return fromEnvironment;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadDriver), &info) == 0 || info.dli_fname == nullptr) return ".";
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Frees the devices a driver left behind (unload or a failed entry), with a report: a handle
// cannot be open on them, as every open holds a driver reference.
void FreeLeftoverDevices(DriverRecord* driver) {
  std::lock_guard<std::mutex> guard(T().objects);
  while (driver->object.DeviceObject != nullptr) {
    DEVICE_OBJECT* device = driver->object.DeviceObject;
    DeviceRecord* record = RecordOf(device);
    detail::Report("driver %s left device %s behind", driver->service.c_str(),
                   record != nullptr && !record->nameKey.empty() ? record->nameKey.c_str() : "(unnamed)");
    driver->object.DeviceObject = device->NextDevice;
    detail::ForgetDeviceInterfaces(device);
    if (record != nullptr) {
      if (!record->nameKey.empty()) T().deviceNames.erase(record->nameKey);
      T().devices.erase(device);
      free(device->DeviceExtension);
      delete record;
    }
  }
}

void ForgetDriver(DriverRecord* driver) {
  {
    std::lock_guard<std::mutex> guard(T().objects);
    T().drivers.erase(detail::NameKey(driver->service));
    T().driverOf.erase(&driver->object);
  }
  void* module = driver->module;
  delete driver;
  if (module != nullptr) dlclose(module);
}

// Nothing of a module may run once its code is gone: timers it left set are cancelled (with a
// report), and DPCs already queued run before it goes.
void StopModuleCode(DriverRecord* driver) {
  if (driver->moduleBase != nullptr) {
    const int left = detail::CancelTimersOfModule(driver->moduleBase);
    if (left > 0) detail::Report("driver %s left %d timer(s) set", driver->service.c_str(), left);
  }
  KeFlushQueuedDpcs();
}

// Called with the load lock held.
NTSTATUS StartDriver(const std::string& service, DriverEntryFunction entry, void* module) {
  auto* driver = new DriverRecord;
  driver->service = service;
  driver->module = module;
  Dl_info info{};
  if (module != nullptr && dladdr(reinterpret_cast<void*>(entry), &info) != 0)
    driver->moduleBase = info.dli_fbase;
  driver->references = 1;
  driver->driverName = u"\\Driver\\" + std::u16string(service.begin(), service.end());
  driver->object.DriverName.Buffer = driver->driverName.data();
  driver->object.DriverName.Length = static_cast<uint16_t>(driver->driverName.size() * 2);
  driver->object.DriverName.MaximumLength = driver->object.DriverName.Length;
  {
    std::lock_guard<std::mutex> guard(T().objects);
    T().drivers[detail::NameKey(service)] = driver;
    T().driverOf[&driver->object] = driver;
  }
  std::u16string registryText = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" +
                                std::u16string(service.begin(), service.end());
  UNICODE_STRING registryPath;
  RtlInitUnicodeString(&registryPath, registryText.c_str());
  const NTSTATUS status = entry(&driver->object, &registryPath);
  if (!NT_SUCCESS(status)) {
    detail::Report("driver %s: entry failed with 0x%08X", service.c_str(), static_cast<uint32_t>(status));
    StopModuleCode(driver);
    FreeLeftoverDevices(driver);
    ForgetDriver(driver);
  }
  return status;
}

// Called with the load lock held.
void DropDriverReference(DriverRecord* driver) {
  if (--driver->references > 0) return;
  if (driver->object.DriverUnload != nullptr) driver->object.DriverUnload(&driver->object);
  StopModuleCode(driver);
  FreeLeftoverDevices(driver);
  ForgetDriver(driver);
}

DriverRecord* FindDriver(const std::string& service) {
  std::lock_guard<std::mutex> guard(T().objects);
  auto it = T().drivers.find(detail::NameKey(service));
  return it == T().drivers.end() ? nullptr : it->second;
}

// Link name key -> device, or null. Called with the objects lock held.
DeviceRecord* ResolveLinkLocked(const std::string& linkKey) {
  auto link = T().links.find(linkKey);
  if (link == T().links.end()) return nullptr;
  auto device = T().deviceNames.find(link->second);
  return device == T().deviceNames.end() || device->second->deleted ? nullptr : device->second;
}

// An open's references: the device's and its driver's. Called with the objects lock held.
NTSTATUS ReferenceLocked(DeviceRecord* record, DEVICE_OBJECT** device) {
  if (record == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  if ((record->object.Flags & DO_EXCLUSIVE) != 0 && record->opens > 0) return STATUS_ACCESS_DENIED;
  auto driver = T().driverOf.find(record->object.DriverObject);
  if (driver == T().driverOf.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  ++driver->second->references;
  ++record->opens;
  *device = &record->object;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS LoadDriver(const std::string& serviceName) {
  if (!ValidServiceName(serviceName)) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::lock_guard<std::recursive_mutex> load(T().load);
  if (DriverRecord* driver = FindDriver(serviceName)) {
    ++driver->references;
    return STATUS_SUCCESS;
  }
  if (!Installed(serviceName)) return STATUS_OBJECT_NAME_NOT_FOUND;
  const std::string path = ModuleDirectory() + "/lib" + serviceName + ".so";
  if (access(path.c_str(), F_OK) != 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    detail::Report("cannot load %s: %s", path.c_str(), dlerror());
    return STATUS_UNSUCCESSFUL;
  }
  auto entry = reinterpret_cast<DriverEntryFunction>(dlsym(module, kDriverEntrySymbol));
  if (entry == nullptr) {
    detail::Report("%s exports no %s", path.c_str(), kDriverEntrySymbol);
    dlclose(module);
    return STATUS_UNSUCCESSFUL;
  }
  return StartDriver(serviceName, entry, module);
}

NTSTATUS LoadBuiltInDriver(const std::string& serviceName, DriverEntryFunction entry) {
  if (!ValidServiceName(serviceName) || entry == nullptr) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> load(T().load);
  if (DriverRecord* driver = FindDriver(serviceName)) {
    ++driver->references;
    return STATUS_SUCCESS;
  }
  return StartDriver(serviceName, entry, nullptr);
}

NTSTATUS UnloadDriver(const std::string& serviceName) {
  std::lock_guard<std::recursive_mutex> load(T().load);
  DriverRecord* driver = FindDriver(serviceName);
  if (driver == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  DropDriverReference(driver);
  return STATUS_SUCCESS;
}

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, uint32_t extensionSize, const UNICODE_STRING* name,
                        uint32_t deviceType, uint32_t characteristics, bool exclusive,
                        DEVICE_OBJECT** device) {
  *device = nullptr;
  if (driver == nullptr) return STATUS_INVALID_PARAMETER;
  const std::string key = name != nullptr ? detail::NameKey(ToUtf8(*name)) : std::string();
  if (name != nullptr && key.rfind("\\device\\", 0) != 0) return STATUS_INVALID_PARAMETER;
  void* extension = nullptr;
  if (extensionSize > 0) {
    extension = calloc(1, extensionSize);
    if (extension == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::lock_guard<std::mutex> guard(T().objects);
  if (!key.empty() && T().deviceNames.count(key) != 0) {
    free(extension);
    return STATUS_OBJECT_NAME_COLLISION;
  }
  auto* record = new DeviceRecord;
  record->nameKey = key;
  DEVICE_OBJECT& object = record->object;
  object.DriverObject = driver;
  object.DeviceExtension = extension;
  object.DeviceType = deviceType;
  object.Characteristics = characteristics;
  object.Flags = exclusive ? DO_EXCLUSIVE : 0;
  object.NextDevice = driver->DeviceObject;
  driver->DeviceObject = &object;
  T().devices[&object] = record;
  if (!key.empty()) T().deviceNames[key] = record;
  *device = &object;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* device) {
  std::lock_guard<std::mutex> guard(T().objects);
  DeviceRecord* record = RecordOf(device);
  if (record == nullptr || record->deleted)
    detail::Fatal("IoDeleteDevice(%p): not a device", static_cast<void*>(device));
  for (DEVICE_OBJECT** p = &device->DriverObject->DeviceObject; *p != nullptr; p = &(*p)->NextDevice) {
    if (*p == device) {
      *p = device->NextDevice;
      break;
    }
  }
  device->NextDevice = nullptr;
  detail::ForgetDeviceInterfaces(device);
  if (!record->nameKey.empty()) T().deviceNames.erase(record->nameKey);
  if (record->opens > 0) {
    record->deleted = true;  // freed when its last handle goes
    return;
  }
  T().devices.erase(device);
  free(device->DeviceExtension);
  delete record;
}

NTSTATUS IoCreateSymbolicLink(const UNICODE_STRING* link, const UNICODE_STRING* deviceName) {
  if (link == nullptr || deviceName == nullptr) return STATUS_INVALID_PARAMETER;
  std::string name = ToUtf8(*link);
  if (!StripPrefix(name, "\\DosDevices\\") && !StripPrefix(name, "\\??\\")) return STATUS_INVALID_PARAMETER;
  StripPrefix(name, "Global\\");
  if (name.empty() || name.find('\\') != std::string::npos) return STATUS_INVALID_PARAMETER;
  const std::string target = detail::NameKey(ToUtf8(*deviceName));
  std::lock_guard<std::mutex> guard(T().objects);
  if (!T().links.emplace(detail::NameKey(name), target).second) return STATUS_OBJECT_NAME_COLLISION;
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(const UNICODE_STRING* link) {
  if (link == nullptr) return STATUS_INVALID_PARAMETER;
  std::string name = ToUtf8(*link);
  if (!StripPrefix(name, "\\DosDevices\\") && !StripPrefix(name, "\\??\\")) return STATUS_INVALID_PARAMETER;
  StripPrefix(name, "Global\\");
  std::lock_guard<std::mutex> guard(T().objects);
  return T().links.erase(detail::NameKey(name)) != 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ReferenceDeviceByLinkName(const std::string& linkName, DEVICE_OBJECT** device) {
  *device = nullptr;
  std::string name = linkName;
  if (!StripPrefix(name, "Globals\\")) StripPrefix(name, "Global\\");
  if (!ValidServiceName(name)) return STATUS_OBJECT_NAME_NOT_FOUND;
  const std::string key = detail::NameKey(name);
  std::lock_guard<std::recursive_mutex> load(T().load);
  bool linked;
  {
    std::lock_guard<std::mutex> guard(T().objects);
    linked = ResolveLinkLocked(key) != nullptr;
  }
  if (!linked && FindDriver(name) == nullptr) {
    // The module's own reference stays: it remains loaded when its handles close, as a started
    // service does, until UnloadDriver.
    const NTSTATUS status = LoadDriver(name);
    if (!NT_SUCCESS(status)) return status;
  }
  std::lock_guard<std::mutex> guard(T().objects);
  return ReferenceLocked(ResolveLinkLocked(key), device);
}

void StartInterfaceClassDrivers(const GUID& interfaceClass) {
  std::vector<std::string> services;
  platform::RegKey key = 0;
  if (platform::RegOpenKey(platform::HKEY_LOCAL_MACHINE,
                           "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + GuidText(interfaceClass),
                           &key) != platform::kRegSuccess)
    return;
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; platform::RegEnumValue(key, i, &name, &type, &data) == platform::kRegSuccess; ++i)
    services.push_back(name);
  platform::RegCloseKey(key);
  std::lock_guard<std::recursive_mutex> load(T().load);
  for (const std::string& service : services) {
    // LoadDriver takes only a valid service name that is installed, from the module directory.
    if (FindDriver(service) == nullptr) LoadDriver(service);
  }
}

NTSTATUS ReferenceDeviceByInterfaceName(const std::string& interfaceName, DEVICE_OBJECT** device) {
  *device = nullptr;
  std::lock_guard<std::recursive_mutex> load(T().load);
  // "...#{class}[\reference]": the drivers of the class start first, as for a listing.
  const size_t brace = interfaceName.find("#{");
  GUID interfaceClass{};
  if (brace != std::string::npos && GuidFromText(interfaceName.substr(brace + 1, 38), &interfaceClass))
    StartInterfaceClassDrivers(interfaceClass);
  std::lock_guard<std::mutex> guard(T().objects);
  const DEVICE_OBJECT* object = detail::EnabledInterfaceDevice(detail::NameKey(interfaceName));
  DeviceRecord* record = object != nullptr ? RecordOf(const_cast<DEVICE_OBJECT*>(object)) : nullptr;
  return ReferenceLocked(record != nullptr && !record->deleted ? record : nullptr, device);
}

void ReleaseDevice(DEVICE_OBJECT* device) {
  std::lock_guard<std::recursive_mutex> load(T().load);
  DriverRecord* driver = nullptr;
  {
    std::lock_guard<std::mutex> guard(T().objects);
    DeviceRecord* record = RecordOf(device);
    if (record == nullptr) detail::Fatal("ReleaseDevice(%p): not a device", static_cast<void*>(device));
    auto it = T().driverOf.find(device->DriverObject);
    driver = it == T().driverOf.end() ? nullptr : it->second;
    if (--record->opens == 0 && record->deleted) {
      T().devices.erase(device);
      free(device->DeviceExtension);
      delete record;
    }
  }
  if (driver != nullptr) DropDriverReference(driver);
}

}  // namespace platform::kernel
