// The tool's pictures, drawn in code: application image, splash and the two row icons.
#include <wx/dcmemory.h>

#include "netassign.h"
#include "tools_common/state_icon.h"
#include "tools_common/tool_images.h"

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

wxBitmap ApplicationImage() { return zotools::ToolApplicationImage(DrawNetwork, kBlue); }

wxBitmap SplashImage() {
  return zotools::ToolSplashImage(DrawNetwork, kBlue, kToolName, "GigE Vision(tm) IP configuration");
}

wxBitmap StatusIcon(bool reachable) { return zotools::StateIcon(reachable, 20); }
