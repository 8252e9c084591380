// The debug-flags file: reading a writer's entry, configuring the writer, and the data and log directories.
#include "support/debug_flags.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/debug_output.h"
#include "platform/directory.h"
#include "platform/process.h"
#include "support/environment.h"
#include "support/log_writer.h"
#include "support/regular_file.h"
#include "log_writer_private.h"

namespace zo {

namespace {

constexpr size_t kDirectoryBufferSize = 1024;

size_t Fail(char* buffer, size_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return 0;
}

size_t CopyIfFits(const std::string& text, char* buffer, size_t size) {
  if (!buffer || text.size() + 1 > size) return Fail(buffer, size);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return text.size() + 1;
}

size_t DataDirectoryWithSuffix(const char* suffix, char* buffer, size_t size) {
  char data[kDirectoryBufferSize];
  if (GetDataDirectory(data, sizeof data) == 0) return Fail(buffer, size);
  return CopyIfFits(std::string(data) + suffix, buffer, size);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool SameNameNoCase(const std::string& a, const std::string& b) { return a.size() == b.size() && Lower(a) == Lower(b); }

// '1' digits counted from the end of the text; positions past 31 fold back modulo 32.
uint32_t ParseBitString(const std::string& text) {
  uint32_t mask = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[text.size() - 1 - i] == '1') mask |= 1u << (i % 32);
  }
  return mask;
}

bool ParseFlag(const std::map<std::string, std::string>& attributes, const char* name) {
  const auto it = attributes.find(name);
  return it == attributes.end() || std::atoi(it->second.c_str()) != 0;
}

int ParseFileFormat(const std::map<std::string, std::string>& attributes) {
  const auto it = attributes.find("fileFormat");
  if (it == attributes.end()) return lffXML;
  const std::string value = Lower(it->second);
  return value == "text" ? lffText : value == "zolog" ? lffZolog : lffXML;
}

int ParseTimestampFormat(const std::map<std::string, std::string>& attributes) {
  const auto it = attributes.find("timestampFormat");
  return it != attributes.end() && Lower(it->second) == "relative_ms" ? ltsRelativeMs : ltsLocalMs;
}

// Windows-style separators in a configured path are accepted.
std::string WithSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

size_t GetDataDirectory(char* buffer, size_t size) {
  std::string value;
  if (GetEnvironmentString(kDataDirectoryVariable, value) && !value.empty()) return CopyIfFits(value, buffer, size);
  const std::string userData = platform::UserDataDirectory();
  // No safe per-user directory: fail rather than fall back to the root or a shared folder.
  if (userData.empty()) return Fail(buffer, size);
  return CopyIfFits(userData + "/Corvel/Orvant Duzudav", buffer, size);
}

size_t GetLogDirectory(char* buffer, size_t size) { return DataDirectoryWithSuffix("/Logs", buffer, size); }

size_t GetGenICamDirectory(char* buffer, size_t size) { return DataDirectoryWithSuffix("/GenICam", buffer, size); }

std::string LogDirectoryPath() {
  char buffer[kDirectoryBufferSize];
  return GetLogDirectory(buffer, sizeof buffer) > 0 ? std::string(buffer) : std::string();
}

std::string EnsureLogDirectory() {
  const std::string directory = LogDirectoryPath();
  return !directory.empty() && platform::CreateDirectories(directory) ? directory : std::string();
}

bool ParseXMLFile(CExpatImpl& reader, FILE* file) {
  if (!file || !reader.Create()) return false;
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  std::rewind(file);
  if (size <= 0 || size >= INT_MAX) return false;
  auto* buffer = static_cast<char*>(reader.GetBuffer(static_cast<int>(size) + 1));
  if (!buffer) return false;
  const size_t read = std::fread(buffer, 1, static_cast<size_t>(size), file);
  buffer[read] = '\0';
  return reader.ParseBuffer(static_cast<int>(read), true);
}

bool ParseXMLText(CExpatImpl& reader, const std::string& text) {
  if (text.empty() || text.size() >= INT_MAX || !reader.Create()) return false;
  auto* buffer = static_cast<char*>(reader.GetBuffer(static_cast<int>(text.size()) + 1));
  if (!buffer) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return reader.ParseBuffer(static_cast<int>(text.size()), true);
}

std::string ResolveLogFilePath(const std::string& logDirectory, const std::string& outputFile, int fileFormat) {
  std::string path = LogMsgWriter::buildLogFilePath(logDirectory, outputFile, fileFormat);
  if (!outputFile.empty() && outputFile[0] == '/') return path;
  std::string relative = path;
  if (outputFile.rfind("STDLOGDIR", 0) == 0)
    relative = path.substr(logDirectory.size());
  else
    path = logDirectory + "/" + path;
  for (size_t start = 0; start <= relative.size();) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    if (relative.compare(start, end - start, "..") == 0) return {};
    start = end + 1;
  }
  return path;
}

CDebugFileParser::CDebugFileParser(std::string writerName) : writerName_(std::move(writerName)) {}

