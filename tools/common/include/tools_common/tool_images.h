// A tool's application image (32 x 32, on white) and splash (480 x 240, its name and a subtitle
// beside the emblem), around the emblem the tool draws.
#pragma once

#include <wx/bitmap.h>
#include <wx/dc.h>

#include <functional>

namespace zotools {

// Draws the emblem into the square at (x, y) of the given size.
using EmblemPainter = std::function<void(wxDC& dc, int x, int y, int size, const wxColour& colour)>;

wxBitmap ToolApplicationImage(const EmblemPainter& emblem, const wxColour& colour);
wxBitmap ToolSplashImage(const EmblemPainter& emblem, const wxColour& background, const wxString& name,
                         const wxString& subtitle);

}  // namespace zotools
