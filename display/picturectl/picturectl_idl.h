// What picturectl's type library describes: the library, its dispatch and event interfaces and
// the control class, with their identities and help strings.
#pragma once

#include "platform/com_server.h"

namespace PICTURECTLLib {

inline constexpr platform::GUID LIBID{0xAA460101, 0xE4A4, 0x4950, {0x9C, 0x24, 0x70, 0x8D, 0x73, 0x04, 0xA9, 0x6E}};
inline constexpr unsigned short kMajor = 1;
inline constexpr unsigned short kMinor = 0;
inline constexpr const char* kHelpString = "picturectl ActiveX-Steuerelement-Modul";
inline constexpr const char* kHelpFile = "picturectl.hlp";

// Dispatch interface of the control: hWnd (DISPID_HWND, read-only) and AboutBox (DISPID_ABOUTBOX).
struct _Dpicturectl : platform::IDispatch {
  static constexpr platform::IID iid{0xA5D82B14, 0x9D03, 0x4BA9, {0xA8, 0x8F, 0x04, 0x1D, 0xAD, 0xCF, 0xCD, 0x77}};
  static constexpr const char* helpString = "Dispatch-Schnittstelle für picturectl Control";

 protected:
  ~_Dpicturectl() = default;
};

// Event interface of the control; it has no events.
struct _DpicturectlEvents : platform::IDispatch {
  static constexpr platform::IID iid{0x66481B90, 0xC0AD, 0x4F7D, {0x94, 0x6E, 0xD5, 0x7F, 0x9C, 0xD4, 0x10, 0x5A}};
  static constexpr const char* helpString = "Ereignisschnittstelle für picturectl Control";

 protected:
  ~_DpicturectlEvents() = default;
};

// The control class.
struct picturectl {
  static constexpr platform::CLSID clsid{0x35464C3C, 0xC24A, 0x4300, {0xBC, 0xB1, 0x73, 0x00, 0x02, 0x25, 0x2A, 0x99}};
  static constexpr const char* helpString = "picturectl Control";
};

// The property page class.
inline constexpr platform::CLSID CLSID_PicturectlPropPage{
    0x132C7069, 0x3A7A, 0x43F6, {0x88, 0xC1, 0x2C, 0xD2, 0x92, 0x29, 0x9D, 0x0F}};

}  // namespace PICTURECTLLib
