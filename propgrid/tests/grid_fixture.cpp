// The virtual device in a property grid frame, and a small object-model list of our own.
#include "grid_fixture.h"

#include <wx/propgrid/propgrid.h>

namespace propgrid::test {

namespace {

void SetRepresentation(HOBJ h, int representation) {
  UParam p{};
  p.type = ptRepresentation;
  p.value.intVal = representation;
  ASSERT_EQ(zoCompSetParam(h, cpRepresentation, &p, 1, 1), 0);
}

HOBJ Register(HLIST list, const char* name, int type, unsigned count, int flags, int index = -1) {
  HOBJ h = index < 0 ? OBJMODEL_REGISTER_APPEND : HOBJ(index);
  EXPECT_EQ(zoPropListRegisterProp(list, name, type, count, flags, "", &h, 0), 0) << name;
  return h;
}

int64_t RunMethod(HOBJ, HOBJ, UParam*, unsigned, UParam* params, unsigned count) {
  return count == 2 ? params[0].value.intVal + params[1].value.intVal : -1;
}

}  // namespace

FixtureList::FixtureList() {
  constexpr int rw = cfReadAccess | cfWriteAccess;
  EXPECT_EQ(zoPropListCreate(&container, "FixtureContainer", 0, rw, 0), 0);
  EXPECT_EQ(zoPropListCreate(&content, "Fixture", 0, rw, 0), 0);
  HOBJ slot = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(zoPropListRegisterList(container, content, &slot, 0), 0);
  list = slot;
  ipv4 = Register(content, "IPv4", vtInt, 1, rw);
  SetRepresentation(ipv4, crIPv4Address);
  mac = Register(content, "MAC", vtInt64, 1, rw);
  SetRepresentation(mac, crMACAddress);
  flag = Register(content, "Flag", vtInt, 1, rw);
  SetRepresentation(flag, crBoolean);
  limited = Register(content, "Limited", vtInt, 1, rw);
  zoORVANT::duzudav::PropertyI(limited).write(100, -1);
  zoORVANT::duzudav::PropertyI(limited).write(0, -2);
  zoORVANT::duzudav::PropertyI(limited).write(50);
  values = Register(content, "Values", vtInt, 3, rw | cfShouldBeDisplayedAsList);
  HOBJ method = OBJMODEL_REGISTER_APPEND;
  EXPECT_EQ(zoPropListRegisterMethod(content, "Run@iii", &RunMethod, nullptr, 0, rw, &method, 0), 0);
  run = method;
}

FixtureList::~FixtureList() { zoPropListDelete(container, 1); }

HOBJ FixtureList::AddInt(const char* name, int value, int index) {
  const HOBJ h = Register(content, name, vtInt, 1, cfReadAccess | cfWriteAccess, index);
  zoORVANT::duzudav::PropertyI(h).write(value);
  return h;
}

void GridTest::SetUp() {
  m_manager = std::make_unique<zoORVANT::duzudav::DeviceManager>();
  m_device = m_manager->findDeviceBySerial("VD000001");
  ASSERT_NE(m_device, nullptr) << "the virtual device VD000001 is not listed";
  m_frame = new CwxDialogProp("VD000001");
  m_frame->BuildDeviceTrees(*m_device);
  ASSERT_FALSE(m_frame->GetTrees().empty());
  if (!Row("Camera/Aoi/W")) {
    std::string rows;
    for (wxPropertyGridIterator it = Page()->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
      rows += ToObj((*it)->GetName()) + "\n";
    FAIL() << "the camera settings are not shown; rows:\n" << rows;
  }
  TakeMessages();
}

void GridTest::TearDown() {
  if (m_frame) {
    m_frame->DeleteTrees();
    m_frame->Destroy();
    Pump();
  }
  m_frame = nullptr;
  if (m_device) m_device->close();
  m_manager.reset();
}

wxPGProperty* GridTest::Row(const std::string& suffix) const {
  for (wxPropertyGridIterator it = Page()->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
    PropData* data = Data(*it);
    auto* property = dynamic_cast<PropertyObject*>(data);
    if (!data || (property && property->m_isElement)) continue;
    const std::string path = ToObj(data->GetPath());
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        (path.size() == suffix.size() || path[path.size() - suffix.size() - 1] == '/'))
      return *it;
  }
  return nullptr;
}

void GridTest::Command(wxPGProperty* row, int id) {
  ASSERT_NE(row, nullptr);
  m_frame->GetGridManager()->GetGrid()->SelectProperty(row, false);
  wxCommandEvent event(wxEVT_MENU, id);
  m_frame->GetEventHandler()->ProcessEvent(event);
}

wxString GridTest::Write(wxPGProperty* row, const wxString& text) {
  wxString error;
  if (!row) {
    ADD_FAILURE() << "no row";
    return error;
  }
  row->SetValueFromString(text, wxPG_PROGRAMMATIC_VALUE | wxPG_FULL_VALUE);
  Data(row)->WriteToComponent(error);
  return error;
}

}  // namespace propgrid::test
