// Control interface of the stand-in for the older image library (libpk_base.so of the tests).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the stand-in holds for one buffer.
typedef struct PkStandInBuffer {
  int width;
  int height;
  int bands;
  int dataType;
  int usageType;
  int bayerParity;    // -1 until control code 207
  int bitsPerSample;  // 0 until control code 21
  int pitch;          // line pitch in samples
  void* planes[3];
  const void* userData;  // the caller's memory, or null when the stand-in owns the planes
} PkStandInBuffer;

// Forgets every buffer and the call log, clears scripted failures; handles count from 1 again.
void PkStandIn_Reset(void);
// The calls received since the last reset, one text each, e.g. "PKL_BufFree(3)".
int PkStandIn_CallCount(void);
const char* PkStandIn_Call(int index);
// The next call of the named entry point fails (returns 0) and PKL_GetErrorCode gives errorCode.
void PkStandIn_FailNext(const char* entryPoint, int errorCode);
// Copies a live buffer's description; 0 when the handle is not live.
int PkStandIn_GetBuffer(int handle, PkStandInBuffer* pBuffer);
// Number of live buffers and of plane pointers handed out and not yet released.
int PkStandIn_LiveBuffers(void);
int PkStandIn_OutstandingPointers(void);

#ifdef __cplusplus
}
#endif
