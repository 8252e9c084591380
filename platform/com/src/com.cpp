// COM subset: GUID texts, CUnknown, task memory.
#include "platform/com.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace platform {

// The result is 38 characters with braces and dashes, so it fits the 40-byte buffer together with
// its terminator.
std::string GuidToString(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

namespace {
// Reads without a bounds check, so the caller must have checked the length of text first. For "1F"
// the value goes 1, then 1 * 16 + 15 = 31.
bool hexValue(const std::string& text, std::size_t pos, std::size_t digits, uint64_t* value) {
  *value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    *value = *value * 16 + uint64_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return true;
}
}  // namespace

// Braces are optional and hex digits may be in either case. Any other deviation in length, dashes
// or digits gives an empty result, not a partly filled GUID.
std::optional<GUID> GuidFromString(const std::string& input) {
  std::string text = input;
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return {};
  GUID g;
  uint64_t v = 0;
  if (!hexValue(text, 0, 8, &v)) return {};
  g.Data1 = uint32_t(v);
  if (!hexValue(text, 9, 4, &v)) return {};
  g.Data2 = uint16_t(v);
  if (!hexValue(text, 14, 4, &v)) return {};
  g.Data3 = uint16_t(v);
  // Start of each Data4 byte in the text; the step from 21 to 24 passes over the dash at 23.
  const std::size_t bytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!hexValue(text, bytePos[i], 2, &v)) return {};
    g.Data4[i] = uint8_t(v);
  }
  return g;
}

// An IUnknown whose calls go straight to the object's own count and interface lookup, even when
// the object has an outer one.
struct CUnknown::NonDelegatingAdapter final : IUnknown {
  explicit NonDelegatingAdapter(CUnknown* o) : object(o) {}
  HRESULT QueryInterface(REFIID iid, void** ppv) override { return object->NonDelegatingQueryInterface(iid, ppv); }
  uint32_t AddRef() override { return object->NonDelegatingAddRef(); }
  uint32_t Release() override { return object->NonDelegatingRelease(); }
  CUnknown* object;
};

CUnknown::CUnknown(const char* name, IUnknown* outer) : CBaseObject(name) {
  m_self = new NonDelegatingAdapter(this);
  // The outer object is stored without AddRef. Without an outer object, the owner is the object's
  // own adapter.
  m_owner = outer ? outer : m_self;
}

CUnknown::~CUnknown() { delete static_cast<NonDelegatingAdapter*>(m_self); }

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IUnknown) return GetInterface(m_self, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

uint32_t CUnknown::NonDelegatingAddRef() { return m_refCount.fetch_add(1) + 1; }

uint32_t CUnknown::NonDelegatingRelease() {
  // The new count is kept in a local because the members are gone after delete this.
  const uint32_t left = m_refCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT GetInterface(IUnknown* unknown, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = unknown;
  unknown->AddRef();
  return S_OK;
}

// A request for zero bytes still allocates one, so a null result means failure and nothing else.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

namespace {
struct ThreadCom {
  int count = 0;
  uint32_t model = 0;
};
thread_local ThreadCom t_com;
}  // namespace

HRESULT CoInitializeEx(void*, uint32_t model) {
  // A repeated call with the same model is counted and needs its own CoUninitialize; one refused
  // for a different model is not counted and must not be balanced.
  if (t_com.count > 0) {
    if (t_com.model != model) return RPC_E_CHANGED_MODE;
    ++t_com.count;
    return S_FALSE;
  }
  t_com.count = 1;
  t_com.model = model;
  return S_OK;
}

void CoUninitialize() {
  if (t_com.count > 0) --t_com.count;
}

}  // namespace platform
