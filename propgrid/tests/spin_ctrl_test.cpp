// The double spin control in a real window: keys, arrows with acceleration, limits; the binary data
// dialog's grouping and character view; the values dialog's controls.
#include <gtest/gtest.h>

#include <array>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/spinctrl.h>

#include "propgrid/custom_editor.h"
#include "propgrid/spin_ctrl_dbl.h"
#include "propgrid/value_dialogs.h"
#include "wx_test_environment.h"

namespace propgrid::test {

class SpinCtrlTest : public testing::Test {
 protected:
  void SetUp() override {
    m_frame = new wxFrame(nullptr, wxID_ANY, "spin");
    m_frame->Bind(wxEVT_SPINCTRL, [this](wxCommandEvent&) { ++m_events; });
    m_frame->Show();
  }
  void TearDown() override {
    m_frame->Destroy();
    Pump();
  }
  wxSpinCtrlDbl* Make(double minimum, double maximum, double value, double increment, const wxString& format,
                      int valueType = 0, bool slider = false) {
    auto* spin = new wxSpinCtrlDbl();
    spin->valueType = valueType;
    EXPECT_TRUE(spin->Create(m_frame, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, -1), wxSP_ARROW_KEYS,
                             minimum, maximum, value, increment, 255, format, "wxSpinCtrlDbl", slider, false));
    return spin;
  }
  static void Key(wxSpinCtrlDbl* spin, int code, bool shift = false) {
    wxKeyEvent event(wxEVT_CHAR);
    event.m_keyCode = code;
    event.m_shiftDown = shift;
    event.SetEventObject(spin->GetTextCtrl());
    spin->GetTextCtrl()->GetEventHandler()->ProcessEvent(event);
  }
  // As typed by the user: the field is marked modified.
  static void Type(wxSpinCtrlDbl* spin, const char* text) {
    spin->GetTextCtrl()->ChangeValue(text);
    spin->GetTextCtrl()->MarkDirty();
  }
  static std::string ToText(wxSpinCtrlDbl* spin) { return spin->GetTextCtrl()->GetValue().ToStdString(); }
  static std::string ToObj(const wxString& s) { return s.ToStdString(); }
  wxFrame* m_frame = nullptr;
  int m_events = 0;
};

TEST_F(SpinCtrlTest, KeysStepCommitRestoreAndDiscard) {
  wxSpinCtrlDbl* spin = Make(0, 10, 10, 0.5, "%.1f");
  EXPECT_EQ(ToText(spin), "10.0");
  Key(spin, WXK_UP);  // beyond the limit: unchanged, but notified
  EXPECT_EQ(spin->GetValue(), 10);
  EXPECT_EQ(m_events, 1);
  Key(spin, WXK_DOWN, true);  // Shift doubles the step
  EXPECT_EQ(spin->GetValue(), 9);
  Key(spin, WXK_PAGEDOWN);
  EXPECT_EQ(spin->GetValue(), 4);

  // Escape restores the value the control had when it got the focus.
  spin->defaultValue = 4;
  Type(spin, "7");
  Key(spin, WXK_RETURN);
  EXPECT_EQ(spin->GetValue(), 7);
  Key(spin, WXK_ESCAPE);
  EXPECT_EQ(spin->GetValue(), 4);
  EXPECT_EQ(ToText(spin), "4.0");

  // Space puts the formatted value back and types nothing.
  spin->GetTextCtrl()->SetValue("1,5");
  Key(spin, WXK_SPACE);
  EXPECT_EQ(ToText(spin), "4.0");
  // Enter commits "1,5" as 1.5; text that is no number commits as 0.
  Type(spin, "1,5");
  Key(spin, WXK_RETURN);
  EXPECT_EQ(spin->GetValue(), 1.5);
  Type(spin, "abc");
  Key(spin, WXK_RETURN);
  EXPECT_EQ(spin->GetValue(), 0);

  // Tab commits and moves the focus on; the Tab itself is consumed.
  auto* next = new wxTextCtrl(m_frame, wxID_ANY);
  Type(spin, "3");
  const int before = m_events;
  Key(spin, WXK_TAB);
  EXPECT_EQ(spin->GetValue(), 3);
  EXPECT_GT(m_events, before);
  EXPECT_EQ(ToText(spin), "3.0");
  (void)next;
}

