// The picturectl control.
#include "picturectl_ctrl.h"

#include "picturectl_idl.h"
#include "picturectl_resources.h"
#include "platform/gdi/gdi.h"

using namespace platform;

// Implements a control that paints a plain gray area and offers an about box and a property page.
// The static factory links the class id to a creator function and handles registry entries; each
// control it creates sets up its own dispatch entries.
CpicturectlCtrl::CpicturectlCtrlFactory CpicturectlCtrl::factory;

CpicturectlCtrl::CpicturectlCtrlFactory::CpicturectlCtrlFactory()
    : COleObjectFactory(PICTURECTLLib::picturectl::clsid, kProgId, [] { return new CpicturectlCtrl; }) {}

bool CpicturectlCtrl::CpicturectlCtrlFactory::UpdateRegistry(bool registering) {
  if (!registering) return unregister();
  // The constructor passes the same kMiscStatus to SetMiscStatus, so registry and live control
  // agree.
  return registerControl(picturectl_res::LoadString(picturectl_res::IDS_PICTURECTL), picturectl_res::IDB_PICTURECTL,
                         kMiscStatus, PICTURECTLLib::LIBID, PICTURECTLLib::kMajor, PICTURECTLLib::kMinor);
}

CpicturectlCtrl::CpicturectlCtrl() {
  InitializeIIDs(&PICTURECTLLib::_Dpicturectl::iid, &PICTURECTLLib::_DpicturectlEvents::iid);
  SetMiscStatus(kMiscStatus);
  AddStockPropertyHwnd();
  AddDispatchMethod("AboutBox", DISPID_ABOUTBOX, [this] { AboutBox(); });
  AddPropertyPage(PICTURECTLLib::CLSID_PicturectlPropPage);
}

CpicturectlCtrl::~CpicturectlCtrl() = default;

void CpicturectlCtrl::OnDraw(HDC dc, const ole::RECT& bounds, const ole::RECT&) {
  // Fills the whole bounds, ignoring the invalid rectangle; a stock brush needs no deletion.
  gdi::FillRect(dc, &bounds, static_cast<HBRUSH>(gdi::GetStockObject(gdi::GRAY_BRUSH)));
}

void CpicturectlCtrl::DoPropExchange(ole::CPropExchange* exchange) {
  // The version is exchanged ahead of the base class properties; loading and saving share this
  // order.
  ExchangeVersion(exchange, kVersion);
  COleControl::DoPropExchange(exchange);
}

void CpicturectlCtrl::OnResetState() { COleControl::OnResetState(); }

void CpicturectlCtrl::AboutBox() {
  const ole::DialogTemplate* about = picturectl_res::FindDialog(picturectl_res::IDD_ABOUTBOX_PICTURECTL);
  // Without the template the call quietly does nothing.
  if (!about) return;
  ole::CDialog dialog(*about);
  dialog.DoModal();
}
