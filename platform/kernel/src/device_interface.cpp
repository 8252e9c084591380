// Device interfaces: a module registers an interface of a class for its device and enables it;
// user mode lists the enabled interfaces of a class and opens them by path.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "kernel_api.h"

namespace platform::kernel {
namespace {

constexpr uint32_t kLinkNameTag = PoolTag("zoSL");

struct Interface {
  const DEVICE_OBJECT* device = nullptr;
  GUID interfaceClass{};
  std::string instanceId;  // "ROOT\ZOKERNELTEST\0000"
  std::string name;        // "ROOT#ZOKERNELTEST#0000#{class}\reference", the path without "\\?\"
  bool enabled = false;
};

// Taken after the objects lock of the device tables, never before it.
struct Interfaces {
  std::mutex lock;
  std::map<std::string, Interface> byKey;  // by name key
  std::map<const DEVICE_OBJECT*, std::string> instanceOf;  // set by the bus below a device
};
Interfaces& I() {
  static Interfaces* interfaces = new Interfaces;
  return *interfaces;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool ValidReference(const std::string& reference) {
  for (char c : reference) {
    if (c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// The instance the bus gave the device, else "ROOT\<SERVICE>\<nnnn>": the device keeps the instance of its first interface; a new device
// gets the lowest number no other device of its driver holds. Called with the lock held.
std::string InstanceIdLocked(const DEVICE_OBJECT* device) {
  if (auto given = I().instanceOf.find(device); given != I().instanceOf.end()) return given->second;
  for (const auto& [key, entry] : I().byKey) {
    if (entry.device == device) return entry.instanceId;
  }
  std::string service = ToUtf8(device->DriverObject->DriverName);
  if (const size_t slash = service.rfind('\\'); slash != std::string::npos) service.erase(0, slash + 1);
  const std::string prefix = "ROOT\\" + Upper(service) + "\\";
  for (unsigned number = 0;; ++number) {
    char digits[16];
    snprintf(digits, sizeof(digits), "%04u", number);
    const std::string id = prefix + digits;
    bool taken = false;
    for (const auto& [key, entry] : I().byKey) taken = taken || entry.instanceId == id;
    if (!taken) return id;
  }
}

// "\??\<name>" in pool memory the caller frees with RtlFreeUnicodeString.
NTSTATUS LinkNameOf(const std::string& name, UNICODE_STRING* link) {
  const std::string text = "\\??\\" + name;
  if (text.size() > 0x7FFE) return STATUS_INVALID_PARAMETER;
  auto* buffer = static_cast<char16_t*>(ExAllocatePoolWithTag(PagedPool, (text.size() + 1) * 2, kLinkNameTag));
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<unsigned char>(text[i]);
  buffer[text.size()] = 0;
  link->Buffer = buffer;
  link->Length = static_cast<uint16_t>(text.size() * 2);
  link->MaximumLength = static_cast<uint16_t>(text.size() * 2 + 2);
  return STATUS_SUCCESS;
}

}  // namespace

std::string GuidText(const GUID& g) {
  char text[40];
  snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
           g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool GuidFromText(const std::string& text, GUID* guid) {
  static const char kForm[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != sizeof kForm - 1) return false;
  uint8_t bytes[16];
  size_t at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kForm[i] != 'X') {
      if (text[i] != kForm[i]) return false;
      continue;
    }
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    if (at % 2 == 0) bytes[at / 2] = 0;
    bytes[at / 2] = static_cast<uint8_t>(bytes[at / 2] << 4 | digit);
    ++at;
  }
  guid->Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  guid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  memcpy(guid->Data4, bytes + 8, 8);
  return true;
}

NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physicalDevice, const GUID* interfaceClassGuid,
                                   const UNICODE_STRING* referenceString, UNICODE_STRING* symbolicLinkName) {
  if (physicalDevice == nullptr || physicalDevice->DriverObject == nullptr || interfaceClassGuid == nullptr ||
      symbolicLinkName == nullptr)
    return STATUS_INVALID_PARAMETER;
  const std::string reference = referenceString != nullptr ? ToUtf8(*referenceString) : std::string();
  if (!ValidReference(reference)) return STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(I().lock);
  Interface entry;
  entry.device = physicalDevice;
  entry.interfaceClass = *interfaceClassGuid;
  entry.instanceId = InstanceIdLocked(physicalDevice);
  entry.name = entry.instanceId + "#" + GuidText(*interfaceClassGuid) + (reference.empty() ? "" : "\\" + reference);
  for (size_t i = 0; i < entry.instanceId.size(); ++i) {
    if (entry.name[i] == '\\') entry.name[i] = '#';
  }
  const NTSTATUS status = LinkNameOf(entry.name, symbolicLinkName);
  if (!NT_SUCCESS(status)) return status;
  const std::string key = detail::NameKey(entry.name);
  auto [it, added] = I().byKey.emplace(key, entry);  // a registered one stays as it is
  // ... unless it is the disabled interface of a device that went: the device that came back at
  // its place takes it over, so that its path reaches the device present now.
  if (!added && it->second.device != physicalDevice && !it->second.enabled) it->second = std::move(entry);
  return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(const UNICODE_STRING* symbolicLinkName, bool enable) {
  if (symbolicLinkName == nullptr) return STATUS_INVALID_PARAMETER;
  std::string name = ToUtf8(*symbolicLinkName);
  if (name.rfind("\\??\\", 0) != 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  name.erase(0, 4);
  std::lock_guard<std::mutex> guard(I().lock);
  auto it = I().byKey.find(detail::NameKey(name));
  if (it == I().byKey.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (it->second.enabled == enable) return enable ? STATUS_OBJECT_NAME_EXISTS : STATUS_OBJECT_NAME_NOT_FOUND;
  it->second.enabled = enable;
  return STATUS_SUCCESS;
}

void RtlFreeUnicodeString(UNICODE_STRING* s) {
  if (s == nullptr) return;
  if (s->Buffer != nullptr) ExFreePoolWithTag(s->Buffer, kLinkNameTag);
  s->Buffer = nullptr;
  s->Length = s->MaximumLength = 0;
}

std::vector<std::string> EnabledDeviceInterfaces(const GUID& interfaceClass, const std::string& deviceInstanceId) {
  const std::string instanceKey = detail::NameKey(deviceInstanceId);
  std::vector<std::string> paths;
  std::lock_guard<std::mutex> guard(I().lock);
  for (const auto& [key, entry] : I().byKey) {
    if (!entry.enabled || !(entry.interfaceClass == interfaceClass)) continue;
    if (!instanceKey.empty() && detail::NameKey(entry.instanceId) != instanceKey) continue;
    paths.push_back("\\\\?\\" + entry.name);
  }
  return paths;
}

namespace detail {

const DEVICE_OBJECT* EnabledInterfaceDevice(const std::string& nameKey) {
  std::lock_guard<std::mutex> guard(I().lock);
  auto it = I().byKey.find(nameKey);
  return it == I().byKey.end() || !it->second.enabled ? nullptr : it->second.device;
}

void ForgetDeviceInterfaces(const DEVICE_OBJECT* device) {
  std::lock_guard<std::mutex> guard(I().lock);
  std::erase_if(I().byKey, [&](const auto& item) { return item.second.device == device; });
  I().instanceOf.erase(device);
}

std::string RegisteredInstanceId(const DEVICE_OBJECT* device) {
  std::lock_guard<std::mutex> guard(I().lock);
  if (auto given = I().instanceOf.find(device); given != I().instanceOf.end()) return given->second;
  for (const auto& [key, entry] : I().byKey)
    if (entry.device == device) return entry.instanceId;
  return {};
}

void SetDeviceInstanceId(const DEVICE_OBJECT* device, const std::string& instanceId) {
  std::lock_guard<std::mutex> guard(I().lock);
  if (instanceId.empty())
    I().instanceOf.erase(device);
  else
    I().instanceOf[device] = instanceId;
}

}  // namespace detail
}  // namespace platform::kernel
