// A top-level window's placement in the tool's configuration store ("/<window>/h", w, x, y, maximized).
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxWindow;

namespace zotools {

// The stored rectangle (defaults from defaultRect); a top-left corner on no display becomes 0, 0 and
// one within 100 pixels of a display's right or bottom edge moves to that display's left or top edge.
// An empty application name reads the shared configuration object.
wxRect RestoreWindowGeometry(const wxRect& defaultRect, bool& maximized, const wxString& appName,
                             const wxString& windowName);
// Writes the window's size (when positive), position and, for a top-level window, its maximized state.
void SaveWindowGeometry(wxWindow* window, const wxString& windowName);

}  // namespace zotools
