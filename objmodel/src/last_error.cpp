// Per-thread last error record. Plain data, so that it stays usable while a thread or the process ends.
#include "last_error.h"

#include <algorithm>
#include <cstring>

namespace zo {

namespace {
struct LastError {
  bool used;
  int code;
  char text[kLastErrorTextMax + 1];
};
thread_local LastError t_lastError;

LastError& record() {
  if (!t_lastError.used) {
    t_lastError.used = true;
    t_lastError.code = 0;
    std::strcpy(t_lastError.text, "No error");
  }
  return t_lastError;
}
}  // namespace

int lastErrorCode() { return record().code; }
std::string lastErrorText() { return record().text; }

void setLastError(int code, const std::string& text) {
  LastError& r = record();
  r.code = code;
  const size_t n = std::min(text.size(), kLastErrorTextMax);
  std::memcpy(r.text, text.data(), n);
  r.text[n] = '\0';
}

void setLastErrorCode(int code) { record().code = code; }

void resetLastError() {
  LastError& r = record();
  r.code = 0;
  std::strcpy(r.text, "No error");
}

}  // namespace zo
