/* Finished requests at the device manager's C interface: image description, pixel rectangles, info and result. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "devhub/dmr_types.h"
#include "devhub/image_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a request reported about its image (72 bytes). Each field is the value of the property of
 * the same name in the request's "Info" list; -1 (0.0 for missingData_pc) when the driver has none. */
typedef struct RequestInfo {
  int32_t frameID;
  int32_t frameNr;
  int32_t exposeStart_us;
  int32_t exposeTime_us;
  int32_t transferDelay_us;
  double gain_dB;
  /* The low 32 bits of the time stamp. */
  int32_t timeStamp_us;
  double imageAverage;
  int32_t videoChannel;
  int32_t cameraOutputUsed;
  int32_t lineCounter;
  double missingData_pc;
} RequestInfo;

/* The request's "Result" (TRequestResult) and "State" (TRequestState) (8 bytes). */
typedef struct RequestResult {
  int32_t result;
  int32_t state;
} RequestResult;

/* Values of DMR_GetImageRequestParamS. */
typedef enum TImageRequestParam {
  irpPixelFormat = 0,
  irpResult = 1,
  irpState = 2,
  irpCameraOutputUsed = 3
} TImageRequestParam;

/* Every function acts on an open device (DMR_DEV_NOT_FOUND without a text otherwise); a request
 * number not below the driver's request count gives DEV_INVALID_REQUEST_NUMBER. */

/* Copies the request's image description into *ppBuffer: a record made by the device manager, or
 * null for a new one (release it with DMR_ReleaseImageRequestBufferDesc). vpData points into the
 * driver's buffer and stays valid only until the request is unlocked or queued again. */
DEVHUB_API int DMR_GetImageRequestBuffer(HDRV hDrv, int requestNr, ImageBuffer** ppBuffer);
/* The description's fields; each out pointer may be null. */
DEVHUB_API int DMR_GetImageRequestBufferData(HDRV hDrv, int requestNr, int* pBytesPerPixel, int* pChannelCount,
                                             int* pHeight, int* pWidth, int* pSize, int* pPixelFormat,
                                             void** ppData);
/* One channel's fields; each out pointer may be null. The description is cut to channelDescSize - 1
 * characters and terminated (nothing is written for a size of 0). */
DEVHUB_API int DMR_GetImageRequestBufferChannelData(HDRV hDrv, int requestNr, int channelNr, int* pChannelOffset,
                                                    int* pLinePitch, int* pPixelPitch, char* pChannelDesc,
                                                    int channelDescSize);
/* Copies the w x h rectangle at (x, y) of the request's pixels into pBuf, lines packed (planar RGB:
 * the planes as one 8-bit image of W columns and 3 x H lines). DMR_INVALID_PARAMETER for a
 * rectangle outside the image or past the pixel data, DMR_INPUT_BUFFER_TOO_SMALL for a small pBuf. */
DEVHUB_API int DMR_GetImageRequestBufferImageData(HDRV hDrv, int requestNr, int x, int y, int w, int h, char* pBuf,
                                                  size_t bufSize);
/* Copies a rectangle from pBuf into the request's pixels, with the same checks. */
DEVHUB_API int DMR_SetImageRequestBufferImageData(HDRV hDrv, int requestNr, int x, int y, int w, int h,
                                                  const char* pBuf, size_t bufSize);
/* The first min(infoSize, sizeof(RequestInfo)) bytes of the request's info; both reserved must be 0. */
DEVHUB_API int DMR_GetImageRequestInfoEx(HDRV hDrv, int requestNr, RequestInfo* pInfo, size_t infoSize, int reserved,
                                         int reserved2);
/* The older form: writes frameID .. transferDelay_us and gain_dB only. */
DEVHUB_API int DMR_GetImageRequestInfo(HDRV hDrv, int requestNr, RequestInfo* pInfo);
/* The first min(resultSize, sizeof(RequestResult)) bytes of the request's result. */
DEVHUB_API int DMR_GetImageRequestResultEx(HDRV hDrv, int requestNr, RequestResult* pResult, size_t resultSize,
                                           int reserved, int reserved2);
DEVHUB_API int DMR_GetImageRequestResult(HDRV hDrv, int requestNr, RequestResult* pResult);
/* One value of the request as text (a TImageRequestParam); DMR_INPUT_BUFFER_TOO_SMALL when the
 * text does not fit. */
DEVHUB_API int DMR_GetImageRequestParamS(HDRV hDrv, int requestNr, TImageRequestParam param, char* pBuf,
                                         size_t bufSize);

#ifdef __cplusplus
}
#endif
