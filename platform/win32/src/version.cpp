// Module file names and version blocks over the file versions of platform/os.
#include "platform/win32/version.h"

#include <cstring>
#include <string>

#include "platform/module.h"

namespace platform::win32 {

namespace {

// Our version block: a marker, then the fixed file information.
struct VersionBlock {
  char marker[8];  // "ZOVBLK\0\0"
  VS_FIXEDFILEINFO fixed;
};
constexpr char kMarker[8] = {'Z', 'O', 'V', 'B', 'L', 'K', 0, 0};

}  // namespace

uint32_t GetModuleFileNameA(HMODULE module, char* fileName, uint32_t size) {
  if (!fileName || size == 0) return 0;
  const std::string path = module ? ModulePathOfAddress(module) : ExecutablePath();
  if (path.empty()) {
    fileName[0] = '\0';
    return 0;
  }
  const std::size_t copied = std::min<std::size_t>(path.size(), size - 1);
  std::memcpy(fileName, path.data(), copied);
  fileName[copied] = '\0';
  return copied < path.size() ? size : uint32_t(copied);
}

uint32_t GetFileVersionInfoSizeA(const char* fileName, uint32_t* handle) {
  if (handle) *handle = 0;
  if (!fileName || ReadFileVersion(fileName) == kNoFileVersion) return 0;
  return sizeof(VersionBlock);
}

bool GetFileVersionInfoA(const char* fileName, uint32_t, uint32_t len, void* data) {
  if (!fileName || !data || len < sizeof(VersionBlock)) return false;
  const FileVersion v = ReadFileVersion(fileName);
  if (v == kNoFileVersion) return false;
  VersionBlock block{};
  std::memcpy(block.marker, kMarker, sizeof kMarker);
  block.fixed.dwSignature = kFixedFileInfoSignature;
  block.fixed.dwStrucVersion = 0x00010000;
  block.fixed.dwFileVersionMS = (uint32_t(v[0]) << 16) | (uint32_t(v[1]) & 0xFFFF);
  block.fixed.dwFileVersionLS = (uint32_t(v[2]) << 16) | (uint32_t(v[3]) & 0xFFFF);
  block.fixed.dwProductVersionMS = block.fixed.dwFileVersionMS;
  block.fixed.dwProductVersionLS = block.fixed.dwFileVersionLS;
  std::memcpy(data, &block, sizeof block);
  return true;
}

bool VerQueryValueA(const void* block, const char* subBlock, void** buffer, uint32_t* len) {
  if (!block || !subBlock || !buffer || !len) return false;
  const auto* b = static_cast<const VersionBlock*>(block);
  if (std::memcmp(b->marker, kMarker, sizeof kMarker) != 0 || std::strcmp(subBlock, "\\") != 0) return false;
  *buffer = const_cast<VS_FIXEDFILEINFO*>(&b->fixed);
  *len = sizeof(VS_FIXEDFILEINFO);
  return true;
}

}  // namespace platform::win32
