// The property page "Capture Settings".
#include "property_page.h"

#include <algorithm>
#include <new>

#include <wx/nativewin.h>

#include "platform/win32/win32.h"
#include "propgrid/device_prop_grid_frame.h"
#include "wx_dll_app.h"
#include "x_window.h"

using namespace platform;

namespace {

// The wx window over a container's X window; the page's grid is a child of it.
class PageContainer : public wxNativeContainerWindow {
 public:
  explicit PageContainer(unsigned long xwindow) : wxNativeContainerWindow(wxNativeContainerWindowId(xwindow)) {}
  // A native window has no title of its own; hosts that list wx's top-level windows may still ask.
  wxString GetTitle() const override { return wxString(); }
  void SetTitle(const wxString&) override {}
  // Takes a frame whose grid sits in this window, for when the window has gone before the page closed:
  // its widgets cannot be touched until wx has read of that, and then they go with this window.
  void Adopt(CwxDialogProp* frame) { m_orphan = frame; }
  void OnNativeDestroyed() override {
    CwxDialogProp* orphan = m_orphan.get();
    wxNativeContainerWindow::OnNativeDestroyed();  // deletes this, the grid and its trees
    delete orphan;
  }

 private:
  wxWeakRef<CwxDialogProp> m_orphan;
};

}  // namespace

CUnknown* COrvantDuzudavProp::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* page = new (std::nothrow) COrvantDuzudavProp(outer);
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}

COrvantDuzudavProp::~COrvantDuzudavProp() { DestroyFrame(); }

HRESULT COrvantDuzudavProp::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == ole::IID_IPropertyPage) return GetInterface(static_cast<ole::IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(iid, ppv);
}

uint32_t COrvantDuzudavProp::NonDelegatingAddRef() { return std::max<uint32_t>(++m_refCount, 1); }

// The last release lets go of the site and of the object (which notifies the pin) first.
uint32_t COrvantDuzudavProp::NonDelegatingRelease() {
  const uint32_t left = --m_refCount;
  if (left != 0) return left;
  m_refCount = 1;
  SetPageSite(nullptr);
  SetObjects(0, nullptr);
  delete this;
  return 0;
}

HRESULT COrvantDuzudavProp::SetPageSite(ole::IPropertyPageSite* site) {
  if (site && !m_pPageSite) {
    site->AddRef();
    m_pPageSite = site;
    return S_OK;
  }
  if (!site && m_pPageSite) {
    m_pPageSite->Release();
    m_pPageSite = nullptr;
    return S_OK;
  }
  return site ? E_UNEXPECTED : S_OK;
}

HRESULT COrvantDuzudavProp::SetObjects(uint32_t count, IUnknown** objects) {
  if (count == 1) {
    if (!objects || !objects[0]) return E_POINTER;
    m_bObjectSet = true;
    if (m_pObject) {  // a second object without "none" between: the first is given back
      m_pObject->Release();
      m_pObject = nullptr;
    }
    void* object = nullptr;
    if (FAILED(objects[0]->QueryInterface(IID_IOrvantDuzudav, &object))) return E_NOINTERFACE;
    if (!object) return E_FAIL;
    m_pObject = static_cast<IOrvantDuzudav*>(object);
    m_bNotifyOnRelease = true;
    return S_OK;
  }
  if (count == 0) {
    m_bObjectSet = false;
    if (m_pObject) {
      if (m_bNotifyOnRelease) m_pObject->NotifySettingsChanged();
      m_pObject->Release();
      m_pObject = nullptr;
      m_bNotifyOnRelease = false;
    }
    return S_OK;
  }
  return E_UNEXPECTED;
}

zoORVANT::duzudav::Device* COrvantDuzudavProp::openDevice() {
  zoORVANT::duzudav::Device* device = nullptr;
  if (!m_pObject || FAILED(m_pObject->GetDevice(&device)) || !device) return nullptr;
  HDRV hDrv = INVALID_ID;
  DMR_GetDriverHandle(device->deviceHandle(), &hDrv);
  return hDrv == INVALID_ID ? nullptr : device;
}

