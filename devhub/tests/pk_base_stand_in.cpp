// Stand-in for the older image library: plane buffers in memory, and a log of every call received.
#include "pk_base_stand_in.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pkbase/pk_base_types.h"

namespace {

using platform::pkbase::Handle;
using platform::pkbase::UserMemory;

struct Buffer {
  PkStandInBuffer info{};
  std::vector<unsigned char> storage;
};

// Guards everything below; the stand-in may be called from several threads.
std::mutex g_mutex;
std::map<Handle, Buffer> g_buffers;
std::vector<std::string> g_calls;
std::map<std::string, int> g_failNext;
int g_lastError = 0;
int g_outstanding = 0;
Handle g_nextHandle = 1;

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

std::string pointerText(const void* p) { return p ? format("%p", p) : std::string("null"); }

std::string userMemoryText(const UserMemory* m) {
  if (!m) return "null";
  return format("{%d,0x%x,%s}", m->id, static_cast<unsigned>(m->flags), pointerText(m->data).c_str());
}

// Logs the call; false when a failure was scripted for it.
bool record(const char* name, const std::string& arguments) {
  g_calls.push_back(std::string(name) + "(" + arguments + ")");
  auto it = g_failNext.find(name);
  if (it == g_failNext.end()) return true;
  g_lastError = it->second;
  g_failNext.erase(it);
  return false;
}

int sampleSize(int dataType) { return dataType == 2 ? 1 : dataType == 4 ? 2 : dataType == 6 ? 4 : 0; }

Buffer* find(Handle handle) {
  auto it = g_buffers.find(handle);
  return it == g_buffers.end() ? nullptr : &it->second;
}

int allocate(Handle* pHandle, int width, int height, int bands, int dataType, int usage,
             const UserMemory* mem) {
  const int bytes = sampleSize(dataType);
  if (!pHandle || width <= 0 || height <= 0 || bytes == 0) {
    g_lastError = -1;
    return 0;
  }
  Buffer buffer;
  PkStandInBuffer& info = buffer.info;
  info = PkStandInBuffer{width, height, bands, dataType, usage, -1, 0, width, {}, nullptr};
  auto* base = static_cast<unsigned char*>(mem ? mem->data : nullptr);
  // Own planes get padded lines, so callers must honour the pitch.
  if (!base) {
    info.pitch = width + 4;
    buffer.storage.assign(static_cast<size_t>(info.pitch) * height * bytes * bands, 0xEE);
    base = buffer.storage.data();
  }
  info.userData = mem ? mem->data : nullptr;
  for (int i = 0; i < bands; ++i)
    info.planes[i] = base + static_cast<size_t>(i) * info.pitch * height * bytes;
  *pHandle = g_nextHandle++;
  g_buffers.emplace(*pHandle, std::move(buffer));
  return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int PKL_BufAlloc2D(Handle* pHandle, int width, int height,
                                                                     int dataType, int usageType,
                                                                     const UserMemory* pUserMemory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!record("PKL_BufAlloc2D", format("%s,%d,%d,%d,%d,%s", pHandle ? "&h" : "null", width, height, dataType,
                                       usageType, userMemoryText(pUserMemory).c_str()))) {
    return 0;
  }
  return allocate(pHandle, width, height, 1, dataType, usageType, pUserMemory);
}

extern "C" __attribute__((visibility("default"))) int PKL_BufAlloc(Handle* pHandle, int width, int height,
                                                                   int bands, int arg4, int arg5,
                                                                   int dataType, int arg7,
                                                                   const UserMemory* pUserMemory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!record("PKL_BufAlloc",
              format("%s,%d,%d,%d,%d,%d,%d,%d,%s", pHandle ? "&h" : "null", width, height, bands, arg4, arg5,
                     dataType, arg7, userMemoryText(pUserMemory).c_str()))) {
    return 0;
  }
  if (bands < 1 || bands > 3) return 0;
  return allocate(pHandle, width, height, bands, dataType, platform::pkbase::kUsagePlain, pUserMemory);
}

extern "C" __attribute__((visibility("default"))) int PKL_BufControl(Handle handle, int code, void* pValue) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string value = !pValue ? "null"
                            : code == platform::pkbase::kControlDataPointer
                                ? pointerText(*static_cast<void**>(pValue))
                                : std::to_string(*static_cast<int*>(pValue));
  if (!record("PKL_BufControl", format("%d,%d,%s", handle, code, value.c_str()))) return 0;
  Buffer* buffer = find(handle);
  if (!buffer || !pValue) return 0;
  PkStandInBuffer& info = buffer->info;
  if (code == platform::pkbase::kControlBayerParity) info.bayerParity = *static_cast<int*>(pValue);
  if (code == platform::pkbase::kControlBitsPerSample) info.bitsPerSample = *static_cast<int*>(pValue);
  if (code == platform::pkbase::kControlDataPointer) {
    auto* base = static_cast<unsigned char*>(*static_cast<void**>(pValue));
    buffer->storage.clear();
    info.userData = base;
    info.pitch = info.width;
    const size_t plane = static_cast<size_t>(info.width) * info.height * sampleSize(info.dataType);
    for (int i = 0; i < info.bands; ++i) info.planes[i] = base + i * plane;
  }
  return 1;
}

