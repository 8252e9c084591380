/*
 * Finds and loads the GenTL producer, either through the environment's search path or only from
 * given places. Both loaders stop at the first candidate that loads and return an empty string;
 * otherwise they return the same message.
 */
#include "tools_common/producer_loading.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

namespace zotools {
namespace {

// The dependency's own messages about candidates that fail stay out of the log.
class LogOffScope {
 public:
  // EnableLogging returns the former state, so the destructor restores what was set before, even
  // when logging was already off.
  LogOffScope() : m_was(wxLog::EnableLogging(false)) {}
  ~LogOffScope() { wxLog::EnableLogging(m_was); }

 private:
  bool m_was;
};

wxString NotFoundMessage() {
  return wxString::Format("Could not connect to '%s'. Check your installation.\n\n", kProducerFileName);
}

}  // namespace

std::vector<wxString> SplitProducerSearchPath(const wxString& value) {
  std::vector<wxString> entries;
  wxString current;
  for (size_t i = 0; i < value.length(); ++i) {
    const wxUniChar c = value[i];
    // Skips the backslash and takes the next character literally: the value /a\;b;/c gives "/a;b"
    // and "/c". A backslash at the very end has no successor and is kept.
    if (c == '\\' && i + 1 < value.length() && (value[i + 1] == ';' || value[i + 1] == '\\')) {
      current += value[++i];
    } else if (c == ';') {
      entries.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last entry has no ';' after it, so it is added here; an empty value therefore gives one
  // empty entry.
  entries.push_back(current);
  return entries;
}

wxString LoadProducerLibrary(wxDynamicLibrary& library) {
  LogOffScope quiet;
  wxString value;
  if (wxGetEnv("GENICAM_GENTL64_PATH", &value)) {
    for (const wxString& entry : SplitProducerSearchPath(value))
      if (library.Load(entry + "/" + kProducerFileName, wxDL_DEFAULT | wxDL_VERBATIM)) return wxString();
  }
  // wxDL_VERBATIM keeps the name as it is; otherwise wxWidgets would append the platform's library
  // ending to the .cti name.
  if (library.Load(kProducerFileName, wxDL_DEFAULT | wxDL_VERBATIM)) return wxString();
  return NotFoundMessage();
}

wxString LoadProducerLibraryFrom(wxDynamicLibrary& library, const std::vector<wxString>& locations) {
  LogOffScope quiet;
  for (const wxString& location : locations) {
    if (location.empty()) continue;
    const wxString path = wxFileName::DirExists(location) ? location + "/" + kProducerFileName : location;
    // A path with a directory part never goes through the system's library search.
    if (!wxFileName(path).IsAbsolute()) continue;
    if (library.Load(path, wxDL_DEFAULT | wxDL_VERBATIM)) return wxString();
  }
  return NotFoundMessage();
}

std::vector<wxString> KitProducerLocations() {
  const wxString bin = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
  wxFileName installed = wxFileName::DirName(bin + "/" + ZO_TOOLS_PRODUCER_DIR);
  // Resolves ".." parts: a program in /opt/kit/bin and a macro value of ../lib would give
  // /opt/kit/lib.
  installed.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
  return {bin, installed.GetPath()};
}

}  // namespace zotools
