// capfilter's class objects, process attach and detach, and the device-slot registration primitives.
#include "capfilter_server.h"

#include <array>
#include <string>
#include <utility>

#include "platform/module.h"
#include "property_page.h"
#include "registry_database.h"
#include "slot_table.h"
#include "source_filter.h"

using namespace platform;

namespace {

std::array<CLSID, kSlotTableSize> MakeSlotIds() {
  std::array<CLSID, kSlotTableSize> ids{};
  for (int n = 0; n < kSlotTableSize; ++n) ids[std::size_t(n)] = SlotClassId(n);
  return ids;
}
// The factory templates and g_filterSetup keep pointers to these ids, so the array must live as
// long as the library.
const std::array<CLSID, kSlotTableSize> g_slotIds = MakeSlotIds();

// A creator function receives no slot number, so each slot gets its own instantiation with the
// number compiled in.
template <int N>
CUnknown* CreateSlotFilter(IUnknown* outer, HRESULT* phr) {
  return CSourceOrvantDuzudav::CreateInstance(outer, phr, g_slotIds[N]);
}

template <std::size_t... N>
constexpr std::array<LPFNNewCOMObject, sizeof...(N)> SlotCreators(std::index_sequence<N...>) {
  return {&CreateSlotFilter<int(N)>...};
}
constexpr auto g_slotCreators = SlotCreators(std::make_index_sequence<kSlotCount>());

const AMOVIESETUP_MEDIATYPE g_pinType{&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_PIN g_pin{L"Output", false, true, false, false, &GUID_NULL, nullptr, 1, &g_pinType};
const AMOVIESETUP_FILTER g_filterSetup{&g_slotIds[0], L"zoPendrai", MERIT_NORMAL, 1, &g_pin};

// Entry 2i is the filter of slot i and entry 2i + 1 the property page, so slot 3 has entries 6 and
// 7. The entries point into the strings of names, so the object must not be copied or moved, and
// names must not change after construction.
struct Templates {
  std::array<std::wstring, kSlotCount> names;
  std::array<CFactoryTemplate, 2 * kSlotCount> entries;
  Templates() {
    for (int i = 0; i < kSlotCount; ++i) {
      names[std::size_t(i)] = L"zoPendra" + std::to_wstring(i);
      entries[std::size_t(2 * i)] = {names[std::size_t(i)].c_str(), &g_slotIds[std::size_t(i)],
                                     g_slotCreators[std::size_t(i)], nullptr, &g_filterSetup};
      entries[std::size_t(2 * i + 1)] = {L"zoPendra Properties", &CLSID_OrvantDuzudavPropertyPage,
                                         &COrvantDuzudavProp::CreateInstance, nullptr, nullptr};
    }
  }
};
// Built on first use, because process attach can ask for the templates while the library's static
// objects are still being constructed. Of the ids and set-up data the entries take addresses, not
// contents.
const Templates& templates() {
  static const Templates t;
  return t;
}

std::wstring Widen(const std::string& text) {
  std::wstring wide;
  for (unsigned char c : text) wide += wchar_t(c);  // device names are ASCII; other bytes keep their value
  return wide;
}

void moduleAnchor() {}

}  // namespace

const CFactoryTemplate* CapfilterTemplates() { return templates().entries.data(); }
int CapfilterTemplateCount() { return int(templates().entries.size()); }

// The caller owns the returned mapper and must release it. Server registration runs on each call,
// and when it fails the mapper is not asked for.
IFilterMapper2* ObtainFilterMapper(bool registering, HRESULT* phr) {
  const std::string path = ModulePathOfAddress(reinterpret_cast<const void*>(&moduleAnchor));
  HRESULT hr = AMovieDllRegisterServer2(registering, CapfilterTemplates(), CapfilterTemplateCount(), path);
  IFilterMapper2* mapper = nullptr;
  if (SUCCEEDED(hr)) {
    InstallFilterMapperClass();
    hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(&mapper));
    if (FAILED(hr)) mapper = nullptr;
  }
  if (phr) *phr = hr;
  return mapper;
}

HRESULT RegisterDeviceSlot(IFilterMapper2* mapper, int n, const std::string& friendlyName) {
  if (!mapper) return S_FALSE;
  if (n < 0 || n >= kSlotCount) return S_FALSE;  // no slot: the device stays unlisted
  static const REGPINTYPES type{&MEDIATYPE_Video, &GUID_NULL};
  static const REGFILTERPINS2 pin{REG_PINFLAG_B_OUTPUT, 1, 1, &type, 0, nullptr, &PIN_CATEGORY_CAPTURE};
  static const REGFILTER2 filter{2, MERIT_NORMAL, 1, &pin};
  const std::wstring name = Widen(friendlyName);
  return mapper->RegisterFilter(SlotClassId(n), name.c_str(), nullptr, &CLSID_VideoInputDeviceCategory, nullptr,
                                &filter);
}

// KPF_UnregisterDevice passes -1 for a serial that is not in the database, and the S_FALSE
// returned is the 1 that means nothing was done. Registering is passed as true although a slot is
// removed, unlike in DllUnregisterServer, which gives up the whole server.
HRESULT UnregisterDeviceSlot(int n) {
  if (n < 0) return S_FALSE;
  HRESULT hr = S_OK;
  IFilterMapper2* mapper = ObtainFilterMapper(true, &hr);
  if (!mapper) return S_FALSE;
  hr = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, SlotClassId(n));
  mapper->Release();
  return hr;
}

HRESULT UnregisterAllDeviceSlots(IFilterMapper2* mapper) {
  HRESULT last = S_OK;
  if (!mapper) return last;
  // A failing slot does not end the loop, so the remaining ones are still removed.
  // DllUnregisterServer counts a final file-not-found code as success.
  for (int n = 0; n < kSlotTableSize; ++n) {
    const HRESULT hr = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, SlotClassId(n));
    if (FAILED(hr)) last = hr;
  }
  return last;
}

HRESULT RegisterAllDeviceSlots() {
  HRESULT hr = S_OK;
  IFilterMapper2* mapper = ObtainFilterMapper(true, &hr);
  if (!mapper) return S_OK;  // nothing registered, the database untouched
  UnregisterAllDeviceSlots(mapper);
  ClearDeviceDatabase();
  AddAllDevicesToDatabase();
  const int count = RepairDeviceCount();
  // An unreadable entry is skipped without renumbering, since slot and entry numbers must agree.
  // The first failed registration ends the loop, and slots registered before it stay listed.
  for (int n = 0; n < count && n < kSlotCount; ++n) {
    std::string product, serial, friendlyName;
    if (!ReadDeviceEntry(n, &product, &serial, &friendlyName)) continue;
    hr = RegisterDeviceSlot(mapper, n, friendlyName);
    if (FAILED(hr)) {
      mapper->Release();
      return hr;
    }
  }
  mapper->Release();
  return S_OK;
}
