// picturectl's property page.
#include "picturectl_prop_page.h"

#include "picturectl_idl.h"
#include "picturectl_resources.h"

// Registers the page's class and creates page objects through a static factory, whose lambda
// returns a new page per call.
CpicturectlPropPage::CpicturectlPropPageFactory CpicturectlPropPage::factory;

CpicturectlPropPage::CpicturectlPropPageFactory::CpicturectlPropPageFactory()
    : COleObjectFactory(PICTURECTLLib::CLSID_PicturectlPropPage, kProgId, [] { return new CpicturectlPropPage; }) {}

bool CpicturectlPropPage::CpicturectlPropPageFactory::UpdateRegistry(bool registering) {
  if (!registering) return unregister();
  return registerPage(picturectl_res::LoadString(picturectl_res::IDS_PICTURECTL_PPG));
}

// The dialog template is dereferenced unchecked, so this id must stay among those FindDialog
// knows; for others it returns null.
CpicturectlPropPage::CpicturectlPropPage()
    : COlePropertyPage(*picturectl_res::FindDialog(picturectl_res::IDD_PROPPAGE_PICTURECTL),
                       picturectl_res::LoadString(picturectl_res::IDS_PICTURECTL_PPG_CAPTION)) {}
