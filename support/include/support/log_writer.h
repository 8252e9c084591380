// The log writer: levelled printf-style messages to standard output, the debug output and XML or text log files.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zo {

class CMutex;
class CSemaphore;

// Debug-flag bits tested by the level writers.
inline constexpr uint32_t dfInformation = 0x02;
inline constexpr uint32_t dfWarning = 0x04;
inline constexpr uint32_t dfError = 0x08;
inline constexpr uint32_t dfInternalError = 0x10;
inline constexpr uint32_t dfImportantInformation = 0x20;
inline constexpr uint32_t dfAlways = 0x80000000u;

// Output bits.
inline constexpr int loStdOut = 0x01;
inline constexpr int loDebugOutput = 0x02;
inline constexpr int loFile = 0x04;

// Log file formats.
inline constexpr int lffXML = 0;
inline constexpr int lffText = 1;
inline constexpr int lffZolog = 2;

// Time-stamp styles.
inline constexpr int ltsRelativeMs = 0;
inline constexpr int ltsLocalMs = 1;

inline constexpr const char* kDefaultLogStylesheet = "zoORVANT_duzudavLogFile.xsl";
inline constexpr const char* kLogFileRootEndTag = "</zoORVANT_duzudavLogFile>";
inline constexpr const char* kOutputLockName = "zoStdOutWriteLock";
// The size a log file may reach unless the debug-flags file says otherwise (maxFileSize, 0: no limit).
inline constexpr uint64_t kDefaultMaxLogFileBytes = uint64_t{64} << 20;

// A log file that several writers, in this process and in others, may hold at the same time. Each
// holder keeps a shared flock on the file, and a killed holder's lock goes with its process: the
// first holder writes the XML header and the last one the closing tag, whoever died meanwhile.
// A file is never opened through a symbolic link in its place. Callers hold the file's mutex while
// constructing, writing and destroying one.
class LogFilePtr {
 public:
  enum class Start {
    kAppend,  // keep what the file holds
    kEmpty,   // start with nothing but the header
    kWith,    // start with the header and initialText
  };
  // A file started anew is written beside the old one and renamed over it, so a crash leaves the
  // old file or the new one.
  LogFilePtr(const std::string& path, Start start, const char* stylesheet, bool writeHeaderAndFooter,
             std::string_view initialText = {});
  ~LogFilePtr();
  LogFilePtr(const LogFilePtr&) = delete;
  LogFilePtr& operator=(const LogFilePtr&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // errno of a failed open, 0 when open.
  int openError() const { return openError_; }
  // Appends text whole or not at all: a write that fails part-way (a full disk) is cut back, so the
  // file never ends inside a line. The first failure after a success is reported through the
  // system debug output. False when the text was not written.
  bool append(std::string_view text);
  // Bytes in the file now.
  uint64_t size() const;

 private:
  std::string path_;
  int fd_ = -1;
  int openError_ = 0;
  bool writeHeaderAndFooter_;
  bool failureReported_ = false;
};

// The XML declaration, the stylesheet line (none for a null or "none" stylesheet) and the root start tag.
std::string BuildLogFileHeader(const std::string& name, const char* stylesheet);
// Name of the file mutex: the path with every '\' and '/' replaced by '#'.
std::string BuildLogFileMutexName(const std::string& path);
// Name of the writer-count semaphore of the original design: the mutex name and a fixed suffix. Writers
// are counted by file locks instead, so that a killed writer does not count.
std::string BuildLogFileSemaphoreName(const std::string& path);
// True when a LogFilePtr of any process holds the file.
bool IsLogFileInUse(const std::string& path);
// Makes text safe inside an XML attribute value: '&', '"' and '<' become entities; tabs and line ends
// stay; other control characters and bytes that are not valid UTF-8 become a visible "\xNN". What XML
// can carry is the test setting files use too (support/xml_text.h); setting files escape the rest
// differently (byte for byte, as private-use characters), because their texts must come back whole.
void EscapeXMLText(std::string& text);
// 1 ".txt", 2 ".zolog", every other value ".xml".
std::string GetLogFileExtension(int fileFormat);
// Minutes to add to local time to get UTC.
int32_t GetTimeZoneBias();
void WriteDebugOutput(const char* text);
// The mask as binary digits, highest bit first, with separator every groupSize digits from the right.
std::string FormatBitmask(uint32_t mask, char separator, char oneChar, char zeroChar, unsigned groupSize,
                          bool skipLeadingZeros);
std::string GetErrnoText(int error);

#define ZO_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))

// The logging object of a library or a device. Configured from the debug-flags file when constructed.
// Thread-safe: every message is written under the output lock shared by all writers of all processes.
class LogMsgWriter {
 public:
  LogMsgWriter(const char* writerName, const char* debugFlagsFileName);
  ~LogMsgWriter();
  LogMsgWriter(const LogMsgWriter&) = delete;
  LogMsgWriter& operator=(const LogMsgWriter&) = delete;

