// The question with a check box, and the dialog of a device's potential performance issues.
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "netassign.h"

// Lays out two modal dialogs, a question with a check box and a tree of performance issues, in the
// same way: the controls sit on one panel, a vertical sizer stacks them, and the dialog takes its
// smallest size from that sizer. The buttons carry the IDs 1 and 2, which tie them to the event
// tables. A click ends the modal loop with a standard wxWidgets ID.
wxBEGIN_EVENT_TABLE(MessageDialogPopUpWithCheckbox, wxDialog)
  EVT_BUTTON(1, MessageDialogPopUpWithCheckbox::OnFirstButton)
  EVT_BUTTON(2, MessageDialogPopUpWithCheckbox::OnSecondButton)
wxEND_EVENT_TABLE()

MessageDialogPopUpWithCheckbox::MessageDialogPopUpWithCheckbox(wxWindow* parent, wxWindowID id, const wxString& title,
                                                               const wxString& message, const wxString& checkLabel,
                                                               const wxString& firstButton,
                                                               const wxString& secondButton, bool checked)
    : wxDialog(parent, id, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog") {
  const wxBitmap warning = wxArtProvider::GetBitmap(wxART_WARNING, wxART_MESSAGE_BOX);
  wxIcon icon;
  icon.CopyFromBitmap(warning);
  SetIcon(icon);
  SetBackgroundColour(*wxWHITE);
  auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->AddSpacer(10);
  auto* text = new wxBoxSizer(wxHORIZONTAL);
  text->AddSpacer(20);
  text->Add(new wxStaticBitmap(panel, wxID_ANY, warning, wxDefaultPosition, wxDefaultSize, 0, "staticBitmap"));
  text->AddSpacer(20);
  text->Add(new wxStaticText(panel, wxID_ANY, message, wxDefaultPosition, wxDefaultSize, 0, "staticText"));
  text->AddSpacer(20);
  // The proportions 3 and 1 share spare height between the message and the check box, while the
  // button row with 0 keeps its own height.
  column->Add(text, 3, wxEXPAND);
  column->AddSpacer(10);
  auto* check = new wxBoxSizer(wxHORIZONTAL);
  check->AddSpacer(10);
  m_check = new wxCheckBox(panel, wxID_ANY, checkLabel, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
  m_check->SetValue(checked);
  check->Add(m_check);
  check->AddSpacer(10);
  column->Add(check, 1, wxEXPAND);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  // Takes up the spare width and so pushes the buttons to the right.
  buttons->AddStretchSpacer(100);
  buttons->Add(new wxButton(panel, 1, firstButton, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"), 0,
               wxALL, 7);
  buttons->Add(new wxButton(panel, 2, secondButton, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"),
               0, wxALL, 7);
  column->Add(buttons, 0, wxEXPAND);
  panel->SetSizer(column);
  // Has to follow the last Add, since the size is computed from what the sizer holds. The next
  // line makes the result the lower limit for the dialog.
  column->SetSizeHints(this);
  SetMinSize(GetSize());
  Centre(wxBOTH);
}

// Can be read after ShowModal has returned, as long as the dialog object exists.
bool MessageDialogPopUpWithCheckbox::checked() const { return m_check->IsChecked(); }
// The first button gives wxID_YES and the second wxID_NO, whatever their labels say.
void MessageDialogPopUpWithCheckbox::OnFirstButton(wxCommandEvent&) { EndModal(wxID_YES); }
void MessageDialogPopUpWithCheckbox::OnSecondButton(wxCommandEvent&) { EndModal(wxID_NO); }

// ---------------------------------------------------------------------------------------------
wxBEGIN_EVENT_TABLE(PerformanceIssuesDlg, wxDialog)
  EVT_BUTTON(1, PerformanceIssuesDlg::OnOkButton)
  EVT_BUTTON(2, PerformanceIssuesDlg::OnCancelButton)
wxEND_EVENT_TABLE()

PerformanceIssuesDlg::PerformanceIssuesDlg(wxWindow* parent, wxWindowID id, const wxString& title)
    : wxDialog(parent, id, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER, "dialog") {
  auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->AddSpacer(10);
  m_tree = new wxTreeCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTR_DEFAULT_STYLE, wxDefaultValidator,
                          "treeCtrl");
  column->Add(m_tree, 3, wxEXPAND);
  column->AddSpacer(10);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer(100);
  buttons->Add(new wxButton(panel, 1, "&Ok", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"), 0,
               wxALL, 7);
  buttons->Add(new wxButton(panel, 2, "&Cancel", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"), 0,
               wxALL, 7);
  column->Add(buttons, 0, wxEXPAND);
  panel->SetSizer(column);
  column->SetSizeHints(this);
  SetMinSize(GetSize());
  // This is the opening size; the minimum set above limits how far the window can be shrunk.
  SetSize(800, 300);
}

// Works on the items present at the time of the call, so the tree is filled first. An empty tree
// has no valid root and is left alone.
void PerformanceIssuesDlg::ExpandAllItems() {
  if (m_tree->GetRootItem().IsOk()) m_tree->ExpandAll();
}
// EndModal hides the dialog without destroying it, which lets the frame show the same one again.
void PerformanceIssuesDlg::OnOkButton(wxCommandEvent&) { EndModal(wxID_OK); }
void PerformanceIssuesDlg::OnCancelButton(wxCommandEvent&) { EndModal(wxID_CANCEL); }
