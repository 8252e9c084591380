// The tool's pictures, drawn in code: application image, splash and the two row icons.
#include <wx/dcmemory.h>

#include "netassign.h"
#include "tools_common/state_icon.h"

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

wxBitmap StatusIcon(bool reachable) { return zotools::StateIcon(reachable, 20); }