void CDebugFileParser::OnPostCreate() { EnableStartElementHandler(); }

void CDebugFileParser::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
  if (std::strcmp(name, "DebugWriterList") == 0) return;
  if (std::strcmp(name, "DebugWriter") != 0) {
    platform::OutputDebugText(std::string("CDebugFileParser::OnStartElement: Unrecognized XML tag: ") + name + "\n");
    return;
  }
  std::map<std::string, std::string> values;
  for (const XML_Char** a = attributes; a && a[0]; a += 2) values[a[0]] = a[1] ? a[1] : "";
  const int fileFormat = ParseFileFormat(values);
  const int timestampFormat = ParseTimestampFormat(values);
  const auto outputFile = values.find("outputfile");
  if (outputFile != values.end() && fileFormat == lffZolog) zologFiles_.push_back(WithSlashes(outputFile->second));
  const auto entryName = values.find("name");
  if (entryName == values.end() || !SameNameNoCase(entryName->second, writerName_)) return;
  found_ = true;
  const auto flags = values.find("flags");
  if (flags == values.end()) return;
  flags_ = ParseBitString(flags->second);
  const auto mask = values.find("outputmask");
  outputMask_ = mask == values.end() ? loDebugOutput : ParseBitString(mask->second);
  if (outputFile != values.end()) {
    outputFile_ = WithSlashes(outputFile->second);
  } else {
    outputMask_ &= ~static_cast<uint32_t>(loFile);
  }
  clearFile_ = ParseFlag(values, "clearFile");
  backupPreviousFile_ = ParseFlag(values, "backupPreviousFile");
  fileFormat_ = fileFormat;
  timestampFormat_ = timestampFormat;
  const auto stylesheet = values.find("stylesheet");
  if (stylesheet != values.end()) stylesheet_ = stylesheet->second;
  const auto maxFileSize = values.find("maxFileSize");
  if (maxFileSize != values.end()) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long bytes = std::strtoull(maxFileSize->second.c_str(), &end, 10);
    if (end != maxFileSize->second.c_str() && *end == '\0' && errno == 0 && maxFileSize->second[0] != '-')
      maxFileSize_ = bytes;
  }
}

bool IsDebugWriterConfigured(const char* writerName, const char* debugFlagsFileName) {
  const std::string logDirectory = LogDirectoryPath();
  if (logDirectory.empty() || !writerName || !debugFlagsFileName) return false;
  FILE* file = OpenRegularFileForReading(logDirectory + "/" + debugFlagsFileName);
  if (!file) return false;
  CDebugFileParser parser(writerName);
  ParseXMLFile(parser, file);
  std::fclose(file);
  return parser.found();
}

void LogMsgWriter::processDebugData(const char* writerName, const char* debugFlagsFileName) {
  const std::string logDirectory = LogDirectoryPath();
  const std::string path = logDirectory + "/" + debugFlagsFileName;
  // Without a log directory there is no debug-flags file; never look for one in the root.
  FILE* file = logDirectory.empty() ? nullptr : OpenRegularFileForReading(path);
  if (!file) {
    writeWarning("%s: WARNING!!! Debug file %s not found.\n", "LogMsgWriter::processDebugData", path.c_str());
    return;
  }
  CDebugFileParser parser(writerName);
  ParseXMLFile(parser, file);
  std::fclose(file);
  if (parser.GetErrorCode() != XML_ERROR_NONE) {
    writeAlways("%s: ERROR!!! XML error: %d(%s).\n", "LogMsgWriter::processDebugData",
                static_cast<int>(parser.GetErrorCode()), parser.GetErrorString());
  }
  if (p_->firstWriter) {
    std::vector<std::string> names;
    for (const std::string& name : parser.zologFiles()) names.push_back(buildLogFilePath(logDirectory, name, lffZolog));
    writeLogFileList(logDirectory, std::move(names), true);
  }
  debugFlags_.store(parser.flags() | dfAlways);
  outputMask_.store(static_cast<int>(parser.outputMask()));
  timestampFormat_ = parser.timestampFormat();
  if ((outputMask() & loFile) == 0) {
    fileFormat_ = parser.fileFormat();
    return;
  }
  const std::string fileName = parser.outputFile().empty()
                                   ? "defaultLog" + GetLogFileExtension(parser.fileFormat())
                                   : ResolveLogFilePath(logDirectory, parser.outputFile(), parser.fileFormat());
  if (fileName.empty()) {
    outputMask_.fetch_and(~loFile);
    writeAlways("%s: ERROR!!! The log file '%s' would leave the log directory %s. Stopping file output\n",
                "LogMsgWriter::processDebugData", parser.outputFile().c_str(), logDirectory.c_str());
    return;
  }
  setMaxFileSize(parser.maxFileSize());
  setOutputToFile(fileName.c_str(), parser.stylesheet().c_str(), parser.fileFormat(), parser.clearFile(),
                  parser.backupPreviousFile());
}

}  // namespace zo
