// Template part of the export frame.
#pragma once

#include "last_error.h"
#include "library.h"

namespace zo {

template <typename Body>
int runExport(Body&& body) {
  ProcessLock lock;
  int code = 0;
  std::string text;
  try {
    code = std::forward<Body>(body)();
  } catch (...) {
    currentFailure(code, text);
  }
  if (code != 0) {
    setLastError(code, text);
  }
  return code;
}

}  // namespace zo
