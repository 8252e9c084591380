// The log writer: level tests, message formatting, and the lines it writes to its outputs.
#include "support/log_writer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <date/date.h>

#include "platform/process.h"
#include "log_writer_private.h"

namespace zo {

namespace {

// Base of the td value in console and debug-output lines, shared by every writer of the library.
std::atomic<int64_t> g_lastMessageTime{0};

constexpr int64_t kMsPerDay = 86400000;

// A message is one line: text files and the console get a line end where a message has none (XML
// lines end with their element).
std::string WithLineEnd(std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

// The output lock's handle shared by every writer of this library: one descriptor however many writers
// there are. It closes with the last writer, so that firstWriter tells the same as with a handle each.
std::shared_ptr<CMutex> SharedOutputLock(bool& firstWriter) {
  struct Shared {
    std::mutex lock;
    std::weak_ptr<CMutex> handle;
  };
  static Shared* const shared = new Shared;  // never destroyed: writers may come and go during exit
  std::lock_guard<std::mutex> guard(shared->lock);
  if (std::shared_ptr<CMutex> handle = shared->handle.lock()) {
    firstWriter = false;
    return handle;
  }
  firstWriter = !NamedMutexExists(kOutputLockName);
  auto handle = std::make_shared<CMutex>(false, kOutputLockName);
  // A handle that could not be made is not kept: the next writer tries again.
  if (handle->handle()) shared->handle = handle;
  return handle;
}

int64_t DeltaTo(std::atomic<int64_t>& last, int64_t now, bool wrapsAtMidnight) {
  const int64_t previous = last.exchange(now);
  if (previous == 0) return 0;
  int64_t delta = now - previous;
  if (delta < 0 && wrapsAtMidnight) delta += kMsPerDay;
  return delta;
}

}  // namespace

struct LogMsgWriter::TimeStamp {
  int64_t t = 0;          // ms since boot, or ms since UTC midnight
  int64_t consoleDelta = 0;
  char text[16] = {};     // HH:MM:SS.mmm in local_ms style
};

LogMsgWriter::LogMsgWriter(const char* writerName, const char* debugFlagsFileName)
    : p_(std::make_unique<Private>()) {
  p_->outputLock = SharedOutputLock(p_->firstWriter);
  p_->writerName = writerName ? writerName : "";
  timeZoneBiasMs_ = static_cast<int64_t>(GetTimeZoneBias()) * 60000;
  processDebugData(p_->writerName.c_str(), debugFlagsFileName ? debugFlagsFileName : "");
  logCurrentConfiguration();
}

LogMsgWriter::~LogMsgWriter() {
  writeAlways("%s: Process %u disconnected from logger %s.\n", "LogMsgWriter::~LogMsgWriter", p_->processId,
              p_->writerName.c_str());
  p_->buffer.clear();
  p_->buffer.shrink_to_fit();
  if (p_->file) {
    // The holder count and the closing tag change under the file mutex, so a writer that opens the
    // file at the same time sees either both or neither.
    CMutexLocker guard(*p_->fileMutex);
    p_->file.reset();
  }
  p_->outputLock.reset();
  p_->fileMutex.reset();
}

const std::string& LogMsgWriter::name() const { return p_->writerName; }
const std::string& LogMsgWriter::logFileName() const { return p_->fileName; }

// Each level writer tests its bit before anything else, so a disabled message costs one test.
#define ZO_LEVEL_WRITER(function, bit)                                               \
  int LogMsgWriter::function(const char* format, ...) {                              \
    if ((debugFlags_.load(std::memory_order_relaxed) & (bit)) == 0) return 0;        \
    va_list args;                                                                    \
    va_start(args, format);                                                          \
    const int written = writeMessage(5, outputMask_.load(std::memory_order_relaxed), \
                                     format, args);                                  \
    va_end(args);                                                                    \
    return written;                                                                  \
  }

ZO_LEVEL_WRITER(writeInformation, dfInformation)
ZO_LEVEL_WRITER(writeWarning, dfWarning)
ZO_LEVEL_WRITER(writeError, dfError)
ZO_LEVEL_WRITER(writeInternalError, dfInternalError)
ZO_LEVEL_WRITER(writeImportantInformation, dfImportantInformation)
ZO_LEVEL_WRITER(writeAlways, dfAlways)
#undef ZO_LEVEL_WRITER

int LogMsgWriter::writeForced(const char* format, ...) {
  const int mask = outputMask_.load(std::memory_order_relaxed);
  va_list args;
  va_start(args, format);
  const int written = writeMessage(31, mask != 0 ? mask : loDebugOutput, format, args);
  va_end(args);
  return written;
}

int LogMsgWriter::writeMessage(int df, int outputs, const char* format, va_list args) {
  if (outputs == 0) return 0;
  CMutexLocker guard(*p_->outputLock);
  const TimeStamp ts = takeTimeStamp();
  formatMessage(format, args);
  const uint64_t threadId = platform::CurrentThreadId();
  if (outputs & loFile) writeFileLine(ts, df, threadId);
  writeConsoleLines(ts, outputs, threadId);
  return static_cast<int>(std::strlen(p_->buffer.data()));
}

LogMsgWriter::TimeStamp LogMsgWriter::takeTimeStamp() {
  TimeStamp ts;
  if (timestampFormat_ == ltsRelativeMs) {
    ts.t = static_cast<int64_t>(platform::TickCount64());
    ts.consoleDelta = DeltaTo(g_lastMessageTime, ts.t, false);
    return ts;
  }
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const auto now = std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now());
  const int64_t n = now.time_since_epoch().count();
  ts.t = (n / 10000) % kMsPerDay;
  ts.consoleDelta = DeltaTo(g_lastMessageTime, ts.t, true);
  const date::sys_time<Ticks> local{Ticks{n - timeZoneBiasMs_ * 10000}};
  const std::string clock = date::format("%T", local);
  std::snprintf(ts.text, sizeof ts.text, "%.12s", clock.c_str());
  return ts;
}

void LogMsgWriter::formatMessage(const char* format, va_list args) {
  std::vector<char>& buffer = p_->buffer;
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (needed < 0) {
      buffer[0] = '\0';
      return;
    }
    if (static_cast<size_t>(needed) < buffer.size()) return;
    buffer.assign(buffer.size() * 2, '\0');
  }
}

