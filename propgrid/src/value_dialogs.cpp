// Shared dialog pieces: OK/Cancel base dialog, values-from-user dialog, hex validator and conversions.
#include "propgrid/value_dialogs.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

OkAndCancelDlg::OkAndCancelDlg(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style, const wxString& name)
    : wxDialog(parent, id, title, pos, size, style, name) {
  // Through the virtual slots, so that a derived dialog may override the handlers.
  Bind(wxEVT_BUTTON, &OkAndCancelDlg::OnBtnOk, this, 1);
  Bind(wxEVT_BUTTON, &OkAndCancelDlg::OnBtnCancel, this, 2);
  Bind(wxEVT_BUTTON, &OkAndCancelDlg::OnBtnApply, this, 3);
}

void OkAndCancelDlg::AddButtons(wxWindow* parent, wxBoxSizer* contentSizer, bool withApply) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer(100);
  m_pBtnOk = new wxButton(parent, 1, "&Ok", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
  row->Add(m_pBtnOk, 0, wxALL, 7);
  m_pBtnCancel = new wxButton(parent, 2, "&Cancel", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
  row->Add(m_pBtnCancel, 0, wxALL, 7);
  if (withApply) {
    m_pBtnApply = new wxButton(parent, 3, "&Apply", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    row->Add(m_pBtnApply, 0, wxALL, 7);
  }
  contentSizer->AddSpacer(10);
  contentSizer->Add(row, 0, wxEXPAND);
}

void OkAndCancelDlg::FinalizeLayout(wxPanel* panel, wxBoxSizer* contentSizer) {
  if (panel->GetSizer() != contentSizer) panel->SetSizer(contentSizer, true);
  contentSizer->SetSizeHints(this);
  SetClientSize(contentSizer->GetMinSize());
  SetSizeHints(GetSize());
}

ValuesFromUserDlg::ValuesFromUserDlg(wxWindow* parent, const wxString& title, const std::vector<ValueData*>& entries)
    : OkAndCancelDlg(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
                     "OkAndCancelDlg") {
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->AddSpacer(10);
  auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
  m_userInputControls.assign(entries.size(), nullptr);
  auto* grid = new wxFlexGridSizer(2, 0, 0);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const int id = 100 + static_cast<int>(k);
    grid->Add(new wxStaticText(panel, wxID_ANY, " " + entries[k]->caption, wxDefaultPosition, wxDefaultSize, 0,
                               "staticText"));
    wxControl* control = nullptr;
    if (auto* range = dynamic_cast<ValueRangeData*>(entries[k])) {
      control = new wxSpinCtrl(panel, id, wxString::Format("%d", range->defaultValue), wxDefaultPosition,
                               wxDefaultSize, wxSP_ARROW_KEYS, range->minimum, range->maximum, range->defaultValue,
                               "wxSpinCtrl");
    } else if (auto* choice = dynamic_cast<ValueChoiceData*>(entries[k])) {
      const wxString first = choice->choices.empty() ? wxString() : choice->choices[0];
      control = new wxComboBox(panel, id, first, wxDefaultPosition, wxDefaultSize, choice->choices,
                               wxCB_DROPDOWN | wxCB_READONLY, wxDefaultValidator, "comboBox");
    }
    if (control)
      grid->Add(control, 0, wxEXPAND);
    else
      grid->AddSpacer(0);
    m_userInputControls[k] = control;
  }
  content->Add(grid, 0);
  AddButtons(panel, content, false);
  FinalizeLayout(panel, content);
}

HEXStringValidator::HEXStringValidator(wxString* value) : wxTextValidator(wxFILTER_INCLUDE_CHAR_LIST, value) {
  wxArrayString includes;
  for (const char* c : {"a", "b", "c", "d", "e", "f", "A", "B", "C", "D", "E", "F"}) includes.Add(c);
  for (unsigned i = 0; i < 10; ++i) includes.Add(wxString::Format("%u", i));
  SetIncludes(includes);
}

std::string BinaryToHexString(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    hex[2 * i] = kDigits[b >> 4];
    hex[2 * i + 1] = kDigits[b & 0xf];
  }
  return hex;
}

std::string HexStringToBinary(const std::string& hex) {
  std::string bytes((hex.size() + 1) / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned value = 0;
    for (std::size_t j = 2 * i; j < hex.size() && j < 2 * i + 2; ++j) {
      const char c = hex[j];
      const unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : 0;
      value = value * 16 + d;
    }
    bytes[i] = static_cast<char>(value & 0xff);
  }
  return bytes;
}

namespace propgrid {

namespace {
int DefaultMessageBox(const wxString& text, const wxString& caption, long style) {
  wxMessageDialog dialog(nullptr, text, caption, style);
  return dialog.ShowModal();
}
int DefaultModal(wxDialog& dialog) { return dialog.ShowModal(); }
MessageBoxHandler g_messageBox = &DefaultMessageBox;
ModalHandler g_modal = &DefaultModal;
}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  const MessageBoxHandler old = g_messageBox;
  g_messageBox = handler ? handler : &DefaultMessageBox;
  return old;
}
ModalHandler SetModalHandler(ModalHandler handler) {
  const ModalHandler old = g_modal;
  g_modal = handler ? handler : &DefaultModal;
  return old;
}
int ShowMessage(const wxString& text, const wxString& caption, long style) { return g_messageBox(text, caption, style); }
int RunModal(wxDialog& dialog) { return g_modal(dialog); }

wxString GetTextFromUser(const wxString& message, const wxString& caption, const wxString& defaultValue,
                         wxWindow* parent) {
  if (g_modal == &DefaultModal)
    return wxGetTextFromUser(message, caption, defaultValue, parent, wxDefaultCoord, wxDefaultCoord, true);
  wxTextEntryDialog dialog(parent, message, caption, defaultValue);
  dialog.Centre();
  return g_modal(dialog) == wxID_OK ? dialog.GetValue() : wxString();
}

}  // namespace propgrid
