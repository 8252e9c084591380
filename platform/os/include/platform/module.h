// Run-time library loading, symbol lookup, module paths and four-part file versions.
#pragma once

#include <array>
#include <string>

namespace platform {

using ModuleHandle = void*;

// Maps a Windows-style library name to its file here: "NAME.dll" -> "libNAME.so";
// a ".cti" (or any name that already ends in ".so") stays as it is.
std::string LibraryFileName(const std::string& name);

// Loads a library. A name with a '/' is used as a path. A bare name is searched
// in the calling module's directory first, then the directories of
// $LD_LIBRARY_PATH, then the system's default search. Null on failure;
// LastLoadError() then tells why.
ModuleHandle LoadLibrary(const std::string& name, const void* callerAddress = nullptr);
// Drops one reference. A library with thread-local storage is never unmapped (it stays loaded
// until the process ends); any other is unloaded with its last reference.
void FreeLibrary(ModuleHandle module);
void* ResolveSymbol(ModuleHandle module, const char* symbol);
std::string LastLoadError();  // of the calling thread

// Full path of the file behind a loaded module; empty when unknown.
std::string ModulePath(ModuleHandle module);
// Full path of the module (executable or library) that contains an address.
std::string ModulePathOfAddress(const void* address);
// Path of the running executable.
std::string ExecutablePath();

// Four-part version: major, minor, build, revision; all -1 when unknown.
using FileVersion = std::array<int, 4>;
inline constexpr FileVersion kNoFileVersion{-1, -1, -1, -1};
// Reads the version note of an ELF file (".note.zo.version", owner "ZOV",
// type 1, four 32-bit words) without loading it.
FileVersion ReadFileVersion(const std::string& path);

// A module file and its version, read on first use.
struct ModuleVersion {
  std::string path;
  FileVersion version = kNoFileVersion;
  bool read = false;
};
// Fills holder.version from the version note of holder.path once; later calls keep what was read
// (all -1 when the file has no note).
void GetModuleFileVersion(ModuleVersion& holder);

}  // namespace platform
