// Log file streams, their holder count across processes, and the text helpers of the log writer.
#include "support/log_writer.h"

#include <cstring>

#include "platform/debug_output.h"
#include "platform/process.h"
#include "support/sync.h"

namespace zo {

namespace {

constexpr int32_t kWriterCountMax = 0x7FFFFFFF;
constexpr const char* kSemaphoreSuffix = "E1181EB1-E598-46ab-B2EB-FA5B9B2FBF03";

// Probes the writer count without blocking: take a unit, give it back and read the count before.
// The count is kWriterCountMax - 1 exactly when nobody else holds a unit.
bool NoOtherHolder(CSemaphore& semaphore) {
  semaphore.waitFor(0);
  int32_t previous = 0;
  const bool released = semaphore.release(1, &previous);
  return released && previous == kWriterCountMax - 1;
}

// Length of the valid UTF-8 sequence at text[i] that XML can carry, 0 when there is none.
size_t ValidUtf8Length(const std::string& text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  uint32_t code = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, code = c & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  const bool nonCharacter = code == 0xFFFE || code == 0xFFFF;
  if (code < minimum[length] || code > 0x10FFFF || surrogate || nonCharacter) return 0;
  return length;
}

void AppendHexEscape(std::string& out, unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 0x0F];
}

}  // namespace

CFilePtr::CFilePtr(const std::string& path, const char* mode) : stream_(std::fopen(path.c_str(), mode)) {}

CFilePtr::~CFilePtr() {
  if (stream_) std::fclose(stream_);
}

LogFilePtr::LogFilePtr(const std::string& path, const char* mode, const char* stylesheet,
                       bool writeHeaderAndFooter, const char* initialText)
    : CFilePtr(path, mode), writeHeaderAndFooter_(writeHeaderAndFooter) {
  const std::string semaphoreName = BuildLogFileSemaphoreName(path);
  writerCount_ = std::make_unique<CSemaphore>(kWriterCountMax, kWriterCountMax, semaphoreName.c_str());
  firstHolder_ = NoOtherHolder(*writerCount_);
  writerCount_->waitFor(0);
  if (!isOpen()) return;
  if (firstHolder_ && writeHeaderAndFooter_) {
    std::fputs(BuildLogFileHeader(path, stylesheet).c_str(), stream());
  }
  if (initialText) std::fputs(initialText, stream());
  std::fflush(stream());
}

LogFilePtr::~LogFilePtr() {
  int32_t previous = 0;
  const bool released = writerCount_->release(1, &previous);
  const bool lastHolder = released && previous == kWriterCountMax - 1;
  if (lastHolder && isOpen() && writeHeaderAndFooter_) {
    std::fseek(stream(), 0, SEEK_END);
    std::fputs(kLogFileRootEndTag, stream());
  }
  writerCount_.reset();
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
  const std::string name = BuildLogFileSemaphoreName(path);
  CSemaphore probe(kWriterCountMax, kWriterCountMax, name.c_str());
  return !NoOtherHolder(probe);
}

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
    } else if (const size_t length = c >= 0x80 ? ValidUtf8Length(text, i) : 0; length > 0) {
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
