// The tool's pictures, drawn in code: application image, splash and the two row icons.
#include <wx/dcmemory.h>

#include "netassign.h"

namespace {
const wxColour kBlue(30, 90, 160);

void DrawNetwork(wxDC& dc, int x, int y, int size, const wxColour& colour) {
  dc.SetPen(wxPen(colour, std::max(1, size / 12)));
  dc.SetBrush(wxBrush(colour));
  const int box = size / 4;
  dc.DrawRectangle(x + size / 2 - box / 2, y, box, box);
  dc.DrawLine(x + size / 2, y + box, x + size / 2, y + size / 2);
  dc.DrawLine(x + box / 2, y + size / 2, x + size - box / 2, y + size / 2);
  for (int i = 0; i < 3; ++i) {
    const int cx = x + box / 2 + i * (size - box) / 2;
    dc.DrawLine(cx, y + size / 2, cx, y + size - box);
    dc.DrawRectangle(cx - box / 2, y + size - box, box, box);
  }
}
}  // namespace

wxBitmap ApplicationImage() {
  wxBitmap bitmap(32, 32);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(wxColour(255, 255, 255)));
  dc.Clear();
  DrawNetwork(dc, 2, 2, 28, kBlue);
  return bitmap;
}

wxBitmap SplashImage() {
  wxBitmap bitmap(480, 240);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(kBlue));
  dc.Clear();
  DrawNetwork(dc, 30, 50, 140, *wxWHITE);
  dc.SetTextForeground(*wxWHITE);
  dc.SetFont(wxFontInfo(28).Bold());
  dc.DrawText(kToolName, 200, 70);
  dc.SetFont(wxFontInfo(11));
  dc.DrawText("GigE Vision(tm) IP configuration", 200, 130);
  return bitmap;
}

wxBitmap StatusIcon(bool reachable) {
  wxBitmap bitmap(20, 20);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
    dc.Clear();
    const wxColour colour = reachable ? wxColour(30, 160, 60) : wxColour(200, 40, 40);
    dc.SetPen(wxPen(colour.ChangeLightness(70)));
    dc.SetBrush(wxBrush(colour));
    dc.DrawCircle(10, 10, 9);
    dc.SetPen(wxPen(*wxWHITE, 2));
    if (reachable) {
      dc.DrawLine(5, 10, 9, 14);
      dc.DrawLine(9, 14, 15, 6);
    } else {
      dc.DrawLine(6, 6, 14, 14);
      dc.DrawLine(14, 6, 6, 14);
    }
  }
  bitmap.SetMask(new wxMask(bitmap, wxColour(255, 0, 255)));
  return bitmap;
}
