// The kit's COM subset as a client uses it: result codes, GUIDs, IUnknown, and activation of an
// in-process server from its registered class (libzocom.so). The kit's own components are built on
// these same declarations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  friend bool operator==(const GUID&, const GUID&) = default;
  friend auto operator<=>(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
inline constexpr GUID GUID_NULL{};

// Interfaces are called through their virtual functions in the order declared; objects are freed by
// their last Release, never by delete.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** ppv) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;

// Counted array of class ids in task memory; the caller frees pElems with zoCoTaskMemFree.
struct CAUUID {
  uint32_t cElems = 0;
  GUID* pElems = nullptr;
};
// An object's property pages, by their class ids.
struct ISpecifyPropertyPages : IUnknown {
  virtual HRESULT GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};
inline constexpr IID IID_ISpecifyPropertyPages{0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

}  // namespace platform

// libzocom.so: what a client links for activation and task memory.
extern "C" {
// Loads the library registered for the class (InprocServer32 below "SOFTWARE\Classes\CLSID" of the
// registry store's system scope; kept loaded for the process) and creates an object through its class
// factory. REGDB_E_CLASSNOTREG when the class is not registered.
platform::HRESULT zoCoCreateInstance(const platform::CLSID* clsid, platform::IUnknown* outer, uint32_t context,
                                     const platform::IID* iid, void** ppv);
// Task memory: blocks a callee hands to its caller (media types, their format blocks, pin ids).
void* zoCoTaskMemAlloc(std::size_t size);
void zoCoTaskMemFree(void* block);
}
