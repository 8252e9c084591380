// The exported setting operations of an open device, stored settings by name, and the driver's lists.
#include <cstdio>
#include <string>

#include "component_search.h"
#include "devhub/devhub.h"
#include "devhub_state.h"
#include "device_driver_function_interface.h"
#include "device_guard.h"
#include "export_guard.h"
#include "open_device_call.h"
#include "setting_by_name.h"
#include "support/access_layer.h"

namespace zo::devhub {

namespace {

int refuseScope(int scope) {
  if (scope == 1) return DMR_NO_ERROR;
  return InvalidInputParameter("Only 'sUser' is supported for the 'scope' parameter");
}

int setError(int code, const char* format, unsigned int a, unsigned int b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  SetLastError(code, text);
  return code;
}

// The path below the driver's root list of a list type; empty with the last error set when the
// type has none or its list is missing.
int listPath(HDRV hDrv, int type, int number, std::string& path) {
  switch (type) {
    case dmltSetting: path = "ImagingSubsystem/Setting"; return 0;
    case dmltRequest: path = "ImagingSubsystem/Requests"; return 0;
    case dmltRequestCtrl: path = "ImagingSubsystem/ImageRequestCtrl"; return 0;
    case dmltInfo: path = "Info"; return 0;
    case dmltStatistics: path = "Statistics"; return 0;
    case dmltSystemSettings: path = "System"; return 0;
    case dmltIOSubSystem: path = "IOSubSystem"; return 0;
    case dmltRTCtr: path = "IOSubSystem/HardwareRealTimeController/HRTCtrl_" + std::to_string(number); return 0;
    case dmltCameraDescriptions: {
      if (!isValidHandle(findComponent(hDrv, "CameraDescriptions", -1))) {
        return setError(DMR_FEATURE_NOT_AVAILABLE, "'CameraDescriptions' list not found for driver handle 0x%08x",
                        unsigned(hDrv));
      }
      path = "CameraDescriptions";
      return 0;
    }
    case dmltDeviceSpecificData: path = "DeviceSpecificData"; return 0;
    case dmltImageMemoryManager: {
      const HOBJ imaging = findComponent(hDrv, "ImagingSubsystem", -1);
      if (!isValidHandle(imaging)) {
        return setError(DMR_FEATURE_NOT_AVAILABLE, "'ImagingSubsystem' list not found for driver handle 0x%08x",
                        unsigned(hDrv));
      }
      if (!isValidHandle(findComponent(imaging, "ImageMemoryManager", -1))) {
        return setError(DMR_FEATURE_NOT_AVAILABLE, "'ImageMemoryManager' list not found for driver handle 0x%08x",
                        unsigned(hDrv));
      }
      path = "ImagingSubsystem/ImageMemoryManager";
      return 0;
    }
    default:
      return setError(DMR_INVALID_PARAMETER, "Invalid list type (0x%08x) for driver handle 0x%08x", unsigned(type),
                      unsigned(hDrv));
  }
}

int findDriverLibraryList(const char* pName, HLIST* pHList) {
  if (!pName) return InvalidNullParameter("pName");
  const HOBJ drivers = State().hDriverList;
  *pHList = isValidHandle(drivers) ? findComponent(drivers, pName, 1) : -1;
  return DMR_NO_ERROR;
}

int findList(HDRV hDrv, const char* pName, int type, int number, HLIST* pHList) {
  if (!pHList) throw EInvalidInputParameter("'pHList' is invalid(NULL)");
  if (type == dmltDeviceDriverLib) return findDriverLibraryList(pName, pHList);
  if (!findActiveDevice(hDrv)) return DeviceNotOpen(hDrv);
  std::string path;
  if (const int code = listPath(hDrv, type, number, path)) return code;
  if (pName) path += std::string("/") + pName;
  *pHList = driverHandleByPath(hDrv, path);
  return DMR_NO_ERROR;
}

int deleteList(HDRV hDrv, const char* pName, int type) {
  const char* base = type == dmltSetting ? "ImagingSubsystem/Setting"
                     : type == dmltRequestCtrl ? "ImagingSubsystem/ImageRequestCtrl"
                                               : nullptr;
  if (!pName) return InvalidNullParameter("pName");
  if (!base) {
    return setError(DMR_INVALID_PARAMETER,
                    "Invalid list type (0x%08x): only settings and request controls can be deleted", unsigned(type));
  }
  // The base setting cannot be deleted.
  if (std::string(pName) == "Base") {
    SetLastError(DMR_INVALID_PARAMETER, "The setting 'Base' cannot be deleted");
    return DMR_INVALID_PARAMETER;
  }
  const std::string path = std::string(base) + "/" + pName;
  const HOBJ list = driverHandleByPath(hDrv, path);
  if (list == -1) throw EComponentNotFound(pName, base);
  ComponentRef(list).deleteList();
  return DMR_NO_ERROR;
}

// Creates a list through the driver's method; *pHList (when given) receives it, looked up below
// listPath when the method could not hand it back.
int createList(ActiveDeviceData& device, HOBJ hMethod, const char* listPath, const char* pName,
               const char* pParentName, HLIST* pHList) {
  HOBJ created = -1;
  const int result = zo::callCreateMethod(hMethod, pName, pParentName, &created);
  if (result == 0 && created == -1) {
    created = driverHandleByPath(device.m_functions.m_hDrv, std::string(listPath) + "/" + pName);
  }
  if (result == 0 && pHList) *pHList = created;
  return result;
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;
using zo::DeviceDriverFunctionInterface;

extern "C" DEVHUB_API int DMR_CreateSetting(HDRV hDrv, const char* pName, const char* pParentName, HLIST* pHList) {
  const ExportCall call(__func__);
  if (!pName) return InvalidNullParameter("pName");
  if (!pParentName) return InvalidNullParameter("pParentName");
  return withOpenDevice(__func__, hDrv, [&](ActiveDeviceData& d) {
    return createList(d, d.m_functions.m_hCreateSetting, "ImagingSubsystem/Setting", pName, pParentName, pHList);
  });
}

extern "C" DEVHUB_API int DMR_CreateRequestControl(HDRV hDrv, const char* pName, const char* pParentName,
                                                   HLIST* pHList, int /*reserved*/) {
  const ExportCall call(__func__);
  if (!pName) return InvalidNullParameter("pName");
  if (!pParentName) return InvalidNullParameter("pParentName");
  return withOpenDevice(__func__, hDrv, [&](ActiveDeviceData& d) {
    return createList(d, d.m_functions.m_hCreateRequestControl, "ImagingSubsystem/ImageRequestCtrl", pName,
                      pParentName, pHList);
  });
}

extern "C" DEVHUB_API int DMR_LoadSetting(HDRV hDrv, const char* pName, int storageFlags, int scope) {
  const ExportCall call(__func__);
  if (!pName) return InvalidNullParameter("pName");
  return withOpenDevice(__func__, hDrv, [&](ActiveDeviceData& d) {
    return zo::CallDriverMethodStringIntInt(d.m_functions.m_hLoadSettings, pName, storageFlags, scope);
  });
}

extern "C" DEVHUB_API int DMR_SaveSetting(HDRV hDrv, const char* pName, int storageFlags, int scope) {
  const ExportCall call(__func__);
  if (!pName) return InvalidNullParameter("pName");
  return withOpenDevice(__func__, hDrv, [&](ActiveDeviceData& d) {
    return zo::CallDriverMethodStringIntInt(d.m_functions.m_hSaveSettings, pName, storageFlags, scope);
  });
}

extern "C" DEVHUB_API int DMR_LoadSettingFromDefault(HDRV hDrv, int /*scope*/) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [](ActiveDeviceData& d) {
    return zo::CallDriverMethod(d.m_functions.m_hLoadSettingsFromDefault);
  });
}

extern "C" DEVHUB_API int DMR_SaveSettingToDefault(HDRV hDrv, int scope) {
  const ExportCall call(__func__);
  if (const int code = refuseScope(scope)) return code;
  return withOpenDevice(__func__, hDrv, [](ActiveDeviceData& d) {
    return zo::CallDriverMethod(d.m_functions.m_hSaveSettingsToDefault);
  });
}

extern "C" DEVHUB_API int DMR_SaveSystemToDefault(HDRV hDrv, int scope) {
  const ExportCall call(__func__);
  if (const int code = refuseScope(scope)) return code;
  return withOpenDevice(__func__, hDrv, [](ActiveDeviceData& d) {
    return zo::CallDriverMethod(d.m_functions.m_hSaveSystemToDefault);
  });
}

// Counted under their own names by the helpers, which OBJ_DeleteSetting and OBJ_IsSettingAvailable share.
extern "C" DEVHUB_API int DMR_DeleteSetting(const char* pName, int storageFlags, int scope) {
  return RunGuarded(__func__, [&] { return DeleteSettingByName(pName, storageFlags, scope); });
}

extern "C" DEVHUB_API int DMR_IsSettingAvailable(const char* pName, int storageFlags, int scope) {
  return RunGuarded(__func__, [&] { return IsSettingAvailableByName(pName, storageFlags, scope); });
}

extern "C" DEVHUB_API int DMR_FindList(HDRV hDrv, const char* pName, int type, int number, HLIST* pHList) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] { return findList(hDrv, pName, type, number, pHList); });
}

extern "C" DEVHUB_API int DMR_DeleteList(HDRV hDrv, const char* pName, int type) {
  const ExportCall call(__func__);
  return withOpenDevice(__func__, hDrv, [&](ActiveDeviceData&) { return deleteList(hDrv, pName, type); });
}
