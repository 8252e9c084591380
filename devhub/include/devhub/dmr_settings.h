/* Settings and lists at the device manager's C interface: creating, loading, saving and deleting settings, finding lists. */
#pragma once

#include "devhub/dmr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* List types of DMR_FindList, with their paths below the driver's root list. */
typedef enum TDMR_ListType {
  dmltSetting = 0,             /* "ImagingSubsystem/Setting" */
  dmltRequest = 1,             /* "ImagingSubsystem/Requests" */
  dmltRequestCtrl = 2,         /* "ImagingSubsystem/ImageRequestCtrl" */
  dmltInfo = 3,                /* "Info" */
  dmltStatistics = 4,          /* "Statistics" */
  dmltSystemSettings = 5,      /* "System" */
  dmltIOSubSystem = 6,         /* "IOSubSystem" */
  dmltRTCtr = 7,               /* "IOSubSystem/HardwareRealTimeController/HRTCtrl_<number>" */
  dmltCameraDescriptions = 8,  /* "CameraDescriptions" */
  dmltDeviceSpecificData = 9,  /* "DeviceSpecificData" */
  dmltImageMemoryManager = 12, /* "ImagingSubsystem/ImageMemoryManager" */
  dmltDeviceDriverLib = 13     /* a driver library's list in "Drivers", by name; no driver handle needed */
} TDMR_ListType;

/* The functions with an HDRV act on an open device (DMR_DEV_NOT_FOUND without a text otherwise);
 * a method the driver lacks gives DMR_FEATURE_NOT_AVAILABLE. storageFlags and scope are the
 * object model's (scope 1: the user's settings). A null name gives DMR_INVALID_PARAMETER. */

/* A new setting derived from the setting pParentName ("Base" at first); *pHList (when given)
 * receives its list. A null pParentName gives DMR_INVALID_PARAMETER. */
DEVHUB_API int DMR_CreateSetting(HDRV hDrv, const char* pName, const char* pParentName, HLIST* pHList);
/* A new request control derived from pParentName; the last argument is not used. */
DEVHUB_API int DMR_CreateRequestControl(HDRV hDrv, const char* pName, const char* pParentName, HLIST* pHList,
                                        int reserved);
DEVHUB_API int DMR_LoadSetting(HDRV hDrv, const char* pName, int storageFlags, int scope);
DEVHUB_API int DMR_SaveSetting(HDRV hDrv, const char* pName, int storageFlags, int scope);
/* scope is not used. */
DEVHUB_API int DMR_LoadSettingFromDefault(HDRV hDrv, int scope);
/* Only scope 1 is accepted (DEV_INPUT_PARAM_INVALID otherwise). */
DEVHUB_API int DMR_SaveSettingToDefault(HDRV hDrv, int scope);
DEVHUB_API int DMR_SaveSystemToDefault(HDRV hDrv, int scope);
/* Deletes a stored setting and its "_SettingHierarchy" companion; no device needed. */
DEVHUB_API int DMR_DeleteSetting(const char* pName, int storageFlags, int scope);
/* 0 when the setting exists; the object model's code (-2025) when not. */
DEVHUB_API int DMR_IsSettingAvailable(const char* pName, int storageFlags, int scope);
/* *pHList receives the list of a TDMR_ListType (with pName appended to the path when not null),
 * or -1 when it does not exist. number is used by dmltRTCtr. */
DEVHUB_API int DMR_FindList(HDRV hDrv, const char* pName, int type, int number, HLIST* pHList);
/* Deletes a setting (type 0) or request control (type 2) by name; "Base" cannot be deleted. */
DEVHUB_API int DMR_DeleteList(HDRV hDrv, const char* pName, int type);

#ifdef __cplusplus
}
#endif
