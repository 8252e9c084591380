// Module file names and version resources over platform/os: the four-part file version that each
// of our libraries carries in its ELF note is handed out as a version block with a fixed file
// information record. No window system is needed (target zo_platform_version).
#pragma once

#include <cstdint>

namespace platform::win32 {

// A module is named by an address inside it (what a memory query of a code address gives);
// null names the executable.
using HMODULE = const void*;

// Copies the module's path, cut to size - 1 characters and terminated; the characters copied
// (size when cut), 0 when unknown.
uint32_t GetModuleFileNameA(HMODULE module, char* fileName, uint32_t size);

struct VS_FIXEDFILEINFO {
  uint32_t dwSignature;  // 0xFEEF04BD
  uint32_t dwStrucVersion;
  uint32_t dwFileVersionMS;  // major << 16 | minor
  uint32_t dwFileVersionLS;  // build << 16 | revision
  uint32_t dwProductVersionMS;
  uint32_t dwProductVersionLS;
  uint32_t dwFileFlagsMask;
  uint32_t dwFileFlags;
  uint32_t dwFileOS;
  uint32_t dwFileType;
  uint32_t dwFileSubtype;
  uint32_t dwFileDateMS;
  uint32_t dwFileDateLS;
};
inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// The size of the file's version block; 0 when the file carries no version.
uint32_t GetFileVersionInfoSizeA(const char* fileName, uint32_t* handle);
// Fills the block (at most len bytes); false when the file has no version or len is too small.
bool GetFileVersionInfoA(const char* fileName, uint32_t handle, uint32_t len, void* data);
// "\\" gives the block's fixed file information; false for other sub-blocks and bad blocks.
bool VerQueryValueA(const void* block, const char* subBlock, void** buffer, uint32_t* len);

}  // namespace platform::win32