std::string LogMsgWriter::fileLinePrefix(const TimeStamp& ts, int64_t fileDelta, int df, uint64_t threadId) const {
  const auto delta = static_cast<long long>(fileDelta);
  const auto tid = static_cast<unsigned long long>(threadId);
  const bool relative = timestampFormat_ == ltsRelativeMs;
  const auto t = static_cast<long long>(ts.t);
  char prefix[256];
  if (fileFormat_ == lffText) {
    if (relative) {
      std::snprintf(prefix, sizeof prefix, "ts=\"%10lld\" td=\"%10lld\" procId=\"%10u\" threadId=\"%10llu\" df=\"%2d\":",
                    t, delta, p_->processId, tid, df);
    } else {
      std::snprintf(prefix, sizeof prefix, "ts=\"%s\" td=\"%10lld\" procId=\"%10u\" threadId=\"%10llu\" df=\"%2d\":",
                    ts.text, delta, p_->processId, tid, df);
    }
  } else if (relative) {
    std::snprintf(prefix, sizeof prefix,
                  "<logmsg ts=\"%10lld\" td=\"%10lld\" procId=\"%u\" threadId=\"%10llu\" df=\"%d\" msg=\"", t, delta,
                  p_->processId, tid, df);
  } else {
    std::snprintf(prefix, sizeof prefix,
                  "<logmsg ts=\"%s\" td=\"%10lld\" procId=\"%u\" threadId=\"%10llu\" df=\"%d\" msg=\"", ts.text, delta,
                  p_->processId, tid, df);
  }
  return prefix;
}

