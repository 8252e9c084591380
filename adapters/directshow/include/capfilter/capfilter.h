// The capture filter libcapfilter.so as a COM client meets it: the classes of its device slots.
// Slot n is entry n ("Device" n) of the device database that DllRegisterServer and
// KPF_RegisterDevice fill; zoCoCreateInstance with its class and IID_IBaseFilter makes the filter of
// that device, whose one output pin "Capture" offers RGB32, RGB24, RGB8 and YUY2 (IAMStreamConfig).
// The pin also answers the control interfaces below, ISpecifyPropertyPages (<zocom/com.h>) and
// IOrvantDuzudav, and its IKsPropertySet the filter's own set PROPSETID_OrvantDuzudav besides the
// pin category; the filter hands out the pin's IAMCameraControl and IAMVideoProcAmp as well.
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

// The filter's own property set, through the pin's IKsPropertySet: the device's properties by path.
// {57917FF4-DD48-442C-8A0E-9288BDF27CF3}
inline constexpr platform::GUID PROPSETID_OrvantDuzudav{
    0x57917FF4, 0xDD48, 0x442C, {0x8A, 0x0E, 0x92, 0x88, 0xBD, 0xF2, 0x7C, 0xF3}};

// Ids of the set: 0 enumerates, 1 reads value names, 2 writes and 3 reads a value.
enum TPropertySetId : uint32_t { psiEnumerate = 0, psiValueNames = 1, psiWriteValue = 2, psiReadValue = 3 };
// Types of a record.
enum TPropertyDescriptorType : int32_t { pdtInt = 0, pdtDouble = 1, pdtString = 2, pdtValueNames = 3, pdtInt64 = 4 };

// Fields in the order of the 32-bit record; pointers are 64 bits wide here, so the record is 72 bytes.
struct PropertyDescriptor {
  union Number {
    int32_t i;
    int64_t i64;
    double d;
    const char* text;
  };
  const char* name;  // path of the property, a key of the device's property map
  Number value;
  Number minimum;
  Number maximum;
  Number step;
  int32_t type;            // TPropertyDescriptorType
  int32_t access;          // 3 read and write, 2 read only, 1 write only
  int32_t valueNameCount;  // type 3
  int32_t reserved;
  const char** valueNames;  // array the caller provides for id 1
  int32_t maxValueCount;
  int32_t valueIndex;
};
static_assert(sizeof(PropertyDescriptor) == 72);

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
