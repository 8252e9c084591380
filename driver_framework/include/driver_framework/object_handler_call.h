// Publication of member functions as object-model methods: the stub-side call that finds the object in the
// method's default parameter and turns every exception into a result code.
#pragma once

#include <cstdint>

#include "objmodel/objmodel.h"

namespace zo {

class LogMsgWriter;

// Called from inside a catch block: logs the active exception through log (may be null), stores it as the
// calling thread's last error and returns its code. A zo::Ezo keeps its own code; any other exception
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
