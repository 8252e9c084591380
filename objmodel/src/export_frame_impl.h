// Template part of the export frame.
#pragma once

#include "last_error.h"
#include "library.h"

namespace zo {

template <typename Body>
int runUnlocked(Body&& body) {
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

// Runs body under the shared form of the lock; when it would run outside code there, or this thread
// holds the lock already, under the exclusive form as runExport does. body must only read.
template <typename Body>
int runReadExport(Body&& body) {
  {
    SharedProcessLock lock;
    if (lock.taken()) {
      int code = 0;
      std::string text;
      try {
        code = body();
        if (code != 0) setLastError(code, text);
        return code;
      } catch (const ENeedsExclusiveAccess&) {
        // Falls through to the exclusive run below, once the shared hold is left.
      } catch (...) {
        currentFailure(code, text);
        setLastError(code, text);
        return code;
      }
    }
  }
  return runExport(std::forward<Body>(body));
}

}  // namespace zo
