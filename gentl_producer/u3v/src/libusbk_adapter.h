// The process-wide binding of the USB access library: loaded by name at run time, every entry
// point resolved by name; without it USB3 Vision is not offered.
#pragma once

#include <memory>
#include <string>

#include "platform/usbk/usbk.h"
#include "support/dynamic_library.h"
#include "support/log_writer.h"

class libusbKAdapter {
 public:
  // The one adapter, created empty on first call.
  static libusbKAdapter* Instance();
  static void DeleteInstance();

  // Throws zo::ELibraryNotFound or zo::EExportedSymbolNotFound; the loaded flag stays false then.
  void Load(const std::string& name);
  bool IsLoaded() const { return m_loaded; }
  // The thread's last system error of the library (0 when not loaded).
  uint32_t LastError() const { return pUsbK_GetLastError_ ? pUsbK_GetLastError_() : 0; }
  std::string TopologyRoot() const;
  const zo::DynamicLibrary* Library() const { return m_library.get(); }

  BOOL (*pLibK_LoadDriverAPI_)(KUSB_DRIVER_API*, int32_t) = nullptr;
  BOOL (*pLstK_Count_)(KLST_HANDLE, uint32_t*) = nullptr;
  BOOL (*pLstK_MoveReset_)(KLST_HANDLE) = nullptr;
  BOOL (*pLstK_MoveNext_)(KLST_HANDLE, KLST_DEVINFO_HANDLE*) = nullptr;
  BOOL (*pLstK_Free_)(KLST_HANDLE) = nullptr;
  BOOL (*pLstK_Init_)(KLST_HANDLE*, uint32_t) = nullptr;
  BOOL (*pOvlK_Init_)(KOVL_POOL_HANDLE*, KUSB_HANDLE, int32_t, uint32_t) = nullptr;
  BOOL (*pOvlK_Free_)(KOVL_POOL_HANDLE) = nullptr;
  BOOL (*pOvlK_Duzudav_)(KOVL_HANDLE*, KOVL_POOL_HANDLE) = nullptr;
  BOOL (*pOvlK_Release_)(KOVL_HANDLE) = nullptr;
  BOOL (*pOvlK_Wait_)(KOVL_HANDLE, int32_t, uint32_t, uint32_t*) = nullptr;
  BOOL (*pOvlK_WaitAndRelease_)(KOVL_HANDLE, int32_t, uint32_t*) = nullptr;
  BOOL (*pOvlK_ReUse_)(KOVL_HANDLE) = nullptr;
  BOOL (*pHotK_Init_)(KHOT_HANDLE*, KHOT_PARAMS*) = nullptr;
  BOOL (*pHotK_Free_)(KHOT_HANDLE) = nullptr;
  // Our additions; optional (null when the library lacks them).
  uint32_t (*pUsbK_GetLastError_)() = nullptr;
  BOOL (*pUsbK_GetTopologyRoot_)(char*, size_t) = nullptr;
  BOOL (*pUsbK_GetStringDescriptor_)(const char*, uint8_t, uint16_t, uint8_t*, uint32_t, uint32_t*) = nullptr;
  BOOL (*pUsbK_GetBackendProblem_)(char*, size_t) = nullptr;
  // Why the library can list no device; empty while it works (or when it cannot tell).
  std::string BackendProblem() const;

 private:
  void Clear();

  std::unique_ptr<zo::DynamicLibrary> m_library;
  bool m_loaded = false;
};

// "%s: Call to '%s%s' failed. Last error: 0x%08x(%d)(%s).\n", only when the error is not 0.
void LogLibusbKCallFailure(zo::LogMsgWriter& writer, const char* function, const char* call, const char* arguments,
                           uint32_t error);
std::string SystemErrorText(uint32_t error);
