// Opening a control device by its user-mode name.
#include "platform/devio.h"

#include "device_handle.h"

namespace platform::devio {
namespace {

// "\\.\NAME", "\\.\Global\NAME", "\\.\Globals\NAME" (either slash) -> "NAME" with its prefix; empty
// otherwise.
std::string LinkNameOf(const std::string& path) {
  std::string text = path;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  if (text.rfind("\\\\.\\", 0) != 0) return {};
  return text.substr(4);
}

}  // namespace

Handle::~Handle() = default;

std::unique_ptr<Handle> Handle::Open(const std::string& path, uint32_t, uint32_t,
                                     uint32_t creationDisposition, uint32_t flagsAndAttributes,
                                     uint32_t& error) {
  if (creationDisposition != OPEN_EXISTING) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  const std::string linkName = LinkNameOf(path);
  if (linkName.empty()) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  kernel::DEVICE_OBJECT* device = nullptr;
  const kernel::NTSTATUS status = kernel::ReferenceDeviceByLinkName(linkName, &device);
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
