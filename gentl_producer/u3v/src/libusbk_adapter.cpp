// The binding of the USB access library.
#include "libusbk_adapter.h"

#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace {
libusbKAdapter* g_adapter = nullptr;
}

libusbKAdapter* libusbKAdapter::Instance() {
  if (!g_adapter) g_adapter = new libusbKAdapter;
  return g_adapter;
}

void libusbKAdapter::DeleteInstance() {
  delete g_adapter;
  g_adapter = nullptr;
}

void libusbKAdapter::Clear() {
  m_loaded = false;
  pLibK_LoadDriverAPI_ = nullptr;
  pLstK_Count_ = nullptr;
  pLstK_MoveReset_ = nullptr;
  pLstK_MoveNext_ = nullptr;
  pLstK_Free_ = nullptr;
  pLstK_Init_ = nullptr;
  pOvlK_Init_ = nullptr;
  pOvlK_Free_ = nullptr;
  pOvlK_Duzudav_ = nullptr;
  pOvlK_Release_ = nullptr;
  pOvlK_Wait_ = nullptr;
  pOvlK_WaitAndRelease_ = nullptr;
  pOvlK_ReUse_ = nullptr;
  pHotK_Init_ = nullptr;
  pHotK_Free_ = nullptr;
  pUsbK_GetLastError_ = nullptr;
  pUsbK_GetTopologyRoot_ = nullptr;
  pUsbK_GetStringDescriptor_ = nullptr;
  pUsbK_GetBackendProblem_ = nullptr;
}

void libusbKAdapter::Load(const std::string& name) {
  m_library.reset();
  Clear();
  m_library = std::make_unique<zo::DynamicLibrary>(name, true);
  if (!m_library->isLoaded()) throw zo::ELibraryNotFound("Dynamic Library " + name + " not found on the system");
  auto bind = [&](auto& slot, const char* symbol) {
    void* address = m_library->resolve(symbol);
    if (!address) throw zo::EExportedSymbolNotFound(symbol, m_library->name());
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
  };
  bind(pLibK_LoadDriverAPI_, "LibK_LoadDriverAPI");
  bind(pLstK_Count_, "LstK_Count");
  bind(pLstK_MoveReset_, "LstK_MoveReset");
  bind(pLstK_MoveNext_, "LstK_MoveNext");
  bind(pLstK_Free_, "LstK_Free");
  bind(pLstK_Init_, "LstK_Init");
  bind(pOvlK_Init_, "OvlK_Init");
  bind(pOvlK_Free_, "OvlK_Free");
  bind(pOvlK_Duzudav_, "OvlK_Duzudav");
  bind(pOvlK_Release_, "OvlK_Release");
  bind(pOvlK_Wait_, "OvlK_Wait");
  bind(pOvlK_WaitAndRelease_, "OvlK_WaitAndRelease");
  bind(pOvlK_ReUse_, "OvlK_ReUse");
  bind(pHotK_Init_, "HotK_Init");
  bind(pHotK_Free_, "HotK_Free");
  pUsbK_GetLastError_ = reinterpret_cast<uint32_t (*)()>(m_library->resolve("UsbK_GetLastError"));
  pUsbK_GetTopologyRoot_ = reinterpret_cast<BOOL (*)(char*, size_t)>(m_library->resolve("UsbK_GetTopologyRoot"));
  pUsbK_GetStringDescriptor_ = reinterpret_cast<BOOL (*)(const char*, uint8_t, uint16_t, uint8_t*, uint32_t, uint32_t*)>(
      m_library->resolve("UsbK_GetStringDescriptor"));
  pUsbK_GetBackendProblem_ = reinterpret_cast<BOOL (*)(char*, size_t)>(m_library->resolve("UsbK_GetBackendProblem"));
  m_loaded = true;
}

std::string libusbKAdapter::BackendProblem() const {
  char text[1024] = {0};
  if (pUsbK_GetBackendProblem_ && pUsbK_GetBackendProblem_(text, sizeof(text))) return text;
  return {};
}

std::string libusbKAdapter::TopologyRoot() const {
  char root[4096] = {0};
  if (pUsbK_GetTopologyRoot_ && pUsbK_GetTopologyRoot_(root, sizeof(root))) return root;
  return "/sys/bus/usb/devices";
}

std::string SystemErrorText(uint32_t error) {
  switch (error) {
    case 0: return "The operation completed successfully";
    case USBK_ERROR_ACCESS_DENIED: return "Access is denied";
    case USBK_ERROR_INVALID_HANDLE: return "The handle is invalid";
    case USBK_ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory";
    case USBK_ERROR_BAD_LENGTH: return "The program issued a command but the command length is incorrect";
    case USBK_ERROR_GEN_FAILURE: return "A device attached to the system is not functioning";
    case USBK_ERROR_NOT_SUPPORTED: return "The request is not supported";
    case USBK_ERROR_INVALID_PARAMETER: return "The parameter is incorrect";
    case USBK_ERROR_SEM_TIMEOUT: return "The semaphore timeout period has expired";
    case USBK_ERROR_RESOURCE_IN_USE: return "The requested resource is in use";
    case USBK_ERROR_NO_MORE_ITEMS: return "No more data is available";
    case USBK_ERROR_OPERATION_ABORTED: return "The I/O operation has been aborted";
    case USBK_ERROR_IO_INCOMPLETE: return "Overlapped I/O event is not in a signaled state";
    case USBK_ERROR_IO_PENDING: return "Overlapped I/O operation is in progress";
    case USBK_ERROR_DEVICE_NOT_CONNECTED: return "The device is not connected";
    case USBK_ERROR_CANCELLED: return "The operation was canceled by the user";
    default: return zo::FormatString("Unknown error %u", error);
  }
}

void LogLibusbKCallFailure(zo::LogMsgWriter& writer, const char* function, const char* call, const char* arguments,
                           uint32_t error) {
  if (error == 0) return;
  writer.writeError("%s: Call to '%s%s' failed. Last error: 0x%08x(%d)(%s).\n", function, call, arguments, error,
                    static_cast<int>(error), SystemErrorText(error).c_str());
}
