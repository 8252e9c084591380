// wxSpinCtrlDbl: text field, arrow buttons with acceleration, optional linear or logarithmic slider.
#include "propgrid/spin_ctrl_dbl.h"

#include <cmath>
#include <limits>

#include <wx/spinctrl.h>
#include <wx/stopwatch.h>
#include <wx/tooltip.h>
#include <wx/valtext.h>

#include "propgrid/number_text.h"

namespace {

// Must be both the id given to the slider in Create and the one in the event table, or scroll
// events do not arrive.
constexpr int kSliderId = 1;
// The letters serve hexadecimal digits, and "e" also serves exponents.
const char kAllowedChars[] = " 0123456789+-.,abcdefABCDEF";

long MillisecondsSinceStart() {
  // The clock starts at the first call and is shared by all controls, so only differences between
  // two readings mean anything.
  static wxStopWatch clock;
  return clock.Time();
}

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(wxSpinCtrlDbl, wxControl);

wxBEGIN_EVENT_TABLE(wxSpinCtrlDbl, wxControl)
  EVT_COMMAND_SCROLL(kSliderId, wxSpinCtrlDbl::OnSliderScroll)
  EVT_SPIN(wxID_ANY, wxSpinCtrlDbl::OnSpinChange)
  EVT_SPIN_UP(wxID_ANY, wxSpinCtrlDbl::OnSpinUp)
  EVT_SPIN_DOWN(wxID_ANY, wxSpinCtrlDbl::OnSpinDown)
  EVT_TEXT_ENTER(wxID_ANY, wxSpinCtrlDbl::OnTextEnter)
  EVT_SET_FOCUS(wxSpinCtrlDbl::OnSetFocus)
  EVT_KILL_FOCUS(wxSpinCtrlDbl::OnKillFocus)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(wxSpinCtrlDblTextCtrl, wxTextCtrl)
  EVT_CHAR(wxSpinCtrlDblTextCtrl::OnChar)
  EVT_KILL_FOCUS(wxSpinCtrlDblTextCtrl::OnKillFocus)
wxEND_EVENT_TABLE()

wxSpinCtrlDblTextCtrl::wxSpinCtrlDblTextCtrl(wxSpinCtrlDbl* ownerCtrl, wxWindowID id, const wxString& value,
                                             const wxPoint& pos, const wxSize& size, long style,
                                             const wxValidator& validator, const wxString& name)
    : wxTextCtrl(ownerCtrl, id, value, pos, size, style, validator, name), owner(ownerCtrl) {}

wxSpinCtrlDblTextCtrl::~wxSpinCtrlDblTextCtrl() {
  // The two objects clear each other's pointer, so either may be destroyed first.
  if (owner) owner->textCtrl = nullptr;
}

void wxSpinCtrlDblTextCtrl::OnChar(wxKeyEvent& event) {
  if (owner) owner->OnKeyChar(event);
}

void wxSpinCtrlDblTextCtrl::OnKillFocus(wxFocusEvent& event) {
  if (owner) owner->CommitText(true, true);
  event.Skip();
}

wxSpinCtrlDbl::~wxSpinCtrlDbl() {
  if (textCtrl) {
    // Cut the link first, so that the text control's destructor does not write back into this
    // object.
    textCtrl->owner = nullptr;
    delete textCtrl;
    textCtrl = nullptr;
  }
}

bool wxSpinCtrlDbl::Create(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos,
                           const wxSize& size, long style, double minimum, double maximum, double initial,
                           double inc, int digitCount, const wxString& format, const wxString& name,
                           bool withSlider, bool logarithmic) {
  if (!wxControl::Create(parent, id, pos, size, style | wxNO_BORDER, wxDefaultValidator, name)) return false;
  SetLabel(name);
  // The text control does not exist yet, so these colours go to the base control. Later calls
  // reach the text control instead.
  SetBackgroundColour(parent->GetBackgroundColour());
  SetForegroundColour(parent->GetForegroundColour());
  const wxSize best = DoGetBestSize();
  const int width = size.x == -1 ? best.x : size.x;
  const int height = size.y == -1 ? best.y : size.y;

  wxTextValidator validator(wxFILTER_INCLUDE_CHAR_LIST);
  wxArrayString includes;
  for (const char* c = kAllowedChars; *c; ++c) includes.Add(wxString(*c));
  validator.SetIncludes(includes);

  spinButton = new wxSpinButton(this, id, wxPoint(0, 0), wxSize(-1, height), wxSP_VERTICAL | wxSP_ARROW_KEYS,
                                "wxSpinButton");
  // The button holds no value, only three positions: 0 at the minimum, 2 at the maximum, and 1 in
  // between with room to move both ways.
  spinButton->SetRange(0, 2);
  const int sw = spinButton->GetSize().x;
  int textWidth = width - sw;
  if (withSlider) {
    textWidth /= 2;
    // The slider counts in int, so one position covers more increments until the span fits. From a
    // scale of 1, a range of 0 to 1e12 with increment 1 ends at a scale of 1000 and 1e9 positions.
    // An infinite span ends the loop once the scale overflows too, since inf/inf is NaN and
    // compares false.
    const double span = std::fabs((maximum - minimum) / inc);
    while (span / sliderScale > 2147483647.0) sliderScale *= 10;
    const double step = inc * sliderScale;
    const double posInit = std::trunc(initial / step), posMin = std::trunc(minimum / step),
                 posMax = std::trunc(maximum / step);
    // The negated comparison also catches NaN, for example from an increment of 0. Without a
    // usable int range no slider is made and the scale goes back to 1.
    if (!(posMin < posMax) || !std::isfinite(posMin) || !std::isfinite(posMax) || std::fabs(posMin) > 2147483647.0 ||
        std::fabs(posMax) > 2147483647.0) {
      sliderScale = 1.0;
    } else {
      const int pInit = static_cast<int>(std::fmin(std::fmax(posInit, posMin), posMax));
      slider = new wxSlider(this, kSliderId, pInit, static_cast<int>(posMin), static_cast<int>(posMax),
                            wxPoint(textWidth, 0), wxSize(-1, height), wxSL_HORIZONTAL, wxDefaultValidator, "slider");
      // The logarithm needs a positive minimum; otherwise the slider stays linear. logStep is the
      // number of decades per position: 1 to 1000 in steps of 1 gives 3/999, about 0.003.
      if (logarithmic && posMin >= 1) {
        logSlider = true;
        logStep = (std::log10(maximum) - std::log10(minimum)) / (posMax - posMin);
      }
    }
  }
  textCtrl = new wxSpinCtrlDblTextCtrl(this, id, text, wxPoint(0, 0), wxSize(textWidth, height),
                                       wxTE_PROCESS_ENTER | wxTE_NOHIDESEL, validator, "text");
  SetSize(pos.x, pos.y, width, height);
  SetInitialSize(wxSize(width, height));
  // Limits, increment and value must be set before SetDigits or SetValue, which check the range
  // and format the number.
  minValue = minimum;
  maxValue = maximum;
  increment = inc;
  value = defaultValue = initial;
  if (!format.empty()) {
    textFormat = format;
    SetDigits(digitCount);
  } else if (digitCount >= -1) {
    digits = digitCount;
    // A digit count of 3 gives "%.3lg". Counts below -1 leave the format untouched.
    textFormat = digitCount == -1 ? wxString("%lg") : wxString::Format("%%.%dlg", digitCount);
    SetValue(value);
  }
  // ChangeValue sends no text event. A given text is only displayed; value remains the initial
  // number.
  if (!text.empty())
    textCtrl->ChangeValue(text);
  else
    textCtrl->ChangeValue(Format(value));
  UpdateSpinPosition();
  return true;
}

void wxSpinCtrlDbl::SetDigits(int digitCount) {
  if (digitCount < -1) return;
  digits = digitCount == -1 ? 0 : digitCount;
  SetValue(value);
}

double wxSpinCtrlDbl::Parse(const wxString& text) const {
  return propgrid::ParseNumberText(valueType, text.ToStdString(), textFormat.ToStdString());
}

wxString wxSpinCtrlDbl::Format(double v) const {
  return wxString::FromUTF8(propgrid::FormatNumberText(valueType, v, textFormat.ToStdString()));
}

void wxSpinCtrlDbl::SetValue(const wxString& text, bool) {
  if (!textCtrl) return;
  SetValue(Parse(text));
}

// A number outside the range is ignored here, not clamped; callers that want a limit must pass it
// in.
void wxSpinCtrlDbl::SetValue(double v) {
  if (!textCtrl || !InRange(v)) return;
  const wxString text = Format(v);
  if (v != value || text != textCtrl->GetValue()) {
    textCtrl->SetValue(text);
    textCtrl->DiscardEdits();
    // Reading the text back rounds value to what the user sees: with "%.3lg", 1.23456 becomes
    // 1.23.
    value = Parse(text);
  }
  MoveSliderTo(value);
}

void wxSpinCtrlDbl::MoveSliderTo(double v) {
  if (!slider) return;
  // This is the inverse of the formula in OnSliderScroll, so both must change together. In the
  // linear case 5000 with increment 1 and scale 1000 gives position 5.
  double pos = logSlider ? slider->GetMin() + (std::log10(v) - std::log10(minValue)) / logStep
                         : v / (increment * sliderScale);
  // A logarithm of zero or less ends here, and the slider stays where it is.
  if (!std::isfinite(pos)) return;
  // Clamped before the cast, because converting a double outside the int range is undefined.
  pos = std::fmin(std::fmax(std::trunc(pos), -2147483648.0), 2147483647.0);
  if (static_cast<int>(pos) != slider->GetValue()) slider->SetValue(static_cast<int>(pos));
}

void wxSpinCtrlDbl::CommitText(bool sendEvent, bool force) {
  if (!textCtrl) return;
  double v = Parse(textCtrl->GetValue());
  if (HasRange()) {
    // For a range of 0 to 100, a typed 150 becomes 100 with force and is left uncommitted without
    // it.
    if (!force && !InRange(v)) return;
    v = std::fmin(std::fmax(v, minValue), maxValue);
  }
  if (v == value) return;
  SetValue(v);
  if (sendEvent) SendChangeEvent();
}

void wxSpinCtrlDbl::StepBy(double delta) {
  // Typed text is taken over first, without an event, so that the step starts from it and
  // listeners get a single event.
  if (textCtrl && textCtrl->IsModified()) CommitText(false, true);
  // A step past a limit leaves value as it was, because SetValue refuses it. The event is sent all
  // the same.
  SetValue(value + delta);
  SendChangeEvent();
}

void wxSpinCtrlDbl::SendChangeEvent() {
  wxCommandEvent event(wxEVT_SPINCTRL, GetId());
  event.SetEventObject(this);
  const double rounded = std::trunc(value + 0.5);
  // The int part is 0 if the number does not fit; the string carries the displayed value.
  event.SetInt(std::fabs(rounded) < 2147483647.0 ? static_cast<int>(rounded) : 0);
  if (textCtrl) event.SetString(textCtrl->GetValue());
  event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
  GetEventHandler()->ProcessEvent(event);
}

double wxSpinCtrlDbl::AcceleratedIncrement(long nowMs) {
  // A pause of more than 250 ms ends the run, and the next step is a plain increment again.
  if (nowMs - lastStepTime > 250) {
    stepCount = 0;
    lastStepTime = nowMs;
    return increment;
  }
  const double n = stepCount;
  // Grows with the number of quick steps: n = 0 gives 1, n = 10 about 3.9 and n = 50 about 134.
  // Truncating it below keeps the step a whole multiple of the increment.
  const double factor = std::pow(10.0, 2 * n / (std::log(2 * n + 10) * 10));
  ++stepCount;
  lastStepTime = nowMs;
  return std::trunc(factor) * increment;
}

void wxSpinCtrlDbl::UpdateSpinPosition() {
  if (!spinButton) return;
  spinButton->SetValue(value <= minValue ? 0 : value >= maxValue ? 2 : 1);
}

void wxSpinCtrlDbl::ArrowStep(double sign) {
  if (textCtrl && textCtrl->IsModified()) CommitText(false, true);
  const double s = AcceleratedIncrement(MillisecondsSinceStart());
  if (InRange(value + sign * s)) {
    // Setting value first lets steps too small for the display add up. With "%.3lg", 1.23 plus
    // 0.001 still reads "1.23", so SetValue finds nothing to rewrite and 1.231 is kept; otherwise
    // value would be read back as 1.23 each time.
    value += sign * s;
    SetValue(value);
  } else {
    // Unlike StepBy, an arrow step that would pass a limit lands on it.
    SetValue(sign > 0 ? maxValue : minValue);
  }
  SendChangeEvent();
}

// Puts the button back to the position that fits value, so that it does not run into its own end.
void wxSpinCtrlDbl::OnSpinChange(wxSpinEvent&) { UpdateSpinPosition(); }
void wxSpinCtrlDbl::OnSpinUp(wxSpinEvent&) { ArrowStep(+1); }
void wxSpinCtrlDbl::OnSpinDown(wxSpinEvent&) { ArrowStep(-1); }

void wxSpinCtrlDbl::OnTextEnter(wxCommandEvent& event) {
  CommitText(true, true);
  UpdateSpinPosition();
  event.Skip();
}

void wxSpinCtrlDbl::OnSetFocus(wxFocusEvent& event) {
  if (textCtrl) {
    // Remembers the value held when focus arrived, before focus moves on to the text field.
    defaultValue = value;
    textCtrl->SetFocus();
  }
  event.Skip();
}

void wxSpinCtrlDbl::OnKillFocus(wxFocusEvent& event) {
  CommitText(true, true);
  event.Skip();
}

void wxSpinCtrlDbl::OnSliderScroll(wxScrollEvent& event) {
  if (textCtrl && textCtrl->IsModified()) CommitText(false, true);
  double candidate;
  if (logSlider) {
    // For 1 to 1000 in steps of 1, position 500 lies halfway on the log scale and gives about
    // 31.5. Moves smaller than one increment are dropped.
    candidate = std::pow(10.0, (event.GetPosition() - slider->GetMin()) * logStep + std::log10(minValue));
    if (std::fabs(candidate - value) < increment) return;
  } else {
    candidate = event.GetPosition() * increment * sliderScale;
  }
  value = candidate;
  SetValue(candidate);
  // Takes value back from the text, clamped to the range, so the two agree even if SetValue
  // refused the candidate.
  CommitText(false, true);
  SendChangeEvent();
}

void wxSpinCtrlDbl::OnKeyChar(wxKeyEvent& event) {
  double factor = 1;
  // Modifiers multiply: Shift with Ctrl gives 20. The page keys add another factor of 10, so
  // Ctrl+PageUp with increment 0.5 adds 50.
  if (event.ShiftDown()) factor = 2;
  if (event.ControlDown()) factor *= 10;
  if (event.AltDown()) factor *= 100;
  switch (event.GetKeyCode()) {
    case WXK_UP:
      StepBy(increment * factor);
      return;
    case WXK_DOWN:
      StepBy(-increment * factor);
      return;
    case WXK_PAGEUP:
      StepBy(increment * 10 * factor);
      return;
    case WXK_PAGEDOWN:
      StepBy(-increment * 10 * factor);
      return;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      // A step of zero commits the typed text and sends the event even if the number is unchanged.
      StepBy(0);
      return;
    case WXK_TAB: {
      // The key is not skipped, so the move to the next control has to be requested by hand, after
      // the text is committed. Shift reverses the direction.
      StepBy(0);
      wxNavigationKeyEvent nav;
      nav.SetDirection(!event.ShiftDown());
      nav.SetFromTab(true);
      nav.SetWindowChange(event.ControlDown());
      nav.SetCurrentFocus(this);
      nav.SetEventObject(GetParent());
      if (GetParent()) GetParent()->GetEventHandler()->ProcessEvent(nav);
      return;
    }
    case WXK_ESCAPE:
      RestoreDefaultValue();
      SendChangeEvent();
      return;
    case WXK_SPACE:
      // The space key enters no blank; it drops the typed text and shows the current value again.
      SetValue(value);
      if (textCtrl) {
        const wxString text = Format(value);
        textCtrl->ChangeValue(text);
        textCtrl->DiscardEdits();
      }
      return;
    default:
      event.Skip();
  }
}

wxSize wxSpinCtrlDbl::DoGetBestSize() const {
  static wxSize best;
  if (best == wxSize()) {
    // A real wxSpinCtrl is created once to learn the platform's size, and the result is kept for
    // all controls. The const_cast is needed because a parent window must not be const.
    auto* probe = new wxSpinCtrl(const_cast<wxSpinCtrlDbl*>(this), wxID_ANY, wxEmptyString, wxDefaultPosition,
                                 wxDefaultSize, wxSP_ARROW_KEYS, 0, 100, 0, "wxSpinCtrl");
    best = probe->GetBestSize();
    probe->Destroy();
    if (best.x < 20) best.x = 95;
    if (best.y < 10) best.y = 22;
  }
  return best;
}

void wxSpinCtrlDbl::DoSetSize(int x, int y, int width, int height, int sizeFlags) {
  const wxSize best = (width < 0 || height < 0) ? DoGetBestSize() : wxSize(width, height);
  if (width < 0) width = best.x;
  if (height < 0) height = best.y;
  wxControl::DoSetSize(x, y, width, height, sizeFlags);
  const int sw = spinButton ? spinButton->GetSize().x : 15;
  int textWidth = width - sw;
  // Text and slider share the space beside the button: a width of 215 with a 15 wide button gives
  // 100 each.
  if (slider) textWidth /= 2;
  if (textCtrl) textCtrl->SetSize(0, 0, textWidth, height, wxSIZE_AUTO);
  if (slider) slider->SetSize(textWidth, 0, textWidth, height, wxSIZE_AUTO);
  if (spinButton) spinButton->SetSize(width - sw, 0, sw, height, wxSIZE_AUTO);
}

void wxSpinCtrlDbl::DoSetToolTip(wxToolTip* tip) {
  // The text field covers much of the control and needs a tip of its own. Only the string is
  // passed on, since a wxToolTip object belongs to one window.
  if (textCtrl && tip) textCtrl->SetToolTip(tip->GetTip());
  wxControl::DoSetToolTip(tip);
}

bool wxSpinCtrlDbl::SetBackgroundColour(const wxColour& colour) {
  if (!textCtrl) return wxControl::SetBackgroundColour(colour);
  const bool done = textCtrl->SetBackgroundColour(colour);
  textCtrl->Refresh();
  return done;
}

bool wxSpinCtrlDbl::SetForegroundColour(const wxColour& colour) {
  if (!textCtrl) return wxControl::SetForegroundColour(colour);
  const bool done = textCtrl->SetForegroundColour(colour);
  textCtrl->Refresh();
  return done;
}

bool wxSpinCtrlDbl::SetFont(const wxFont& font) { return textCtrl ? textCtrl->SetFont(font) : false; }
