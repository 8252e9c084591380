/* Image requests at the device manager's C interface: acquisition, queueing, waiting and returning. */
#pragma once

#include "devhub/dmr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every function acts on an open device (DMR_DEV_NOT_FOUND otherwise) and passes the driver's
 * own negative codes on. */

/* Start and stop of the acquisition engine. They are needed only when the device entry's
 * "AcquisitionStartStopBehaviour" was set to "User" before DMR_OpenDevice: then the engine streams
 * from DMR_AcquisitionStart to DMR_AcquisitionStop, for example to have requests queued before the
 * first image is taken or to stop a camera that keeps sending. Under "Default" (every device as it
 * comes) the driver starts and stops the engine itself as requests are queued and come back, and
 * both functions return DMR_FEATURE_NOT_AVAILABLE (-2127): that is not an error, and images arrive
 * all the same. */
DEVHUB_API int DMR_AcquisitionStart(HDRV hDrv);
DEVHUB_API int DMR_AcquisitionStop(HDRV hDrv);
/* Queues one request as the request control requestCtrlNr says; *pRequestUsed (when not null)
 * receives its number. At most "RequestCount" (system settings, DMR_FindList with
 * dmltSystemSettings) requests are queued or held at once; one more gives
 * DEV_NO_FREE_REQUEST_AVAILABLE. Writing a larger RequestCount (while the device does not stream)
 * makes more requests. */
DEVHUB_API int DMR_ImageRequestSingle(HDRV hDrv, int requestCtrlNr, int* pRequestUsed);
/* Waits up to timeout_ms for a finished request in result queue queueNr; *pRequestNr (when not
 * null) receives its number. */
DEVHUB_API int DMR_ImageRequestWaitFor(HDRV hDrv, int timeout_ms, int queueNr, int* pRequestNr);
/* Gives a finished request back to the driver; its buffer is no longer the caller's. */
DEVHUB_API int DMR_ImageRequestUnlock(HDRV hDrv, int requestNr);
/* Clears the request and result queues of the request control. */
DEVHUB_API int DMR_ImageRequestReset(HDRV hDrv, int requestCtrlNr, int mode);
/* Prepares a request with the current settings without queueing it; reserved and pReserved must
 * be 0. */
DEVHUB_API int DMR_ImageRequestConfigure(HDRV hDrv, int requestCtrlNr, int reserved, void* pReserved);
/* *pResultQueueElementCount (when not null) receives the number of requests in result queue
 * queueNr. */
DEVHUB_API int DMR_ImageRequestResultQueueElementCount(HDRV hDrv, int queueNr, int* pResultQueueElementCount);

#ifdef __cplusplus
}
#endif
