// Opening a control device by its user-mode name or a device interface by its path.
#include "platform/devio.h"

#include "device_handle.h"

namespace platform::devio {
namespace {

// The part of path after its "\\.\" (control devices) or "\\?\" (device interfaces) prefix, either
// slash; empty otherwise.
std::string NameAfter(const std::string& path, char kind) {
  std::string text = path;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  const std::string prefix = std::string("\\\\") + kind + "\\";
  if (text.rfind(prefix, 0) != 0) return {};
  return text.substr(4);
}

}  // namespace

Handle::~Handle() = default;

uint32_t Handle::WriteFile(const void*, size_t, size_t* transferred, OVERLAPPED*) {
  if (transferred != nullptr) *transferred = 0;
  return ERROR_INVALID_FUNCTION;
}

std::vector<std::string> GetDeviceInterfaceList(const GUID& interfaceClass, const std::string& deviceInstanceId) {
  kernel::StartInterfaceClassDrivers(interfaceClass);
  return kernel::EnabledDeviceInterfaces(interfaceClass, deviceInstanceId);
}

std::unique_ptr<Handle> Handle::Open(const std::string& path, uint32_t, uint32_t,
                                     uint32_t creationDisposition, uint32_t flagsAndAttributes,
                                     uint32_t& error) {
  if (creationDisposition != OPEN_EXISTING) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  const std::string linkName = NameAfter(path, '.');
  const std::string interfaceName = NameAfter(path, '?');
  kernel::DEVICE_OBJECT* device = nullptr;
  const kernel::NTSTATUS status = !linkName.empty()        ? kernel::ReferenceDeviceByLinkName(linkName, &device)
                                  : !interfaceName.empty() ? kernel::ReferenceDeviceByInterfaceName(interfaceName, &device)
                                                           : kernel::STATUS_OBJECT_NAME_NOT_FOUND;
  if (!kernel::NT_SUCCESS(status)) {
    error = kernel::StatusToWin32Error(status);
    return nullptr;
  }
  // The handle releases the device reference from here on, whatever the create answers.
  auto handle =
      std::make_unique<DeviceHandle>(path, device, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
  if (!handle->Create(error)) return nullptr;
  return handle;
}

}  // namespace platform::devio
