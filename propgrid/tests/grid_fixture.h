// The virtual device VD000001 shown in a CwxDialogProp, and a small list of our own for the
// representations the virtual device has none of (IPv4, MAC, Boolean).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <wx/propgrid/manager.h>

#include "objmodel/objmodel.h"
#include "propgrid/device_prop_grid_frame.h"
#include "propgrid/prop_data.h"
#include "wx_test_environment.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace propgrid::test {

// A list "Fixture": IPv4 (int32), MAC (int64), Flag (int32 Boolean), Limited (int32 0..100),
// Values (int32 vector of 3), Run@ii method. Owns the list.
struct FixtureList {
  FixtureList();
  ~FixtureList();
  HOBJ AddInt(const char* name, int value, int index = -1);
  HLIST container = INVALID_ID, content = INVALID_ID;
  HLIST list = INVALID_ID;  // the slot of "Fixture" in its container
  HOBJ ipv4 = INVALID_ID, mac = INVALID_ID, flag = INVALID_ID, limited = INVALID_ID, values = INVALID_ID,
       run = INVALID_ID;
};

class GridTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The row whose component path ends with suffix (whole rows, not element rows).
  wxPGProperty* Row(const std::string& suffix) const;
  PropData* Data(const std::string& suffix) const { return Data(Row(suffix)); }
  static PropData* Data(wxPGProperty* row) { return row ? static_cast<PropData*>(row->GetClientData()) : nullptr; }
  wxPropertyGridPage* Page() const { return m_frame->GetDevicePage(); }
  // Selects the row and runs the popup command of that id.
  void Command(wxPGProperty* row, int id);
  // Sets the row's text as the user would and lets the row write it; the error text.
  wxString Write(wxPGProperty* row, const wxString& text);

  std::unique_ptr<zoORVANT::duzudav::DeviceManager> m_manager;
  zoORVANT::duzudav::Device* m_device = nullptr;
  CwxDialogProp* m_frame = nullptr;
};

}  // namespace propgrid::test