// The whole line goes to the file in one write, or not at all, so a full disk never leaves a
// file that ends inside an element.
void LogMsgWriter::writeFileLine(const TimeStamp& ts, int df, uint64_t threadId) {
  const int64_t fileDelta = DeltaTo(lastFileTimestamp_, ts.t, true);
  if (!p_->fileMutex) return;
  CMutexLocker guard(*p_->fileMutex);
  LogFilePtr* file = p_->file.get();
  if (!file || !file->isOpen()) return;
  const auto lineFor = [&](const char* message) {
    std::string line = fileLinePrefix(ts, fileDelta, df, threadId);
    if (fileFormat_ == lffText) return WithLineEnd(line + message);
    p_->escaped.assign(message);
    EscapeXMLText(p_->escaped);
    return line + p_->escaped + "\" />\n";
  };
  const std::string line = lineFor(p_->buffer.data());
  if (maxFileBytes_ == 0 || file->size() + line.size() <= maxFileBytes_) {
    file->append(line);
    return;
  }
  if (p_->sizeLimitNoted) return;
  p_->sizeLimitNoted = true;
  char note[160];
  std::snprintf(note, sizeof note,
                "LogMsgWriter::writeFileLine: The log file reached its limit of %llu bytes; "
                "further messages of this writer are not written to it.\n",
                static_cast<unsigned long long>(maxFileBytes_));
  file->append(lineFor(note));
}

void LogMsgWriter::writeConsoleLines(const TimeStamp& ts, int outputs, uint64_t threadId) {
  if ((outputs & (loDebugOutput | loStdOut)) == 0) return;
  const auto delta = static_cast<long long>(ts.consoleDelta);
  const auto tid = static_cast<unsigned long long>(threadId);
  char prefix[128];
  if (timestampFormat_ == ltsRelativeMs) {
    std::snprintf(prefix, sizeof prefix, "{%10lld, %10lld, %10u, %10llu}: ", static_cast<long long>(ts.t), delta,
                  p_->processId, tid);
  } else {
    std::snprintf(prefix, sizeof prefix, "{%s, %10lld, %10u, %10llu}: ", ts.text, delta, p_->processId, tid);
  }
  std::string& line = p_->consoleLine;
  line.assign(prefix);
  line.append(p_->buffer.data());
  if (line.back() != '\n') line += '\n';
  if (outputs & loDebugOutput) WriteDebugOutput(line.c_str());
  if (outputs & loStdOut) {
    std::fputs(line.c_str(), stdout);
    // Flushed under the output lock so lines of several processes never mix on a shared console.
    std::fflush(stdout);
  }
}

void LogMsgWriter::logCurrentConfiguration() {
  writeInformation("%s: Process %u connected to logger %s.\n", "LogMsgWriter::logCurrentConfiguration",
                   p_->processId, p_->writerName.c_str());
  const int mask = outputMask();
  std::string outputs;
  auto add = [&outputs](const std::string& part) { outputs += (outputs.empty() ? "" : ", ") + part; };
  if (mask & loStdOut) add("standard out");
  if (mask & loDebugOutput) add("system debug output");
  if (mask & loFile) {
    std::string name = p_->fileName;
    for (char& c : name) {
      if (c == '"' || c == '<' || c == '&') c = '#';
    }
    add("file(" + name + ")");
  }
  const std::string bits = FormatBitmask(debugFlags(), ' ', '1', '0', 8, true);
  writeAlways("%s: output set to %s, bitmask set to %s.\n", "LogMsgWriter::logCurrentConfiguration",
              outputs.c_str(), bits.c_str());
}

std::string LogMsgWriter::buildLogFilePath(const std::string& logDirectory, const std::string& fileName,
                                           int fileFormat) {
  std::string path = fileName;
  const size_t pos = path.find("STDLOGDIR");
  if (pos != std::string::npos) path.replace(pos, 9, logDirectory);
  const std::string extension = GetLogFileExtension(fileFormat);
  const bool hasExtension =
      path.size() >= extension.size() && path.compare(path.size() - extension.size(), extension.size(), extension) == 0;
  if (!hasExtension) path += extension;
  return path;
}

}  // namespace zo
