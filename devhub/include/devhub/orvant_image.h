/* Buffers of the older image library (pk_base) built from image buffers and requests. */
#pragma once

#include <stddef.h>

#include "devhub/dmr_types.h"
#include "devhub/image_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* *hDstBuf is a pk_base buffer handle, -1 for none. Without mode bit 2 an existing buffer is freed
 * and a new one built; with bit 2 it must fit the image (size, bands, data and usage type) and is
 * refilled. Mode bit 1 lets the buffer use the image's own memory (mono, RGB and YUV 4:4:4 formats;
 * packed formats are then rewritten in place as consecutive planes). The caller frees the final
 * buffer through pk_base. Without pk_base every call gives DMR_LIBRARY_NOT_FOUND. */
DEVHUB_API int DMR_BuildOrvantImage(const ImageBuffer* pBuffer, int* hDstBuf, int mode, void* pReserved,
                                    size_t reservedSize);
/* The same for the image of a finished request of an open device (with its Bayer parity, when the
 * request has one). The request's buffer is never written: with mode bit 1 mono and planar images
 * are used where they are, packed RGB and YUV 4:4:4 images are split into the buffer's own planes.
 * The last argument is not used. */
DEVHUB_API int DMR_GetOrvantRequestBufferEx(HDRV hDrv, int requestNr, int* hDstBuf, int mode, int reserved);
/* DMR_GetOrvantRequestBufferEx with mode 0. */
DEVHUB_API int DMR_GetOrvantRequestBuffer(HDRV hDrv, int requestNr, int* hDstBuf);

#ifdef __cplusplus
}
#endif
