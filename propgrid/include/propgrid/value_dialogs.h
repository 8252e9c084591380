// Shared dialog pieces: the OK/Cancel base dialog, the values-from-user dialog, the hex validator
// and the conversions between binary values and hex text.
#pragma once

#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/dialog.h>
#include <wx/valtext.h>

class wxButton;
class wxBoxSizer;
class wxControl;
class wxPanel;

// Content on one panel, ending in a button row at the bottom right (ids 1 OK, 2 Cancel, 3 Apply).
class OkAndCancelDlg : public wxDialog {
 public:
  OkAndCancelDlg(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE,
                 const wxString& name = "OkAndCancelDlg");

  virtual void OnBtnApply(wxCommandEvent&) {}
  virtual void OnBtnCancel(wxCommandEvent&) { EndModal(wxID_CANCEL); }
  virtual void OnBtnOk(wxCommandEvent&) { EndModal(wxID_OK); }

  wxButton* m_pBtnApply = nullptr;
  wxButton* m_pBtnCancel = nullptr;
  wxButton* m_pBtnOk = nullptr;

 protected:
  void AddButtons(wxWindow* parent, wxBoxSizer* contentSizer, bool withApply = false);
  void FinalizeLayout(wxPanel* panel, wxBoxSizer* contentSizer);
};

// Value records; the caller owns them.
struct ValueData {
  explicit ValueData(const wxString& c) : caption(c) {}
  virtual ~ValueData() = default;
  wxString caption;
};
struct ValueRangeData : ValueData {
  ValueRangeData(const wxString& c, int minV, int maxV, int inc, int def)
      : ValueData(c), minimum(minV), maximum(maxV), increment(inc), defaultValue(def) {}
  int minimum, maximum, increment, defaultValue;
};
struct ValueChoiceData : ValueData {
  ValueChoiceData(const wxString& c, const wxArrayString& ch) : ValueData(c), choices(ch) {}
  wxArrayString choices;
};

// One labelled control per record (spin control for a range, read-only combo box for a choice), ids 100 + k.
class ValuesFromUserDlg : public OkAndCancelDlg {
 public:
  ValuesFromUserDlg(wxWindow* parent, const wxString& title, const std::vector<ValueData*>& entries);
  const std::vector<wxControl*>& GetUserInputControls() const { return m_userInputControls; }

 private:
  std::vector<wxControl*> m_userInputControls;
};

// Admits hexadecimal digits only.
class HEXStringValidator : public wxTextValidator {
 public:
  explicit HEXStringValidator(wxString* value = nullptr);
};

std::string BinaryToHexString(const std::string& bytes);
std::string HexStringToBinary(const std::string& hex);

namespace propgrid {

// Every message box and modal dialog of the grid goes through these, so that a host (or a test)
// can take them over. The defaults show a wxMessageDialog and call ShowModal; both answer the
// dialog's result (wxID_OK, wxID_YES, wxID_NO, wxID_CANCEL).
using MessageBoxHandler = int (*)(const wxString& text, const wxString& caption, long style);
using ModalHandler = int (*)(wxDialog& dialog);
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
ModalHandler SetModalHandler(ModalHandler handler);
int ShowMessage(const wxString& text, const wxString& caption, long style);
int RunModal(wxDialog& dialog);
// wxGetTextFromUser, centred on parent; a taken-over modal handler gets the text entry dialog instead.
// Empty when cancelled.
wxString GetTextFromUser(const wxString& message, const wxString& caption, const wxString& defaultValue,
                         wxWindow* parent);

}  // namespace propgrid
