/* Image files of the device manager's C interface: BMP, JPEG, PNG and TIFF through FreeImage. */
#pragma once

#include "devhub/dmr_types.h"
#include "devhub/image_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads a file into a new image (*ppBuffer must be null); release it with DMR_ReleaseImageBuffer.
 * 8, 16, 24, 32 and 48 bits per pixel give ibpfMono8, ibpfMono16, ibpfRGB888Packed,
 * ibpfRGBx888Packed and ibpfRGB161616Packed. The last argument is not used. */
DEVHUB_API int DMR_LoadImageBuffer(ImageBuffer** ppBuffer, const char* pFileName, int reserved);
/* Stores an image in a file. format: 1 BMP, 2 JPEG, 13 PNG, 18 TIFF, -1 from the file name's
 * extension (one of those four, or another format FreeImage writes); any other value takes the
 * format from the extension as well. BMP and JPEG get 8-bit grey or 24-bit colour, every other
 * target keeps 16-bit grey and 48-bit colour. The file takes its name only once it was written
 * whole; a save that did not complete returns DMR_INTERNAL_ERROR with a last error that names the
 * file and, where the system refused (a full disk, a folder without write access), its reason, as
 * in "...to file 'out/a.png': No space left on device (ENOSPC)", and leaves an existing file as it was. */
DEVHUB_API int DMR_SaveImageBuffer(const ImageBuffer* pBuffer, const char* pFileName, int format);
/* Stores the image of a finished request of an open device; failures as DMR_SaveImageBuffer. */
DEVHUB_API int DMR_ImageRequestSave(HDRV hDrv, int requestNr, const char* pFileName, int format);

#ifdef __cplusplus
}
#endif
