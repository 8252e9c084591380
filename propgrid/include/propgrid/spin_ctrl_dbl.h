// wxSpinCtrlDbl: a numeric entry control of text field, arrow buttons and optional slider.
#pragma once

#include <wx/control.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

// A numeric entry control made of several child windows around one held double. The text field,
// arrow buttons and optional slider are reached through pointers that start out null, and all of
// them stand for the number in value. Construction takes two steps: the default constructor sets
// the field defaults, then Create receives the parent, limits, increment and format. The text
// field keeps a pointer back to its owner and is the owner's friend, so the two classes depend on
// each other.
class wxSpinCtrlDbl;

// The text field of a wxSpinCtrlDbl; forwards keys and focus loss to its owner.
class wxSpinCtrlDblTextCtrl : public wxTextCtrl {
 public:
  wxSpinCtrlDblTextCtrl(wxSpinCtrlDbl* owner, wxWindowID id, const wxString& value, const wxPoint& pos,
                        const wxSize& size, long style, const wxValidator& validator, const wxString& name);
  ~wxSpinCtrlDblTextCtrl() override;

  wxSpinCtrlDbl* owner;

 private:
  void OnChar(wxKeyEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  wxDECLARE_EVENT_TABLE();
};

// Holds one double with limits, increment, display format and value type. Bound to the GUI thread.
class wxSpinCtrlDbl : public wxControl {
  // Gives the text field access to the private handlers and helpers below, such as OnKeyChar and
  // OnKillFocus.
  friend class wxSpinCtrlDblTextCtrl;

 public:
  wxSpinCtrlDbl() = default;
  ~wxSpinCtrlDbl() override;

  bool Create(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos, const wxSize& size,
              long style, double minimum, double maximum, double initial, double increment, int digits,
              const wxString& format, const wxString& name, bool withSlider = false, bool logSlider = false);

  virtual void SetValue(const wxString& text, bool force = false);
  virtual void SetValue(double v);
  virtual void RestoreDefaultValue() { SetValue(defaultValue); }
  // A maximum below the minimum means "no limits": with 1 and 0, InRange accepts any number. Equal
  // limits still form a range, of one value.
  virtual bool HasRange() const { return maxValue >= minValue; }
  // Both ends belong to the range: with 0 and 100, 100 passes and 100.5 does not.
  virtual bool InRange(double x) const { return !HasRange() || (minValue <= x && x <= maxValue); }
  virtual void CommitText(bool sendEvent, bool force);
  virtual void StepBy(double delta);

  void SetDigits(int digits);
  void SendChangeEvent();
  // The arrow buttons' step for a click at nowMs (milliseconds since start), accelerated in bursts.
  double AcceleratedIncrement(long nowMs);
  double GetValue() const { return value; }
  wxTextCtrl* GetTextCtrl() const { return textCtrl; }
  wxSlider* GetSlider() const { return slider; }

  wxSize DoGetBestSize() const override;
  void DoSetSize(int x, int y, int width, int height, int sizeFlags) override;
  void DoSetToolTip(wxToolTip* tip) override;
  bool SetBackgroundColour(const wxColour& colour) override;
  bool SetForegroundColour(const wxColour& colour) override;
  bool SetFont(const wxFont& font) override;

  wxSpinButton* spinButton = nullptr;
  wxSlider* slider = nullptr;
  bool logSlider = false;
  double logStep = 1.0;
  wxSpinCtrlDblTextCtrl* textCtrl = nullptr;
  double minValue = 0;
  double maxValue = 100;
  double value = 0;
  double defaultValue = 0;
  double sliderScale = 1.0;
  double increment = 1.0;
  int digits = -1;
  wxString textFormat;
  int stepCount = 0;
  long lastStepTime = 0;
  // One of the propgrid::NumberValueType codes. Create has no parameter for it, so the grid editor
  // assigns it between construction and Create.
  int valueType = 0;

 private:
  void OnKeyChar(wxKeyEvent& event);
  void OnSliderScroll(wxScrollEvent& event);
  void OnSpinChange(wxSpinEvent& event);
  void OnSpinUp(wxSpinEvent& event);
  void OnSpinDown(wxSpinEvent& event);
  void OnTextEnter(wxCommandEvent& event);
  void OnSetFocus(wxFocusEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void ArrowStep(double sign);
  void UpdateSpinPosition();
  void MoveSliderTo(double v);
  double Parse(const wxString& text) const;
  wxString Format(double v) const;

  wxDECLARE_DYNAMIC_CLASS(wxSpinCtrlDbl);
  wxDECLARE_EVENT_TABLE();
};
