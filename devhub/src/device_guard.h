// Guards of the device functions: the invalid-parameter answer and the internal-error frame.
#pragma once

#include <cstdio>
#include <string>

#include "devhub/dmr_errors.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "support/exceptions.h"

namespace zo::devhub {

// Sets DEV_INPUT_PARAM_INVALID with text and returns it.
inline int InvalidInputParameter(const std::string& text) {
  SetLastError(DEV_INPUT_PARAM_INVALID, text);
  return DEV_INPUT_PARAM_INVALID;
}

// Runs body (returning int); a zo::Ezo becomes DMR_INTERNAL_ERROR with format ("...%s(%d)",
// message and code) as last error, logged as "function(line): text.". Everything else is left to
// the export guard around it.
template <typename Body>
int RunInternal(const char* functionName, int line, const char* format, Body&& body) {
  return RunGuarded(functionName, [&] {
    try {
      return int(body());
    } catch (const Ezo& e) {
      char text[1024];
      std::snprintf(text, sizeof text, format, e.message().c_str(), e.code());
      Log().writeError("%s(%d): %s.\n", functionName, line, text);
      SetLastError(DMR_INTERNAL_ERROR, text);
      return int(DMR_INTERNAL_ERROR);
    }
  });
}

}  // namespace zo::devhub
