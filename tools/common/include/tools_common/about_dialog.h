// The About dialog both tools show.
#pragma once

#include <wx/icon.h>
#include <wx/string.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <utility>
#include <vector>

class wxWindow;

namespace zotools {

struct AboutInfo {
  wxIcon icon;
  wxWindow* parent = nullptr;
  wxString name;
  wxString description;
  uint32_t firstYear = 2005;
  std::vector<std::pair<wxString, wxTextAttr>> usageHints;
  std::vector<std::pair<wxString, wxString>> shortcuts;
  std::vector<std::pair<wxString, wxString>> commandLineOptions;
  bool iconCredit = false;
  bool xmlWrapperCredit = false;
  bool videoCredit = false;
};

inline constexpr const char* kToolVersion = "3.0.3.3861";
inline constexpr const char* kMakerCompany = "Corvel GmbH";

// Builds the dialog, shows it modally and destroys it.
void ShowAboutDialog(const AboutInfo& info);

}  // namespace zotools
