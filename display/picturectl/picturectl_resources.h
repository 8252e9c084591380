// picturectl's resources (German, 1031): strings, the About box and the empty property page.
#pragma once

#include <string>

#include "platform/olectl.h"

namespace picturectl_res {

inline constexpr int kLanguage = 1031;
inline constexpr int IDS_PICTURECTL = 1;          // type name
inline constexpr int IDS_PICTURECTL_PPG = 2;      // page type name
inline constexpr int IDS_PICTURECTL_PPG_CAPTION = 200;
inline constexpr int IDB_PICTURECTL = 1;          // toolbox bitmap
inline constexpr int IDI_ABOUTDLL = 1;            // icon group
inline constexpr int IDD_ABOUTBOX_PICTURECTL = 1;
inline constexpr int IDD_PROPPAGE_PICTURECTL = 200;

// Empty for an unknown id.
std::string LoadString(int id);
// Null for an unknown id.
const platform::ole::DialogTemplate* FindDialog(int id);

}  // namespace picturectl_res
