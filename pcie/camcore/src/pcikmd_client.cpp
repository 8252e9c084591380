// pcikmd's device interface list and positional register-window transfers over platform/devio.
#include "camcore/pcikmd_client.h"

#include <cstdio>

#include "platform/devio.h"

namespace zo::pcikmd {

std::string GuidText(const PCIKMD_GUID& g) {
  char text[40];
  snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
           g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

uint32_t GetInterfaceList(const PCIKMD_GUID&, const std::string&, std::vector<std::string>* paths) {
  if (paths == nullptr) return CR_INVALID_POINTER;
  paths->clear();
  return CR_SUCCESS;
}

// The devio handle does not carry file positions yet; without them a transfer would reach
// offset 0 instead of the register asked for, so it is refused.
uint32_t ReadAt(platform::devio::Handle&, void*, size_t, uint64_t, size_t* transferred) {
  if (transferred) *transferred = 0;
  return platform::devio::ERROR_NOT_SUPPORTED;
}

uint32_t WriteAt(platform::devio::Handle&, const void*, size_t, uint64_t, size_t* transferred) {
  if (transferred) *transferred = 0;
  return platform::devio::ERROR_NOT_SUPPORTED;
}

}  // namespace zo::pcikmd