extern "C" __attribute__((visibility("default"))) int PKL_BufInquire(Handle handle, int selector,
                                                                     int* pResult) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!record("PKL_BufInquire", format("%d,%d,%s", handle, selector, pResult ? "&r" : "null"))) return 0;
  const Buffer* buffer = find(handle);
  if (!buffer || !pResult) return 0;
  const PkStandInBuffer& info = buffer->info;
  switch (selector) {
    case platform::pkbase::PKL_XSIZE:
      *pResult = info.width;
      return 1;
    case platform::pkbase::PKL_YSIZE:
      *pResult = info.height;
      return 1;
    case platform::pkbase::PKL_NB_BANDS:
      *pResult = info.bands;
      return 1;
    case platform::pkbase::PKL_DATATYPE:
      *pResult = info.dataType;
      return 1;
    case platform::pkbase::PKL_USAGETYPE:
      *pResult = info.usageType;
      return 1;
    default:
      return 0;
  }
}

extern "C" __attribute__((visibility("default"))) int PKL_PutBufDataEx(Handle handle, int arg1, int arg2,
                                                                       int plane, int arg4, int arg5,
                                                                       int width, int height, int arg8,
                                                                       int srcLineSamples, const void* pSrc,
                                                                       int dataType) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!record("PKL_PutBufDataEx",
              format("%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%s,%d", handle, arg1, arg2, plane, arg4, arg5, width,
                     height, arg8, srcLineSamples, pointerText(pSrc).c_str(), dataType))) {
    return 0;
  }
  Buffer* buffer = find(handle);
  if (!buffer || !pSrc || plane < 0 || plane >= buffer->info.bands) return 0;
  const PkStandInBuffer& info = buffer->info;
  if (width != info.width || height != info.height || dataType != info.dataType || srcLineSamples < width)
    return 0;
  const int bytes = sampleSize(dataType);
  auto* dst = static_cast<unsigned char*>(info.planes[plane]);
  const auto* src = static_cast<const unsigned char*>(pSrc);
  for (int y = 0; y < height; ++y) {
    std::memcpy(dst + static_cast<size_t>(y) * info.pitch * bytes,
                src + static_cast<size_t>(y) * srcLineSamples * bytes, static_cast<size_t>(width) * bytes);
  }
  return 1;
}

extern "C" __attribute__((visibility("default"))) int PKL_BufFree(Handle handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  record("PKL_BufFree", std::to_string(handle));
  return g_buffers.erase(handle) ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int PKL_GetErrorCode() {
  std::lock_guard<std::mutex> lock(g_mutex);
  record("PKL_GetErrorCode", "");
  return g_lastError;
}

extern "C" __attribute__((visibility("default"))) int PKL_GetPtrEx(Handle handle, int access, int arg2,
                                                                   int arg3, int plane, int x, int y,
                                                                   int width, int height, int* pPitch,
                                                                   void** ppData) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!record("PKL_GetPtrEx", format("%d,%d,%d,%d,%d,%d,%d,%d,%d,%s,%s", handle, access, arg2, arg3, plane, x,
                                     y, width, height, pPitch ? "&pitch" : "null", ppData ? "&p" : "null"))) {
    return 0;
  }
  const Buffer* buffer = find(handle);
  if (!buffer || !pPitch || !ppData || plane < 0 || plane >= buffer->info.bands) return 0;
  *pPitch = buffer->info.pitch;
  *ppData = buffer->info.planes[plane];
  ++g_outstanding;
  return 1;
}

// Left out of the variant that tests a missing entry point.
#ifndef PK_STAND_IN_WITHOUT_RELEASE_PTR
extern "C" __attribute__((visibility("default"))) int PKL_ReleasePtrEx(Handle handle, int access, int arg2,
                                                                       int arg3, int plane, int x, int y,
                                                                       int width, int height, void* pData) {
  std::lock_guard<std::mutex> lock(g_mutex);
  record("PKL_ReleasePtrEx", format("%d,%d,%d,%d,%d,%d,%d,%d,%d,%s", handle, access, arg2, arg3, plane, x, y,
                                    width, height, pointerText(pData).c_str()));
  --g_outstanding;
  return 1;
}
#endif

extern "C" __attribute__((visibility("default"))) void PkStandIn_Reset(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_buffers.clear();
  g_calls.clear();
  g_failNext.clear();
  g_lastError = 0;
  g_outstanding = 0;
  g_nextHandle = 1;
}

extern "C" __attribute__((visibility("default"))) int PkStandIn_CallCount(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(g_calls.size());
}

extern "C" __attribute__((visibility("default"))) const char* PkStandIn_Call(int index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return index >= 0 && index < static_cast<int>(g_calls.size()) ? g_calls[static_cast<size_t>(index)].c_str()
                                                                : "";
}

extern "C" __attribute__((visibility("default"))) void PkStandIn_FailNext(const char* entryPoint,
                                                                          int errorCode) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_failNext[entryPoint] = errorCode;
}

extern "C" __attribute__((visibility("default"))) int PkStandIn_GetBuffer(int handle,
                                                                          PkStandInBuffer* pBuffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const Buffer* buffer = find(handle);
  if (!buffer || !pBuffer) return 0;
  *pBuffer = buffer->info;
  return 1;
}

extern "C" __attribute__((visibility("default"))) int PkStandIn_LiveBuffers(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int>(g_buffers.size());
}

extern "C" __attribute__((visibility("default"))) int PkStandIn_OutstandingPointers(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_outstanding;
}
