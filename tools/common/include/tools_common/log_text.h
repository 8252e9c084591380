// The log window's heading style and the command-line summary.
#pragma once

#include <wx/string.h>
#include <wx/textctrl.h>

namespace zotools {

// 10 point, bold, underlined; only the font is set.
wxTextAttr CreateHeadingTextAttr();
// The normal style: the system's button-text colour.
wxTextAttr CreateNormalTextAttr();
// The error style: red (255, 0, 0).
wxTextAttr CreateErrorTextAttr();

// Appends text in style at the end of the log window and scrolls the end into view.
void AppendStyledText(wxTextCtrl* log, const wxString& text, const wxTextAttr& style);

// "Press 'F1' for help.", the processed parameters ("none" for none) and, in red, the errors.
void WriteCommandLineSummary(wxTextCtrl* log, const wxString& processed, const wxString& errors,
                             const wxTextAttr& headingStyle);

}  // namespace zotools
