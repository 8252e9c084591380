// flowbridge's display functions over imgview, addressed by table index, and overlay shapes that
// flowbridge draws itself. Like every flowbridge export they carry the prefix QFB_, are cdecl, and
// return 0, DMR_INVALID_PARAMETER or DMR_INTERNAL_ERROR.
#pragma once

#include <cstdint>

#include "devhub/devhub.h"
#include "platform/gdi/handles.h"
#include "readers.h"

extern "C" {
// Lets LabVIEW open displays on a window, feed them images and lay shapes over them, using integer
// indices throughout. QFB_DISP_Init hands out the display index that the other calls take, and
// QFB_DISP_Deinit ends its use. Shapes need a second index, the set index from
// QFB_DISP_OverlayHandler, and get a third of their own on registration.
QFB_API int32_t QFB_DISP_Deinit(uint32_t* displayIndex);
QFB_API int32_t QFB_DISP_Init(HWND window, int32_t* displayIndex);
QFB_API int32_t QFB_DISP_OverlayDeleteShape(uint32_t displayIndex, uint32_t setIndex, int32_t* shapeIndex);
// Writes *setIndex when enabling and reads it when disabling, so the caller must keep the value in
// between.
QFB_API int32_t QFB_DISP_OverlayHandler(uint32_t displayIndex, uint32_t* setIndex, int32_t enable);
QFB_API int32_t QFB_DISP_OverlayModifyShape(uint32_t displayIndex, uint32_t setIndex, uint32_t shapeIndex, int32_t type,
                                            int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour,
                                            int32_t filled);
QFB_API int32_t QFB_DISP_OverlayRegisterShape(uint32_t displayIndex, uint32_t setIndex, int32_t* shapeIndex,
                                              int32_t type, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                              int32_t colour, int32_t filled);
QFB_API int32_t QFB_DISP_SetDisplayMode(uint32_t displayIndex, int32_t mode);
QFB_API int32_t QFB_DISP_SetDisplayRectangle(uint32_t displayIndex, int32_t left, int32_t top, int32_t width,
                                             int32_t height);
QFB_API int32_t QFB_DISP_SetImage(uint32_t displayIndex, const void* data, int32_t width, int32_t height,
                                  int32_t bitsPerPixel, int32_t pitch);
// Shows the buffer of a finished request directly; an error code from the DMR_ calls is passed on
// to the caller.
QFB_API int32_t QFB_DISP_SetImageEx(uint32_t displayIndex, HDRV hDrv, int32_t requestNr);
QFB_API int32_t QFB_DISP_Update(uint32_t displayIndex);
}
