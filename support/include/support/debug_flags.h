// The debug-flags file that configures log writers, the data and log directories, and whole-file XML reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/expat_impl.h"

namespace zo {

inline constexpr const char* kDebugFlagsFileName = "zoDebugFlags.zod";
inline constexpr const char* kDataDirectoryVariable = "ZOORVANT_DUZUDAV_DATA_DIR";

// Each fills buffer (size bytes) and returns the length including the terminating zero, 0 on failure
// (the buffer is then empty). The data directory is $ZOORVANT_DUZUDAV_DATA_DIR when set and not empty,
// else the user's data directory followed by "/Corvel/Orvant Duzudav".
size_t GetDataDirectory(char* buffer, size_t size);
size_t GetLogDirectory(char* buffer, size_t size);      // data directory + "/Logs"
size_t GetGenICamDirectory(char* buffer, size_t size);  // data directory + "/GenICam"
// Makes the log directory, and the data directory above it, where they are missing (mode 0700 for new
// ones) before a file is written there. Returns its path, or empty when there is no data directory or
// the directory cannot be made.
std::string EnsureLogDirectory();

// Parses an open file in one piece. False when the file is empty or the parse fails.
bool ParseXMLFile(CExpatImpl& reader, FILE* file);
// Parses text in one piece, as ParseXMLFile does a file's content.
bool ParseXMLText(CExpatImpl& reader, const std::string& text);

// Larger log-file lists are not read: a list names the files of one directory.
inline constexpr size_t kMaxLogFileListBytes = size_t{16} << 20;

// The log file a writer's outputfile names: "STDLOGDIR" stands for logDirectory, the format's
// extension is added, and a relative path is taken below logDirectory. Empty when a relative path
// would climb out of it with "..". An absolute path is the user's choice and is kept.
std::string ResolveLogFilePath(const std::string& logDirectory, const std::string& outputFile, int fileFormat);

// Reads the DebugWriter entry for one writer name. Bound to one thread.
class CDebugFileParser : public CExpatImpl {
 public:
  explicit CDebugFileParser(std::string writerName);

  bool found() const { return found_; }
  const std::string& outputFile() const { return outputFile_; }
  const std::string& stylesheet() const { return stylesheet_; }
  int fileFormat() const { return fileFormat_; }
  int timestampFormat() const { return timestampFormat_; }
  uint32_t flags() const { return flags_; }
  uint32_t outputMask() const { return outputMask_; }
  // maxFileSize, in bytes (0: no limit).
  uint64_t maxFileSize() const { return maxFileSize_; }
  bool clearFile() const { return clearFile_; }
  bool backupPreviousFile() const { return backupPreviousFile_; }
  // The outputfile of every zolog entry, whatever its name.
  const std::vector<std::string>& zologFiles() const { return zologFiles_; }

 protected:
  void OnPostCreate() override;
  void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;

 private:
  std::string writerName_;
  bool found_ = false;
  std::string outputFile_;
  std::string stylesheet_ = "zoORVANT_duzudavLogFile.xsl";
  int fileFormat_ = 2;
  int timestampFormat_ = 1;
  uint32_t flags_ = 0;
  uint32_t outputMask_ = 0;
  bool clearFile_ = false;
  bool backupPreviousFile_ = true;
  uint64_t maxFileSize_ = uint64_t{64} << 20;
  std::vector<std::string> zologFiles_;
};

// True when the debug-flags file exists and holds an entry for the writer name. Reports nothing.
bool IsDebugWriterConfigured(const char* writerName, const char* debugFlagsFileName);

}  // namespace zo
