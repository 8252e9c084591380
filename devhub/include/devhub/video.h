/* Video recording of the device manager's C interface: H.264 or H.265 in MP4, or MPEG-2 video. */
#pragma once

#include <stdint.h>

#include "devhub/dmr_types.h"
#include "devhub/image_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFmpeg's codec ids. vcH264 and vcH265 write ".mp4" files, vcMPEG2 ".m2v" files. */
typedef enum TVideoCodec { vcMPEG2 = 2, vcH264 = 27, vcH265 = 173 } TVideoCodec;

/* An open video stream; valid from DMR_OpenVideoStream until DMR_CloseVideoStream. */
typedef struct VideoStreamHandle_* HVIDEOSTREAM;

/* Every function returns 0 (DMR_NO_ERROR) or a negative error code with the last error set. None of
 * them needs DMR_Init: the first call loads FFmpeg. Streams still open at the last DMR_Close are
 * closed and their files finished there. */

/* 0 when FFmpeg could be loaded; DMR_FEATURE_NOT_AVAILABLE or DMR_EXPORTED_SYMBOL_NOT_FOUND when not.
 * Both arguments must be 0. */
DEVHUB_API int DMR_InitVideoStreamAPI(void* pReserved, int reserved);
/* Opens pFileName (".mp4" or ".m2v" appended when missing) for width x height images. quality_pc
 * (0..100) sets the H.264/H.265 quality, bitrate (kbit/s) the MPEG-2 bit rate. */
DEVHUB_API int DMR_OpenVideoStream(const char* pFileName, int width, int height, TVideoCodec codec,
                                   unsigned int quality_pc, unsigned int bitrate, HVIDEOSTREAM* pHVideoStream);
/* Writes the encoder's delayed frames and the trailer, then closes the file. DMR_INTERNAL_ERROR when
 * the file could not be finished (a full disk, for one); the handle is closed all the same. */
DEVHUB_API int DMR_CloseVideoStream(HVIDEOSTREAM hVideoStream);
/* DMR_BUSY when already paused. The time spent paused is left out of later frames' time stamps. */
DEVHUB_API int DMR_PauseVideoStream(HVIDEOSTREAM hVideoStream);
/* DMR_EXECUTION_PROHIBITED when not paused. */
DEVHUB_API int DMR_ResumeVideoStream(HVIDEOSTREAM hVideoStream);
/* 0 when paused, DMR_NOT_INITIALIZED (no last error) when recording. */
DEVHUB_API int DMR_IsVideoStreamPaused(HVIDEOSTREAM hVideoStream);
/* Encodes an ibpfYUV422Packed or ibpfYUV422Planar image taken at timestamp_us (microseconds).
 * DMR_EXECUTION_PROHIBITED while paused, DEV_INPUT_PARAM_INVALID for other formats.
 * DMR_EXECUTION_FAILED (-2136): an MPEG-2 stream (25 frames per second) did not take this image, whose
 * frame is already written; the stream goes on. DMR_INTERNAL_ERROR (-2122): the image could not be
 * encoded or written; the last error names the reason (a full disk, for one). After a failed write the
 * file takes nothing more: every later image of the stream gets DMR_INTERNAL_ERROR as well. */
DEVHUB_API int DMR_SaveImageBufferToVideoStream(HVIDEOSTREAM hVideoStream, const ImageBuffer* pBuffer,
                                                int64_t timestamp_us);
/* Encodes the image of a finished request of an open device, time-stamped by its "TimeStamp_us". */
DEVHUB_API int DMR_ImageRequestSaveToVideoStream(HDRV hDrv, int requestNr, HVIDEOSTREAM hVideoStream);

#ifdef __cplusplus
}
#endif
