/* Image records of the device manager's C interface: ImageBuffer, ChannelData and the pixel formats. */
#pragma once

#include <stdint.h>

#include "devhub/dmr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats of image buffers. 19 is not assigned. */
typedef enum TImageBufferPixelFormat {
  ibpfAuto = -1,
  ibpfRaw = 0,
  ibpfMono8 = 1,
  ibpfMono16 = 2,
  ibpfRGBx888Packed = 3,
  ibpfYUV422Packed = 4,
  ibpfRGBx888Planar = 5,
  ibpfMono10 = 6,
  ibpfMono12 = 7,
  ibpfMono14 = 8,
  ibpfRGB888Packed = 9,
  ibpfYUV444Planar = 10,
  ibpfMono32 = 11,
  ibpfYUV422Planar = 12,
  ibpfRGB101010Packed = 13,
  ibpfRGB121212Packed = 14,
  ibpfRGB141414Packed = 15,
  ibpfRGB161616Packed = 16,
  ibpfYUV422_UYVYPacked = 17,
  ibpfMono12Packed_V2 = 18,
  ibpfYUV422_10Packed = 20,
  ibpfYUV422_UYVY_10Packed = 21,
  ibpfBGR888Packed = 22,
  ibpfBGR101010Packed_V2 = 23,
  ibpfYUV444_UYVPacked = 24,
  ibpfYUV444_UYV_10Packed = 25,
  ibpfYUV444Packed = 26,
  ibpfYUV444_10Packed = 27,
  ibpfMono12Packed_V1 = 28,
  ibpfYUV411_UYYVYY_Packed = 29,
  ibpfRGB888Planar = 30
} TImageBufferPixelFormat;

/* One channel of an image (8204 bytes). */
typedef struct ChannelData {
  /* Byte offset of the channel's first pixel from vpData. */
  int32_t iChannelOffset;
  /* Bytes from one line of the channel to the next. */
  int32_t iLinePitch;
  /* Bytes from one pixel of the channel to the next. */
  int32_t iPixelPitch;
  /* NUL-terminated: "R", "G", "B", "Y", "U", "V" or the short format name of a one-channel format. */
  char szChannelDesc[8192];
} ChannelData;

/* An image: 32 bytes in a 32-bit build, 48 in a 64-bit build (8-byte pointers, natural alignment). */
typedef struct ImageBuffer {
  int32_t iBytesPerPixel;
  int32_t iHeight;
  int32_t iWidth;
  /* A TImageBufferPixelFormat value. */
  int32_t pixelFormat;
  /* Size of the pixel data in bytes. */
  int32_t iSize;
  void* vpData;
  /* Number of records behind pChannels. */
  int32_t iChannelCount;
  /* Null when iChannelCount is below 1. */
  ChannelData* pChannels;
} ImageBuffer;

/* Records made by the device manager, owned by the caller until released through it. Every
 * function returns 0 or a negative code with the last error set. */

/* A new zeroed description record in *ppBuffer with channelCount zeroed channels (none below 1).
 * A record the device manager made and has not released, found in *ppBuffer, is released first
 * (with the pixel data it owns), so it must not be used any more; any other value there (NULL,
 * an uninitialised pointer) is simply overwritten. */
DEVHUB_API int DMR_AllocImageRequestBufferDesc(ImageBuffer** ppBuffer, int channelCount);
/* A new image record with its own pixel data (not initialised) and the default layout of the
 * pixel format; release it with DMR_ReleaseImageBuffer. A record of the device manager's found in
 * *ppBuffer is released first, as by DMR_AllocImageRequestBufferDesc. */
DEVHUB_API int DMR_AllocImageBuffer(ImageBuffer** ppBuffer, TImageBufferPixelFormat pixelFormat, int width, int height);
/* Copies the description of pSrc into *ppDst (a record made by the device manager, or null for a
 * new one); the copy's vpData is pSrc's. flags must be 0. */
DEVHUB_API int DMR_CopyImageRequestBufferDesc(const ImageBuffer* pSrc, ImageBuffer** ppDst, int flags);
/* As DMR_CopyImageRequestBufferDesc, and the copy gets its own pixel data (release it with
 * DMR_ReleaseImageBuffer). Both copy functions reuse a record found in *ppDst; pixel data that
 * record owns (made by DMR_AllocImageBuffer or DMR_CopyImageBuffer) are freed when nothing else
 * refers to them; borrowed pixel data (a request's) are never freed. */
DEVHUB_API int DMR_CopyImageBuffer(const ImageBuffer* pSrc, ImageBuffer** ppDst, int flags);
/* Frees a description record and its channels (not vpData); *ppBuffer becomes null. */
DEVHUB_API int DMR_ReleaseImageRequestBufferDesc(ImageBuffer** ppBuffer);
/* Frees an image record with its pixel data; *ppBuffer becomes null. */
DEVHUB_API int DMR_ReleaseImageBuffer(ImageBuffer** ppBuffer);

#ifdef __cplusplus
}
#endif