TEST_F(SpinCtrlTest, ArrowClicksAccelerateInBursts) {
  wxSpinCtrlDbl* spin = Make(0, 1e9, 0, 1, "%.0f");
  std::vector<double> steps;
  long now = 1000;
  for (int click = 1; click <= 52; ++click, now += 100) steps.push_back(spin->AcceleratedIncrement(now));
  EXPECT_EQ(steps[0], 1);
  EXPECT_EQ(steps[5], 1);
  EXPECT_EQ(steps[6], 2);
  EXPECT_EQ(steps[11], 3);
  EXPECT_EQ(steps[21], 10);
  EXPECT_EQ(steps[51], 134);
  EXPECT_EQ(spin->AcceleratedIncrement(now + 400), 1) << "a pause starts again at one increment";
}

TEST_F(SpinCtrlTest, IntegerFormatsAndSliders) {
  wxSpinCtrlDbl* hex = Make(-2147483648.0, 2147483647.0, 31, 1, "0x%08x", 1, true);
  EXPECT_EQ(ToText(hex), "0x0000001f");
  EXPECT_EQ(hex->sliderScale, 10) << "the full 32-bit span needs a scaled slider";
  hex->SetValue(-1);
  EXPECT_EQ(ToText(hex), "0xffffffff");
  EXPECT_EQ(hex->GetValue(), -1) << "hex texts from 0x80000000 on read back as their value";
  Type(hex, "1f");
  Key(hex, WXK_RETURN);
  EXPECT_EQ(hex->GetValue(), 31);

  // An integer control without a format of its own shows integers, not the general double format.
  wxSpinCtrlDbl* plain = Make(0, 100, 42, 1, "", 1);
  EXPECT_EQ(ToText(plain), "42");
  // A format from a device that does not fit the value is not used as a format at all.
  wxSpinCtrlDbl* hostile = Make(0, 100, 42, 1, "%s%n", 1);
  EXPECT_EQ(ToText(hostile), "42");
  // No range: every value is accepted; unlimited doubles get no slider.
  wxSpinCtrlDbl* open = Make(1, 0, 5, 1, "%.0f", 0, true);
  open->SetValue(-1e6);
  EXPECT_EQ(open->GetValue(), -1e6);
  wxSpinCtrlDbl* unlimited = Make(-1.7976931348623157e308, 1.7976931348623157e308, 0, 1, "", 0, true);
  EXPECT_EQ(unlimited->GetSlider(), nullptr);
}

TEST_F(SpinCtrlTest, BinaryDialogGroupsHexAndShowsCharacters) {
  BinaryDataDlg dialog(m_frame, "Blob", "41420a");
  EXPECT_EQ(ToObj(dialog.GetCharCtrl()->GetValue()), "AB.");
  EXPECT_EQ(ToObj(dialog.GetHexText()), "41420a");
  dialog.GetHexCtrl()->SetValue("0123456789abcdef0");
  EXPECT_EQ(ToObj(dialog.GetHexCtrl()->GetValue()), "01234567 89abcdef 0");
  dialog.GetHexCtrl()->SetValue(wxString('a', 33));
  const std::string text = ToObj(dialog.GetHexCtrl()->GetValue());
  EXPECT_EQ(text.substr(text.find('\n') + 1), "a");
  EXPECT_EQ(ToObj(dialog.GetHexText()), std::string(33, 'a'));
  EXPECT_EQ(dialog.GetTitle(), "Binary Data Editor(Blob)");
}

TEST_F(SpinCtrlTest, ValuesDialogMakesOneControlPerEntry) {
  ValueRangeData range("Index", 0, 7, 3, 5);
  ValueChoiceData choice("Value", wxArrayString(2, std::array<wxString, 2>{"On", "Off"}.data()));
  ValueData other("Other");
  ValuesFromUserDlg dialog(m_frame, "Select", {&range, &choice, &other});
  const auto& controls = dialog.GetUserInputControls();
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_EQ(controls[0]->GetId(), 100);
  EXPECT_EQ(controls[1]->GetId(), 101);
  EXPECT_EQ(controls[2], nullptr);
  auto* spin = static_cast<wxSpinCtrl*>(controls[0]);
  EXPECT_EQ(spin->GetValue(), 5);
  spin->SetValue(9);
  EXPECT_EQ(spin->GetValue(), 7);
  EXPECT_EQ(static_cast<wxComboBox*>(controls[1])->GetValue(), "On");
  EXPECT_EQ(dialog.m_pBtnApply, nullptr);
  EXPECT_EQ(dialog.m_pBtnOk->GetLabel(), "&Ok");
}

}  // namespace propgrid::test
