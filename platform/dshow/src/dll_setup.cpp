// Class objects over factory templates and the registration of a server's classes and filters.
#include "platform/dshow_server.h"

#include <atomic>
#include <new>

#include "platform/registry.h"
#include "platform/registry_w.h"

namespace platform {

namespace {

std::atomic<long> g_serverLocks{0};

class CClassFactory final : public IClassFactory {
 public:
  explicit CClassFactory(const CFactoryTemplate* t) : m_template(t) {}
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    const uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating outer object must ask for our inner unknown.
    if (outer && iid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* object = m_template->m_lpfnNew(outer, &hr);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    object->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(iid, ppv);
    object->NonDelegatingRelease();  // a failed object goes here
    return hr;
  }
  HRESULT LockServer(int lock) override {
    if (lock) ++g_serverLocks;
    else --g_serverLocks;
    return S_OK;
  }

 private:
  const CFactoryTemplate* m_template;
  std::atomic<uint32_t> m_refs{0};
};

bool writeText(const std::string& path, const std::string& name, const std::string& text) {
  RegKey key = kRegInvalidKey;
  uint32_t disposition = 0;
  if (RegCreateKey(HKEY_LOCAL_MACHINE, path, kRegOptionNonVolatile, &key, &disposition) != kRegSuccess) return false;
  const bool ok = RegSetValue(key, name, kRegSz, text.c_str(), uint32_t(text.size() + 1)) == kRegSuccess;
  RegCloseKey(key);
  return ok;
}

HRESULT registerSetupFilter(IFilterMapper2* mapper, const AMOVIESETUP_FILTER& setup) {
  std::vector<REGPINTYPES> types;
  std::vector<REGFILTERPINS2> pins;
  types.reserve(16);
  for (uint32_t p = 0; p < setup.nPins; ++p) {
    const AMOVIESETUP_PIN& pin = setup.lpPin[p];
    const std::size_t first = types.size();
    for (uint32_t t = 0; t < pin.nTypes; ++t) types.push_back({pin.lpTypes[t].clsMajorType, pin.lpTypes[t].clsMinorType});
    REGFILTERPINS2 reg{};
    reg.dwFlags = (pin.bRendered ? 0x2u : 0u) | (pin.bOutput ? REG_PINFLAG_B_OUTPUT : 0u) | (pin.bZero ? 0x1u : 0u) |
                  (pin.bMany ? 0x4u : 0u);
    reg.cInstances = 1;
    reg.nMediaTypes = pin.nTypes;
    reg.lpMediaType = types.data() + first;
    pins.push_back(reg);
  }
  const REGFILTER2 filter{2, setup.dwMerit, uint32_t(pins.size()), pins.data()};
  return mapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                &filter);
}

}  // namespace

HRESULT DllGetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid,
                                       void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < count; ++i) {
    if (*templates[i].m_ClsID != clsid) continue;
    auto* factory = new (std::nothrow) CClassFactory(&templates[i]);
    if (!factory) return E_OUTOFMEMORY;
    return GetInterface(factory, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNowFromTemplates() {
  return ObjectCount::value() == 0 && g_serverLocks.load() == 0 ? S_OK : S_FALSE;
}

void DllInitTemplates(const CFactoryTemplate* templates, int count, bool loading) {
  for (int i = 0; i < count; ++i)
    if (templates[i].m_lpfnInit) templates[i].m_lpfnInit(loading, templates[i].m_ClsID);
}

HRESULT AMovieDllRegisterServer2(bool registering, const CFactoryTemplate* templates, int count,
                                 const std::string& modulePath) {
  HRESULT first = S_OK;
  auto note = [&first](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  };
  for (int i = 0; i < count; ++i) {
    const std::string key = "SOFTWARE\\Classes\\CLSID\\" + GuidToString(*templates[i].m_ClsID);
    if (registering) {
      const bool ok = writeText(key, "", WideToUtf8(templates[i].m_Name)) &&
                      writeText(key + "\\InprocServer32", "", modulePath) &&
                      writeText(key + "\\InprocServer32", "ThreadingModel", "Both");
      if (!ok) note(E_ACCESSDENIED);
    }
  }
  InstallFilterMapperClass();
  IFilterMapper2* mapper = nullptr;
  const HRESULT created = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                           reinterpret_cast<void**>(&mapper));
  for (int i = 0; i < count; ++i) {
    const AMOVIESETUP_FILTER* setup = templates[i].m_pAMovieSetup_Filter;
    if (setup && mapper) {
      // Registering again rewrites every value of the listing in place, so a server registered before costs
      // reads only.
      if (registering) {
        note(registerSetupFilter(mapper, *setup));
      } else {
        const HRESULT removed = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
        if (removed != HRESULT_ERROR_FILE_NOT_FOUND) note(removed);
      }
    } else if (setup) {
      note(created);
    }
    if (!registering) {
      const long rc = RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\" + GuidToString(*templates[i].m_ClsID));
      if (rc != kRegSuccess && rc != kRegFileNotFound) note(E_ACCESSDENIED);
    }
  }
  if (mapper) mapper->Release();
  return first;
}

}  // namespace platform
