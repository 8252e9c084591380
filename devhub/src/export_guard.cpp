// The per-thread last error of the device manager's exports.
#include "export_guard.h"

#include <cstdio>

#include "objmodel/objmodel.h"

namespace zo::devhub {

void SetLastError(int code, const std::string& text) { objmodelSetLastError(code, text.c_str()); }

void ClearLastError() { objmodelSetLastError(0, "No error"); }

int LastErrorCode() {
  int code = 0;
  unsigned int size = 0;
  objmodelGetLastError(&code, nullptr, &size);
  return code;
}

namespace {
// Exports running on this thread, the outermost included.
thread_local int t_exportDepth = 0;
}  // namespace

ExportCall::ExportCall(const char* exportName) {
  CountCall(exportName);
  if (t_exportDepth++ == 0) ClearLastError();
}

ExportCall::~ExportCall() { --t_exportDepth; }

LastErrorSnapshot::LastErrorSnapshot() {
  unsigned int size = 0;
  if (objmodelGetLastError(&m_code, nullptr, &size) != 0 && size == 0) return;
  std::string text(size + 1, '\0');
  unsigned int capacity = unsigned(text.size());
  if (objmodelGetLastError(&m_code, text.data(), &capacity) == 0) m_text = text.c_str();
}

void LastErrorSnapshot::restore() const { objmodelSetLastError(m_code, m_text.c_str()); }

int NotInitialised() {
  SetLastError(DMR_NOT_INITIALIZED, "Device manager has not been initialised");
  return DMR_NOT_INITIALIZED;
}

int DeviceNotOpen(HDRV hDrv) {
  char text[128];
  std::snprintf(text, sizeof text, "Driver handle('hDrv') 0x%08x does not refer to a valid device", unsigned(hDrv));
  SetLastError(DMR_DEV_NOT_FOUND, text);
  return DMR_DEV_NOT_FOUND;
}

int NoSuchDeviceEntry(HDEV hDev) {
  char text[128];
  std::snprintf(text, sizeof text, "Device handle('hDev') 0x%08x does not refer to a device", unsigned(hDev));
  SetLastError(DMR_DEV_NOT_FOUND, text);
  return DMR_DEV_NOT_FOUND;
}

int InvalidNullParameter(const char* parameterName) {
  SetLastError(DMR_INVALID_PARAMETER, std::string("Invalid value for '") + parameterName + "'(NULL)");
  return DMR_INVALID_PARAMETER;
}

}  // namespace zo::devhub
