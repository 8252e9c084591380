// Opening, reopening and backing up the log writer's file, and entering ".zolog" files in the log-file list.
#include "support/log_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/file.h"
#include "support/debug_flags.h"
#include "support/log_file_list.h"
#include "log_writer_private.h"

namespace zo {

namespace {

// A link in a log file's place is never read or written through.
bool FileReadable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The newest whole lines of text that fit in maxBytes (all of it for 0).
std::string NewestLines(std::string text, uint64_t maxBytes) {
  if (maxBytes == 0 || text.size() <= maxBytes) return text;
  const size_t cut = text.find('\n', text.size() - maxBytes);
  return cut == std::string::npos ? std::string() : text.substr(cut + 1);
}

void RemoveAll(std::string& text, const std::string& piece) {
  if (piece.empty()) return;
  for (size_t pos = 0; (pos = text.find(piece, pos)) != std::string::npos;) text.erase(pos, piece.size());
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

}  // namespace

void LogMsgWriter::setOutputToFile(const char* fileName, const char* stylesheet, int fileFormat, bool clearFile,
                                   bool backupPreviousFile) {
  if (!fileName) {
    writeAlways("%s: ERROR!!! Invalid fileName(null).\n", "LogMsgWriter::setOutputToFile");
    return;
  }
  // The whole switch runs under the output lock, so no message of this process sees a half-set file.
  CMutexLocker output(*p_->outputLock);
  const std::string name = fileName;
  bool existedBefore = false;
  std::unique_ptr<CMutex> previousMutex;
  if (name != p_->fileName || !p_->fileMutex) {
    const std::string mutexName = BuildLogFileMutexName(name);
    existedBefore = NamedMutexExists(mutexName.c_str());
    previousMutex = std::move(p_->fileMutex);
    p_->fileMutex = std::make_unique<CMutex>(false, mutexName.c_str());
    clearFile = clearFile && !existedBefore;
    p_->fileName = name;
  }
  fileFormat_ = fileFormat;
  // A file below the log directory may be the first one there.
  if (const std::string logDirectory = LogDirectoryPath();
      !logDirectory.empty() && name.compare(0, logDirectory.size() + 1, logDirectory + "/") == 0)
    EnsureLogDirectory();
  if (fileFormat == lffZolog && !existedBefore) registerZologFile(name, fileFormat);
  p_->sizeLimitNoted = false;

  std::string backupError;
  std::unique_ptr<LogFilePtr> opened;
  {
    CMutexLocker guard(*p_->fileMutex);
    opened = openLogFile(name, stylesheet, fileFormat, clearFile, backupPreviousFile, backupError);
  }
  // The previous file goes after the new one holds its unit, so reopening the same path never
  // writes a closing tag in between.
  std::unique_ptr<LogFilePtr> previous = std::move(p_->file);
  p_->file = std::move(opened);
  {
    CMutexLocker guard(previousMutex ? *previousMutex : *p_->fileMutex);
    previous.reset();
  }
  previousMutex.reset();
  if (!backupError.empty()) writeAlways("%s", backupError.c_str());

  if (p_->file && p_->file->isOpen()) {
    outputMask_.fetch_or(loFile);
  } else {
    outputMask_.fetch_and(~loFile);
    writeAlways("%s: ERROR!!! Can't create file '%s'. Stopping file output\n", "LogMsgWriter::setOutputToFile",
                name.c_str());
    if (const int error = p_->file ? p_->file->openError() : 0; error != 0)
      writeAlways("%s: ERROR!!! '%s': %s(%d)%s.\n", "LogMsgWriter::setOutputToFile", name.c_str(),
                  GetErrnoText(error).c_str(), error,
                  error == ELOOP ? ": a symbolic link in a log file's place is not followed" : "");
  }
}

// Runs under the file mutex. A file that some writer holds is never truncated or moved aside.
std::unique_ptr<LogFilePtr> LogMsgWriter::openLogFile(const std::string& fileName, const char* stylesheet,
                                                      int fileFormat, bool clearFile, bool backupPreviousFile,
                                                      std::string& backupError) {
  const bool inUse = IsLogFileInUse(fileName);
  if (inUse) clearFile = false;
  const bool xml = fileFormat == lffXML;
  if (fileFormat != lffZolog && !clearFile && !inUse) {
    if (FileReadable(fileName)) return reopenKeepingLines(fileName, stylesheet, fileFormat);
    return std::make_unique<LogFilePtr>(fileName, LogFilePtr::Start::kAppend, stylesheet, xml);
  }
  if (backupPreviousFile) backupError = backupLogFile(clearFile);
  return std::make_unique<LogFilePtr>(fileName, clearFile ? LogFilePtr::Start::kEmpty : LogFilePtr::Start::kAppend,
                                      stylesheet, xml);
}

// Writes a file nobody holds anew, beside the old one, so that it starts with one header again and
// keeps its old lines (the newest of them, within half the size limit); a crash meanwhile leaves the
// old file.
std::unique_ptr<LogFilePtr> LogMsgWriter::reopenKeepingLines(const std::string& fileName, const char* stylesheet,
                                                             int fileFormat) {
  platform::ReadOptions options;
  options.followLinks = false;
  std::optional<std::string> old = platform::ReadWholeFile(fileName, options);
  if (!old) return std::make_unique<LogFilePtr>(fileName, LogFilePtr::Start::kAppend, stylesheet, fileFormat == lffXML);
  std::string text = std::move(*old);
  const bool xml = fileFormat == lffXML;
  if (xml) {
    const std::string header = BuildLogFileHeader(fileName, stylesheet);
    RemoveAll(text, header);
    RemoveAll(text, WithCrLf(header));
    RemoveAll(text, kLogFileRootEndTag);
  }
  text = NewestLines(std::move(text), maxFileBytes_ / 2);
  auto file = std::make_unique<LogFilePtr>(fileName, LogFilePtr::Start::kWith, stylesheet, xml, text);
  restoreLastFileTimestamp(text);
  return file;
}

// The td of the first new line counts from the last ts of the kept lines.
void LogMsgWriter::restoreLastFileTimestamp(const std::string& text) {
  const size_t key = text.rfind("ts=\"");
  if (key == std::string::npos) return;
  const size_t start = key + 4;
  const size_t end = text.find("\" ", start);
  if (end == std::string::npos) return;
  const std::string value = text.substr(start, end - start);
  if (timestampFormat_ == ltsRelativeMs) {
    char* stop = nullptr;
    const long long t = std::strtoll(value.c_str(), &stop, 10);
    if (stop != value.c_str() && *stop == '\0') lastFileTimestamp_.store(t);
    return;
  }
  int h = 0, m = 0, s = 0, ms = 0;
  char tail = 0;
  if (std::sscanf(value.c_str(), "%2d:%2d:%2d.%3d%c", &h, &m, &s, &ms, &tail) != 4) return;
  // Local clock back to milliseconds since UTC midnight, the base the writer itself uses.
  const int64_t dayMs = 86400000;
  const int64_t local = ((h * 60LL + m) * 60 + s) * 1000 + ms;
  lastFileTimestamp_.store(((local + timeZoneBiasMs_) % dayMs + dayMs) % dayMs);
}

std::string LogMsgWriter::backupLogFile(bool clearFile) {
  std::string error;
  const std::string& fileName = p_->fileName;
  if (!clearFile || IsLogFileInUse(fileName)) return error;
  const std::string backup = fileName + ".bak";
  if (FileReadable(backup) && std::remove(backup.c_str()) != 0) {
    const int e = errno;
    error += Format("Failed to delete file '%s'. errno: %s(%d).", backup.c_str(), GetErrnoText(e).c_str(), e);
  }
  if (FileReadable(fileName) && std::rename(fileName.c_str(), backup.c_str()) != 0) {
    const int e = errno;
    error += Format("Failed to rename file '%s' to '%s'. errno: %s(%d).", fileName.c_str(), backup.c_str(),
                    GetErrnoText(e).c_str(), e);
  }
  return error;
}

void LogMsgWriter::registerZologFile(const std::string& fileName, int fileFormat) {
  const std::string logDirectory = LogDirectoryPath();
  // Without a log directory there is no list to keep; never fall back to the file-system root.
  if (logDirectory.empty()) return;
  CMutexLocker output(*p_->outputLock);
  const std::string listPath = logDirectory + "/" + kLogFileListName;
  CLogFileListParser parser;
  platform::ReadOptions options;
  options.followLinks = false;
  options.maxBytes = kMaxLogFileListBytes;
  if (const std::optional<std::string> list = platform::ReadWholeFile(listPath, options)) {
    ParseXMLText(parser, *list);
    if (parser.GetErrorCode() != XML_ERROR_NONE) {
      writeAlways("%s: ERROR!!! XML error: %d(%s).\n", "LogMsgWriter::setOutputToFile",
                  static_cast<int>(parser.GetErrorCode()), parser.GetErrorString());
    }
  } else {
    writeWarning("%s: WARNING!!! log file list(%s) not found.\n", "LogMsgWriter::setOutputToFile",
                 listPath.c_str());
  }
  std::vector<std::string> names = parser.names();
  const std::string path = buildLogFilePath(logDirectory, fileName, fileFormat);
  if (std::find(names.begin(), names.end(), path) == names.end() && EndsWithNoCase(path, ".zolog")) {
    names.push_back(path);
  }
  writeLogFileList(logDirectory, std::move(names), false);
}

}  // namespace zo
