// The filter mapper: filter listings by category in the registry store's system scope.
#include "platform/dshow_controls.h"

#include <mutex>

#include "platform/registry.h"

namespace platform {

namespace {

// UTF-16 to UTF-8, so listings read back as the text they were given.
std::string utf8(const wchar_t* text) {
  // Each wchar_t is taken as one whole code point, and a null text gives an empty string.
  std::string out;
  for (; text && *text; ++text) {
    const uint32_t c = uint32_t(*text);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      // Two-byte form: the lead byte holds the upper five bits and the second byte the lower six.
      // For U+00E9 that is 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool setText(RegKey key, const std::string& name, const std::string& text) {
  // The size includes the terminating zero, so "abc" is stored as 4 bytes.
  return RegSetValue(key, name, kRegSz, text.c_str(), uint32_t(text.size() + 1)) == kRegSuccess;
}

bool setDword(RegKey key, const std::string& name, uint32_t value) {
  return RegSetValue(key, name, kRegDword, &value, sizeof value) == kRegSuccess;
}

// One object serves as both the mapper and its own class factory. It has no data members:
// everything a registration leaves behind is in the registry, under the key FilterInstanceKey
// builds.
class CFilterMapper2 final : public IFilterMapper2, public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The two bases sit at different addresses, so the cast has to match the interface asked for.
    // IUnknown is answered through the IFilterMapper2 base, which gives callers one identity to
    // compare.
    if (iid == IID_IUnknown || iid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
    if (iid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // One process-wide object: references do not own it.
  uint32_t AddRef() override { return 2; }
  // The constant counts never reach zero, so balanced or surplus releases do not destroy the
  // shared object.
  uint32_t Release() override { return 1; }

  // Hands out this same object instead of making a new one. The result is cleared first, so it is
  // null on the later refusals.
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (iid != IID_IUnknown && iid != IID_IFilterMapper2) return E_NOINTERFACE;
    return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
  }
  HRESULT LockServer(int) override { return S_OK; }

  HRESULT RegisterFilter(REFCLSID clsidFilter, const wchar_t* name, void** moniker, const CLSID* category,
                         const wchar_t* instance, const REGFILTER2* filter) override {
    if (!name || !filter) return E_POINTER;
    // No moniker is made, so the caller gets null here even when registration succeeds.
    if (moniker) *moniker = nullptr;
    const CLSID group = category ? *category : CLSID_LegacyAmFilterCategory;
    const std::string instanceName = instance ? utf8(instance) : GuidToString(clsidFilter);
    // The name becomes the last part of a key path. A backslash in it would reach into another
    // subkey, and an empty name would address the Instance key itself. The check comes before any
    // key is created.
    if (instanceName.empty() || instanceName.find_first_of("\\/") != std::string::npos) return E_INVALIDARG;
    RegKey key = kRegInvalidKey;
    uint32_t disposition = 0;
    if (RegCreateKey(HKEY_LOCAL_MACHINE, FilterInstanceKey(group, instanceName), kRegOptionNonVolatile, &key,
                     &disposition) != kRegSuccess)
      return E_ACCESSDENIED;
    uint32_t pinFlags = 0;
    // Merges the flags of all pins into one value: pins with 0x1 and 0x4 give 0x5. A null pin
    // array gives 0, while "Pins" still records cPins2.
    for (uint32_t i = 0; filter->rgPins2 && i < filter->cPins2; ++i) pinFlags |= filter->rgPins2[i].dwFlags;
    // The chain stops at the first write that fails. The key is closed on either outcome before
    // the result is returned.
    const bool ok = setText(key, "FriendlyName", utf8(name)) && setText(key, "CLSID", GuidToString(clsidFilter)) &&
                    setDword(key, "Merit", filter->dwMerit) && setDword(key, "Pins", filter->cPins2) &&
                    setDword(key, "PinFlags", pinFlags);
    RegCloseKey(key);
    return ok ? S_OK : E_ACCESSDENIED;
  }

  // Takes the same defaults as RegisterFilter for a null category or instance, so the same
  // arguments lead to the same key.
  HRESULT UnregisterFilter(const CLSID* category, const wchar_t* instance, REFCLSID filter) override {
    const CLSID group = category ? *category : CLSID_LegacyAmFilterCategory;
    const std::string instanceName = instance ? utf8(instance) : GuidToString(filter);
    if (instanceName.empty() || instanceName.find_first_of("\\/") != std::string::npos) return E_INVALIDARG;
    const long rc = RegDeleteTree(HKEY_LOCAL_MACHINE, FilterInstanceKey(group, instanceName));
    // A listing that does not exist gets its own error code, so callers can tell it from a refused
    // deletion.
    if (rc == kRegFileNotFound) return HRESULT_ERROR_FILE_NOT_FOUND;
    return rc == kRegSuccess ? S_OK : E_ACCESSDENIED;
  }
};

}  // namespace

// Shared by registration and removal so that both agree on the path. It does not check the
// instance name; both callers do that first.
std::string FilterInstanceKey(const CLSID& category, const std::string& instance) {
  return "SOFTWARE\\Classes\\CLSID\\" + GuidToString(category) + "\\Instance\\" + instance;
}

void InstallFilterMapperClass() {
  static CFilterMapper2* mapper = new CFilterMapper2;  // lives for the process
  static std::once_flag once;
  // Later or concurrent calls do not register again. The lambda needs no capture because mapper is
  // a static, already set when it runs.
  std::call_once(once, [] { CoRegisterClassObject(CLSID_FilterMapper2, mapper); });
}

}  // namespace platform
