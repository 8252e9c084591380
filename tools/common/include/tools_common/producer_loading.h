// Loading the GenTL producer camtransport.cti into a tool.
#pragma once

#include <wx/dynlib.h>
#include <wx/string.h>

#include <vector>

namespace zotools {

inline constexpr const char* kProducerFileName = "camtransport.cti";

// The entries of a GENICAM_GENTL64_PATH value: split at ';', where "\;" is a ';' inside an entry
// and "\\" one backslash; a backslash before anything else stays. Empty entries stay.
std::vector<wxString> SplitProducerSearchPath(const wxString& value);

// Loads camtransport.cti from each directory of GENICAM_GENTL64_PATH in turn, then by its bare name
// through the system's search. Empty on success, else the message to show.
wxString LoadProducerLibrary(wxDynamicLibrary& library);

// Loads the producer only from the given files or directories, in order (a directory gets the file
// name appended; nothing is looked up anywhere else). For tools that need privileges: no
// environment variable chooses what they load. Empty on success, else the message to show.
wxString LoadProducerLibraryFrom(wxDynamicLibrary& library, const std::vector<wxString>& locations);

// The kit's own places for the producer, found from the program's location: its directory (the build
// tree's out/ keeps programs and producers together), then the installation's producer directory.
std::vector<wxString> KitProducerLocations();

}  // namespace zotools
