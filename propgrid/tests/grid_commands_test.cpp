// Popup menu and row commands on the virtual device: method execution, clipboard, restore default,
// append and delete, constant and ramp, and the detailed information dialog.
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/propgrid/propgrid.h>
#include <wx/spinctrl.h>
#include <wx/uiaction.h>

#include "grid_fixture.h"
#include "propgrid/detailed_info_dlg.h"
#include "propgrid/prop_grid_frame.h"

namespace zd = zoORVANT::duzudav;

namespace propgrid::test {

namespace {

// The labels and enabled states of a menu, submenus flattened.
std::map<std::string, bool> Entries(wxMenu& menu) {
  std::map<std::string, bool> entries;
  for (wxMenuItem* item : menu.GetMenuItems()) {
    if (item->IsSeparator()) continue;
    if (item->IsSubMenu()) {
      for (const auto& [label, enabled] : Entries(*item->GetSubMenu())) entries[label] = enabled;
    }
    entries[ToObj(item->GetItemLabel())] = item->IsEnabled();
  }
  return entries;
}

// Fills the values dialog's spin controls (and the combo box, when given) and presses OK.
void AnswerValues(std::vector<int> spins, wxString choice = wxString()) {
  OnNextModal([spins, choice](wxDialog& dialog) {
    auto& values = dynamic_cast<ValuesFromUserDlg&>(dialog);
    const auto& controls = values.GetUserInputControls();
    for (std::size_t i = 0; i < controls.size(); ++i) {
      if (auto* spin = dynamic_cast<wxSpinCtrl*>(controls[i])) spin->SetValue(spins.at(i));
      if (auto* combo = dynamic_cast<wxComboBox*>(controls[i])) combo->SetValue(choice);
    }
    return int(wxID_OK);
  });
}

std::vector<int> IntValues(HOBJ h) {
  std::vector<int> values;
  zd::PropertyI(h).read(values);
  return values;
}

}  // namespace

TEST_F(GridTest, PopupMenuFitsTheRow) {
  std::unique_ptr<wxMenu> method(m_frame->BuildPopupMenu(Row("PseudoFeatures/PseudoMethod@iiIfs")));
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(Entries(*method), (std::map<std::string, bool>{
                                  {"&Execute", true}, {"Set Parameter Delimiter", true}, {"Detailed Feature Information", true}}));

  m_frame->GetGridManager()->GetGrid()->SelectProperty(Row("Camera/PseudoFeatures"));
  std::unique_ptr<wxMenu> list(m_frame->BuildPopupMenu(Row("Camera/PseudoFeatures")));
  auto entries = Entries(*list);
  EXPECT_FALSE(entries.at("&Force Refresh"));
  EXPECT_FALSE(entries.at("&Copy To Clipboard"));
  EXPECT_TRUE(entries.at("&Restore Default"));
  EXPECT_FALSE(entries.at("Read File Into Property Value"));

  wxPGProperty* binary = Row("PseudoFeatures/PseudoBinaryProp");
  m_frame->GetGridManager()->GetGrid()->SelectProperty(binary);
  entries = Entries(*std::unique_ptr<wxMenu>(m_frame->BuildPopupMenu(binary)));
  EXPECT_TRUE(entries.at("Read File Into Property Value"));
  EXPECT_TRUE(entries.at("Write Property Value To File"));

  // A fixed-size int vector: no append or delete; constant and ramp allowed (no dictionary).
  wxPGProperty* ints = Row("PseudoFeatures/PseudoIntVectorProp");
  m_frame->GetGridManager()->GetGrid()->SelectProperty(ints);
  entries = Entries(*std::unique_ptr<wxMenu>(m_frame->BuildPopupMenu(ints)));
  EXPECT_FALSE(entries.at("&Append Value"));
  EXPECT_FALSE(entries.at("&Delete Last Value"));
  EXPECT_TRUE(entries.at("&To A Constant Value"));
  EXPECT_TRUE(entries.at("Via A User Defined &Value Range"));
  // With a dictionary the range command is off.
  wxPGProperty* enums = Row("PseudoFeatures/PseudoIntEnumVectorProp");
  m_frame->GetGridManager()->GetGrid()->SelectProperty(enums);
  entries = Entries(*std::unique_ptr<wxMenu>(m_frame->BuildPopupMenu(enums)));
  EXPECT_TRUE(entries.at("&To A Constant Value"));
  EXPECT_FALSE(entries.at("Via A User Defined &Value Range"));
}

TEST_F(GridTest, MethodExecutionReportsResultsAndFailures) {
  wxPGProperty* row = Row("PseudoFeatures/PseudoMethod@iiIfs");
  row->SetValueFromString("1 2 3.5 hello");
  Command(row, idPopUpPropExecute);
  const std::string log = ToObj(m_frame->GetLog()->GetValue());
  EXPECT_NE(log.find("Last call info: int PseudoMethod( int, int64, float, char* )( 1 2 3.5 hello ) returned "
                     "DMR_NO_ERROR(0), execution time: "),
            std::string::npos)
      << log;
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_NE(zd::PropertyS(Data("PseudoFeatures/PseudoMethodStringBuffer")->GetHandle()).read().find("hello"),
            std::string::npos);

  row->SetValueFromString("1");
  Command(row, idPopUpPropExecute);
  const auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(ToObj(messages[0].caption), "Method Execution Failed");
  EXPECT_TRUE(ToObj(messages[0].text).starts_with("Method Execution Failed!\n\nAn error occurred while executing "
                                                  "function 'int PseudoMethod( int, int64, float, char* )'(actual "
                                                  "driver feature name: 'PseudoMethod@iiIfs'):"));
  EXPECT_NE(messages[0].text.Find("When executing methods please make sure"), wxNOT_FOUND);
  EXPECT_NE(messages[0].text.Find("Error origin: "), wxNOT_FOUND);

  // Without parameters the call information has no parentheses.
  m_frame->GetLog()->Clear();
  row->SetValueFromString("");
  Command(row, idPopUpPropExecute);
  EXPECT_NE(ToObj(m_frame->GetLog()->GetValue()).find("Last call info: int PseudoMethod( int, int64, float, char* ) returned"),
            std::string::npos);
  TakeMessages();
}

TEST_F(GridTest, ClipboardRoundTripRestoresTheValues) {
  wxPGProperty* row = Row("PseudoFeatures/PseudoIntVectorProp");
  const HOBJ h = Data(row)->GetHandle();
  const std::vector<int> original = IntValues(h);
  Command(row, idPopUpPropCopyToClipboard);
  zd::PropertyI(h).write(std::vector<int>{9, 9, 9, 9, 9});
  Command(row, idPopUpPropSetFromClipboard);
  EXPECT_EQ(IntValues(h), original);
  EXPECT_TRUE(TakeMessages().empty());
  // Pasting onto element row 2 writes from index 2 on.
  Command(row, idPopUpPropCopyToClipboard);
  Command(row->Item(2), idPopUpPropSetFromClipboard);
  const std::vector<int> shifted = IntValues(h);
  EXPECT_EQ(shifted[2], original[0]);
  EXPECT_EQ(shifted[4], original[2]);
  TakeMessages();  // the fixed-size vector refuses the values beyond its end
}

TEST_F(GridTest, RestoreDefaultResetsAndAsksFirstForLists) {
  wxPGProperty* gain = Row("Camera/Gain_dB");
  const HOBJ h = Data(gain)->GetHandle();
  zd::PropertyF(h).write(5.0);
  ASSERT_FALSE(zd::Component(h).isDefault());
  Command(gain, idPopUpPropRestoreDefault);
  EXPECT_TRUE(zd::Component(h).isDefault());
  EXPECT_FALSE(gain->HasFlag(wxPG_PROP_MODIFIED));
  Command(gain, idPopUpPropRestoreDefault);
  EXPECT_NE(ToObj(m_frame->GetLog()->GetValue()).find("is already set to the default value."), std::string::npos);

  zd::PropertyF(h).write(3.0);
  Command(Row("Camera/PseudoFeatures"), idPopUpPropRestoreDefault);
  auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(ToObj(messages[0].caption), "Warning");
  EXPECT_EQ(zd::PropertyF(h).read(), 3.0) << "only the list's own components are restored";
}

TEST_F(GridTest, AppendAndDeleteChangeTheValueCountAndElementRows) {
  wxPGProperty* row = Row("PseudoFeatures/PseudoStringVectorProp");
  const HOBJ h = Data(row)->GetHandle();
  ASSERT_EQ(zd::Property(h).valCount(), 3u);
  Command(row, idPopUpPropAppendValue);
  EXPECT_EQ(zd::Property(h).valCount(), 4u);
  m_frame->UpdateGrid();
  EXPECT_EQ(row->GetChildCount(), 4u);
  Command(row, idPopUpPropDeleteLastValue);
  Command(row, idPopUpPropDeleteLastValue);
  EXPECT_EQ(zd::Property(h).valCount(), 2u);
  m_frame->UpdateGrid();
  EXPECT_EQ(row->GetChildCount(), 2u);
  EXPECT_EQ(ToObj(zd::PropertyS(h).read(1)), "World");
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(GridTest, ConstantAndRampWriteTheChosenElements) {
  wxPGProperty* row = Row("PseudoFeatures/PseudoIntVectorProp");
  const HOBJ h = Data(row)->GetHandle();
  AnswerValues({1, 3, 7});
  Command(row, idPopUpPropSetMultiple_FixedValue);
  EXPECT_EQ(IntValues(h), (std::vector<int>{0, 7, 7, 7, 666}));

  AnswerValues({0, 3, 0, 10});
  Command(row, idPopUpPropSetMultiple_FromToRange);
  EXPECT_EQ(IntValues(h), (std::vector<int>{0, 3, 7, 10, 666}));

  AnswerValues({3, 1, 0, 10});
  Command(row, idPopUpPropSetMultiple_FromToRange);
  EXPECT_NE(ToObj(m_frame->GetLog()->GetValue()).find("OnPopUpPropSetMultiple_FromToRange(756): Invalid input data!"),
            std::string::npos);

  // With a dictionary the constant is one of its texts.
  wxPGProperty* enums = Row("PseudoFeatures/PseudoIntEnumVectorProp");
  AnswerValues({0, 1}, "Third");
  Command(enums, idPopUpPropSetMultiple_FixedValue);
  EXPECT_EQ(IntValues(Data(enums)->GetHandle()), (std::vector<int>{77, 77, 2, 77, 77}));
  // A row that is not an int vector is refused in the log.
  Command(Row("Camera/Gain_dB"), idPopUpPropSetMultiple_FixedValue);
  EXPECT_NE(ToObj(m_frame->GetLog()->GetValue()).find("(674): Element 'Gain_dB' doesn't seem to be a vector property!"),
            std::string::npos);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(GridTest, DetailedInformationDescribesListsMethodsAndProperties) {
  auto infoOf = [&](const char* path) {
    wxString text;
    OnNextModal([&text](wxDialog& dialog) {
      text = dynamic_cast<DetailedFeatureInfoDlg&>(dialog).GetInfoText();
      return int(wxID_OK);
    });
    Command(Row(path), idPopUpPropDetailedInfo);
    return ToObj(text);
  };
  const std::string list = infoOf("Camera/PseudoFeatures");
  EXPECT_TRUE(list.starts_with("Component Name: PseudoFeatures\n"));
  EXPECT_NE(list.find("Component Type: list\n"), std::string::npos);
  EXPECT_NE(list.find("Component Is Selected By: NO OTHER FEATURE\n"), std::string::npos);
  EXPECT_NE(list.find("\nList Size: "), std::string::npos);
  EXPECT_EQ(list.find("Property Value"), std::string::npos);

  const std::string method = infoOf("PseudoFeatures/PseudoMethod@iiIfs");
  EXPECT_NE(method.find("Method Parameter List: iiIfs\n"), std::string::npos);
  EXPECT_NE(method.find("Method Signature: int PseudoMethod( int, int64, float, char* )\n"), std::string::npos);
  EXPECT_EQ(method.find("List Size"), std::string::npos);

  const std::string property = infoOf("Camera/TestImageBarWidth");
  EXPECT_NE(property.find("Property Value Count: 1\n"), std::string::npos);
  EXPECT_NE(property.find("Property Value[0]: 32\n"), std::string::npos);
  EXPECT_NE(property.find("Property Value(min): 1\nProperty Value(max): 100\nProperty Value(inc): NOT DEFINED\n"),
            std::string::npos)
      << property;
  const std::string handle = property.substr(property.find("Component Handle(HOBJ): ") + 24, 10);
  EXPECT_TRUE(handle.starts_with("0x")) << handle;

  const std::string dict = infoOf("PseudoFeatures/PseudoIntEnumVectorProp");
  EXPECT_NE(dict.find("Property Translation Dictionary Entry[2]: Third(77)\n"), std::string::npos) << dict;
  const std::string binary = infoOf("PseudoFeatures/PseudoBinaryProp");
  EXPECT_NE(binary.find("Property Value[0]: \n44454144 42454546\nProperty Value Binary Buffer Size[0]: 8\n"),
            std::string::npos)
      << binary;
  EXPECT_TRUE(TakeMessages().empty());
}

}  // namespace propgrid::test

namespace propgrid::test {

TEST_F(GridTest, ButtonOfAMethodRowExecutesIt) {
  wxPGProperty* row = Row("PseudoFeatures/PseudoMethod@iiIfs");
  row->SetValueFromString("4 5 6.5 button");
  m_frame->Raise();
  wxPropertyGrid* grid = m_frame->GetGridManager()->GetGrid();
  grid->SelectProperty(row, true);
  wxWindow* button = grid->GetEditorControlSecondary();
  ASSERT_NE(button, nullptr) << "a method row is edited with a text and a button";
  ASSERT_TRUE(WaitFor([&] { return button->IsShownOnScreen(); }));
  wxUIActionSimulator sim;
  sim.MouseMove(button->GetScreenRect().GetPosition() + wxPoint(button->GetSize().x / 2, button->GetSize().y / 2));
  Pump();
  sim.MouseClick();
  EXPECT_TRUE(WaitFor([&] { return m_frame->GetLog()->GetValue().Contains("( 4 5 6.5 button ) returned"); }))
      << m_frame->GetLog()->GetValue();
  EXPECT_TRUE(TakeMessages().empty());
}

}  // namespace propgrid::test
