// Fuzz target: any bytes as the debug-flags file in the log directory, read as the log writers read
// it: whether a writer is configured, and its entry (flags, outputs, file, formats, stylesheet) with
// the log-file paths built from it.
#include "fuzz_target.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/debug_flags.h"
#include "support/log_writer.h"

namespace {

// The data directory (and its log directory) of this process, removed at exit.
const std::string& logDirectory() {
  static const std::string directory = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zo_debug_flags_fuzz.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) __builtin_trap();
    static const std::string data(buffer.data());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(data, ignored);
    });
    if (::setenv(zo::kDataDirectoryVariable, data.c_str(), 1) != 0) __builtin_trap();
    char logs[1024];
    if (zo::GetLogDirectory(logs, sizeof logs) == 0 || !std::filesystem::create_directories(logs)) __builtin_trap();
    return std::string(logs);
  }();
  return directory;
}

void checkPath(const std::string& path, int fileFormat) {
  const std::string extension = zo::GetLogFileExtension(fileFormat);
  if (path.size() < extension.size() || path.compare(path.size() - extension.size(), extension.size(), extension) != 0)
    __builtin_trap();  // every log file carries the extension of its format
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& logs = logDirectory();
  const std::string path = logs + "/" + zo::kDebugFlagsFileName;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) __builtin_trap();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) __builtin_trap();
  if (std::fclose(file) != 0) __builtin_trap();

  zo::IsDebugWriterConfigured("dev", zo::kDebugFlagsFileName);
  for (const char* writer : {"dev", "zoORVANT_duzudav"}) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) __builtin_trap();
    zo::CDebugFileParser parser(writer);
    zo::ParseXMLFile(parser, in);
    std::fclose(in);
    for (const std::string& name : parser.zologFiles())
      checkPath(zo::LogMsgWriter::buildLogFilePath(logs, name, zo::lffZolog), zo::lffZolog);
    if (!parser.found()) continue;
    if (!parser.outputFile().empty())
      checkPath(zo::LogMsgWriter::buildLogFilePath(logs, parser.outputFile(), parser.fileFormat()),
                parser.fileFormat());
    (void)zo::FormatBitmask(parser.flags(), '.', '1', '0', 4, true);
    (void)zo::FormatBitmask(parser.outputMask(), '.', '1', '0', 4, false);
  }
  return 0;
}
