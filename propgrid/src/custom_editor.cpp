// The spin-control editor of numeric grid rows and the binary data dialog.
#include "propgrid/custom_editor.h"

#include <cfloat>
#include <cmath>

#include <wx/panel.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>

#include "propgrid/number_text.h"
#include "propgrid/prop_data.h"
#include "propgrid/spin_ctrl_dbl.h"

namespace {

// The comparison comes first, so INVALID_ID is never passed on to OBJ_CheckHandle.
bool IsValidHandle(HOBJ h) { return h != INVALID_ID && OBJ_CheckHandle(h, 2) == 0; }

// Undoes the separators that GroupText inserts: "12 34\n" becomes "1234". Tabs and other
// characters stay in the result.
std::string StripBlanks(const wxString& text) {
  std::string out;
  for (const char c : text.ToStdString())
    if (c != ' ' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

// Creates and registers the editor on the first call; later calls return the same object. The
// property grid library takes ownership of a registered editor, so callers must not delete it.
wxPGCustomSpinCtrlEditor_PropertyObject* GetCustomSpinEditor() {
  static wxPGCustomSpinCtrlEditor_PropertyObject* editor = nullptr;
  if (!editor) {
    editor = new wxPGCustomSpinCtrlEditor_PropertyObject();
    editor->registeredEditor = wxPropertyGrid::RegisterEditorClass(editor, true);
  }
  return editor;
}

// Formats the number held in the control, not the characters in its text field. A value type
// outside 0 to 2 gives an empty string.
wxString FormatControlText(const wxSpinCtrlDbl& control) {
  if (control.valueType < 0 || control.valueType > 2) return wxEmptyString;
  return wxString::FromUTF8(propgrid::FormatNumberText(control.valueType, control.value, control.textFormat.ToStdString()));
}

// The cast is unchecked, so client data on a row using this editor must be a PropData. A row
// without data or with an invalid handle gives a default-constructed component, which is why
// CreateControls tests the handle again.
zd::Component wxPGCustomSpinCtrlEditor_PropertyObject::GetRowComponent(wxPGProperty* property) const {
  auto* data = static_cast<PropData*>(property->GetClientData());
  if (!data || !IsValidHandle(data->GetHandle())) return zd::Component();
  return data->m_component;
}

// Collects limits, step, format and value type from the row's component, replaces what is
// unusable, and only then builds the control. A row without a valid component still gets an
// editor, with the defaults set here.
wxPGWindowList wxPGCustomSpinCtrlEditor_PropertyObject::CreateControls(wxPropertyGrid* grid, wxPGProperty* property,
                                                                       const wxPoint& pos, const wxSize& size) const {
  const wxString text = property->IsValueUnspecified() ? wxString() : property->GetValueAsString(0);
  double minimum = -DBL_MAX, maximum = DBL_MAX, step = 1.0;
  std::string format;
  int valueType = propgrid::nvtDouble;
  const zd::Component component = GetRowComponent(property);
  const bool valid = IsValidHandle(component.hObj());
  if (valid) {
    const HOBJ h = component.hObj();
    const int type = component.type();
    const zd::Property p(h);
    if (type == zd::ctPropInt) {
      const zd::PropertyI i(h);
      format = component.compGetStringParam(zd::sqPropFormatString);
      // Indices -2, -1 and -3 read the minimum, maximum and step width. Each read happens only if
      // the property reports having that value; otherwise the limits of a 32-bit integer and a
      // step of 1 apply.
      minimum = p.hasMinValue() ? i.read(-2) : -2147483648.0;
      maximum = p.hasMaxValue() ? i.read(-1) : 2147483647.0;
      step = p.hasStepWidth() ? i.read(-3) : 1;
      valueType = propgrid::nvtInt32;
    } else if (type == zd::ctPropInt64) {
      const zd::PropertyI64 i(h);
      format = component.compGetStringParam(zd::sqPropFormatString);
      // The 64-bit limits are converted because the control keeps its limits as doubles.
      minimum = p.hasMinValue() ? double(i.read(-2)) : -9223372036854775808.0;
      maximum = p.hasMaxValue() ? double(i.read(-1)) : 9223372036854775807.0;
      step = p.hasStepWidth() ? double(i.read(-3)) : 1;
      valueType = propgrid::nvtInt64;
    } else if (type == zd::ctPropFloat) {
      const zd::PropertyF f(h);
      format = component.compGetStringParam(zd::sqPropFormatString);
      if (p.hasMinValue()) minimum = f.read(-2);
      if (p.hasMaxValue()) maximum = f.read(-1);
      if (p.hasStepWidth()) {
        step = f.read(-3);
      } else {
        const double s = maximum - minimum;
        // Without a step width the step follows the span: 0 to 50 gives 0.5, 0 to 1000 gives 1,
        // and anything above 100000 gives 1. If both limits are absent the span overflows to
        // infinity and also ends at 1.
        step = s <= 100 ? s / 100 : s <= 100000 ? s / 1000 : 1.0;
      }
    }
  }
  // A device format only shapes numbers after the check; a row without a fitting one gets ours.
  if (!format.empty() && propgrid::CheckedNumberFormat(valueType, format).empty()) format.clear();
  // A floating-point row may keep an empty format, since FormatNumberText falls back to the
  // default one by itself.
  if (valueType != propgrid::nvtDouble && format.empty()) format = propgrid::DefaultNumberFormat(valueType);
  // Catches steps that would not move the value, such as the 0 derived above when minimum and
  // maximum are equal. The isfinite test is needed for NaN, which passes the first comparison.
  if (step <= 0 || !std::isfinite(step)) step = 1.0;
  // The start value comes from the full value text, whereas the displayed text may be empty for an
  // unspecified row. The format matters here because it decides the base of integer texts.
  const double initial =
      propgrid::ParseNumberText(valueType, ToObj(property->GetValueAsString(wxPG_FULL_VALUE)), format);
  const bool logarithmic = valid && component.representation() == 2;
  auto* control = new wxSpinCtrlDbl();
  // Set before Create, which takes texts and numbers but no value type. Hiding the window before
  // it is created keeps it from showing up half built.
  control->valueType = valueType;
  control->Hide();
  control->Create(grid->GetPanel(), wxID_ANY, text, pos, wxSize(size.x, -1), wxSP_ARROW_KEYS, minimum, maximum, initial,
                  step, 255, wxString::FromUTF8(format.c_str()), "wxSpinCtrlDbl", withSlider, logarithmic);
  control->Show();
  return wxPGWindowList(control);
}

void wxPGCustomSpinCtrlEditor_PropertyObject::UpdateControl(wxPGProperty* property, wxWindow* ctrl) const {
  auto* control = wxDynamicCast(ctrl, wxSpinCtrlDbl);
  if (!control) return;
  // Parses with the control's own type and format, so a hexadecimal row is read back in base 16.
  control->SetValue(propgrid::ParseNumberText(control->valueType, ToObj(property->GetValueAsString(0)),
                                              control->textFormat.ToStdString()));
}

bool wxPGCustomSpinCtrlEditor_PropertyObject::OnEvent(wxPropertyGrid* grid, wxPGProperty* property, wxWindow* ctrl,
                                                      wxEvent& event) const {
  if (event.GetEventType() != wxEVT_SPINCTRL) return wxPGTextCtrlEditor::OnEvent(grid, property, ctrl, event);
  auto* control = wxDynamicCast(ctrl, wxSpinCtrlDbl);
  if (!control) return false;
  const wxVariant before = property->GetValue();
  wxVariant variant = before;
  // Returning true tells the grid that the value changed. It needs both a successful conversion
  // and a difference from the old value; otherwise the grid is told that nothing is pending.
  if (property->StringToValue(variant, FormatControlText(*control), wxPG_FULL_VALUE) && variant != before) return true;
  grid->EditorsValueWasNotModified();
  return false;
}

bool wxPGCustomSpinCtrlEditor_PropertyObject::GetValueFromControl(wxVariant& variant, wxPGProperty* property,
                                                                  wxWindow* ctrl) const {
  auto* control = wxDynamicCast(ctrl, wxSpinCtrlDbl);
  if (!control) return false;
  return property->StringToValue(variant, FormatControlText(*control), wxPG_FULL_VALUE);
}

void wxPGCustomSpinCtrlEditor_PropertyObject::SetValueToUnspecified(wxPGProperty*, wxWindow* ctrl) const {
  // An empty wxString picks the text overload of SetValue, so no number is passed.
  if (auto* control = wxDynamicCast(ctrl, wxSpinCtrlDbl)) control->SetValue(wxString());
}

void wxPGCustomSpinCtrlEditor_PropertyObject::SetControlStringValue(wxPGProperty*, wxWindow* ctrl,
                                                                    const wxString& text) const {
  if (auto* control = wxDynamicCast(ctrl, wxSpinCtrlDbl)) control->SetValue(text);
}

// Puts a line break after every lineLength characters and a space after every groupLength; where
// both fall together only the break is written. With 32 and 8, a full line is 32 digits, 3 spaces
// and a break, 36 characters in all. A length of 0 turns that separator off, and a complete last
// group still gets its trailing separator.
std::string GroupText(const std::string& text, std::size_t lineLength, std::size_t groupLength) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (i == 0) continue;
    if (lineLength && (i + 1) % lineLength == 0)
      out += '\n';
    else if (groupLength && (i + 1) % groupLength == 0)
      out += ' ';
  }
  return out;
}

// ---- BinaryDataDlg

BinaryDataDlg::BinaryDataDlg(wxWindow* parent, const wxString& label, const wxString& hex)
    : OkAndCancelDlg(parent, -1, wxString::Format("Binary Data Editor(%s)", label), wxDefaultPosition, wxDefaultSize,
                     wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER,
                     "OkAndCancelDlg") {
  // Text events travel up from the child to the dialog; id 100 limits this handler to the hex
  // field.
  Bind(wxEVT_TEXT, &BinaryDataDlg::OnHexTextChanged, this, 100);
  auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
  textStyle.SetFont(wxFont(10, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false));
  hexText = new wxTextCtrl(panel, 100, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_RICH2 | wxBORDER_NONE, hexValidator, "text");
  charText = new wxTextCtrl(panel, 101, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_RICH2 | wxBORDER_NONE | wxTE_READONLY, wxDefaultValidator, "text");
  hexText->SetDefaultStyle(textStyle);
  charText->SetDefaultStyle(textStyle);
  const long from = hexText->GetLastPosition();
  // AppendText sends a text event, so OnHexTextChanged can run here and write to charText. Both
  // fields must therefore exist before this call.
  hexText->AppendText(hex);
  hexText->SetStyle(from, hexText->GetLastPosition(), textStyle);
  hexText->ScrollLines(1);
  hexText->ShowPosition(hexText->GetLastPosition());
  ReformatHexText();
  UpdateCharText();
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(hexText, 2, wxEXPAND);
  row->Add(charText, 1, wxEXPAND);
  auto* content = new wxBoxSizer(wxVERTICAL);
  content->AddSpacer(10);
  content->Add(row, 6, wxEXPAND);
  AddButtons(panel, content, false);
  FinalizeLayout(panel, content);
  SetSize(560, 200);
}

wxString BinaryDataDlg::GetHexText() const { return wxString::FromAscii(StripBlanks(hexText->GetValue()).c_str()); }

// The hex text is regrouped first, then the character view is rebuilt from it. Both steps use
// ChangeValue, which sends no text event, so the handler does not trigger itself.
void BinaryDataDlg::OnHexTextChanged(wxCommandEvent&) {
  ReformatHexText();
  UpdateCharText();
}

void BinaryDataDlg::ReformatHexText() {
  const wxString old = hexText->GetValue();
  long column = 0, line = 0;
  // The caret is remembered as column and line because replacing the whole text loses it.
  hexText->PositionToXY(hexText->GetInsertionPoint(), &column, &line);
  // A digit typed just before a group space moves behind it. Typing 9 after "12345678" gives
  // "123456789 " with the caret at 9; regrouped it reads "12345678 9", so the caret belongs at 10.
  // The index uses 36 characters per full line.
  if (column == 9 || column == 18 || column == 27) {
    const std::size_t at = std::size_t(line * 36 + column);
    if (at < old.length() && old[at] == ' ') ++column;
  }
  const std::string grouped = GroupText(StripBlanks(old), 32, 8);
  const wxString text = wxString::FromAscii(grouped.c_str());
  hexText->ChangeValue(text);
  hexText->SetStyle(0, hexText->GetLastPosition(), textStyle);
  // A digit typed at the end of a full line wraps to the next one, so the caret goes behind it, to
  // column 1. The length comparison limits this to text that has grown since the last pass.
  if (column == 36 && int(text.length()) > lastHexLength) {
    column = 1;
    ++line;
  }
  lastHexLength = int(text.length());
  const long position = hexText->XYToPosition(column, line);
  // XYToPosition answers -1 when the place no longer exists, for instance after a deletion; the
  // caret then goes to the end.
  hexText->SetInsertionPoint(position >= 0 ? position : hexText->GetLastPosition());
}

void BinaryDataDlg::UpdateCharText() {
  std::string bytes = HexStringToBinary(StripBlanks(hexText->GetValue()));
  for (char& c : bytes)
    if (static_cast<unsigned char>(c) < 32) c = '.';
  // 16 bytes per line in groups of 4 match the 32 digits in groups of 8, so both fields break at
  // the same bytes.
  const std::string grouped = GroupText(bytes, 16, 4);
  charText->ChangeValue(wxString(grouped.c_str(), wxConvLibc));
  charText->SetStyle(0, charText->GetLastPosition(), textStyle);
}
