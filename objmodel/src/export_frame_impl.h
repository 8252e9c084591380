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

namespace detail {

// Runs a read body under a shared hold the caller has taken. Returns false when the body would run
// outside code there: the caller then leaves the hold and runs it again exclusively.
template <typename Body>
bool runShared(Body& body, int& code) {
  std::string text;
  try {
    code = body();
    if (code != 0) setLastError(code, text);
    return true;
  } catch (const ENeedsExclusiveAccess&) {
    return false;
  } catch (...) {
    currentFailure(code, text);
    setLastError(code, text);
    return true;
  }
}

}  // namespace detail

// Runs body under the shared form of the lock; when it would run outside code there, or this thread
// holds the lock already, under the exclusive form as runExport does. body must only read, and only
// what changes under the exclusive form alone (names, slots, flags; not property values).
template <typename Body>
int runReadExport(Body&& body) {
  {
    SharedProcessLock lock;
    int code = 0;
    if (lock.taken() && detail::runShared(body, code)) return code;
  }
  return runExport(std::forward<Body>(body));
}

// The same for reads of what the slot of handle holds, property values included: under the slot's
// list lock in its shared form.
template <typename Body>
int runListReadExport(HOBJ handle, Body&& body) {
  {
    ListLock lock(handle, ListLock::shared);
    int code = 0;
    if (lock.taken() && detail::runShared(body, code)) return code;
  }
  return runExport(std::forward<Body>(body));
}

}  // namespace zo
