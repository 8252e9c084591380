// The older image library's interface as the device manager uses it: codes, records, functions and
// entry-point types.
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

}  // namespace platform::pkbase

// The library's C functions. Every one but PKL_BufFree, PKL_GetErrorCode and PKL_ReleasePtrEx returns
// non-zero on success; after a failure PKL_GetErrorCode tells the library's code.
extern "C" {
int PKL_BufAlloc(platform::pkbase::Handle* pHandle, int width, int height, int bands, int arg4, int arg5,
                 int dataType, int arg7, const platform::pkbase::UserMemory* pUserMemory);
int PKL_BufAlloc2D(platform::pkbase::Handle* pHandle, int width, int height, int dataType, int usageType,
                   const platform::pkbase::UserMemory* pUserMemory);
// pValue points at an int, or at the data pointer for kControlDataPointer.
int PKL_BufControl(platform::pkbase::Handle handle, int code, void* pValue);
int PKL_BufInquire(platform::pkbase::Handle handle, int selector, int* pResult);
int PKL_PutBufDataEx(platform::pkbase::Handle handle, int arg1, int arg2, int plane, int arg4, int arg5,
                     int width, int height, int arg8, int srcLineSamples, const void* pSrc, int dataType);
int PKL_BufFree(platform::pkbase::Handle handle);
int PKL_GetErrorCode();
// *pPitch receives the plane's line pitch in samples, *ppData the plane's first sample.
int PKL_GetPtrEx(platform::pkbase::Handle handle, int access, int arg2, int arg3, int plane, int x, int y,
                 int width, int height, int* pPitch, void** ppData);
int PKL_ReleasePtrEx(platform::pkbase::Handle handle, int access, int arg2, int arg3, int plane, int x, int y,
                     int width, int height, void* pData);
}

namespace platform::pkbase {

// The entry-point types, bound by name from the loaded library.
using BufAlloc_t = decltype(&::PKL_BufAlloc);
using BufAlloc2D_t = decltype(&::PKL_BufAlloc2D);
using BufControl_t = decltype(&::PKL_BufControl);
using BufInquire_t = decltype(&::PKL_BufInquire);
using PutBufDataEx_t = decltype(&::PKL_PutBufDataEx);
using BufFree_t = decltype(&::PKL_BufFree);
using GetErrorCode_t = decltype(&::PKL_GetErrorCode);
using GetPtrEx_t = decltype(&::PKL_GetPtrEx);
using ReleasePtrEx_t = decltype(&::PKL_ReleasePtrEx);

// The access mode devhub passes to GetPtrEx and ReleasePtrEx.
inline constexpr int kPtrAccess = 2;

}  // namespace platform::pkbase