  // Each returns the length of the message written, 0 when its level is off or no output is selected.
  int writeInformation(const char* format, ...) ZO_PRINTF_FORMAT(2, 3);
  int writeWarning(const char* format, ...) ZO_PRINTF_FORMAT(2, 3);
  int writeError(const char* format, ...) ZO_PRINTF_FORMAT(2, 3);
  int writeInternalError(const char* format, ...) ZO_PRINTF_FORMAT(2, 3);
  int writeImportantInformation(const char* format, ...) ZO_PRINTF_FORMAT(2, 3);
  int writeAlways(const char* format, ...) ZO_PRINTF_FORMAT(2, 3);
  // Written even with no output selected: then to the debug output alone.
  int writeForced(const char* format, ...) ZO_PRINTF_FORMAT(2, 3);

  void setOutputToFile(const char* fileName, const char* stylesheet, int fileFormat, bool clearFile,
                       bool backupPreviousFile);
  // A line that would take the log file past maxBytes is not written; once per file a last line
  // says so. A reopened file keeps at most half of it of its old lines. 0: no limit.
  void setMaxFileSize(uint64_t maxBytes) { maxFileBytes_ = maxBytes; }
  uint64_t maxFileSize() const { return maxFileBytes_; }
  static std::string buildLogFilePath(const std::string& logDirectory, const std::string& fileName,
                                      int fileFormat);
  void logCurrentConfiguration();
  // Writes "files.zologlist" in directory with the bare names, sorted and unique.
  void writeLogFileList(const std::string& directory, std::vector<std::string> names, bool checkExists);

  const std::string& name() const;
  const std::string& logFileName() const;
  uint32_t debugFlags() const { return debugFlags_.load(std::memory_order_relaxed); }
  int outputMask() const { return outputMask_.load(std::memory_order_relaxed); }
  int fileFormat() const { return fileFormat_; }
  int timestampFormat() const { return timestampFormat_; }

 private:
  struct Private;
  struct TimeStamp;

  void processDebugData(const char* writerName, const char* debugFlagsFileName);
  std::string backupLogFile(bool clearFile);
  int writeMessage(int df, int outputs, const char* format, va_list args);
  void formatMessage(const char* format, va_list args);
  TimeStamp takeTimeStamp();
  void writeFileLine(const TimeStamp& ts, int df, uint64_t threadId);
  std::string fileLinePrefix(const TimeStamp& ts, int64_t fileDelta, int df, uint64_t threadId) const;
  void writeConsoleLines(const TimeStamp& ts, int outputs, uint64_t threadId);
  void registerZologFile(const std::string& fileName, int fileFormat);
  std::unique_ptr<LogFilePtr> openLogFile(const std::string& fileName, const char* stylesheet, int fileFormat,
                                          bool clearFile, bool backupPreviousFile, std::string& backupError);
  std::unique_ptr<LogFilePtr> reopenKeepingLines(const std::string& fileName, const char* stylesheet,
                                                 int fileFormat);
  void restoreLastFileTimestamp(const std::string& text);

  std::atomic<uint32_t> debugFlags_{dfAlways};
  std::atomic<int> outputMask_{loDebugOutput};
  int fileFormat_ = lffXML;
  int timestampFormat_ = ltsLocalMs;
  std::atomic<int64_t> lastFileTimestamp_{0};
  uint64_t maxFileBytes_ = kDefaultMaxLogFileBytes;
  int64_t timeZoneBiasMs_ = 0;
  std::unique_ptr<Private> p_;
};

}  // namespace zo
