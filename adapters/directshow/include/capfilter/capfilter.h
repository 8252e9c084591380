// The capture filter libcapfilter.so as a COM client meets it: the classes of its device slots.
// Slot n is entry n ("Device" n) of the device database that DllRegisterServer and
// KPF_RegisterDevice fill; zoCoCreateInstance with its class and IID_IBaseFilter makes the filter of
// that device, whose one output pin "Capture" offers RGB32, RGB24, RGB8 and YUY2 (IAMStreamConfig).
#pragma once

#include "zocom/com.h"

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
