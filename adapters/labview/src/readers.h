// flowbridge's readers of requests and objects (cdecl; each returns the device manager's code).
#pragma once

#include <cstdint>

#include "devhub/devhub.h"
#include "labview_runtime.h"

// C entry points through which a LabVIEW host reads requests and objects of the device manager. A
// caller passes a driver handle with a request number, or an object handle with an index, and each
// result lands in memory the caller owns. Texts and arrays go into LabVIEW handles, which have to
// be resized to fit, so those readers depend on the two bound run-time functions, while plain
// numbers go straight through the pointers.
#define QFB_API __attribute__((visibility("default")))

extern "C" {
// The LabVIEW run time's entry: binds NumericArrayResize and MoveBlock from module, a handle as dlopen
// gives it (null: the host process). 0, or DMR_INVALID_PARAMETER when the module lacks one of them.
QFB_API int32_t QFB_BindLabVIEWRuntime(void* module);
QFB_API int32_t QFB_DMR_GetImageRequestBufferChannelData(HDRV hDrv, int32_t requestNr, int32_t channel,
                                                         int32_t* offset, int32_t* linePitch, int32_t* pixelPitch,
                                                         flowbridge::LStrHandle description);
QFB_API int32_t QFB_DMR_GetImageRequestBufferImageData16Bit(HDRV hDrv, int32_t requestNr, int32_t x, int32_t y,
                                                            int32_t w, int32_t h, int32_t bytesPerPixel, void* array);
// The array gets h rows of w * bytesPerPixel / 4 columns. With w = 80 and 8 bytes per pixel that
// is 160 columns, two for each pixel.
QFB_API int32_t QFB_DMR_GetImageRequestBufferImageData32Bit(HDRV hDrv, int32_t requestNr, int32_t x, int32_t y,
                                                            int32_t w, int32_t h, int32_t bytesPerPixel, void* array);
QFB_API int32_t QFB_DMR_GetImageRequestBufferImageData8Bit(HDRV hDrv, int32_t requestNr, int32_t x, int32_t y,
                                                           int32_t w, int32_t h, int32_t bytesPerPixel, void* array);
// The time stamp is one 64-bit value cut into two signed halves. To join them, convert
// timeStampLow to uint32_t first, or a set top bit spreads into the high half.
QFB_API int32_t QFB_DMR_GetImageRequestInfo(HDRV hDrv, int32_t requestNr, int32_t* frameID, int32_t* frameNr,
                                            int32_t* exposeStart_us, int32_t* exposeTime_us,
                                            int32_t* transferDelay_us, double* gain_dB, int32_t* timeStampHigh,
                                            int32_t* timeStampLow, double* imageAverage, int32_t* videoChannel,
                                            int32_t* cameraOutputUsed, int32_t* lineCounter, double* missingData_pc);
QFB_API int32_t QFB_DMR_GetImageRequestParamS(HDRV hDrv, int32_t requestNr, int32_t parameter,
                                              flowbridge::LStrHandle result);
// stateAndResult must have room for two values: the state goes to element 0, the result to element
// 1.
QFB_API int32_t QFB_DMR_GetImageRequestResult(HDRV hDrv, int32_t requestNr, int32_t* stateAndResult);
QFB_API int32_t QFB_OBJ_GetIDictEntry(HOBJ hObj, flowbridge::LStrHandle text, int32_t* value, int32_t index);
QFB_API int32_t QFB_OBJ_GetS(HOBJ hObj, int32_t index, flowbridge::LStrHandle result);
QFB_API int32_t QFB_OBJ_GetSFormatted(HOBJ hObj, int32_t index, flowbridge::LStrHandle format,
                                      flowbridge::LStrHandle result);
}
