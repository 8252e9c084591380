// The virtual device's tree in the grid: row kinds, names, labels, colours and states; writing values,
// typed input reaching the device, and the tree following added, removed and renamed components.
#include <wx/propgrid/propgrid.h>
#include <wx/settings.h>
#include <wx/spinbutt.h>
#include <wx/uiaction.h>

#include <memory>

#include "grid_fixture.h"
#include "propgrid/prop_grid_frame.h"
#include "propgrid/prop_tree.h"
#include "propgrid/spin_ctrl_dbl.h"

namespace zd = zoORVANT::duzudav;

namespace propgrid::test {

TEST_F(GridTest, EveryRowKindOfTheVirtualDeviceIsShown) {
  struct Case {
    const char* path;
    int kind;
    const char* gridClass;
  };
  const Case cases[] = {
      {"Camera/Gain_dB", rkNumber, "wxStringProperty"},
      {"Camera/UserData", rkText, "wxLongStringProperty"},
      {"Camera/TestMode", rkEnum, "wxEnumProperty"},
      {"PseudoFeatures/PseudoCombinableProperty", rkMultiChoice, "wxMultiChoiceProperty"},
      {"PseudoFeatures/PseudoFileNameProperty", rkFileName, "wxFileProperty"},
      {"Camera/ImageDirectory", rkDirectoryName, "wxDirProperty"},
      {"PseudoFeatures/PseudoBinaryProp", rkBinary, "wxLongStringProperty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    wxPGProperty* row = Row(c.path);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Data(row)->m_rowKind, c.kind);
    EXPECT_TRUE(row->IsKindOf(wxClassInfo::FindClass(c.gridClass)));
    EXPECT_EQ(ToObj(row->GetName()), ToObj(Data(row)->GetPath()));
  }
  // A Boolean row somewhere in the settings (the image-processing switches).
  bool boolean = false;
  for (wxPropertyGridIterator it = Page()->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
    if (Data(*it) && Data(*it)->m_rowKind == rkBoolean && dynamic_cast<PropertyObject*>(Data(*it))) boolean = true;
  EXPECT_TRUE(boolean);

  // Lists are categories; a vector is a disabled category with one element row per value.
  EXPECT_TRUE(Row("Camera/PseudoFeatures")->IsCategory());
  wxPGProperty* vector = Row("PseudoFeatures/PseudoIntVectorProp");
  ASSERT_NE(dynamic_cast<VectorPropertyObject*>(Data(vector)), nullptr);
  EXPECT_FALSE(vector->IsEnabled());
  EXPECT_EQ(ToObj(vector->GetLabel()), "PseudoIntVectorProp[5]");
  EXPECT_EQ(ToObj(vector->GetValueAsString()), "[0, 1, 512, 1000000000, 666]");
  ASSERT_EQ(vector->GetChildCount(), 5u);
  EXPECT_EQ(ToObj(vector->Item(3)->GetLabel()), "PseudoIntVectorProp[3]");
  EXPECT_EQ(ToObj(vector->Item(3)->GetValueAsString()), "1000000000");
  EXPECT_TRUE(ToObj(vector->Item(4)->GetName()).ends_with("/PseudoFeatures/PseudoIntVectorProp[4]"));

  // Values, method prototypes, binary data as hex.
  EXPECT_EQ(ToObj(Row("Camera/Gain_dB")->GetValueAsString()), "0.000 dB");
  EXPECT_EQ(ToObj(Row("Camera/TestMode")->GetValueAsString()), "MovingMonoRamp");
  EXPECT_EQ(ToObj(Row("PseudoFeatures/PseudoCombinableProperty")->GetValueAsString()), "\"Kiwi\"");
  EXPECT_EQ(ToObj(Row("PseudoFeatures/PseudoBinaryProp")->GetValueAsString()), "4445414442454546");
  wxPGProperty* method = Row("PseudoFeatures/PseudoMethod@iiIfs");
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(ToObj(method->GetLabel()), "int PseudoMethod( int, int64, float, char* )");
  EXPECT_EQ(ToObj(Row("PseudoFeatures/PseudoSleepMethod@i")->GetLabel()), "int PseudoSleepMethod( void )");

  // Colours and states: writeable rows green, read-only rows grey and disabled, invisible ones hidden.
  EXPECT_EQ(Row("Camera/Gain_dB")->GetCell(0).GetFgCol(), wxColour(5, 165, 5));
  wxPGProperty* readOnly = Row("PseudoFeatures/PseudoMethodStringBuffer");
  EXPECT_FALSE(readOnly->IsEnabled());
  EXPECT_EQ(readOnly->GetCell(0).GetFgCol(), wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  EXPECT_TRUE(Row("Camera/ImageDirectory")->HasFlag(wxPG_PROP_HIDDEN));
  EXPECT_FALSE(Row("Camera/Gain_dB")->HasFlag(wxPG_PROP_HIDDEN));
  EXPECT_EQ(Row("Camera/TestMode")->GetHelpString(), FromObj(Data("Camera/TestMode")->m_component.docString()));
}

TEST_F(GridTest, ValueTypedIntoTheGridReachesTheDeviceAndTheImage) {
  wxPGProperty* row = Row("Camera/Aoi/W");
  ASSERT_NE(row, nullptr);
  m_frame->Raise();
  wxPropertyGrid* grid = m_frame->GetGridManager()->GetGrid();
  grid->SelectProperty(row, true);
  auto* spin = dynamic_cast<wxSpinCtrlDbl*>(grid->GetEditorControl());
  ASSERT_NE(spin, nullptr) << "a numeric row is edited in the spin control";
  ASSERT_TRUE(WaitFor([&] { return spin->IsShownOnScreen(); }));
  wxTextCtrl* text = spin->GetTextCtrl();
  text->SetFocus();
  text->SelectAll();
  wxUIActionSimulator sim;
  sim.MouseMove(text->GetScreenRect().GetPosition() + wxPoint(5, 5));
  Pump();
  sim.Text("320");
  sim.Char(WXK_RETURN);
  const zd::PropertyI width(Data(row)->GetHandle());
  ASSERT_TRUE(WaitFor([&] { return width.read() == 320; })) << "the device still holds " << width.read();
  EXPECT_TRUE(TakeMessages().empty());

  zd::FunctionInterface fi(m_device);
  ASSERT_EQ(fi.imageRequestSingle(), DMR_NO_ERROR);
  const int nr = fi.imageRequestWaitFor(60000);
  ASSERT_GE(nr, 0);
  EXPECT_EQ(fi.getRequest(nr)->width.read(), 320);
  fi.imageRequestUnlock(nr);
}

TEST_F(GridTest, WritesClipAtLimitsAndReportTheObjectModelsRefusals) {
  wxPGProperty* bar = Row("Camera/TestImageBarWidth");
  EXPECT_EQ(ToObj(Write(bar, "250")), "Value too large! Clipping to maximum!");
  EXPECT_EQ(zd::PropertyI(Data(bar)->GetHandle()).read(), 100);
  EXPECT_EQ(ToObj(bar->GetValueAsString()), "100");
  EXPECT_EQ(ToObj(Write(bar, "0")), "Value too small! Clipping to minimum!");
  EXPECT_EQ(zd::PropertyI(Data(bar)->GetHandle()).read(), 1);

  // Element row 3 of a vector with minimum 0: -5 clips only that value.
  wxPGProperty* vector = Row("PseudoFeatures/PseudoIntVectorProp");
  EXPECT_EQ(ToObj(Write(vector->Item(3), "-5")), "Value too small! Clipping to minimum!");
  std::vector<int> values;
  zd::PropertyI(Data(vector)->GetHandle()).read(values);
  EXPECT_EQ(values, (std::vector<int>{0, 1, 512, 0, 666}));
  // Leading blanks, then the first token only; blanks alone write nothing and say so.
  EXPECT_TRUE(Write(vector->Item(1), "  12 34").empty());
  EXPECT_EQ(zd::PropertyI(Data(vector)->GetHandle()).read(1), 12);
  EXPECT_TRUE(Write(vector->Item(1), "   ").empty());
  const auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(ToObj(messages[0].text), "Couldn't set value(Empty string?)");
  EXPECT_EQ(zd::PropertyI(Data(vector)->GetHandle()).read(1), 12);

  // A fixed-size vector refuses a value beyond its count; a text that is no number is reported.
  wxString error = Write(Row("Camera/Gain_dB"), "abc");
  EXPECT_TRUE(ToObj(error).starts_with("Can't set value(Error: ")) << error;
  // A multi-choice row written empty receives the dictionary text of value 0.
  wxPGProperty* combinable = Row("PseudoFeatures/PseudoCombinableProperty");
  EXPECT_TRUE(Write(combinable, "").empty());
  EXPECT_EQ(zd::PropertyI(Data(combinable)->GetHandle()).read(), 0);
  // A method row keeps the text as its parameters.
  wxPGProperty* method = Row("PseudoFeatures/PseudoMethod@iiIfs");
  EXPECT_TRUE(Write(method, "1 2 3.5 x").empty());
  EXPECT_EQ(ToObj(static_cast<MethodObject*>(Data(method))->m_paramText), "1 2 3.5 x");
}

class FixtureGridTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    m_fixture = std::make_unique<FixtureList>();
    m_tree = std::make_unique<PropTree>(m_fixture->list, nullptr, Page(), doSelectedFeatures | doDisplayNames);
    m_tree->Draw(false);
  }
  void TearDown() override {
    m_tree.reset();
    m_fixture.reset();
    GridTest::TearDown();
  }
  wxPGProperty* FixtureRow(HOBJ h) const {
    PropData* data = m_tree->FindRowData(h);
    return data ? data->m_pGridProperty : nullptr;
  }
  std::unique_ptr<FixtureList> m_fixture;
  std::unique_ptr<PropTree> m_tree;
};

TEST_F(FixtureGridTest, AddressesAndBooleansAreShownAndWrittenInTheirOwnForm) {
  EXPECT_EQ(Data(FixtureRow(m_fixture->ipv4))->m_rowKind, rkText);
  EXPECT_EQ(Data(FixtureRow(m_fixture->mac))->m_rowKind, rkText);
  EXPECT_EQ(Data(FixtureRow(m_fixture->flag))->m_rowKind, rkBoolean);

  wxPGProperty* ip = FixtureRow(m_fixture->ipv4);
  EXPECT_TRUE(Write(ip, "192.168.0.1").empty());
  EXPECT_EQ(uint32_t(zd::PropertyI(m_fixture->ipv4).read()), 0xC0A80001u);
  EXPECT_EQ(ToObj(ip->GetValueAsString()), "192.168.0.1");
  // Texts that are no address are refused with a message and leave the value alone.
  for (const char* bad : {"192.168.0", "300.1.1.1", "hello"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(ToObj(Write(ip, bad)).find("is not a valid IPv4 address"), std::string::npos);
    EXPECT_EQ(uint32_t(zd::PropertyI(m_fixture->ipv4).read()), 0xC0A80001u);
    EXPECT_EQ(ToObj(ip->GetValueAsString()), "192.168.0.1");
  }

  wxPGProperty* mac = FixtureRow(m_fixture->mac);
  EXPECT_TRUE(Write(mac, "12:34:56:78:9a:bc").empty());
  EXPECT_EQ(zd::PropertyI64(m_fixture->mac).read(), 0x123456789ABCLL);
  EXPECT_EQ(ToObj(mac->GetValueAsString()), "12:34:56:78:9a:bc");
  EXPECT_TRUE(Write(mac, "12::34:56:78:9a:bd").empty());
  EXPECT_EQ(zd::PropertyI64(m_fixture->mac).read(), 0x123456789ABDLL);
  for (const char* bad : {"1:34:56:78:9a:bc", "12:34:56:78:9a", "12:34:56:78:9a:zz"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(ToObj(Write(mac, bad)).find("is not a valid MAC address"), std::string::npos);
    EXPECT_EQ(zd::PropertyI64(m_fixture->mac).read(), 0x123456789ABDLL);
  }

  wxPGProperty* flag = FixtureRow(m_fixture->flag);
  for (const auto& [text, value] : {std::pair{"True", 1}, {"true", 0}, {"False", 0}}) {
    zd::PropertyI(m_fixture->flag).write(1 - value);
    static_cast<PropertyObject*>(Data(flag))->WriteText(text);
    EXPECT_EQ(zd::PropertyI(m_fixture->flag).read(), value) << text;
  }
}

TEST_F(FixtureGridTest, TreeFollowsAddedRemovedAndRenamedComponents) {
  wxPGProperty* root = m_tree->GetRootRow();
  ASSERT_NE(root, nullptr);
  const unsigned before = root->GetChildCount();
  wxPGProperty* ipRow = FixtureRow(m_fixture->ipv4);
  wxPGProperty* limitedRow = FixtureRow(m_fixture->limited);

  const HOBJ added = m_fixture->AddInt("Added", 7);
  m_tree->Draw(true);
  ASSERT_EQ(root->GetChildCount(), before + 1);
  EXPECT_EQ(ToObj(root->Item(before)->GetName()), "Fixture/Added");
  EXPECT_EQ(FixtureRow(m_fixture->ipv4), ipRow) << "existing rows stay in place";

  ASSERT_EQ(zoPropListRemoveComp(added, 1), 0);
  m_tree->Draw(true);
  EXPECT_EQ(root->GetChildCount(), before);
  EXPECT_EQ(m_tree->FindRowData(added), nullptr);
  EXPECT_EQ(FixtureRow(m_fixture->limited), limitedRow);

  // Rename: the slot of Limited gets another component; that row and the later ones are rebuilt in order.
  const int slot = int(m_fixture->limited & 0xFFFF);
  ASSERT_EQ(zoPropListRemoveComp(m_fixture->limited, 1), 0);
  const HOBJ renamed = m_fixture->AddInt("Renamed", 3, slot);
  m_tree->Draw(true);
  EXPECT_EQ(root->GetChildCount(), before);
  ASSERT_NE(FixtureRow(renamed), nullptr);
  EXPECT_EQ(ToObj(FixtureRow(renamed)->GetName()), "Fixture/Renamed");
  EXPECT_EQ(root->Item(3), FixtureRow(renamed));
  EXPECT_EQ(FixtureRow(m_fixture->ipv4), ipRow) << "rows before the renamed one stay";
  EXPECT_EQ(ToObj(root->Item(4)->GetName()), "Fixture/Values");
}

}  // namespace propgrid::test

namespace propgrid::test {

TEST_F(FixtureGridTest, CommandsOnAVanishedComponentBecomeMessages) {
  wxPGProperty* row = FixtureRow(m_fixture->limited);
  ASSERT_NE(row, nullptr);
  m_frame->GetGridManager()->GetGrid()->SelectProperty(row, false);
  ASSERT_EQ(zoPropListRemoveComp(m_fixture->limited, 1), 0);
  for (int id : {int(idPopUpPropDetailedInfo), int(idPopUpPropRestoreDefault), int(idPopUpPropCopyToClipboard)}) {
    wxCommandEvent event(wxEVT_MENU, id);
    m_frame->GetEventHandler()->ProcessEvent(event);
  }
  const auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(ToObj(messages[0].text).starts_with("PropGridFrameBase::OnPopUpPropDetailedInfo: ")) << messages[0].text;
  EXPECT_EQ(ToObj(messages[0].caption), "Error");
  // The next redraw removes the row.
  m_tree->Draw(true);
  EXPECT_EQ(m_tree->FindRowData(m_fixture->limited), nullptr);
}

}  // namespace propgrid::test

namespace propgrid::test {

// The spin's + button writes while its row is selected; Restore Default then brings back the
// component's older change counter. The row still shows the default within one refresh period.
TEST_F(GridTest, RestoredDefaultAfterSpinClicksReachesTheSelectedRow) {
  wxPGProperty* gain = Row("Camera/Gain_dB");
  ASSERT_NE(gain, nullptr);
  auto* data = dynamic_cast<PropertyObject*>(Data(gain));
  ASSERT_NE(data, nullptr);
  const HOBJ h = data->GetHandle();
  ASSERT_TRUE(zd::Component(h).isDefault());
  const wxString defaultText = data->GetValueText();
  wxPropertyGrid* grid = m_frame->GetGridManager()->GetGrid();
  ASSERT_TRUE(grid->SelectProperty(gain, true));
  auto* spin = wxDynamicCast(grid->GetEditorControl(), wxSpinCtrlDbl);
  ASSERT_NE(spin, nullptr) << "the row has no spin editor";
  wxSpinButton* button = nullptr;
  for (wxWindow* child : spin->GetChildren())
    if (auto* b = dynamic_cast<wxSpinButton*>(child)) button = b;
  ASSERT_NE(button, nullptr);
  for (int click = 0; click < 2; ++click) {
    wxSpinEvent up(wxEVT_SPIN_UP, button->GetId());
    up.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(up);
    Pump();
  }
  ASSERT_EQ(zd::PropertyF(h).read(), 0.5) << "two clicks of 0.25 dB";
  // The frame's refresh timer, counted before its own handler runs (the test's binding comes first).
  auto ticks = std::make_shared<int>(0);  // shared: the binding stays with the frame after the test
  m_frame->Bind(wxEVT_TIMER, [ticks](wxTimerEvent& event) {
    ++*ticks;
    event.Skip();
  });
  const auto refreshes = [&](int periods) {
    const int until = *ticks + periods;
    return WaitFor([&] { return *ticks >= until; }, 10000);
  };
  // The refresh runs while the row shows what the device holds.
  ASSERT_TRUE(refreshes(2));
  EXPECT_EQ(ToObj(gain->GetValueAsString()), "0.500 dB");

  Command(gain, idPopUpPropRestoreDefault);
  ASSERT_TRUE(zd::Component(h).isDefault());
  ASSERT_EQ(grid->GetSelection(), gain);
  ASSERT_TRUE(refreshes(1));
  EXPECT_EQ(ToObj(gain->GetValueAsString()), ToObj(defaultText)) << "the row kept the spin's value";
  EXPECT_FALSE(gain->HasFlag(wxPG_PROP_MODIFIED));
}

TEST_F(GridTest, RowsFollowTheDeviceAtTheNextRefresh) {
  wxPGProperty* bar = Row("Camera/TestImageBarWidth");
  zd::PropertyI(Data(bar)->GetHandle()).write(50);
  m_frame->UpdateGrid();
  EXPECT_EQ(ToObj(bar->GetValueAsString()), "50");
  EXPECT_TRUE(bar->HasFlag(wxPG_PROP_MODIFIED)) << "not at its default any more";

  // The virtual device shows the image-directory features only in that test mode.
  wxPGProperty* directory = Row("Camera/ImageDirectory");
  ASSERT_TRUE(directory->HasFlag(wxPG_PROP_HIDDEN));
  zd::PropertyI(Data("Camera/TestMode")->GetHandle()).write(12);
  m_frame->UpdateGrid();
  EXPECT_FALSE(Row("Camera/ImageDirectory")->HasFlag(wxPG_PROP_HIDDEN));
  EXPECT_TRUE(Row("Camera/UserData")->HasFlag(wxPG_PROP_HIDDEN));
  EXPECT_EQ(ToObj(Row("Camera/TestMode")->GetValueAsString()), "ImageDirectory");
}

}  // namespace propgrid::test
