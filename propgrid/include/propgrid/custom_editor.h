// The spin-control grid editor of numeric rows, and the binary data dialog.
#pragma once

#include <string>

#include <wx/propgrid/editors.h>
#include <wx/textctrl.h>

#include "propgrid/value_dialogs.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

class wxSpinCtrlDbl;

// Places a wxSpinCtrlDbl set up from the row's limits, step, format and representation into the cell.
class wxPGCustomSpinCtrlEditor_PropertyObject : public wxPGTextCtrlEditor {
 public:
  wxString GetName() const override { return "CustomSpinCtrl_PropertyObject"; }
  wxPGWindowList CreateControls(wxPropertyGrid* grid, wxPGProperty* property, const wxPoint& pos,
                                const wxSize& size) const override;
  void UpdateControl(wxPGProperty* property, wxWindow* ctrl) const override;
  bool OnEvent(wxPropertyGrid* grid, wxPGProperty* property, wxWindow* ctrl, wxEvent& event) const override;
  bool GetValueFromControl(wxVariant& variant, wxPGProperty* property, wxWindow* ctrl) const override;
  void SetValueToUnspecified(wxPGProperty* property, wxWindow* ctrl) const override;
  void SetControlStringValue(wxPGProperty* property, wxWindow* ctrl, const wxString& text) const override;
  void OnFocus(wxPGProperty*, wxWindow*) const override {}
  virtual zoORVANT::duzudav::Component GetRowComponent(wxPGProperty* property) const;

  bool withSlider = true;
  wxPGEditor* registeredEditor = nullptr;
};

wxPGCustomSpinCtrlEditor_PropertyObject* GetCustomSpinEditor();
wxString FormatControlText(const wxSpinCtrlDbl& control);
// A blank after every groupLength-th character, a line feed instead after every lineLength-th.
std::string GroupText(const std::string& text, std::size_t lineLength, std::size_t groupLength);

// Edits a binary value as hex text beside a read-only character view (ids 100 and 101).
class BinaryDataDlg : public OkAndCancelDlg {
 public:
  BinaryDataDlg(wxWindow* parent, const wxString& label, const wxString& hexText);
  wxString GetHexText() const;
  wxTextCtrl* GetHexCtrl() const { return hexText; }
  wxTextCtrl* GetCharCtrl() const { return charText; }

 private:
  void OnHexTextChanged(wxCommandEvent& event);
  void ReformatHexText();
  void UpdateCharText();

  HEXStringValidator hexValidator;
  wxTextCtrl* hexText = nullptr;
  wxTextCtrl* charText = nullptr;
  int lastHexLength = 0;
  wxTextAttr textStyle;
};
