// The property page "Capture Settings" over a slot's filter on the virtual device, under an X server of
// its own: activation starts wx and shows the device's features in a top-level grid frame, a value changed
// in the grid reaches the device, and closing the page destroys the frame.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/propgrid/manager.h>
#include <wx/toplevel.h>

#include "property_page.h"
#include "propgrid/value_dialogs.h"
#include "source_filter.h"
#include "wx_dll_app.h"

using namespace platform;

namespace {

constexpr const char* kSerial = "VD000001";
constexpr CLSID kSlot0{0x3923A640, 0xBBFD, 0x4DDC, {0x9F, 0xE0, 0xD4, 0xC6, 0xE0, 0xBC, 0x53, 0xCA}};
constexpr ole::RECT kPageRect{0, 0, COrvantDuzudavProp::kPageWidth, COrvantDuzudavProp::kPageHeight};

int g_messages = 0;
int CountMessage(const wxString&, const wxString&, long) { return ++g_messages, wxID_OK; }

// The host's message loop: the page's windows run on this thread.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (wxTheApp) {
      wxTheApp->ProcessPendingEvents();
      wxTheApp->Yield(true);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

wxTopLevelWindow* PageFrame() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* frame = dynamic_cast<wxTopLevelWindow*>(window);
    if (frame && !frame->IsBeingDeleted() && frame->GetTitle() == "Capture Settings") return frame;
  }
  return nullptr;
}

// The row of a component path ending in suffix (row names are the components' paths).
wxPGProperty* Row(wxPropertyGridManager& grid, const std::string& suffix) {
  wxPropertyGridPage* page = grid.GetPage("Device Properties");
  if (!page) return nullptr;
  for (wxPropertyGridIterator it = page->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
    const std::string name = (*it)->GetName().ToStdString();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return *it;
  }
  return nullptr;
}

class PropertyPage : public testing::Test {
 protected:
  static void TearDownTestSuite() { WxDllCleanup(); }
  void SetUp() override {
    HRESULT hr = E_FAIL;
    m_filter = CSourceOrvantDuzudav::CreateInstance(nullptr, &hr, kSlot0, kSerial);
    ASSERT_NE(m_filter, nullptr);
    ASSERT_EQ(hr, S_OK);
    m_filter->NonDelegatingAddRef();
    ASSERT_EQ(m_filter->pin()->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_pinObject)),
              S_OK);
    CUnknown* page = COrvantDuzudavProp::CreateInstance(nullptr, &hr);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->NonDelegatingQueryInterface(ole::IID_IPropertyPage, reinterpret_cast<void**>(&m_page)), S_OK);
    ASSERT_EQ(m_page->SetObjects(1, &m_pinObject), S_OK);
    propgrid::SetMessageBoxHandler(&CountMessage);
  }
  void TearDown() override {
    if (m_page) {
      m_page->SetObjects(0, nullptr);
      m_page->Release();
    }
    if (m_pinObject) m_pinObject->Release();
    if (m_filter) m_filter->NonDelegatingRelease();
  }
  // Activates the page and waits for its frame on screen with the grid.
  wxPropertyGridManager* Activate() {
    EXPECT_EQ(m_page->Activate(nullptr, &kPageRect, 0), S_OK);
    if (!wxTheApp) {
      ADD_FAILURE() << "wx did not start (no X display?)";
      return nullptr;
    }
    wxTopLevelWindow* frame = nullptr;
    EXPECT_TRUE(PumpUntil([&] { return (frame = PageFrame()) && frame->IsShownOnScreen(); }));
    if (!frame) return nullptr;
    return dynamic_cast<wxPropertyGridManager*>(wxWindow::FindWindowByName("wxPropertyGridManager", frame));
  }
  HOBJ DeviceProperty(const char* path) {
    zoORVANT::duzudav::Device* device = nullptr;
    EXPECT_EQ(m_filter->pin()->GetDevice(&device), S_OK);
    HLIST base = INVALID_ID;
    EXPECT_EQ(DMR_FindList(device->driverHandle(), "Base", dmltSetting, 0, &base), DMR_NO_ERROR);
    HOBJ h = INVALID_ID;
    EXPECT_EQ(OBJ_GetHandle(base, path, &h), 0) << path;
    return h;
  }

  CSourceOrvantDuzudav* m_filter = nullptr;
  IUnknown* m_pinObject = nullptr;
  ole::IPropertyPage* m_page = nullptr;
};

TEST_F(PropertyPage, ActivationShowsTheDevicesFeaturesAndAnEditReachesTheDevice) {
  wxPropertyGridManager* grid = Activate();
  ASSERT_NE(grid, nullptr);
  wxPGProperty* width = Row(*grid, "Camera/Aoi/W");
  ASSERT_NE(width, nullptr) << "the camera settings are not in the grid";
  const HOBJ deviceWidth = DeviceProperty("Camera/Aoi/W");
  int value = -1;
  ASSERT_EQ(OBJ_GetI(deviceWidth, &value, 0), 0);
  EXPECT_EQ(width->GetValueAsString().ToStdString(), std::to_string(value));
  // The other lists the device recommends are shown too.
  for (const char* row : {"Info/DriverVersion", "Statistics/FrameCount", "System/RequestCount"})
    EXPECT_NE(Row(*grid, row), nullptr) << row;

  const int wanted = value == 320 ? 256 : 320;
  ASSERT_TRUE(grid->GetGrid()->ChangePropertyValue(width, wxString::Format("%d", wanted)));
  EXPECT_TRUE(PumpUntil([&] { return OBJ_GetI(deviceWidth, &value, 0) == 0 && value == wanted; }))
      << "the device holds " << value;
  EXPECT_EQ(g_messages, 0);

  EXPECT_EQ(m_page->Deactivate(), S_OK);
  EXPECT_TRUE(PumpUntil([] { return PageFrame() == nullptr; }));
}

// Each activation builds the frame afresh; a frame the user closed meanwhile is not touched again.
TEST_F(PropertyPage, ReactivationAndAUserClosedFrame) {
  ASSERT_NE(Activate(), nullptr);
  EXPECT_EQ(m_page->Deactivate(), S_OK);
  wxPropertyGridManager* grid = Activate();
  ASSERT_NE(grid, nullptr);
  EXPECT_NE(Row(*grid, "Camera/Aoi/W"), nullptr);
  int frames = 0;
  for (wxWindow* window : wxTopLevelWindows) frames += window->GetLabel() == "Capture Settings" ? 1 : 0;
  EXPECT_EQ(frames, 1);
  PageFrame()->Close(true);
  EXPECT_TRUE(PumpUntil([] { return PageFrame() == nullptr; }));
  EXPECT_EQ(m_page->Deactivate(), S_OK);
}

}  // namespace
