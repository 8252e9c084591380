// The log-file list: reading its names and writing it back sorted, unique and well-formed.
#include "support/log_file_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/file.h"
#include "support/log_writer.h"
#include "log_writer_private.h"

namespace zo {

namespace {

std::string LastComponent(const std::string& name) {
  const size_t separator = name.find_last_of("/\\");
  return separator == std::string::npos ? name : name.substr(separator + 1);
}

bool IsReadableFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

void CLogFileListParser::OnPostCreate() { EnableStartElementHandler(); }

void CLogFileListParser::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
  if (std::strcmp(name, "logfiles") == 0) return;
  if (std::strcmp(name, "logfile") != 0) {
    platform::OutputDebugText(std::string("CLogFileListParser::OnStartElement: Unrecognized XML tag: ") + name +
                              "\n");
    return;
  }
  for (const XML_Char** a = attributes; a && a[0]; a += 2) {
    if (std::strcmp(a[0], "name") == 0) {
      names_.emplace_back(a[1] ? a[1] : "");
      return;
    }
  }
}

// The existence check looks in the list's own directory, where the listed bare names live.
void LogMsgWriter::writeLogFileList(const std::string& directory, std::vector<std::string> names,
                                    bool checkExists) {
  for (std::string& name : names) name = LastComponent(name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string text = "<logfiles>\n";
  for (std::string& name : names) {
    if (name.empty() || name == "." || name == "..") continue;
    if (checkExists && !IsReadableFile(directory + "/" + name)) continue;
    EscapeXMLText(name);
    text += "  <logfile name=\"" + name + "\" />\n";
  }
  text += "</logfiles>";
  CMutexLocker output(*p_->outputLock);
  // Written beside the old list and renamed over it: a full disk or a crash keeps the old list,
  // and a link in its place is neither followed nor replaced.
  const std::string path = directory + "/" + kLogFileListName;
  platform::ReplaceOptions options;
  options.newFileMode = 0644;
  options.sync = false;
  options.refuseLinks = true;
  if (!platform::ReplaceFile(path, text, options) && errno != ENOENT) {
    const int error = errno;
    platform::OutputDebugText("LogMsgWriter::writeLogFileList: ERROR!!! Can't write '" + path +
                              "': " + GetErrnoText(error) + "(" + std::to_string(error) + ").\n");
  }
}

}  // namespace zo
