/* Image requests at the device manager's C interface: acquisition, queueing, waiting and returning. */
#pragma once

#include "devhub/dmr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every function acts on an open device (DMR_DEV_NOT_FOUND otherwise) and passes the driver's
 * own negative codes on. */

DEVHUB_API int DMR_AcquisitionStart(HDRV hDrv);
DEVHUB_API int DMR_AcquisitionStop(HDRV hDrv);
/* Queues one request as the request control requestCtrlNr says; *pRequestUsed (when not null)
 * receives its number. */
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
