// User-mode access to our kernel modules: open a control device by its name ("\\.\streamtap6") or a
// device interface by its path, send I/O control codes, reads and writes, synchronously or
// overlapped, wait for and cancel them.
// The request goes to the module's dispatch routine through platform/kernel (the module is loaded
// on first open); every request completes exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/guid.h"

namespace platform {
class Event;
}

namespace platform::devio {

// Error numbers, as user-mode callers of a device know them.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_MORE_DATA = 234;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr uint32_t ERROR_IO_INCOMPLETE = 996;
inline constexpr uint32_t ERROR_IO_PENDING = 997;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_BAD_COMMAND = 22;
inline constexpr uint32_t ERROR_SEM_TIMEOUT = 121;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_NOT_FOUND = 1168;
inline constexpr uint32_t ERROR_NO_SYSTEM_RESOURCES = 1450;

// Open arguments.
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t MAXIMUM_ALLOWED = 0x02000000u;
inline constexpr uint32_t FILE_SHARE_READ = 1;
inline constexpr uint32_t FILE_SHARE_WRITE = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t FILE_FLAG_OVERLAPPED = 0x40000000u;

using kernel::GUID;

struct RequestState;

// An overlapped request. The caller owns the record and its event (manual reset), which the layer
// resets when the request starts and sets when it completes. The record and the buffers must
// outlive the request (completed, or cancelled and then waited for).
// Reads and writes transfer at the byte offset OffsetHigh:Offset.
struct OVERLAPPED {
  Event* event = nullptr;
  std::shared_ptr<RequestState> state;  // the layer's; empty while no request is attached
  uint32_t Offset = 0;
  uint32_t OffsetHigh = 0;
};

// The paths of the enabled device interfaces of a class, as Open takes them
// ("\\?\ROOT#ZOKERNELTEST#0000#{...}\direct"): those of one device instance
// ("ROOT\ZOKERNELTEST\0000", any case), or of every instance for an empty id. Only a module that
// runs in the process has interfaces: an installed driver that registered the class (pcikmd) is
// started by the listing, or by the open of one of its paths.
std::vector<std::string> GetDeviceInterfaceList(const GUID& interfaceClass, const std::string& deviceInstanceId);

// One open handle of a control device. Thread-safe: every call may come from any thread.
class Handle {
 public:
  // path "\\.\NAME", "\\.\Global\NAME" or "\\.\Globals\NAME", or a device interface path
  // "\\?\..." of GetDeviceInterfaceList. Null with the error number on failure (ERROR_FILE_NOT_FOUND
  // when no module offers the device or the interface is not enabled; the create routine's status
  // otherwise).
  static std::unique_ptr<Handle> Open(const std::string& path, uint32_t desiredAccess, uint32_t shareMode,
                                      uint32_t creationDisposition, uint32_t flagsAndAttributes, uint32_t& error);
  // Sends cleanup and, once the handle's last request has completed, close.
  virtual ~Handle();

  // Without ov (or on a handle opened without FILE_FLAG_OVERLAPPED) the call waits for completion.
  // With ov: ERROR_IO_PENDING while it runs, else its final result. returned gets the byte count of a
  // finished call. The output never exceeds outLength.
  virtual uint32_t DeviceIoControl(uint32_t code, const void* in, size_t inLength, void* out, size_t outLength,
                                   size_t* returned, OVERLAPPED* ov) = 0;
  // Reads and writes transfer at ov's offset, or without ov at the handle's file position. On a
  // handle opened without FILE_FLAG_OVERLAPPED the file position moves to the end of each transfer
  // that succeeded (so a call with ov is a positional transfer that waits). Offsets above
  // INT64_MAX: ERROR_INVALID_PARAMETER.
  virtual uint32_t ReadFile(void* buffer, size_t length, size_t* transferred, OVERLAPPED* ov) = 0;
  // A handle that cannot write refuses with ERROR_INVALID_FUNCTION.
  virtual uint32_t WriteFile(const void* buffer, size_t length, size_t* transferred, OVERLAPPED* ov);
  // The outcome of an overlapped request; ERROR_IO_INCOMPLETE while it runs and wait is false, and
  // for a request that was refused before it reached the driver.
  virtual uint32_t GetOverlappedResult(OVERLAPPED& ov, size_t* transferred, bool wait) = 0;
  // Asks the driver to cancel every request of this handle (ov null) or one request; returns at once.
  // ERROR_NOT_FOUND when there was nothing to cancel.
  virtual uint32_t CancelIoEx(OVERLAPPED* ov) = 0;

  const std::string& path() const { return m_path; }

 protected:
  explicit Handle(std::string path) : m_path(std::move(path)) {}

 private:
  std::string m_path;
};

}  // namespace platform::devio
