/* Device maintenance at the device manager's C interface: user data, firmware, device ID, camera descriptions, programs. */
#pragma once

#include "devhub/dmr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each function calls a method the driver library publishes; one it lacks gives
 * DMR_FEATURE_NOT_AVAILABLE. Otherwise the method's own result is returned. */

/* On a device entry; the device need not be open. DMR_NOT_INITIALIZED before DMR_Init,
 * DMR_DEV_NOT_FOUND for an entry that is not in the device list. */

/* *pHEntry (when given) receives the new entry of the device's "UserData" list. */
DEVHUB_API int DMR_CreateUserDataEntry(HDEV hDev, HOBJ* pHEntry);
/* index is taken as an unsigned 16-bit value. */
DEVHUB_API int DMR_DeleteUserDataEntry(HDEV hDev, int index);
DEVHUB_API int DMR_WriteUserDataToHardware(HDEV hDev);
/* Runs the whole update in the calling thread. */
DEVHUB_API int DMR_UpdateFirmware(HDEV hDev);
DEVHUB_API int DMR_SetDeviceID(HDEV hDev, int newID);

/* On an open device (DMR_DEV_NOT_FOUND without a text otherwise). hCameraDescription must be an
 * entry of the driver's "CameraDescriptions" (DMR_CAMERA_DESCRIPTION_INVALID), hProgram one of the
 * programs of "IOSubSystem/HardwareRealTimeController" (DEV_INVALID_RTC_NUMBER). */
DEVHUB_API int DMR_CopyCameraDescription(HDRV hDrv, HOBJ hCameraDescription, const char* pNewName);
DEVHUB_API int DMR_ExportCameraDescription(HDRV hDrv, HOBJ hCameraDescription);
DEVHUB_API int DMR_ImportCameraDescription(HDRV hDrv, HOBJ hCameraDescription);
DEVHUB_API int DMR_LoadRTCtrProgram(HDRV hDrv, HOBJ hProgram);
DEVHUB_API int DMR_SaveRTCtrProgram(HDRV hDrv, HOBJ hProgram);
/* Lets the driver read its digital inputs again; 0 also when it has no such method. */
DEVHUB_API int DMR_UpdateDigitalInputs(HDRV hDrv);

#ifdef __cplusplus
}
#endif
