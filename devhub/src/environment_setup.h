// The process environment for the GenICam run time: installation roots, run-time versions, variables.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zo::devhub {

struct GenICamRuntimeRow {
  const char* rootSuffix;
  const char* version;
  const char* markerFile;  // relative to the version's directory
};

inline constexpr size_t kGenICamRuntimeCount = 6;
extern const GenICamRuntimeRow GenICamRuntimeTable[kGenICamRuntimeCount];

// "GENICAM_ROOT" + suffix, "GENICAM_LOG_CONFIG_V" + version, "GENICAM_CACHE_V" + version.
std::string genICamRootVariable(const GenICamRuntimeRow& row);
std::string genICamLogConfigVariable(const GenICamRuntimeRow& row);
std::string genICamCacheVariable(const GenICamRuntimeRow& row);
// The run time's library folder below a version directory, for this process's bitness.
std::string genICamBinFolder();

// ZOORVANT_DUZUDAV_SOURCE_DIR, then ZOORVANT_DUZUDAV_DIR, each when set and not empty, each
// ending in a separator.
std::vector<std::string> GetInstallationRoots();

// Finds the installed run-time versions and sets PATH, the library search directories and the
// GenICam variables for them. Failures are logged.
void modifyEnvironment();
// Sets name to *value, or deletes it when value is null; logs the outcome with the caller's line.
void checkedSetEnv(const std::string& name, const std::string* value, int line = __builtin_LINE());
// Logs every environment variable that matters to the kit, sorted by name.
void dumpEnvironment();

}  // namespace zo::devhub
