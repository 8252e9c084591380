/*
 * Makes the log window's text styles and appends styled text to it. WriteCommandLineSummary sends
 * each piece through AppendStyledText, so the pieces appear in call order.
 */
#include "tools_common/log_text.h"

#include <wx/settings.h>

namespace zotools {

wxTextAttr CreateHeadingTextAttr() {
  wxTextAttr attr;
  wxFont font(wxFontInfo(10).Bold().Underlined());
  attr.SetFont(font);
  return attr;
}

wxTextAttr CreateNormalTextAttr() { return wxTextAttr(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)); }

wxTextAttr CreateErrorTextAttr() { return wxTextAttr(wxColour(255, 0, 0)); }

void AppendStyledText(wxTextCtrl* log, const wxString& text, const wxTextAttr& style) {
  // Taken before the append, so that the style covers just the new text and leaves earlier lines
  // as they are.
  const long start = log->GetLastPosition();
  log->AppendText(text);
  log->SetStyle(start, log->GetLastPosition(), style);
  log->ShowPosition(log->GetLastPosition());
}

void WriteCommandLineSummary(wxTextCtrl* log, const wxString& processed, const wxString& errors,
                             const wxTextAttr& headingStyle) {
  const wxTextAttr normal = CreateNormalTextAttr();
  AppendStyledText(log, "\n", normal);
  AppendStyledText(log, "Press 'F1' for help.\n", headingStyle);
  AppendStyledText(log, "\n", normal);
  AppendStyledText(log, wxString::Format("Processed command line parameters: %s\n", processed.empty() ? wxString("none") : processed),
                   headingStyle);
  AppendStyledText(log, "\n", normal);
  // The errors are written as passed in, so line breaks between them must already be in the text;
  // without errors the red block and its blank line are left out.
  if (!errors.empty()) {
    AppendStyledText(log, errors, CreateErrorTextAttr());
    AppendStyledText(log, "\n", normal);
  }
}

}  // namespace zotools
