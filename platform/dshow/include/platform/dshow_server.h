// The in-process server part of our DirectShow base classes: factory templates, class objects over
// them, and the registration of a server's classes and filters.
#pragma once

#include <string>

#include "platform/com_server.h"
#include "platform/dshow_controls.h"

namespace platform {

struct AMOVIESETUP_MEDIATYPE {
  const GUID* clsMajorType;
  const GUID* clsMinorType;
};
struct AMOVIESETUP_PIN {
  const wchar_t* strName;
  bool bRendered;
  bool bOutput;
  bool bZero;
  bool bMany;
  const CLSID* clsConnectsToFilter;
  const wchar_t* strConnectsToPin;
  uint32_t nTypes;
  const AMOVIESETUP_MEDIATYPE* lpTypes;
};
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const wchar_t* strName;
  uint32_t dwMerit;
  uint32_t nPins;
  const AMOVIESETUP_PIN* lpPin;
};

// Makes an object with no reference yet; the result of making it goes to *phr.
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* outer, HRESULT* phr);
using LPFNInitRoutine = void (*)(bool loading, const CLSID* clsid);

struct CFactoryTemplate {
  const wchar_t* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;
};

// A class object for the first template with that class id; CLASS_E_CLASSNOTAVAILABLE for others.
HRESULT DllGetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid,
                                       void** ppv);
// S_OK when no object of the server lives and no class object is locked.
HRESULT DllCanUnloadNowFromTemplates();
// Runs the templates' init functions at load (true) or unload (false).
void DllInitTemplates(const CFactoryTemplate* templates, int count, bool loading);

// Writes (or removes) each template's class key with the module's path and ThreadingModel "Both",
// and lists (or unlists) each template's setup filter in the default filter category through the
// filter mapper. The first failure is returned; "not found" on removal counts as success.
HRESULT AMovieDllRegisterServer2(bool registering, const CFactoryTemplate* templates, int count,
                                 const std::string& modulePath);

}  // namespace platform
