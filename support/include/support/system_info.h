// Process and module helpers: processor counts, CPU features, system error texts, named mutexes,
// module paths, directory listings and path separators.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zo {

// Logical processors when logical is true, processor cores otherwise.
unsigned getNumberOfProcessors(bool logical);
unsigned getNumberOfProcessorCores();
unsigned getNumberOfLogicalProcessors();

// EDX feature word of CPUID leaf 1 (0 where there is no CPUID).
uint32_t GetCpuFeatureFlags();
// The feature word, read once when the library is loaded.
extern const uint32_t g_cpuFeatureFlags;

// The system's text for an error code (errno here), without CR or LF; empty when there is none.
std::string FormatSystemErrorMessage(int error);
// The calling thread's last system error (errno) and, when text is given, its text.
int FormatSystemErrorMessage(std::string* text);

// True when some process holds a mutex of that name.
bool NamedMutexExists(const char* name);

// Full path of a loaded module (a handle from the platform loader); empty when unknown.
std::string GetModuleFilePath(void* module);

// Bare names of the entries matching pattern's last element ('*', '?'), files and directories
// alike, in the order the system lists them; empty when nothing matches.
std::vector<std::string> ListDirectory(const std::string& pattern);

// Turns every forward slash into a backslash; returns the number replaced.
int ReplaceSlashes(std::string& text);

// The native path separator, as a one-character string.
const std::string& PathSeparator();

}  // namespace zo
