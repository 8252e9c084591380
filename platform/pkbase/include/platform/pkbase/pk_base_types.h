// The older image library's interface as the device manager uses it: codes, records, entry-point types.
#pragma once

#include <cstdint>

namespace platform::pkbase {

// A buffer of the library; kNoBuffer marks "none".
using Handle = std::int32_t;
inline constexpr Handle kNoBuffer = -1;

// Sample types.
inline constexpr int kData8u = 2;
inline constexpr int kData16u = 4;
inline constexpr int kData32u = 6;

// Usage types.
inline constexpr int kUsagePlain = 1;
inline constexpr int kUsageBayer = 15;

// Control codes of BufControl.
inline constexpr int kControlBayerParity = 207;
inline constexpr int kControlBitsPerSample = 21;
inline constexpr int kControlDataPointer = 208;

// Inquiry selectors of BufInquire.
inline constexpr int PKL_XSIZE = 0;
inline constexpr int PKL_YSIZE = 1;
inline constexpr int PKL_NB_BANDS = 4;
inline constexpr int PKL_DATATYPE = 5;
inline constexpr int PKL_USAGETYPE = 6;

// Lets a buffer use the caller's memory: the planes lie one after the other from data, each
// width x height samples. The pointer has the process's natural width.
struct UserMemory {
  std::int32_t id = -1;
  std::int32_t flags = 0x200000;
  void* data = nullptr;
};

// Every entry point but BufFree, GetErrorCode and ReleasePtrEx returns non-zero on success; after a
// failure GetErrorCode tells the library's code. All are C functions of the library.
extern "C" {
using BufAlloc_t = int (*)(Handle* pHandle, int width, int height, int bands, int arg4, int arg5,
                           int dataType, int arg7, const UserMemory* pUserMemory);
using BufAlloc2D_t = int (*)(Handle* pHandle, int width, int height, int dataType, int usageType,
                             const UserMemory* pUserMemory);
// pValue points at an int, or at the data pointer for kControlDataPointer.
using BufControl_t = int (*)(Handle handle, int code, void* pValue);
using BufInquire_t = int (*)(Handle handle, int selector, int* pResult);
using PutBufDataEx_t = int (*)(Handle handle, int arg1, int arg2, int plane, int arg4, int arg5, int width,
                               int height, int arg8, int srcLineSamples, const void* pSrc, int dataType);
using BufFree_t = int (*)(Handle handle);
using GetErrorCode_t = int (*)();
// *pPitch receives the plane's line pitch in samples, *ppData the plane's first sample.
using GetPtrEx_t = int (*)(Handle handle, int access, int arg2, int arg3, int plane, int x, int y, int width,
                           int height, int* pPitch, void** ppData);
using ReleasePtrEx_t = int (*)(Handle handle, int access, int arg2, int arg3, int plane, int x, int y,
                               int width, int height, void* pData);
}

// The access mode devhub passes to GetPtrEx and ReleasePtrEx.
inline constexpr int kPtrAccess = 2;

}  // namespace platform::pkbase
