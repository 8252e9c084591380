// Publication of member functions as object-model methods: turning exceptions into result codes.
#include "driver_framework/object_handler_call.h"

#include <exception>

#include "driver_framework/device_error_codes.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

int report(LogMsgWriter* log, int line, int code, const char* text) {
  if (log) log->writeError("%s(%d): %s.\n", "zo::ObjectHandlerCall", line, text);
  objmodelSetLastError(code, text);
  return code;
}

}  // namespace

int ReportObjectHandlerException(LogMsgWriter* log, int line) noexcept {
  try {
    throw;
  } catch (const Ezo& e) {
    return report(log, line, e.code(), e.message().c_str());
  } catch (const std::exception& e) {
    return report(log, line, DMR_INTERNAL_ERROR, e.what());
  } catch (...) {
    return report(log, line, DMR_INTERNAL_ERROR, "Unknown exception");
  }
}

}  // namespace zo
