/*
 * Draws a state icon in memory, scaled to the requested size, and cuts out its background with a
 * colour mask.
 */
#include "tools_common/state_icon.h"

#include <wx/dcmemory.h>

namespace zotools {

wxBitmap StateIcon(bool good, int size) {
  wxBitmap bitmap(size, size);
  {
    wxMemoryDC dc(bitmap);
    // Magenta marks the transparent part, so the icon itself must not use it.
    dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
    dc.Clear();
    const wxColour colour = good ? wxColour(30, 160, 60) : wxColour(200, 40, 40);
    dc.SetPen(wxPen(colour.ChangeLightness(70)));
    dc.SetBrush(wxBrush(colour));
    const int middle = size / 2;
    dc.DrawCircle(middle, middle, middle - 1);
    dc.SetPen(wxPen(*wxWHITE, 2));
    if (good) {
      dc.DrawLine(size / 4, middle, middle - 1, middle + size / 5);
      dc.DrawLine(middle - 1, middle + size / 5, size * 3 / 4, size / 4 + 1);
    } else {
      // For size 16 the cross runs between 5 and 11.
      const int near = size / 4 + 1, far = size - near;
      dc.DrawLine(near, near, far, far);
      dc.DrawLine(far, near, near, far);
    }
  }
  // Done after the inner block, because the bitmap must no longer be selected into the drawing
  // context.
  bitmap.SetMask(new wxMask(bitmap, wxColour(255, 0, 255)));
  return bitmap;
}

}  // namespace zotools