// Inside the container's window when the container gives one (a window of our layer or an application's
// attached X window): the grid then sits at the rectangle in it. Otherwise the grid is a top-level frame of
// its own sized like the rectangle. Each activation builds it afresh.
HRESULT COrvantDuzudavProp::Activate(HWND parent, const ole::RECT* rect, int) {
  if (!rect) return E_POINTER;
  if (!m_bObjectSet) return E_UNEXPECTED;
  const unsigned long parentWindow = parent ? win32::XWindowOf(parent) : 0;
  if (parent && (!parentWindow || !XWindowExists(parentWindow))) return E_INVALIDARG;
  zoORVANT::duzudav::Device* device = openDevice();
  if (!device || !WxDllStartup()) return S_OK;
  const wxSize size(std::max(int(rect->right - rect->left), 1), std::max(int(rect->bottom - rect->top), 1));
  try {
    if (!m_pFrame) {
      m_pFrame = new CwxDialogProp("Capture Settings", doSelectedFeatures | doDisplayNames, CwxDialogProp::LogPane::None);
      if (parentWindow) {
        auto* container = new PageContainer(parentWindow);
        if (!container->GetHandle()) {  // the window went meanwhile
          delete container;
          DestroyFrame();
          return E_INVALIDARG;
        }
        m_pContainer = container;
        m_containerWindow = parentWindow;
        m_pFrame->HostGrid(container, wxPoint(0, 0), size);
        container->Show();  // sized once shown: before, the size is not passed on to its X window
        container->SetSize(int(rect->left), int(rect->top), size.x, size.y);
      } else {
        m_pFrame->SetClientSize(size);
      }
    }
    m_pFrame->BuildDeviceTrees(*device);
    if (wxTheApp) wxTheApp->SetTopWindow(m_pFrame.get());
  } catch (const zoORVANT::duzudav::OrvantDuzudavException&) {
    // A device that went away meanwhile: the page shows what it could build.
  }
  return Move(rect);
}

void COrvantDuzudavProp::DestroyFrame() {
  CwxDialogProp* frame = m_pFrame.get();
  auto* container = static_cast<PageContainer*>(m_pContainer.get());
  m_pFrame = nullptr;
  m_pContainer = nullptr;
  if (container && !XWindowExists(m_containerWindow)) {
    // The container destroyed its window first. Until wx has read of that, anything done to the grid's
    // widgets would address the gone window, which ends the process; so they go later, all together.
    if (frame) {
      frame->StopRefresh();
      container->Adopt(frame);
    }
    m_containerWindow = 0;
    return;
  }
  m_containerWindow = 0;
  if (frame) {
    frame->DeleteTrees();
    delete frame;  // a hosted grid goes with it
  }
  delete container;
}

HRESULT COrvantDuzudavProp::Deactivate() {
  if (!m_bObjectSet) return E_UNEXPECTED;
  try {
    if (zoORVANT::duzudav::Device* device = openDevice()) {
      const std::string name = "capfilterSetting" + device->serial.readS() + device->family.readS();
      zoORVANT::duzudav::FunctionInterface functions(device);
      HDRV hDrv = device->driverHandle();
      if (hDrv == INVALID_ID) DMR_GetDriverHandle(device->deviceHandle(), &hDrv);
      DMR_SaveSetting(hDrv, name.c_str(), 1, 1);  // the page closes whatever the save gives
    }
  } catch (const zoORVANT::duzudav::OrvantDuzudavException&) {
  }
  DestroyFrame();
  return S_OK;
}

HRESULT COrvantDuzudavProp::GetPageInfo(ole::PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  info->pszTitle = "Capture Settings";
  info->size = ole::SIZE{kPageWidth, kPageHeight};
  info->pszDocString.clear();
  info->pszHelpFile.clear();
  info->dwHelpContext = 0;
  return S_OK;
}

HRESULT COrvantDuzudavProp::Show(uint32_t) { return S_OK; }
HRESULT COrvantDuzudavProp::Move(const ole::RECT* rect) { return rect ? S_OK : E_POINTER; }
HRESULT COrvantDuzudavProp::IsPageDirty() { return S_FALSE; }
HRESULT COrvantDuzudavProp::Apply() { return m_bObjectSet && m_pPageSite ? S_OK : E_UNEXPECTED; }
HRESULT COrvantDuzudavProp::Help(const char*) { return E_NOTIMPL; }
HRESULT COrvantDuzudavProp::TranslateAccelerator(win32::MSG*) { return E_NOTIMPL; }
