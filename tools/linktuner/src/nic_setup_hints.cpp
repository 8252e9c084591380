#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "linktuner.h"

namespace {
constexpr const char* kCommonHintText =
    "The screen-shot below is an example for how a dialog for a feature described here might look like. Not every "
    "NIC/NIC driver will support every feature discussed here and different drivers might use different names for the "
    "features presented. The hints are just meant to give an idea for what to look for.";

class DrawingCanvas : public wxScrolled<wxPanel> {
 public:
  DrawingCanvas(wxWindow* parent, const wxBitmap& screenshot)
      : wxScrolled<wxPanel>(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL | wxBORDER_NONE,
                            "DrawingCanvas"),
        m_screenshot(screenshot) {
    SetMinSize(m_screenshot.GetSize());
  }

 private:
  void OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.DrawBitmap(m_screenshot, 0, 0, true);
    dc.SetBrush(wxBrush(wxColour(192, 192, 192), wxBRUSHSTYLE_FDIAGONAL_HATCH));
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawRectangle(0, 0, m_screenshot.GetWidth(), m_screenshot.GetHeight());
  }

  wxBitmap m_screenshot;
  wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(DrawingCanvas, wxScrolled<wxPanel>)
  EVT_PAINT(DrawingCanvas::OnPaint)
wxEND_EVENT_TABLE()

class NICSetupHintDlg : public wxDialog {
 public:
  NICSetupHintDlg(wxWindow* parent, wxWindowID id, const wxString& title, const NICSetupHintPage* page,
                  const wxPoint& position, const wxSize& size, long style, const wxString& name)
      : wxDialog(parent, id, title, position, size, style, name), m_page(page) {
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    auto* textRow = new wxBoxSizer(wxHORIZONTAL);
    textRow->AddSpacer(5);
    auto* text = new wxStaticText(panel, wxID_ANY, m_page->text);
    text->Wrap(m_page->screenshot.GetWidth());
    textRow->Add(text, 0, wxEXPAND);
    textRow->AddSpacer(5);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, "Example Screenshot: ");
    box->Add(new DrawingCanvas(box->GetStaticBox(), m_page->screenshot), 0, wxEXPAND);
    auto* screenshotRow = new wxBoxSizer(wxHORIZONTAL);
    screenshotRow->AddSpacer(5);
    screenshotRow->Add(box, 0);
    screenshotRow->AddSpacer(5);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(10);
    column->Add(textRow, 0, wxEXPAND);
    column->AddSpacer(10);
    column->Add(screenshotRow, 8, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer(100);
    m_done = new wxButton(panel, 1, "&Done");
    m_back = new wxButton(panel, 2, "< Back");
    m_next = new wxButton(panel, 3, "Next >");
    for (wxButton* button : {m_done, m_back, m_next}) buttons->Add(button, 0, wxALL, 7);
    m_back->Enable(m_page->backAllowed);
    m_next->Enable(m_page->nextAllowed);
    column->AddSpacer(10);
    column->Add(buttons, 0, wxEXPAND);
    panel->SetSizer(column);
    SetClientSize(column->GetMinSize());
    SetMinSize(GetSize());
    SetEscapeId(1);
  }
  virtual void OnDone(wxCommandEvent&) { EndModal(wxID_CANCEL); }
  virtual void OnBack(wxCommandEvent&) { EndModal(wxID_BACKWARD); }
  virtual void OnNext(wxCommandEvent&) { EndModal(wxID_FORWARD); }

 private:
  const NICSetupHintPage* m_page;
  wxButton* m_done = nullptr;
  wxButton* m_back = nullptr;
  wxButton* m_next = nullptr;
  wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(NICSetupHintDlg, wxDialog)
  EVT_BUTTON(1, NICSetupHintDlg::OnDone)
  EVT_BUTTON(2, NICSetupHintDlg::OnBack)
  EVT_BUTTON(3, NICSetupHintDlg::OnNext)
wxEND_EVENT_TABLE()
}  // namespace

void MainFrame::ShowNICSetupHints() {
  if (m_hintPages.empty()) {
    struct Row {
      bool back, next;
      const char* hint;
      wxSize size;
    };
    const Row rows[] = {
        {false, true,
         "If possible the NIC should be allowed to moderate interrupts in order to reduce the amount of hardware "
         "interrupts the system has to handle.\n\n",
         {400, 476}},
        {true, true,
         "When the device is connected directly(peer to peer) to the system or if the complete network supports "
         "higher MTU, enabling jumbo frames can significantly improve the systems performance.\n\n",
         {400, 476}},
        {true, true,
         "If the used NIC supports to setup the number of receive and/or transmit buffers, these can be configured "
         "either directly or in a separate menu named 'Performance Options' or similar.\n\n",
         {400, 476}},
        {true, true,
         "The overall stability of the system in terms of the possibility of packet losses etc. will improve the "
         "higher the amount of 'transmit buffers' and 'receive buffers' is configured. It's recommended to set these "
         "parameters to the highest possible values.\n\n",
         {385, 311}},
        {true, false,
         "Some multi-port network cards might also offer to configure the number of RSS(Receive Side Scaling) Queues. "
         "When dealing with high data rates, increasing the number of queues might also improve the overall stability "
         "of the system in terms of the possibility of packet losses etc..\n\n",
         {400, 477}},
    };
    int number = 0;
    for (const Row& row : rows) {
      auto page = std::make_unique<NICSetupHintPage>();
      page->backAllowed = row.back;
      page->nextAllowed = row.next;
      page->screenshot = HintScreenshot(number++, row.size);
      page->text = wxString(row.hint) + kCommonHintText;
      m_hintPages.push_back(std::move(page));
    }
  }
  size_t index = 0;
  for (;;) {
    const wxString title = wxString::Format("NIC(Network Interface Controller) Setup Hints(%u/%u)",
                                            static_cast<unsigned>(index + 1), static_cast<unsigned>(m_hintPages.size()));
    int result = wxID_CANCEL;
    {
      NICSetupHintDlg dialog(this, wxID_ANY, title, m_hintPages[index].get(), wxPoint(100, 100), wxDefaultSize,
                             wxDEFAULT_DIALOG_STYLE, "NICSetupHintDlg");
      result = dialog.ShowModal();
    }
    if (result == wxID_CANCEL) break;
    if (result == wxID_FORWARD && index + 1 < m_hintPages.size()) ++index;
    else if (result == wxID_BACKWARD && index > 0) --index;
  }
}
