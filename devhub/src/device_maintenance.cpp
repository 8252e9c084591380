// The exported maintenance functions: user data, firmware and device ID on the device entry; camera
// descriptions, real-time controller programs and digital inputs on the open driver object.
#include <cstdio>
#include <string>

#include "component_search.h"
#include "devhub/devhub.h"
#include "devhub_state.h"
#include "device.h"
#include "device_driver_function_interface.h"
#include "device_map.h"
#include "export_guard.h"
#include "objmodel/objmodel.h"
#include "open_device_call.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo::devhub {

namespace {

// Runs body(device) for a device of the device list under its lock, with the manager's lock and
// the device map's lock held for reading.
template <typename Body>
int withDeviceEntry(const char* functionName, HDEV hDev, Body&& body) {
  DevhubState& state = State();
  ReadLock lock(state.managerLock);
  if (!isValidHandle(state.hDeviceList)) return NotInitialised();
  return RunGuarded(functionName, [&]() -> int {
    updateDetectedDevicesMap();
    DeviceLookup lookup(hDev);
    if (!lookup.found()) return DMR_DEV_NOT_FOUND;
    CCriticalSectionLocker deviceLock(lookup.device().m_lock);
    return body(lookup.device());
  });
}

// The handle parameter starts at -1; the method writes the new entry's handle into it.
int createUserDataEntry(HOBJ hMethod, HOBJ* pHEntry) {
  if (!isMethod(hMethod)) {
    SetLastError(DMR_FEATURE_NOT_AVAILABLE, "Requested function is not available");
    return DMR_FEATURE_NOT_AVAILABLE;
  }
  UParam param{};
  param.type = ptHandle;
  param.value.hObj = -1;
  int64_t result = 0;
  const int code = zoMethCall(hMethod, &param, 1, &result, 0);
  if (code != 0) RaiseObjectModelException(code, std::string(), GetLastErrorText());
  if (pHEntry) *pHEntry = param.value.hObj;
  return int(result);
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;
using zo::Device;

extern "C" DEVHUB_API int DMR_CreateUserDataEntry(HDEV hDev, HOBJ* pHEntry) {
  const ExportCall call(__func__);
  return withDeviceEntry(__func__, hDev,
                         [&](Device& d) { return createUserDataEntry(d.m_hCreateUserDataEntry, pHEntry); });
}

// The index of an entry is a 16-bit value (a slot of the "Entries" list). One outside 0 to 0xFFFF is
// refused, where the device manager used to cut it to 16 bits, so that 65537 deleted entry 1.
extern "C" DEVHUB_API int DMR_DeleteUserDataEntry(HDEV hDev, int index) {
  const ExportCall call(__func__);
  return withDeviceEntry(__func__, hDev, [&](Device& d) {
    if (isMethod(d.m_hDeleteUserDataEntry) && (index < 0 || index > 0xFFFF)) {
      char text[96];
      std::snprintf(text, sizeof text, "Invalid user data entry index(%d)", index);
      SetLastError(DEV_INPUT_PARAM_INVALID, text);
      return int(DEV_INPUT_PARAM_INVALID);
    }
    return zo::CallDriverMethodInt(d.m_hDeleteUserDataEntry, index);
  });
}

extern "C" DEVHUB_API int DMR_WriteUserDataToHardware(HDEV hDev) {
  const ExportCall call(__func__);
  return withDeviceEntry(__func__, hDev, [](Device& d) { return zo::CallDriverMethod(d.m_hWriteUserDataToHardware); });
}

extern "C" DEVHUB_API int DMR_UpdateFirmware(HDEV hDev) {
  const ExportCall call(__func__);
  return withDeviceEntry(__func__, hDev, [](Device& d) { return zo::CallDriverMethod(d.m_hUpdateFirmware); });
}

extern "C" DEVHUB_API int DMR_SetDeviceID(HDEV hDev, int newID) {
  const ExportCall call(__func__);
  return withDeviceEntry(__func__, hDev, [&](Device& d) { return zo::CallDriverMethodInt(d.m_hSetDeviceID, newID); });
}

extern "C" DEVHUB_API int DMR_CopyCameraDescription(HDRV hDrv, HOBJ hCameraDescription, const char* pNewName) {
  const ExportCall call(__func__);
  if (!pNewName) return InvalidNullParameter("pNewName");
  return withOpenDevice(__func__, hDrv, [&](ActiveDeviceData& d) {
    const std::string name(pNewName);
    return zo::callCameraDescriptionMethod(d.m_functions, hCameraDescription, "Copy@is", &name);
  });
}

extern "C" DEVHUB_API int DMR_ExportCameraDescription(HDRV hDrv, HOBJ hCameraDescription) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [&](ActiveDeviceData& d) {
    return zo::callCameraDescriptionMethod(d.m_functions, hCameraDescription, "Export@i", nullptr);
  });
}

extern "C" DEVHUB_API int DMR_ImportCameraDescription(HDRV hDrv, HOBJ hCameraDescription) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [&](ActiveDeviceData& d) {
    return zo::callCameraDescriptionMethod(d.m_functions, hCameraDescription, "Import@i", nullptr);
  });
}

extern "C" DEVHUB_API int DMR_LoadRTCtrProgram(HDRV hDrv, HOBJ hProgram) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [&](ActiveDeviceData& d) {
    return zo::callRTCtrProgramMethod(d.m_functions, "Load@i", hProgram);
  });
}

extern "C" DEVHUB_API int DMR_SaveRTCtrProgram(HDRV hDrv, HOBJ hProgram) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [&](ActiveDeviceData& d) {
    return zo::callRTCtrProgramMethod(d.m_functions, "Save@i", hProgram);
  });
}

extern "C" DEVHUB_API int DMR_UpdateDigitalInputs(HDRV hDrv) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [](ActiveDeviceData& d) {
    zo::updateDigitalInputs(d.m_functions);
    return DMR_NO_ERROR;
  });
}
