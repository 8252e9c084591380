// The producer's access to pcikmd: finding a camera's device interface, the handle class with its
// overlapped control call and error mapping, and the administrator check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camcore/administrator.h"
#include "pcikmd/pcikmd_ioctl.h"

namespace platform {
class Event;
}
namespace platform::devio {
class Handle;
struct OVERLAPPED;
}  // namespace platform::devio

namespace zo {

class LogMsgWriter;

// Characters of a device interface path, terminator included.
inline constexpr size_t kDevicePathCharacters = 260;

// True with the first device interface path of the class that belongs to the device instance, cut
// to capacity and terminated. Failures are logged to log (the debug output without one).
bool GetDevicePath(const PCIKMD_GUID& interfaceClass, const char* deviceInstanceId, char* path, size_t capacity,
                   LogMsgWriter* log = nullptr);

// One handle of pcikmd for one camera. Several objects may be open on one camera. Not shared
// between threads unless the caller serialises Open and Close; IOCtl may run on several threads
// at once (each call has its own event and overlapped record while it runs).
class DriverAccess {
 public:
  // How long IOCtl waits for a pending request before it cancels it.
  static constexpr uint32_t kDefaultTimeoutMs = 10000;

  explicit DriverAccess(LogMsgWriter* log = nullptr);
  ~DriverAccess();
  DriverAccess(const DriverAccess&) = delete;
  DriverAccess& operator=(const DriverAccess&) = delete;

  // 0 when a handle is open afterwards (also when it was open already), -1 otherwise. The device
  // index is not used.
  int Open(uint32_t deviceIndex, const char* deviceInstanceId);
  // Opens a device path found otherwise (a named control device); as Open.
  int OpenPath(const std::string& path);
  // The buffer is the request's output buffer, read and written in place by the driver.
  // 0; -19 the driver does not know the request or buffer; -4; -138 time-out; -14 access violation;
  // -2 invalid parameter; -1 any other failure, no handle, a zero-length buffer.
  int IOCtl(uint32_t code, void* buffer, uint32_t size);
  void Close();
  bool IsOpen() const { return m_handle != nullptr; }
  // The bound of a pending request, then of its cancellation.
  void SetTimeout(uint32_t ms) { m_timeoutMs = ms; }

 private:
  struct Abandoned;
  void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  LogMsgWriter* m_log;
  uint32_t m_timeoutMs = kDefaultTimeoutMs;
  std::unique_ptr<platform::devio::Handle> m_handle;
  // Requests the driver neither completed nor cancelled in time: their records stay until Close.
  std::vector<std::unique_ptr<Abandoned>> m_abandoned;
  std::mutex m_abandonedLock;  // guards m_abandoned
  // Records of finished requests, taken again by the next requests (no event made per request).
  std::vector<std::unique_ptr<Abandoned>> m_spare;
  std::mutex m_spareLock;  // guards m_spare
};

// True when a present device interface of the class exists for the device instance. The device
// index is not used.
bool IsDriverInterfacePresent(uint32_t deviceIndex, const char* deviceInstanceId, const PCIKMD_GUID& interfaceClass);

}  // namespace zo
