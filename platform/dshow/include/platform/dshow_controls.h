// Our DirectShow control interfaces (video proc amp, camera control, property sets) and the filter
// mapper that lists filters by category in the registry store.
#pragma once

#include <cstdint>

#include "platform/com_server.h"
#include "platform/dshow.h"

namespace platform {

inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = static_cast<HRESULT>(0x80070492u);
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490u);
inline constexpr HRESULT HRESULT_ERROR_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002u);

inline constexpr IID IID_IAMVideoProcAmp{0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr IID IID_IAMCameraControl{0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr IID IID_IKsPropertySet{0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
inline constexpr IID IID_IAMDroppedFrames{0xC6E13344, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr GUID AMPROPSETID_Pin{0x9B00F101, 0x1567, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
inline constexpr GUID PIN_CATEGORY_CAPTURE{0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr uint32_t AMPROPERTY_PIN_CATEGORY = 0;
inline constexpr uint32_t KSPROPERTY_SUPPORT_GET = 1;
inline constexpr uint32_t KSPROPERTY_SUPPORT_SET = 2;

inline constexpr int32_t VideoProcAmp_Brightness = 0;
inline constexpr int32_t VideoProcAmp_Gain = 9;
inline constexpr int32_t CameraControl_Exposure = 4;
inline constexpr int32_t Flags_Auto = 1;    // VideoProcAmp_Flags_Auto, CameraControl_Flags_Auto
inline constexpr int32_t Flags_Manual = 2;  // VideoProcAmp_Flags_Manual, CameraControl_Flags_Manual

// Range, set and get of one control; the same shape for the video proc amp and the camera control.
struct IAMVideoProcAmp : IUnknown {
  virtual HRESULT GetRange(int32_t property, int32_t* pMin, int32_t* pMax, int32_t* pSteppingDelta,
                           int32_t* pDefault, int32_t* pCapsFlags) = 0;
  virtual HRESULT Set(int32_t property, int32_t value, int32_t flags) = 0;
  virtual HRESULT Get(int32_t property, int32_t* pValue, int32_t* pFlags) = 0;

 protected:
  ~IAMVideoProcAmp() = default;
};
struct IAMCameraControl : IUnknown {
  virtual HRESULT GetRange(int32_t property, int32_t* pMin, int32_t* pMax, int32_t* pSteppingDelta,
                           int32_t* pDefault, int32_t* pCapsFlags) = 0;
  virtual HRESULT Set(int32_t property, int32_t value, int32_t flags) = 0;
  virtual HRESULT Get(int32_t property, int32_t* pValue, int32_t* pFlags) = 0;

 protected:
  ~IAMCameraControl() = default;
};

struct IKsPropertySet : IUnknown {
  virtual HRESULT Set(const GUID& propSet, uint32_t id, void* instanceData, uint32_t instanceSize, void* data,
                      uint32_t dataSize) = 0;
  virtual HRESULT Get(const GUID& propSet, uint32_t id, void* instanceData, uint32_t instanceSize, void* data,
                      uint32_t dataSize, uint32_t* bytesReturned) = 0;
  virtual HRESULT QuerySupported(const GUID& propSet, uint32_t id, uint32_t* typeSupport) = 0;

 protected:
  ~IKsPropertySet() = default;
};

// IAMStreamConfig: <zocom/dshow.h>.

struct IAMDroppedFrames : IUnknown {
  virtual HRESULT GetNumDropped(int32_t* plDropped) = 0;
  virtual HRESULT GetNumNotDropped(int32_t* plNotDropped) = 0;
  virtual HRESULT GetDroppedInfo(int32_t size, int32_t* plArray, int32_t* plNumCopied) = 0;
  virtual HRESULT GetAverageFrameSize(int32_t* plAverageSize) = 0;

 protected:
  ~IAMDroppedFrames() = default;
};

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
