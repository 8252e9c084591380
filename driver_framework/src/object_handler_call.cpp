// Publication of member functions as object-model methods: turning exceptions into result codes.
#include "driver_framework/object_handler_call.h"

#include <exception>

#include "driver_framework/device_error_codes.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

int ReportDriverError(LogMsgWriter* log, const char* function, int line, int code, const std::string& text,
                      const std::string* storedText) noexcept {
  try {
    if (log) log->writeError("%s(%d): %s.\n", function, line, text.c_str());
  } catch (...) {
    // A log that cannot be written does not hide the error from the caller.
  }
  objmodelSetLastError(code, (storedText ? *storedText : text).c_str());
  return code;
}

CaughtError DescribeActiveException(int fallbackCode, const char* unknownText) noexcept {
  try {
    try {
      throw;
    } catch (const Ezo& e) {
      return CaughtError{e.code(), e.message(), true, true};
    } catch (const std::exception& e) {
      return CaughtError{fallbackCode, e.what(), false, true};
    } catch (...) {
      return CaughtError{fallbackCode, unknownText, false, false};
    }
  } catch (...) {
    return CaughtError{fallbackCode, std::string(), false, false};  // no memory for the text
  }
}

int ReportObjectHandlerException(LogMsgWriter* log, int line) noexcept {
  const CaughtError error = DescribeActiveException(DMR_INTERNAL_ERROR);
  return ReportDriverError(log, "zo::ObjectHandlerCall", line, error.code, error.text);
}

}  // namespace zo
