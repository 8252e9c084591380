// picturectl's resources as data.
#include "picturectl_resources.h"

namespace picturectl_res {

// Maps resource ids to built-in data through two switches: texts come back as new strings, dialogs
// as pointers to shared templates.
std::string LoadString(int id) {
  switch (id) {
    case IDS_PICTURECTL: return "picturectl Control";
    case IDS_PICTURECTL_PPG: return "picturectl Property Page";
    case IDS_PICTURECTL_PPG_CAPTION: return "General";
    default: return {};
  }
}

const platform::ole::DialogTemplate* FindDialog(int id) {
  // Static, so the returned pointer stays valid after the call and callers must not free it. Both
  // templates are built on the first call, whichever id is asked for.
  static const platform::ole::DialogTemplate about{
      IDD_ABOUTBOX_PICTURECTL,
      "About picturectl Control",
      34, 22, 260, 55,
      false,
      "MS Shell Dlg",
      8,
      {
          {-1, "STATIC", "picturectl Control, Version 1.0", 40, 10, 170, 8},
          {-1, "STATIC", "Copyright (C) Corvel", 40, 25, 170, 8},
          {platform::ole::IDOK, "BUTTON", "OK", 221, 7, 32, 14, true},
      }};
  static const platform::ole::DialogTemplate page{IDD_PROPPAGE_PICTURECTL, "", 0, 0, 250, 62, true, "MS Shell Dlg", 8, {}};
  switch (id) {
    case IDD_ABOUTBOX_PICTURECTL: return &about;
    case IDD_PROPPAGE_PICTURECTL: return &page;
    default: return nullptr;
  }
}

}  // namespace picturectl_res
