/* Public C interface of the device manager (libdevhub.so): start-up, shut-down, version and errors. */
#pragma once

#include <stddef.h>

#include "devhub/dmr_devices.h"
#include "devhub/dmr_errors.h"
#include "devhub/dmr_image_requests.h"
#include "devhub/dmr_maintenance.h"
#include "devhub/dmr_request_records.h"
#include "devhub/dmr_settings.h"
#include "devhub/dmr_types.h"
#include "devhub/image_file.h"
#include "devhub/obj.h"
#include "devhub/orvant_image.h"
#include "devhub/video.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every function returns 0 (DMR_NO_ERROR) or a negative error code, unless stated otherwise. After a
 * failure the calling thread's last error (DMR_GetLastError) holds that code and a text that says what
 * failed; after a success it holds 0. DMR_GetLastError, DMR_ErrorCodeToString and DMR_GetVersion leave
 * it as it is: read it right after the call that failed. */

/* Counted: the first call finds the driver libraries and their devices; later calls only count.
 * *pHDmr receives the "Devices" list. A null pHDmr gives DMR_INVALID_PARAMETER. */
DEVHUB_API int DMR_Init(HDMR* pHDmr);
/* Undoes one DMR_Init; the last one closes every open device and unloads the driver libraries.
 * DMR_NOT_INITIALIZED when there is no DMR_Init left to undo. */
DEVHUB_API int DMR_Close(void);
/* Query 0: the device manager's version; 1: the object model's file version as read by the last
 * first-time DMR_Init. The text stays valid until the next call with an unknown query. */
DEVHUB_API const char* DMR_GetVersion(int query);

/* The name of an error code ("DMR_NO_ERROR", "DMR_DEV_NOT_FOUND", ..., the object model's names for
 * its own range, "UNKNOWN ERROR CODE" otherwise). Static text; callable at any time. */
DEVHUB_API const char* DMR_ErrorCodeToString(int errorCode);
/* The calling thread's last error: that of the last call when it failed, code 0 when it succeeded.
 * *pErrorTextSize receives the text length plus one; with a null pErrorText only the size is reported.
 * A buffer smaller than the text gives -2031; a null code or size pointer gives -2029. Callable at any
 * time. */
DEVHUB_API int DMR_GetLastError(int* pErrorCode, char* pErrorText, size_t* pErrorTextSize);

#ifdef __cplusplus
}
#endif
