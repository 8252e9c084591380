// pcikmd's device interface list and positional register-window transfers over platform/devio.
#include "camcore/pcikmd_client.h"

#include <cstdio>
#include <cstring>

#include "platform/devio.h"

namespace zo::pcikmd {

// Turns driver GUIDs into text and device interface paths, and moves bytes at explicit offsets
// through a device handle. ReadAt and WriteAt differ only in the call they hand to AtOffset, which
// issues it and waits if it is pending, so both return a finished transfer's error code.
std::string GuidText(const PCIKMD_GUID& g) {
  char text[40];
  snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
           g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

uint32_t GetInterfaceList(const PCIKMD_GUID& guid, const std::string& instanceId, std::vector<std::string>* paths) {
  if (paths == nullptr) return CR_INVALID_POINTER;
  platform::devio::GUID interfaceClass{guid.Data1, guid.Data2, guid.Data3, {}};
  memcpy(interfaceClass.Data4, guid.Data4, sizeof(interfaceClass.Data4));
  *paths = platform::devio::GetDeviceInterfaceList(interfaceClass, instanceId);
  return CR_SUCCESS;
}

namespace {

// A positional transfer that waits, on a synchronous or an overlapped handle.
template <typename Call>
uint32_t AtOffset(platform::devio::Handle& handle, uint64_t offset, size_t* transferred, Call call) {
  size_t count = 0;
  platform::devio::OVERLAPPED ov;
  // The 64-bit offset is split over two 32-bit fields: 0x123456780 gives Offset 0x23456780 and
  // OffsetHigh 1.
  ov.Offset = static_cast<uint32_t>(offset);
  ov.OffsetHigh = static_cast<uint32_t>(offset >> 32);
  uint32_t error = call(&count, &ov);
  // Pending is not a failure. The wait must end before returning, because ov and count live in
  // this stack frame.
  if (error == platform::devio::ERROR_IO_PENDING) error = handle.GetOverlappedResult(ov, &count, true);
  // Stored on failure too; it stays 0 when neither call set a count.
  if (transferred) *transferred = count;
  return error;
}

}  // namespace

uint32_t ReadAt(platform::devio::Handle& handle, void* buffer, size_t length, uint64_t offset, size_t* transferred) {
  return AtOffset(handle, offset, transferred, [&](size_t* count, platform::devio::OVERLAPPED* ov) {
    return handle.ReadFile(buffer, length, count, ov);
  });
}

uint32_t WriteAt(platform::devio::Handle& handle, const void* buffer, size_t length, uint64_t offset,
                 size_t* transferred) {
  return AtOffset(handle, offset, transferred, [&](size_t* count, platform::devio::OVERLAPPED* ov) {
    return handle.WriteFile(buffer, length, count, ov);
  });
}

}  // namespace zo::pcikmd
