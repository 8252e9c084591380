// The producer's pcikmd handle: interface lookup, open, and the overlapped control call with a
// bounded wait and its error mapping.
#include "pcie/driver_access.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "camcore/pcikmd_client.h"
#include "platform/debug_output.h"
#include "platform/devio.h"
#include "platform/sync.h"
#include "support/log_writer.h"

namespace zo {

namespace devio = platform::devio;

namespace {
// Turns a device instance into an open overlapped handle and runs control requests on it whose
// waits are bounded. Open resolves the instance ID through GetDevicePath and hands the path to
// OpenPath; IOCtl needs the handle this leaves behind. Each request runs on a heap record with its
// own event: a finished record goes to the spare list for reuse, one the driver does not give back
// goes to the abandoned list. Close waits on the abandoned records before it lets go of the
// handle. Each list has its own mutex.
constexpr size_t kMaxInstanceIdCharacters = 199;
constexpr uint32_t kStringCchTooSmall = 0x8007007Au;

// Windows errors and statuses of a failed request as the callers test them.
int MapError(uint32_t error) {
  // Errors without a case become -1, the value IOCtl also returns for a missing handle or an empty
  // buffer, so the code alone does not tell these apart.
  switch (error) {
    case devio::ERROR_SUCCESS:
      return 0;
    case 22:  // ERROR_BAD_COMMAND: the driver does not know the request or the buffer
      return -19;
    case 128:
      return -4;
    case devio::WAIT_TIMEOUT:
      return -138;
    case 0xC0000005u:
    case 998:  // ERROR_NOACCESS, the same status as the system reports it
      return -14;
    case 0xC000000Du:
    case devio::ERROR_INVALID_PARAMETER:
      return -2;
    default:
      return -1;
  }
}

// Text beyond 1023 characters is cut. The finished text is passed on through "%s", so a percent
// sign inside a path or ID is not read as a format again.
void Write(LogMsgWriter* log, const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof(text), format, args);
  if (log) log->writeError("%s", text);
  else platform::OutputDebugText(text);
}

void LogTo(LogMsgWriter* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogTo(LogMsgWriter* log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(log, format, args);
  va_end(args);
}
}  // namespace

// Every request uses this record, not just abandoned ones. It lives on the heap because the driver
// may still signal the event and complete the overlapped structure after IOCtl has returned.
struct DriverAccess::Abandoned {
  std::unique_ptr<platform::Event> event;
  devio::OVERLAPPED ov;
};

// Takes the first interface listed when there are several. True means that the whole path fitted,
// including its terminator.
bool GetDevicePath(const PCIKMD_GUID& interfaceClass, const char* deviceInstanceId, char* path, size_t capacity,
                   LogMsgWriter* log) {
  static const char* const kFunction = "zo::GetDevicePath";
  std::vector<std::string> paths;
  const uint32_t cr = pcikmd::GetInterfaceList(interfaceClass, deviceInstanceId ? deviceInstanceId : "", &paths);
  if (cr != pcikmd::CR_SUCCESS) {
    LogTo(log, "%s(%d): Error 0x%x retrieving device interface list size.\n", kFunction, __LINE__, cr);
    return false;
  }
  if (paths.empty()) {
    LogTo(log, "%s(%d): No active device interfaces found. Is the driver loaded?\n", kFunction, __LINE__);
    return false;
  }
  if (path == nullptr || capacity == 0) {
    LogTo(log, "%s(%d): StringCchCopy failed with HRESULT 0x%x.\n", kFunction, __LINE__, kStringCchTooSmall);
    return false;
  }
  const std::string& first = paths.front();
  // A path as long as the capacity does not fit either: 8 characters into 8 bytes copies 7 plus
  // the terminator, and the check below then returns false with the shortened text left in the
  // buffer.
  const size_t n = first.size() < capacity ? first.size() : capacity - 1;
  memcpy(path, first.data(), n);
  path[n] = '\0';
  if (first.size() >= capacity) {
    LogTo(log, "%s(%d): StringCchCopy failed with HRESULT 0x%x.\n", kFunction, __LINE__, kStringCchTooSmall);
    return false;
  }
  return true;
}

DriverAccess::DriverAccess(LogMsgWriter* log) : m_log(log) {}

DriverAccess::~DriverAccess() { Close(); }

void DriverAccess::Log(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  Write(m_log, format, args);
  va_end(args);
}

// The first parameter is ignored; the instance ID alone selects the device. An ID of 200
// characters or more fails before any lookup, and an already open handle counts as success
// whatever ID is given.
int DriverAccess::Open(uint32_t, const char* deviceInstanceId) {
  static const char* const kFunction = "zo::DriverAccess::Open";
  if (m_handle) return 0;
  const char* id = deviceInstanceId ? deviceInstanceId : "";
  char path[kDevicePathCharacters];
  if (strlen(id) > kMaxInstanceIdCharacters || !GetDevicePath(GUID_DEVINTERFACE_PCIKMD, id, path, sizeof(path), m_log)) {
    Log("%s(%d): Failed to find device with ID %s.\n", kFunction, __LINE__, id);
    return -1;
  }
  return OpenPath(path);
}

int DriverAccess::OpenPath(const std::string& path) {
  static const char* const kFunction = "zo::DriverAccess::Open";
  if (m_handle) return 0;
  uint32_t error = devio::ERROR_SUCCESS;
  // IOCtl relies on FILE_FLAG_OVERLAPPED: without it the control call itself would block and the
  // timeout could not take effect.
  m_handle = devio::Handle::Open(path, devio::GENERIC_READ | devio::GENERIC_WRITE,
                                 devio::FILE_SHARE_READ | devio::FILE_SHARE_WRITE, devio::OPEN_EXISTING,
                                 devio::FILE_FLAG_OVERLAPPED, error);
  if (!m_handle) {
    char shown[kDevicePathCharacters + 4];
    snprintf(shown, sizeof(shown), "%s.\n", path.c_str());
    Log("%s(%d): Failed to open device %s. Error %d.\n", kFunction, __LINE__, shown, static_cast<int>(error));
    return -1;
  }
  return 0;
}

// Returns 0 or a negative code from MapError. The byte count is not handed to the caller. The
// waits add up to at most twice m_timeoutMs, one for the request and one for its cancellation.
int DriverAccess::IOCtl(uint32_t code, void* buffer, uint32_t size) {
  static const char* const kFunction = "zo::DriverAccess::IOCtl";
  if (!m_handle) {
    Log("%s(%d): Handle is not valid.\n", kFunction, __LINE__);
    return -1;
  }
  if (size == 0 || buffer == nullptr) {
    Log("%s(%d): inSize (%d) is not valid.\n", kFunction, __LINE__, static_cast<int>(size));
    return -1;
  }
  std::unique_ptr<Abandoned> request;
  {
    std::lock_guard<std::mutex> guard(m_spareLock);
    if (!m_spare.empty()) {
      request = std::move(m_spare.back());
      m_spare.pop_back();
    }
  }
  if (!request) {
    request = std::make_unique<Abandoned>();
    request->event = platform::Event::create(true, false, nullptr);
    if (!request->event) return -1;
    request->ov.event = request->event.get();
  }
  // A record whose request has ended is kept for the next one (the submit resets its event).
  auto finished = [&](uint32_t result) {
    // Drops the finished request's state before the record can be picked up by another thread. The
    // lambda moves the record away, so it must be the last use of request on its path.
    request->ov.state.reset();
    std::lock_guard<std::mutex> guard(m_spareLock);
    m_spare.push_back(std::move(request));
    return MapError(result);
  };
  size_t returned = 0;
  uint32_t error = m_handle->DeviceIoControl(code, nullptr, 0, buffer, size, &returned, &request->ov);
  // Anything but ERROR_IO_PENDING means that the request has already ended, with success or an
  // error, and there is nothing to wait for.
  if (error != devio::ERROR_IO_PENDING) return finished(error);

  if (request->event->wait(m_timeoutMs) == platform::kWaitSignalled) {
    return finished(m_handle->GetOverlappedResult(request->ov, &returned, false));
  }
  // A wait the driver did not end in time: cancel it and wait (bounded) for the cancellation.
  m_handle->CancelIoEx(&request->ov);
  if (request->event->wait(m_timeoutMs) == platform::kWaitSignalled) {
    error = m_handle->GetOverlappedResult(request->ov, &returned, false);
    // The request may have completed just before the cancel reached it; its real result is then
    // kept. Only an aborted one is reported as a timeout, -138.
    return finished(error == devio::ERROR_OPERATION_ABORTED ? devio::WAIT_TIMEOUT : error);
  }
  Log("%s(%d): Request 0x%08x neither completed nor cancelled within %u ms; the driver still holds its buffer.\n",
      kFunction, __LINE__, code, m_timeoutMs);
  std::lock_guard<std::mutex> guard(m_abandonedLock);
  // The record must outlive this call because the driver still refers to it. Close deals with it
  // later.
  m_abandoned.push_back(std::move(request));
  return MapError(devio::WAIT_TIMEOUT);
}

void DriverAccess::Close() {
  std::lock_guard<std::mutex> guard(m_abandonedLock);
  if (m_handle) {
    m_handle->CancelIoEx(nullptr);
    bool stuck = false;
    // Each record gets its own full wait, so three stuck requests hold Close for three timeouts.
    for (const auto& request : m_abandoned) {
      if (request->event->wait(m_timeoutMs) != platform::kWaitSignalled) stuck = true;
    }
    if (stuck) {
      // Closing waits for every request of the handle: a request the driver never ends would hold
      // the caller for good. The handle and the records stay with that request.
      Log("%s(%d): A request is still pending in the driver; its handle is left open.\n", "zo::DriverAccess::Close",
          __LINE__);
      (void)m_handle.release();
      // Released without being freed, since the driver may still write to them. The member handle
      // is empty afterwards, so a later Open starts with a new one.
      for (auto& request : m_abandoned) (void)request.release();
      m_abandoned.clear();
      return;
    }
    m_handle.reset();  // returns once every request of the handle has completed
  }
  m_abandoned.clear();
}

// A failed lookup counts as absent, just like an empty list. It neither opens the device nor logs.
bool IsDriverInterfacePresent(uint32_t, const char* deviceInstanceId, const PCIKMD_GUID& interfaceClass) {
  std::vector<std::string> paths;
  return pcikmd::GetInterfaceList(interfaceClass, deviceInstanceId ? deviceInstanceId : "", &paths) ==
             pcikmd::CR_SUCCESS &&
         !paths.empty();
}

}  // namespace zo
