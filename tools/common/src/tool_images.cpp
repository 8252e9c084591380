/*
 * Paints the two images in memory; the emblem comes from the caller's painter, which gets only a
 * position, a size and a colour.
 */
#include "tools_common/tool_images.h"

#include <wx/dcmemory.h>

namespace zotools {

wxBitmap ToolApplicationImage(const EmblemPainter& emblem, const wxColour& colour) {
  wxBitmap bitmap(32, 32);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(wxColour(255, 255, 255)));
  dc.Clear();
  // 28 pixels at offset 2 leave a margin of 2 on each side of the 32.
  emblem(dc, 2, 2, 28, colour);
  return bitmap;
}

wxBitmap ToolSplashImage(const EmblemPainter& emblem, const wxColour& background, const wxString& name,
                         const wxString& subtitle) {
  wxBitmap bitmap(480, 240);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(background));
  dc.Clear();
  // The emblem ends at x 170, 30 pixels before the text.
  emblem(dc, 30, 50, 140, *wxWHITE);
  dc.SetTextForeground(*wxWHITE);
  dc.SetFont(wxFontInfo(28).Bold());
  dc.DrawText(name, 200, 70);
  dc.SetFont(wxFontInfo(11));
  dc.DrawText(subtitle, 200, 130);
  return bitmap;
}

}  // namespace zotools
