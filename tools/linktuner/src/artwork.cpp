// The tool's pictures, drawn when first needed: application image, splash, state icons and the
// example screenshots of the adapter set-up hints.
#include <wx/dcmemory.h>

#include "linktuner.h"
#include "tools_common/state_icon.h"
#include "tools_common/tool_images.h"

namespace {
const wxColour kBlue(30, 90, 160), kFace(236, 236, 236), kSelection(51, 120, 210), kText(20, 20, 20);

void DrawPlug(wxDC& dc, int x, int y, int size, const wxColour& colour) {
  dc.SetPen(wxPen(colour, std::max(1, size / 10)));
  dc.SetBrush(wxBrush(colour));
  dc.DrawRoundedRectangle(x + size / 5, y + size / 4, size * 3 / 5, size / 2, size / 10);
  dc.DrawRectangle(x + size * 2 / 5, y + size * 3 / 4, size / 5, size / 4);
  dc.DrawRectangle(x + size * 3 / 10, y, size / 10, size / 4);
  dc.DrawRectangle(x + size * 6 / 10, y, size / 10, size / 4);
}

void DrawOkCancel(wxDC& dc, const wxSize& size) {
  dc.DrawRectangle(size.x - 170, size.y - 36, 70, 24);
  dc.DrawText("OK", size.x - 145, size.y - 31);
  dc.DrawRectangle(size.x - 90, size.y - 36, 70, 24);
  dc.DrawText("Cancel", size.x - 75, size.y - 31);
}

// A white list box with one row per name, the selected row highlighted.
void DrawSelectionList(wxDC& dc, const char* const* names, int count, int selected, const wxRect& box, int rowHeight) {
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(box);
  for (int i = 0; i < count; ++i) {
    const int top = box.y + 2 + i * rowHeight;
    if (i == selected) {
      dc.SetBrush(wxBrush(kSelection));
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.DrawRectangle(box.x + 1, top, box.width - 2, rowHeight - 1);
      dc.SetTextForeground(*wxWHITE);
    }
    dc.DrawText(names[i], box.x + 4, top + (rowHeight - 16) / 2);
    dc.SetTextForeground(kText);
  }
}
}  // namespace

wxBitmap ApplicationImage() { return zotools::ToolApplicationImage(DrawPlug, kBlue); }

wxBitmap SplashImage() {
  return zotools::ToolSplashImage(DrawPlug, kBlue, kToolName,
                                  wxString::Format("%s GigE Vision(tm) capture driver set-up", kMakerName));
}

wxBitmap StateIcon(bool enabled) { return zotools::StateIcon(enabled, 16); }

wxBitmap HintScreenshot(int page, const wxSize& size) {
  wxBitmap bitmap(size.x, size.y);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(wxBrush(kFace));
  dc.Clear();
  dc.SetFont(wxFontInfo(8));
  dc.SetTextForeground(kText);
  dc.SetPen(wxPen(wxColour(160, 160, 160)));
  dc.SetBrush(wxBrush(kBlue));
  dc.DrawRectangle(0, 0, size.x, 22);
  dc.SetTextForeground(*wxWHITE);
  const bool optionsDialog = page == 3;
  dc.DrawText(optionsDialog ? "Performance Options" : "Network Adapter Properties", 8, 4);
  dc.SetTextForeground(kText);
  if (optionsDialog) {
    const char* names[] = {"Receive Buffers", "Transmit Buffers"};
    dc.DrawText("Property:", 12, 34);
    DrawSelectionList(dc, names, 2, 0, wxRect(12, 52, 170, 120), 18);
    dc.SetPen(wxPen(wxColour(160, 160, 160)));
    dc.DrawText("Value:", 200, 34);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(200, 52, 150, 22);
    dc.DrawText("2048", 206, 55);
    DrawOkCancel(dc, size);
    return bitmap;
  }
  const char* tabs[] = {"General", "Advanced", "Driver", "Details"};
  for (int i = 0; i < 4; ++i) {
    dc.SetBrush(wxBrush(i == 1 ? *wxWHITE : kFace));
    dc.DrawRectangle(8 + i * 80, 28, 78, 20);
    dc.DrawText(tabs[i], 16 + i * 80, 31);
  }
  dc.DrawText("The following properties are available for this network adapter.", 12, 58);
  dc.DrawText("Property:", 12, 82);
  const char* settings[] = {"Flow Control",       "Interrupt Moderation",  "Jumbo Packet",       "Link Speed & Duplex",
                            "Performance Options", "Receive Side Scaling", "Maximum Number of RSS Queues", "Wake on LAN"};
  const int selected[] = {1, 2, 4, 4, 6};
  DrawSelectionList(dc, settings, 8, selected[page], wxRect(12, 100, 200, 8 * 20 + 6), 20);
  dc.SetPen(wxPen(wxColour(160, 160, 160)));
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawText("Value:", 228, 82);
  if (page == 2) {
    dc.DrawRectangle(228, 100, 150, 22);
    dc.DrawText("Properties...", 240, 104);
  } else {
    dc.DrawRectangle(228, 100, 150, 22);
    const char* values[] = {"Enabled", "9014 Bytes", "", "", "8"};
    dc.DrawText(values[page], 234, 104);
    if (page == 1) {
      const char* list[] = {"Disabled", "4088 Bytes", "9014 Bytes"};
      dc.DrawRectangle(228, 122, 150, 3 * 18 + 4);
      for (int i = 0; i < 3; ++i) dc.DrawText(list[i], 234, 124 + i * 18);
    }
  }
  DrawOkCancel(dc, size);
  return bitmap;
}
