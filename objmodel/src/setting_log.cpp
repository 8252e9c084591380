// Warnings and errors of the setting operations, written to the library's log.
#include "setting_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "library.h"

namespace zo {
namespace {

// Formats twice: the first pass measures the length on a copy, because a va_list cannot be reused
// after being read, and the second fills the buffer. Empty output or a formatting error gives an
// empty string.
std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace

void settingWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  // Passed as an argument, so a percent sign in the finished text is not read as a format.
  logWarning("%s", text.c_str());
}

void settingError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat(format, args);
  va_end(args);
  logError("%s", text.c_str());
}

}  // namespace zo
