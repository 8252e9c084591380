/*
 * Reads and writes a window's placement under keys that start with the window's name. Saving goes
 * to the shared configuration object, while restoring with an application name opens a store of
 * its own, so both must refer to the same store for a placement to come back.
 */
#include "tools_common/window_geometry.h"

#include <wx/config.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include <memory>

namespace zotools {

wxRect RestoreWindowGeometry(const wxRect& defaultRect, bool& maximized, const wxString& appName,
                             const wxString& windowName) {
  // Owns the store opened by name until the function returns; the shared object stays with
  // wxWidgets and must not be deleted here.
  std::unique_ptr<wxConfigBase> own;
  wxConfigBase* config = nullptr;
  if (!appName.empty()) {
    own = std::make_unique<wxConfig>(appName);
    config = own.get();
  } else {
    config = wxConfigBase::Get(true);
  }
  wxRect rect = defaultRect;
  rect.height = config->ReadLong(wxString::Format("/%s/h", windowName), defaultRect.height);
  rect.width = config->ReadLong(wxString::Format("/%s/w", windowName), defaultRect.width);
  rect.x = config->ReadLong(wxString::Format("/%s/x", windowName), defaultRect.x);
  rect.y = config->ReadLong(wxString::Format("/%s/y", windowName), defaultRect.y);
  // With nothing stored the window starts maximized.
  maximized = config->ReadLong(wxString::Format("/%s/maximized", windowName), 1) != 0;
  const int display = wxDisplay::GetFromPoint(rect.GetTopLeft());
  if (display == wxNOT_FOUND) {
    rect.x = 0;
    rect.y = 0;
  } else {
    const wxRect area = wxDisplay(static_cast<unsigned>(display)).GetGeometry();
    // On a display 1920 wide that starts at 0, an x of 1820 stays and 1821 becomes 0.
    if (rect.x > area.x + area.width - 100) rect.x = area.x;
    if (rect.y > area.y + area.height - 100) rect.y = area.y;
  }
  return rect;
}

void SaveWindowGeometry(wxWindow* window, const wxString& windowName) {
  wxConfigBase* config = wxConfigBase::Get(true);
  const wxSize size = window->GetSize();
  const wxPoint position = window->GetPosition();
  const bool was = wxLog::EnableLogging(false);
  // A size of zero is not written, so the stored one survives.
  if (size.y > 0) config->Write(wxString::Format("/%s/h", windowName), size.y);
  if (size.x > 0) config->Write(wxString::Format("/%s/w", windowName), size.x);
  config->Write(wxString::Format("/%s/x", windowName), position.x);
  config->Write(wxString::Format("/%s/y", windowName), position.y);
  if (auto* top = dynamic_cast<wxTopLevelWindow*>(window))
    config->Write(wxString::Format("/%s/maximized", windowName), top->IsMaximized());
  config->Flush();
  wxLog::EnableLogging(was);
}

}  // namespace zotools
