// The capture filter libcapfilter.so as a COM client meets it: the classes of its device slots.
// Slot n is entry n ("Device" n) of the device database that DllRegisterServer and
// KPF_RegisterDevice fill; zoCoCreateInstance with its class and IID_IBaseFilter makes the filter of
// that device, whose one output pin "Capture" offers RGB32, RGB24, RGB8 and YUY2 (IAMStreamConfig).
// The pin also answers the control interfaces below, ISpecifyPropertyPages (<zocom/com.h>) and
// IOrvantDuzudav; the filter hands out the pin's IAMCameraControl and IAMVideoProcAmp as well.
#pragma once

#include <cstdint>

#include "zocom/com.h"

namespace zoORVANT::duzudav {
class Device;
}

namespace platform {

inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = static_cast<HRESULT>(0x80070492u);
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490u);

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

struct IAMDroppedFrames : IUnknown {
  virtual HRESULT GetNumDropped(int32_t* plDropped) = 0;
  virtual HRESULT GetNumNotDropped(int32_t* plNotDropped) = 0;
  virtual HRESULT GetDroppedInfo(int32_t size, int32_t* plArray, int32_t* plNumCopied) = 0;
  virtual HRESULT GetAverageFrameSize(int32_t* plAverageSize) = 0;

 protected:
  ~IAMDroppedFrames() = default;
};

}  // namespace platform

// {303844D3-A93B-4E87-8B6E-CAB3B157E116}
inline constexpr platform::IID IID_IOrvantDuzudav{
    0x303844D3, 0xA93B, 0x4E87, {0x8B, 0x6E, 0xCA, 0xB3, 0xB1, 0x57, 0xE1, 0x16}};

// The pin's custom interface for the property page.
struct IOrvantDuzudav : platform::IUnknown {
  // The period and area of interest are read afresh; the next media type shows settings changed elsewhere.
  virtual platform::HRESULT NotifySettingsChanged() = 0;
  // The open device, null when it failed to open.
  virtual platform::HRESULT GetDevice(zoORVANT::duzudav::Device** ppDevice) = 0;

 protected:
  ~IOrvantDuzudav() = default;
};

namespace capfilter {

inline constexpr int kSlotCount = 64;       // slots with a filter
inline constexpr int kSlotTableSize = 71;   // and 7 more that are only ever unregistered

// The class id of slot n (0 to 70); GUID_NULL outside the table. Slot 0's id is fixed, the others
// follow it in the first field.
constexpr platform::CLSID SlotClassId(int n) {
  if (n < 0 || n >= kSlotTableSize) return platform::GUID_NULL;
  return {0x3923A640u + uint32_t(n), 0xBBFD, 0x4DDC, {0x9F, 0xE0, 0xD4, 0xC6, 0xE0, 0xBC, 0x53, 0xCA}};
}

}  // namespace capfilter
