// The camera core's debug output: formatted text to the system debug output.
#include "camcore/dbg_output.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug_output.h"
#include "support/debug_flags.h"
#include "support/log_writer.h"

uint32_t g_dbgMask = 0;
uint32_t g_dbgFlags = 0;

namespace {
constexpr size_t kDebugLineBytes = 512;

void Emit(const char* format, va_list args) {
  char line[kDebugLineBytes];
  const int n = vsnprintf(line, sizeof(line), format, args);
  if (n < 0) return;
  platform::OutputDebugText(line);
}
zo::LogMsgWriter& CoreLog() {
  static zo::LogMsgWriter writer("camcore", zo::kDebugFlagsFileName);
  return writer;
}

enum class Level { kInformation, kWarning, kError };

void LogLine(Level level, const char* format, va_list args) {
  char line[kDebugLineBytes];
  if (vsnprintf(line, sizeof(line), format, args) < 0) return;
  zo::LogMsgWriter& log = CoreLog();
  switch (level) {
    case Level::kInformation:
      log.writeInformation("%s", line);
      break;
    case Level::kWarning:
      log.writeWarning("%s", line);
      break;
    case Level::kError:
      log.writeError("%s", line);
      break;
  }
}
}  // namespace

void coreLogInformation(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(Level::kInformation, format, args);
  va_end(args);
}

void coreLogWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(Level::kWarning, format, args);
  va_end(args);
}

void coreLogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogLine(Level::kError, format, args);
  va_end(args);
}

void dbgOutput(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(format, args);
  va_end(args);
}

void dbgError(const char* format, ...) {
  platform::OutputDebugText("Error * ");
  va_list args;
  va_start(args, format);
  Emit(format, args);
  va_end(args);
}

uint32_t dbgSetDebugMask(uint32_t mask) {
  const uint32_t previous = g_dbgMask;
  g_dbgMask = mask;
  return previous;
}

uint32_t dbgSetDebugFlags(uint32_t flags) {
  const uint32_t previous = g_dbgFlags;
  g_dbgFlags = flags;
  return previous;
}
