// The DirectShow filter mapper that lists filters by category in the registry store.
#pragma once

#include <cstdint>

#include "platform/com_server.h"
#include "platform/dshow.h"

namespace platform {

inline constexpr HRESULT HRESULT_ERROR_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002u);

// The control interfaces of the capture filter's pin: <capfilter/capfilter.h>.

// ---- the filter mapper ----
inline constexpr CLSID CLSID_FilterMapper2{0xCDA42200, 0xBD88, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr IID IID_IFilterMapper2{0xB79BB0B0, 0x33C1, 0x11D1, {0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
inline constexpr CLSID CLSID_VideoInputDeviceCategory{
    0x860BB310, 0x5D01, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr CLSID CLSID_LegacyAmFilterCategory{
    0x083863F1, 0x70DE, 0x11D0, {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr uint32_t MERIT_NORMAL = 0x600000;
inline constexpr uint32_t REG_PINFLAG_B_OUTPUT = 0x8;

struct REGPINTYPES {
  const GUID* clsMajorType;
  const GUID* clsMinorType;
};
struct REGFILTERPINS2 {
  uint32_t dwFlags;
  uint32_t cInstances;
  uint32_t nMediaTypes;
  const REGPINTYPES* lpMediaType;
  uint32_t nMediums;
  const void* lpMedium;
  const GUID* clsPinCategory;
};
struct REGFILTER2 {
  uint32_t dwVersion;  // 2
  uint32_t dwMerit;
  uint32_t cPins2;
  const REGFILTERPINS2* rgPins2;
};

struct IFilterMapper2 : IUnknown {
  // Lists the filter in the category under its friendly name (UTF-16); the instance name defaults to
  // the class id's text.
  virtual HRESULT RegisterFilter(REFCLSID clsidFilter, const wchar_t* name, void** moniker, const CLSID* category,
                                 const wchar_t* instance, const REGFILTER2* filter) = 0;
  // HRESULT_ERROR_FILE_NOT_FOUND when the filter is not listed there.
  virtual HRESULT UnregisterFilter(const CLSID* category, const wchar_t* instance, REFCLSID filter) = 0;

 protected:
  ~IFilterMapper2() = default;
};

// Makes the filter mapper class known to CoCreateInstance in this process; idempotent.
void InstallFilterMapperClass();

// Where the mapper lists a filter: "SOFTWARE\Classes\CLSID\{category}\Instance\{instance}".
std::string FilterInstanceKey(const CLSID& category, const std::string& instance);

}  // namespace platform
