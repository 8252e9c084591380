// The property page "Capture Settings" over a slot's filter on the virtual device, under an X server of
// its own: activation starts wx and shows the device's features in a top-level grid frame, or inside the
// container's X window when it gives one; a value changed in the grid reaches the device, and closing the
// page destroys the frame.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#undef Status
#undef Bool
#undef None

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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

// A host program's own X window, attached to the window layer as such a host gives it to the page.
class ContainerWindow {
 public:
  ContainerWindow() : m_display(XOpenDisplay(nullptr)) {
    if (!m_display) return;
    const int screen = DefaultScreen(m_display);
    m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, 600, 620, 0, 0,
                                   WhitePixel(m_display, screen));
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
    m_handle = win32::AttachWindow(m_window);
  }
  ~ContainerWindow() {
    if (m_handle) win32::DetachWindow(m_handle);
    if (m_window) XDestroyWindow(m_display, m_window);
    if (m_display) XCloseDisplay(m_display);
  }
  HWND handle() const { return m_handle; }
  // The host destroys its window while the page may still be in it.
  void destroy() {
    XDestroyWindow(m_display, m_window);
    XSync(m_display, False);
    m_window = 0;
  }
  // x, y, width and height of each child window, in stacking order.
  std::vector<std::vector<int>> children() const {
    std::vector<std::vector<int>> result;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!m_window || !XQueryTree(m_display, m_window, &root, &parent, &children, &count)) return result;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      XGetWindowAttributes(m_display, children[i], &a);
      result.push_back({a.x, a.y, a.width, a.height});
    }
    if (children) XFree(children);
    return result;
  }

 private:
  Display* m_display;
  ::Window m_window = 0;
  HWND m_handle = nullptr;
};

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
  // Activates the page inside parent's window at rect; waits for the grid on screen.
  wxPropertyGridManager* ActivateIn(HWND parent, const ole::RECT& rect) {
    EXPECT_EQ(m_page->Activate(parent, &rect, 0), S_OK);
    wxPropertyGridManager* grid = nullptr;
    EXPECT_TRUE(PumpUntil([&] {
      grid = dynamic_cast<wxPropertyGridManager*>(wxWindow::FindWindowByName("wxPropertyGridManager"));
      return grid && grid->IsShownOnScreen();
    }));
    return grid;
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

  // The grid shows the device's values and lists, and a value changed in it reaches the device.
  void ExpectDeviceShownAndEditable(wxPropertyGridManager* grid) {
    ASSERT_NE(grid, nullptr);
    wxPGProperty* width = Row(*grid, "Camera/Aoi/W");
    ASSERT_NE(width, nullptr) << "the camera settings are not in the grid";
    const HOBJ deviceWidth = DeviceProperty("Camera/Aoi/W");
    int value = -1;
    ASSERT_EQ(OBJ_GetI(deviceWidth, &value, 0), 0);
    EXPECT_EQ(width->GetValueAsString().ToStdString(), std::to_string(value));
    for (const char* row : {"Info/DriverVersion", "Statistics/FrameCount", "System/RequestCount"})
      EXPECT_NE(Row(*grid, row), nullptr) << row;
    const int wanted = value == 320 ? 256 : 320;
    ASSERT_TRUE(grid->GetGrid()->ChangePropertyValue(width, wxString::Format("%d", wanted)));
    EXPECT_TRUE(PumpUntil([&] { return OBJ_GetI(deviceWidth, &value, 0) == 0 && value == wanted; }))
        << "the device holds " << value;
    EXPECT_EQ(g_messages, 0);
  }

  CSourceOrvantDuzudav* m_filter = nullptr;
  IUnknown* m_pinObject = nullptr;
  ole::IPropertyPage* m_page = nullptr;
};

TEST_F(PropertyPage, ActivationShowsTheDevicesFeaturesAndAnEditReachesTheDevice) {
  ExpectDeviceShownAndEditable(Activate());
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

// A container that gives its X window: the page is a child window of it at the rectangle, no frame of its
// own shows, and the grid works there as in a frame; closing the page takes the child away.
TEST_F(PropertyPage, InsideTheContainersWindow) {
  ContainerWindow container;
  ASSERT_NE(container.handle(), nullptr);
  HWND bogus = reinterpret_cast<HWND>(std::intptr_t(0x7777));
  EXPECT_EQ(m_page->Activate(bogus, &kPageRect, 0), E_INVALIDARG);
  const ole::RECT place{20, 30, 20 + COrvantDuzudavProp::kPageWidth, 30 + COrvantDuzudavProp::kPageHeight};
  wxPropertyGridManager* grid = ActivateIn(container.handle(), place);
  ASSERT_NE(grid, nullptr);
  const std::vector<std::vector<int>> atTheRectangle{{20, 30, 485, 525}};
  EXPECT_TRUE(PumpUntil([&] { return container.children() == atTheRectangle; }, 10000))
      << "children: " << testing::PrintToString(container.children());
  EXPECT_EQ(grid->GetSize(), wxSize(485, 525));
  for (wxWindow* window : wxTopLevelWindows) EXPECT_FALSE(window->GetLabel() == "Capture Settings" && window->IsShown());
  ExpectDeviceShownAndEditable(grid);
  // The refresh runs for a grid that is shown in the container (the frame itself never is).
  const HOBJ deviceWidth = DeviceProperty("Camera/Aoi/W");
  ASSERT_EQ(OBJ_SetI(deviceWidth, 288, 0), 0);
  EXPECT_TRUE(PumpUntil([&] {
    wxPGProperty* width = Row(*grid, "Camera/Aoi/W");
    return width && width->GetValueAsString() == "288";
  }, 5000)) << "the row does not follow the device";

  EXPECT_EQ(m_page->Deactivate(), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return container.children().empty(); }));
  EXPECT_EQ(wxWindow::FindWindowByName("wxPropertyGridManager"), nullptr);
}

// The container destroys its window first, while the grid refreshes in it and right before it closes
// the page: the host goes on, and the page closes and opens again.
TEST_F(PropertyPage, ContainerDestroysItsWindowFirst) {
  {
    ContainerWindow container;
    ASSERT_NE(ActivateIn(container.handle(), kPageRect), nullptr);
    container.destroy();
    EXPECT_TRUE(PumpUntil([] { return wxWindow::FindWindowByName("wxPropertyGridManager") == nullptr; }));
    PumpUntil([] { return false; }, 1600);  // two refresh periods over the gone grid
    EXPECT_EQ(m_page->Deactivate(), S_OK);
  }
  {
    ContainerWindow container;
    ASSERT_NE(ActivateIn(container.handle(), kPageRect), nullptr);
    container.destroy();
    EXPECT_EQ(m_page->Deactivate(), S_OK);  // before wx has read of the destruction
    EXPECT_TRUE(PumpUntil([] { return wxWindow::FindWindowByName("wxPropertyGridManager") == nullptr; }));
  }
  ContainerWindow container;
  ExpectDeviceShownAndEditable(ActivateIn(container.handle(), kPageRect));
  EXPECT_EQ(m_page->Deactivate(), S_OK);
}

}  // namespace
