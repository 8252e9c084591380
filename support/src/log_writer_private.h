// The log writer's private record and the scope guard for its named mutexes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/log_writer.h"
#include "support/sync.h"
#include "support/system_info.h"

namespace zo {

struct LogMsgWriter::Private {
  std::unique_ptr<CMutex> fileMutex;   // serialises the lines of the current log file
  std::shared_ptr<CMutex> outputLock;  // "zoStdOutWriteLock": every message and the log-file list; one handle
                                       // serves every writer of this library (SharedOutputLock)
  std::unique_ptr<LogFilePtr> file;    // guarded by fileMutex
  std::string fileName;
  std::string writerName;
  std::vector<char> buffer = std::vector<char>(256, '\0');  // message buffer; only grows
  std::string escaped;
  std::string consoleLine;
  uint32_t processId = platform::CurrentProcessId();
  bool firstWriter = false;
  bool sizeLimitNoted = false;  // guarded by fileMutex; the file's last line said it is full
};

// The log directory, empty when it cannot be determined.
std::string LogDirectoryPath();

}  // namespace zo
