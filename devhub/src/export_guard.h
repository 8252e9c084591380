// The boundary of every export: the per-thread last error and the guard that turns exceptions into codes.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

#include "devhub/dmr_errors.h"
#include "devhub_state.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo::devhub {

// Stores code and text as the calling thread's last error (held by the object model).
void SetLastError(int code, const std::string& text);
// Code 0 and "No error": what the last error reads after a call that succeeded.
void ClearLastError();
// The code of the calling thread's last error.
int LastErrorCode();

// The first statement of every export that acts (all but the three that only report: the last
// error, an error code's name, the version): counts the call and, for the outermost export on the
// thread, starts it with a clear last error, so that a call that succeeds leaves 0 and one that
// fails leaves its own code and text. An export the device manager calls from within another
// leaves the outer call's last error alone.
class ExportCall {
 public:
  explicit ExportCall(const char* exportName);
  ~ExportCall();
  ExportCall(const ExportCall&) = delete;
  ExportCall& operator=(const ExportCall&) = delete;
};
// Sets DMR_INVALID_PARAMETER with "Invalid value for '<name>'(NULL)" and returns it.
int InvalidNullParameter(const char* parameterName);
// Sets DMR_NOT_INITIALIZED with "Device manager has not been initialised" and returns it.
int NotInitialised();
// Sets DMR_DEV_NOT_FOUND for a driver handle that names no open device (never opened, or closed)
// and returns it.
int DeviceNotOpen(HDRV hDrv);
// Sets DMR_DEV_NOT_FOUND for a device handle that names no device entry and returns it.
int NoSuchDeviceEntry(HDEV hDev);

// The calling thread's last error as it was when made; restore() puts it back. A call that succeeds
// after failures it handled itself (a lookup that found nothing) leaves the last error as it was.
class LastErrorSnapshot {
 public:
  LastErrorSnapshot();
  void restore() const;

 private:
  int m_code = 0;
  std::string m_text;
};

// Runs body (returning int) so that no exception leaves: zo::ENotAMethod gives -2126,
// zo::EComponentNotFound -2127, any other zo::Ezo its own code (logged at error level); each
// becomes the last error. Exceptions from outside the hierarchy give DMR_OUT_OF_MEMORY or
// DMR_INTERNAL_ERROR.
template <typename Body>
int RunGuarded(const char* functionName, Body&& body) {
  try {
    return body();
  } catch (const ENotAMethod& e) {
    SetLastError(DMR_FUNCTION_NOT_IMPLEMENTED, e.message());
    return DMR_FUNCTION_NOT_IMPLEMENTED;
  } catch (const EComponentNotFound& e) {
    SetLastError(DMR_FEATURE_NOT_AVAILABLE, e.message());
    return DMR_FEATURE_NOT_AVAILABLE;
  } catch (const Ezo& e) {
    Log().writeError("%s: %s(%d).\n", functionName, e.message().c_str(), e.code());
    SetLastError(e.code(), e.message());
    return e.code();
  } catch (const std::bad_alloc&) {
    SetLastError(DMR_OUT_OF_MEMORY, std::string(functionName) + ": out of memory");
    return DMR_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    SetLastError(DMR_INTERNAL_ERROR, std::string(functionName) + ": " + e.what());
    return DMR_INTERNAL_ERROR;
  } catch (...) {
    SetLastError(DMR_INTERNAL_ERROR, std::string(functionName) + ": unknown exception");
    return DMR_INTERNAL_ERROR;
  }
}

}  // namespace zo::devhub
