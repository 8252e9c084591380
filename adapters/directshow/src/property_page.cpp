// The property page "Capture Settings".
#include "property_page.h"

#include <algorithm>
#include <new>

#include "propgrid/device_prop_grid_frame.h"
#include "wx_dll_app.h"

using namespace platform;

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

// The grid is a top-level frame of its own (the host's page window is an X11 window of our layer,
// which wx cannot adopt), sized like the page's rectangle. Each activation builds it afresh.
HRESULT COrvantDuzudavProp::Activate(HWND, const ole::RECT* rect, int) {
  if (!rect) return E_POINTER;
  if (!m_bObjectSet) return E_UNEXPECTED;
  zoORVANT::duzudav::Device* device = openDevice();
  if (!device || !WxDllStartup()) return S_OK;
  try {
    if (!m_pFrame) {
      m_pFrame = new CwxDialogProp("Capture Settings", doSelectedFeatures | doDisplayNames, CwxDialogProp::LogPane::None);
      m_pFrame->SetClientSize(std::max(int(rect->right - rect->left), 1), std::max(int(rect->bottom - rect->top), 1));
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
  if (!frame) return;
  m_pFrame = nullptr;
  frame->DeleteTrees();
  delete frame;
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
