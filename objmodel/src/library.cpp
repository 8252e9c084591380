// Library state: process-wide lock, log output, callback table, counted start and end, global mutex.
#include "library.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <locale.h>
#include <memory>

#include "callback.h"
#include "last_error.h"
#include "platform/sync.h"
#include "prop_list_manager.h"
#include "support/exceptions.h"
#include "support/instance_count.h"
#include "support/log_writer.h"

namespace zo {

namespace {

const char kGlobalMutexName[] = "objmodelmutex_0C203D7F-5DC8-48ca-8893-97466994F3A4";

struct CallbackEntry {
  uint16_t nextFree;
  uint16_t slot;
  CCallback* callback;
};

struct LibraryState {
  int initCount = 0;
  std::unique_ptr<platform::Mutex> globalMutex;
  std::vector<CallbackEntry> callbacks;  // guarded by the process-wide lock
  uint16_t firstFreeCallback = 0xFFFF;
};

LibraryState& state() {
  static auto* s = new LibraryState();
  return *s;
}

std::string vprintfText(const char* format, va_list args) {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t previous = uselocale(classic);
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, copy);
    text.resize(static_cast<size_t>(n));
  }
  va_end(copy);
  uselocale(previous);
  return text;
}

std::atomic<bool> g_logQuiet{false};

// The library's log writer, from the first start to the last end (at the latest the unload).
std::atomic<LogMsgWriter*> g_writer{nullptr};

enum class Level { error, warning, importantInformation };

void logLine(Level level, const char* format, va_list args) {
  LogMsgWriter* writer = g_writer.load(std::memory_order_acquire);
  if (!writer || g_logQuiet.load(std::memory_order_relaxed)) {
    return;
  }
  const std::string text = vprintfText(format, args);
  switch (level) {
    case Level::error: writer->writeError("%s", text.c_str()); break;
    case Level::warning: writer->writeWarning("%s", text.c_str()); break;
    case Level::importantInformation: writer->writeImportantInformation("%s", text.c_str()); break;
  }
}

}  // namespace

void setLogQuiet(bool quiet) { g_logQuiet.store(quiet, std::memory_order_relaxed); }

std::string printfText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vprintfText(format, args);
  va_end(args);
  return text;
}

void logError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logLine(Level::error, format, args);
  va_end(args);
}

void logWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logLine(Level::warning, format, args);
  va_end(args);
}

void logImportantInformation(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logLine(Level::importantInformation, format, args);
  va_end(args);
}

uint16_t addCallback(CCallback* callback) {
  LibraryState& s = state();
  if (s.firstFreeCallback != 0xFFFF) {
    const uint16_t slot = s.firstFreeCallback;
    CallbackEntry& entry = s.callbacks[slot];
    s.firstFreeCallback = entry.nextFree;
    entry = {0xFFFF, slot, callback};
    return slot;
  }
  if (s.callbacks.size() >= 0xFFFF) {
    throw EContainerFull();
  }
  const auto slot = static_cast<uint16_t>(s.callbacks.size());
  s.callbacks.push_back({0xFFFF, slot, callback});
  return slot;
}

CCallback& lookupCallback(HCALLBACK handle) {
  LibraryState& s = state();
  const uint32_t slot = static_cast<uint32_t>(handle) & 0xFFFF;
  if (slot < s.callbacks.size() && s.callbacks[slot].callback) {
    return *s.callbacks[slot].callback;
  }
  throw EInvalidInputParameter("Invalid callback handle");
}

void releaseCallbackEntry(CCallback* callback) {
  LibraryState& s = state();
  for (size_t slot = 0; slot < s.callbacks.size(); ++slot) {
    CallbackEntry& entry = s.callbacks[slot];
    if (entry.callback == callback) {
      entry = {s.firstFreeCallback, 0xFFFF, nullptr};
      s.firstFreeCallback = static_cast<uint16_t>(slot);
      callback->release();
      return;
    }
  }
  throw EInvalidInputData("object is not registered");
}

int libraryInit() {
  LibraryState& s = state();
  if (s.initCount == 0) {
    if (!g_writer.load()) {
      g_writer.store(new LogMsgWriter("objmodel", "zoDebugFlags.zod"), std::memory_order_release);
    }
    s.globalMutex = platform::Mutex::create(false, kGlobalMutexName);
  }
  return ++s.initCount;
}

int libraryDone() {
  LibraryState& s = state();
  if (s.initCount == 0) {
    return 0;
  }
  if (--s.initCount > 0) {
    return s.initCount;
  }
  {
    ProcessLock lock;
    CPropListManager::destroy();
  }
  resetLastError();
  if (!g_logQuiet.load()) {
    ReportObjectInstances("objmodel");
  }
  s.globalMutex.reset();
  if (!g_logQuiet.load()) {
    delete g_writer.exchange(nullptr);
  }
  return 0;
}

int globalLock(uint32_t timeoutMs) {
  platform::Mutex* mutex = state().globalMutex.get();
  if (!mutex) {
    return platform::kWaitTimeout;
  }
  return mutex->wait(timeoutMs);
}

int globalUnlock() {
  platform::Mutex* mutex = state().globalMutex.get();
  return mutex && mutex->release() ? 1 : 0;
}

}  // namespace zo
