// The calling convention of every producer call: the result kept in the operation's result code, a
// failure or a missing function written to the log window, and the operation going on.
#pragma once

#include "netassign.h"

template <typename Fn, typename... Args>
bool CallProducer(NetassignFrame& frame, GC_ERROR& result, const char* operation, const char* name, Fn fn,
                  const char* argumentText, Args... args) {
  if (!fn) {
    frame.WriteError(wxString::Format(
        "%s: Exported symbol '%s' could not be resolved/extracted from GenTL producer. Cannot call %s%s: %d.\n",
        operation, name, name, argumentText, result));
    frame.NoteFailure(kExitProducerMissing);
    return false;
  }
  result = fn(args...);
  if (result != GC_ERR_SUCCESS)
    frame.WriteFailure(wxString::Format("%s: ERROR while calling %s%s: %d.\n", operation, name, argumentText, result),
                       kExitProducerCall);
  return result == GC_ERR_SUCCESS;
}

#define NA_CALL(result, operation, function, argumentText, ...) \
  CallProducer(*this, result, operation, #function, m_fn.function, argumentText, __VA_ARGS__)
#define NA_CALL0(result, operation, function, argumentText) \
  CallProducer(*this, result, operation, #function, m_fn.function, argumentText)
