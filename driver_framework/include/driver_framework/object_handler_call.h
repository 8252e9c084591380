// Publication of member functions as object-model methods: the stub-side call that finds the object in the
// method's default parameter and turns every exception into a result code.
#pragma once

#include <cstdint>
#include <string>

#include "objmodel/objmodel.h"

namespace zo {

class LogMsgWriter;

// The one error report of the driver framework (driver object, method stubs, entry points, device list
// entries): logs "function(line): text." at error level through log (may be null), stores code and
// storedText (the logged text when null) as the calling thread's last error, and returns code.
int ReportDriverError(LogMsgWriter* log, const char* function, int line, int code, const std::string& text,
                      const std::string* storedText = nullptr) noexcept;

// What a catch block caught: a zo::Ezo's code and message, a std::exception's what() with fallbackCode,
// or unknownText with fallbackCode. Called from inside a catch block only.
struct CaughtError {
  int code;
  std::string text;
  bool isEzo;    // a zo::Ezo: code and text are its own
  bool isKnown;  // a zo::Ezo or a std::exception
};
CaughtError DescribeActiveException(int fallbackCode, const char* unknownText = "Unknown exception") noexcept;

// Called from inside a catch block: reports the active exception (ReportDriverError with
// "zo::ObjectHandlerCall") and returns its code. A zo::Ezo keeps its own code; any other exception
// becomes DMR_INTERNAL_ERROR (-2122), so nothing leaves a method stub.
int ReportObjectHandlerException(LogMsgWriter* log, int line) noexcept;

// The object stored in the first default parameter of a method, or null when the defaults do not carry one.
template <typename T>
T* ObjectFromDefaults(const UParam* defaults, unsigned int defaultCount) {
  if (defaultCount == 0 || defaults == nullptr || defaults[0].type != ptPtr) return nullptr;
  return static_cast<T*>(defaults[0].value.pVal);
}

// The default parameter list that carries object for ObjectHandlerCall.
inline UParam ObjectHandlerParam(void* object) {
  UParam p{};
  p.type = ptPtr;
  p.value.pVal = object;
  return p;
}

// Runs member on the object of the defaults; -2111 when there is none. The class provides
// LogMsgWriter* ObjectHandlerLogWriter(T&) (found by argument-dependent lookup) for the error log.
template <typename T>
int ObjectHandlerCall(int (T::*member)(), const UParam* defaults, unsigned int defaultCount) {
  T* object = ObjectFromDefaults<T>(defaults, defaultCount);
  if (object == nullptr) return -2111;
  try {
    return (object->*member)();
  } catch (...) {
    return ReportObjectHandlerException(ObjectHandlerLogWriter(*object), __LINE__);
  }
}

template <typename T>
int ObjectHandlerCall(int (T::*member)(int), int argument, const UParam* defaults, unsigned int defaultCount) {
  T* object = ObjectFromDefaults<T>(defaults, defaultCount);
  if (object == nullptr) return -2111;
  try {
    return (object->*member)(argument);
  } catch (...) {
    return ReportObjectHandlerException(ObjectHandlerLogWriter(*object), __LINE__);
  }
}

}  // namespace zo
