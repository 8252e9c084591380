// Log files, their holders across processes, and the text helpers of the log writer.
#include "support/log_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/process.h"
#include "support/xml_text.h"

namespace zo {

namespace {

constexpr const char* kSemaphoreSuffix = "E1181EB1-E598-46ab-B2EB-FA5B9B2FBF03";

int FlockRetrying(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Only this holder has the file: an exclusive lock is had at once.
bool SoleHolder(int fd) { return FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0; }

void ReportWriteFailure(const std::string& path, int error) {
  platform::OutputDebugText("LogFilePtr: ERROR!!! Can't write log file '" + path + "': " +
                            platform::SystemErrorText(error) + "(" + std::to_string(error) +
                            "). Its lines are not written until writing works again.\n");
}

void AppendHexEscape(std::string& out, unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 0x0F];
}

}  // namespace

LogFilePtr::LogFilePtr(const std::string& path, Start start, const char* stylesheet, bool writeHeaderAndFooter,
                       std::string_view initialText)
    : path_(path), writeHeaderAndFooter_(writeHeaderAndFooter) {
  const std::string header = writeHeaderAndFooter ? BuildLogFileHeader(path, stylesheet) : std::string();
  if (start != Start::kAppend) {
    platform::ReplaceOptions options;
    options.newFileMode = 0644;
    options.sync = false;
    options.refuseLinks = true;
    std::string content = header;
    content.append(initialText);
    if (!platform::ReplaceFile(path, content, options)) {
      openError_ = errno;
      return;
    }
  }
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) {
    openError_ = errno;
    return;
  }
  const bool first = SoleHolder(fd_);
  FlockRetrying(fd_, LOCK_SH);
  if (start == Start::kAppend && first && writeHeaderAndFooter_) append(header);
}

LogFilePtr::~LogFilePtr() {
  if (fd_ < 0) return;
  if (writeHeaderAndFooter_ && SoleHolder(fd_)) append(kLogFileRootEndTag);
  if (close(fd_) != 0 && !failureReported_) ReportWriteFailure(path_, errno);
}

bool LogFilePtr::append(std::string_view text) {
  if (fd_ < 0) return false;
  const uint64_t before = size();
  if (platform::WriteAll(fd_, text)) {
    failureReported_ = false;
    return true;
  }
  const int error = errno;
  // Holders write under the file's mutex, so nothing else was appended meanwhile.
  [[maybe_unused]] const bool cutBack = ftruncate(fd_, static_cast<off_t>(before)) == 0;
  if (!failureReported_) ReportWriteFailure(path_, error);
  failureReported_ = true;
  errno = error;
  return false;
}

uint64_t LogFilePtr::size() const {
  struct stat st {};
  return fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string BuildLogFileHeader(const std::string& name, const char* stylesheet) {
  std::string header = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";
  if (stylesheet && std::strcmp(stylesheet, "none") != 0) {
    std::string href = stylesheet;
    EscapeXMLText(href);
    // A '>' would let "?>" end the processing instruction early.
    for (size_t pos = 0; (pos = href.find('>', pos)) != std::string::npos;) href.replace(pos, 1, "&gt;");
    header += "<?xml-stylesheet href=\"" + href + "\" type=\"text/xsl\"?>\n";
  }
  std::string escapedName = name;
  EscapeXMLText(escapedName);
  header += "<zoORVANT_duzudavLogFile name=\"" + escapedName + "\">\n";
  return header;
}

std::string BuildLogFileMutexName(const std::string& path) {
  std::string name = path;
  for (char& c : name) {
    if (c == '\\' || c == '/') c = '#';
  }
  return name;
}

std::string BuildLogFileSemaphoreName(const std::string& path) {
  return BuildLogFileMutexName(path) + kSemaphoreSuffix;
}

bool IsLogFileInUse(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool inUse = !SoleHolder(fd);
  close(fd);
  return inUse;
}

// The log file is read by people and stylesheets: what XML cannot carry, and the ASCII control
// characters it could, become a visible "\xNN". The setting file has another scheme
// (setting_xml_escape.h in the object model), because its texts must come back byte for byte.
void EscapeXMLText(std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F)) {
      out += static_cast<char>(c);
    } else if (const size_t length = c >= 0x80 ? XmlCharacterLength(text, i) : 0; length > 0) {
      out.append(text, i, length);
      i += length;
      continue;
    } else {
      AppendHexEscape(out, c);
    }
    ++i;
  }
  text.swap(out);
}

std::string GetLogFileExtension(int fileFormat) {
  switch (fileFormat) {
    case lffText: return ".txt";
    case lffZolog: return ".zolog";
    default: return ".xml";
  }
}

int32_t GetTimeZoneBias() { return platform::TimeZoneBiasMinutes(); }

void WriteDebugOutput(const char* text) { platform::OutputDebugText(text ? text : ""); }

std::string FormatBitmask(uint32_t mask, char separator, char oneChar, char zeroChar, unsigned groupSize,
                          bool skipLeadingZeros) {
  int highest = 31;
  if (skipLeadingZeros) {
    while (highest > 0 && (mask & (1u << highest)) == 0) --highest;
  }
  std::string text;
  for (int bit = highest; bit >= 0; --bit) {
    text += (mask & (1u << bit)) ? oneChar : zeroChar;
    if (bit > 0 && groupSize > 0 && bit % groupSize == 0) text += separator;
  }
  return text;
}

std::string GetErrnoText(int error) { return platform::SystemErrorText(error); }

}  // namespace zo
