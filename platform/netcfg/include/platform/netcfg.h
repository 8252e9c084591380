// The network configuration: its components (network services such as the capture drivers, and
// the network adapters), their binding paths, the write lock, and installation from INF files.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com.h"

namespace platform {

using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;

// A Win32 error number as a result code.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t error) {
  return static_cast<int32_t>(error) <= 0 ? static_cast<HRESULT>(error)
                                          : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

inline constexpr HRESULT NETCFG_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x8004A020u);
inline constexpr HRESULT NETCFG_E_NOT_INITIALIZED = static_cast<HRESULT>(0x8004A021u);
inline constexpr HRESULT NETCFG_E_IN_USE = static_cast<HRESULT>(0x8004A022u);
inline constexpr HRESULT NETCFG_E_NO_WRITE_LOCK = static_cast<HRESULT>(0x8004A024u);
inline constexpr HRESULT NETCFG_S_REBOOT = static_cast<HRESULT>(0x0004A020u);

// Device classes: network services (the capture drivers) and network adapters.
inline constexpr GUID GUID_DEVCLASS_NETSERVICE{0x4D36E974, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline constexpr GUID GUID_DEVCLASS_NET{0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Our class and interface ids.
inline constexpr CLSID CLSID_CNetCfg{0x7A0C3E10, 0x5E21, 0x4B8F, {0x9D, 0x31, 0x6E, 0x2A, 0x14, 0xC0, 0x5B, 0x01}};
inline constexpr IID IID_INetCfg{0x7A0C3E11, 0x5E21, 0x4B8F, {0x9D, 0x31, 0x6E, 0x2A, 0x14, 0xC0, 0x5B, 0x01}};
inline constexpr IID IID_INetCfgLock{0x7A0C3E12, 0x5E21, 0x4B8F, {0x9D, 0x31, 0x6E, 0x2A, 0x14, 0xC0, 0x5B, 0x01}};
inline constexpr IID IID_INetCfgClass{0x7A0C3E13, 0x5E21, 0x4B8F, {0x9D, 0x31, 0x6E, 0x2A, 0x14, 0xC0, 0x5B, 0x01}};
inline constexpr IID IID_INetCfgClassSetup{0x7A0C3E14, 0x5E21, 0x4B8F, {0x9D, 0x31, 0x6E, 0x2A, 0x14, 0xC0, 0x5B, 0x01}};
inline constexpr IID IID_INetCfgComponent{0x7A0C3E15, 0x5E21, 0x4B8F, {0x9D, 0x31, 0x6E, 0x2A, 0x14, 0xC0, 0x5B, 0x01}};
inline constexpr IID IID_INetCfgComponentBindings{0x7A0C3E16, 0x5E21, 0x4B8F, {0x9D, 0x31, 0x6E, 0x2A, 0x14, 0xC0, 0x5B, 0x01}};
inline constexpr IID IID_INetCfgBindingPath{0x7A0C3E17, 0x5E21, 0x4B8F, {0x9D, 0x31, 0x6E, 0x2A, 0x14, 0xC0, 0x5B, 0x01}};
inline constexpr IID IID_INetCfgBindingInterface{0x7A0C3E18, 0x5E21, 0x4B8F, {0x9D, 0x31, 0x6E, 0x2A, 0x14, 0xC0, 0x5B, 0x01}};
inline constexpr IID IID_IEnumNetCfgComponent{0x7A0C3E19, 0x5E21, 0x4B8F, {0x9D, 0x31, 0x6E, 0x2A, 0x14, 0xC0, 0x5B, 0x01}};
inline constexpr IID IID_IEnumNetCfgBindingPath{0x7A0C3E1A, 0x5E21, 0x4B8F, {0x9D, 0x31, 0x6E, 0x2A, 0x14, 0xC0, 0x5B, 0x01}};
inline constexpr IID IID_IEnumNetCfgBindingInterface{0x7A0C3E1B, 0x5E21, 0x4B8F, {0x9D, 0x31, 0x6E, 0x2A, 0x14, 0xC0, 0x5B, 0x01}};

// On whose behalf a component is installed or removed.
inline constexpr uint32_t OBO_USER = 1;
inline constexpr uint32_t OBO_COMPONENT = 2;
inline constexpr uint32_t OBO_SOFTWARE = 3;
struct INetCfgComponent;
struct OBO_TOKEN {
  uint32_t Type = OBO_USER;
  INetCfgComponent* pncc = nullptr;
  LPCWSTR pszwManufacturer = nullptr;
  LPCWSTR pszwProduct = nullptr;
  LPCWSTR pszwDisplayName = nullptr;
  int fRegistered = 0;
};

// Binding-path enumeration flags.
inline constexpr uint32_t EBP_ABOVE = 0x1;
inline constexpr uint32_t EBP_BELOW = 0x2;

// Device status codes of an adapter (the device manager's problem numbers).
inline constexpr uint32_t CM_PROB_NONE = 0;
inline constexpr uint32_t CM_PROB_DISABLED = 22;
inline constexpr uint32_t CM_PROB_DEVICE_NOT_THERE = 24;

struct INetCfgBindingPath;
struct INetCfgBindingInterface;

// Enumerations: Next hands out up to count elements with a reference each and answers S_OK when
// it filled all of them, S_FALSE otherwise.
struct IEnumNetCfgComponent : IUnknown {
  virtual HRESULT Next(uint32_t count, INetCfgComponent** elements, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;

 protected:
  ~IEnumNetCfgComponent() = default;
};
struct IEnumNetCfgBindingPath : IUnknown {
  virtual HRESULT Next(uint32_t count, INetCfgBindingPath** elements, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;

 protected:
  ~IEnumNetCfgBindingPath() = default;
};
struct IEnumNetCfgBindingInterface : IUnknown {
  virtual HRESULT Next(uint32_t count, INetCfgBindingInterface** elements, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;

 protected:
  ~IEnumNetCfgBindingInterface() = default;
};

// Texts handed out (LPWSTR*) are task memory: the caller frees them with CoTaskMemFree.
struct INetCfgComponent : IUnknown {
  virtual HRESULT GetDisplayName(LPWSTR* name) = 0;
  virtual HRESULT GetId(LPWSTR* id) = 0;
  virtual HRESULT GetInstanceGuid(GUID* guid) = 0;
  virtual HRESULT GetClassGuid(GUID* guid) = 0;
  virtual HRESULT GetBindName(LPWSTR* name) = 0;
  // The adapter's device status (CM_PROB_NONE when it works); services answer CM_PROB_NONE.
  virtual HRESULT GetDeviceStatus(uint32_t* status) = 0;

 protected:
  ~INetCfgComponent() = default;
};

struct INetCfgComponentBindings : IUnknown {
  virtual HRESULT EnumBindingPaths(uint32_t flags, IEnumNetCfgBindingPath** paths) = 0;

 protected:
  ~INetCfgComponentBindings() = default;
};

struct INetCfgBindingPath : IUnknown {
  // S_OK when enabled, S_FALSE when not.
  virtual HRESULT IsEnabled() = 0;
  // Changes the configuration (write lock needed); takes effect with INetCfg::Apply.
  virtual HRESULT Enable(int enable) = 0;
  virtual HRESULT GetPathToken(LPWSTR* token) = 0;
  virtual HRESULT GetOwner(INetCfgComponent** component) = 0;
  virtual HRESULT GetDepth(uint32_t* depth) = 0;
  virtual HRESULT EnumBindingInterfaces(IEnumNetCfgBindingInterface** interfaces) = 0;

 protected:
  ~INetCfgBindingPath() = default;
};

struct INetCfgBindingInterface : IUnknown {
  virtual HRESULT GetName(LPWSTR* name) = 0;
  virtual HRESULT GetUpperComponent(INetCfgComponent** component) = 0;
  virtual HRESULT GetLowerComponent(INetCfgComponent** component) = 0;

 protected:
  ~INetCfgBindingInterface() = default;
};

struct INetCfgClass : IUnknown {
  // S_OK and the component, S_FALSE when no component of the class has that id.
  virtual HRESULT FindComponent(LPCWSTR id, INetCfgComponent** component) = 0;
  virtual HRESULT EnumComponents(IEnumNetCfgComponent** components) = 0;

 protected:
  ~INetCfgClass() = default;
};

struct INetCfgClassSetup : IUnknown {
  // Installs the component of an INF in the INF store that lists the id (write lock needed; takes
  // effect with INetCfg::Apply). ERROR_NO_DRIVER_SELECTED (as a result) when no stored INF has it.
  virtual HRESULT Install(LPCWSTR id, OBO_TOKEN* token, uint32_t setupFlags, uint32_t upgradeFromBuildNo,
                          LPCWSTR answerFile, LPCWSTR answerSections, INetCfgComponent** component) = 0;
  virtual HRESULT DeInstall(INetCfgComponent* component, OBO_TOKEN* token, LPWSTR* refs) = 0;

 protected:
  ~INetCfgClassSetup() = default;
};

struct INetCfgLock : IUnknown {
  // S_OK; S_FALSE when another client holds it past the timeout (its description in *holder);
  // E_ACCESSDENIED when this process may not change the configuration.
  virtual HRESULT AcquireWriteLock(uint32_t timeoutMs, LPCWSTR clientDescription, LPWSTR* holder) = 0;
  virtual HRESULT ReleaseWriteLock() = 0;
  // S_OK and the holder's description when the lock is held, S_FALSE when it is free.
  virtual HRESULT IsWriteLocked(LPWSTR* holder) = 0;

 protected:
  ~INetCfgLock() = default;
};

struct INetCfg : IUnknown {
  virtual HRESULT Initialize(void* reserved) = 0;
  virtual HRESULT Uninitialize() = 0;
  // Writes the changes made since Initialize; NETCFG_S_REBOOT when a change waits for a process
  // that runs the driver to end.
  virtual HRESULT Apply() = 0;
  virtual HRESULT Cancel() = 0;
  virtual HRESULT EnumComponents(const GUID* classGuid, IEnumNetCfgComponent** components) = 0;
  virtual HRESULT FindComponent(LPCWSTR id, INetCfgComponent** component) = 0;
  virtual HRESULT QueryNetCfgClass(const GUID* classGuid, REFIID iid, void** object) = 0;

 protected:
  ~INetCfg() = default;
};

// Makes CLSID_CNetCfg known to CoCreateInstance in this process; idempotent, thread-safe.
void RegisterNetCfgClass();

// The system's text for a result code (no line breaks; empty when it has none).
std::string SystemMessageText(HRESULT code);

// UTF-8 and UTF-16 (the system's wide texts); invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
// A wide text in task memory (for LPWSTR* outputs).
LPWSTR CoTaskMemDuplicate(const std::u16string& text);

}  // namespace platform
