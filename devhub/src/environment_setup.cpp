// The process environment for the GenICam run time.
#include "environment_setup.h"

#include <algorithm>
#include <cstdio>

#include "devhub_state.h"
#include "platform/module.h"
#include "platform/process.h"
#include "support/debug_flags.h"
#include "support/regular_file.h"
#include "system_helpers.h"

namespace zo::devhub {

const GenICamRuntimeRow GenICamRuntimeTable[kGenICamRuntimeCount] = {
    {"", "3_4", "licenses/xxhash_License.txt"},
    {"", "3_3", "licenses/xxhash_License.txt"},
    {"", "3_1", "licenses/xxhash_License.txt"},
    {"", "3_0", "licenses/xxhash_License.txt"},
    {"_V2_4", "2_4", "xml/GenApi/GenApiSchema_Version_1_0.xsd"},
    {"_V2_3", "2_3", "xml/GenApi/GenApiSchema_Version_1_0.xsd"},
};

namespace {

constexpr const char kFunction[] = "modifyEnvironment";
constexpr const char kPathVariable[] = "PATH";
constexpr char kPathSeparator = ':';
constexpr const char kProducerLibrary[] = "producerlink.dll";
constexpr size_t kDataDirectorySize = 1024;

std::string envOrEmpty(const char* name) { return platform::GetEnv(name).value_or(std::string()); }

bool opensForReading(const std::string& path) {
  FILE* file = OpenRegularFileForReading(path);
  if (!file) return false;
  std::fclose(file);
  return true;
}

// The GenTL driver library must be installed next to the run time, or in a system directory.
bool producerLibraryInstalled(const std::string& root) {
  const std::string file = platform::LibraryFileName(kProducerLibrary);
  for (const std::string& directory : systemLibraryDirectories()) {
    if (opensForReading(directory + file)) return true;
  }
  if (opensForReading(root + "bin/" + file)) return true;
  Log().writeImportantInformation("%s: '%s' could not be located at '%s'.\n", kFunction, file.c_str(),
                                  (root + "bin/" + file).c_str());
  return false;
}

std::string cacheDirectory(const GenICamRuntimeRow& row) {
  char buffer[kDataDirectorySize];
  std::string directory = GetDataDirectory(buffer, sizeof buffer) > 0 ? std::string(buffer) : std::string();
  ensureTrailingSeparator(directory);
  directory += "GenICam";
  if (std::string(row.version) != "2_3") directory += std::string("/Cache_V") + row.version;
  return directory;
}

void appendToPath(const std::string& binDirectory) {
  std::string path = envOrEmpty(kPathVariable);
  if (path.find(binDirectory) != std::string::npos) return;
  path += kPathSeparator + binDirectory;
  checkedSetEnv(kPathVariable, &path);
}

void addDevelopmentDirectory(const std::string& buildDirectory, const std::string& configuration) {
  DevhubState& state = State();
  if (state.developmentDllDirectory.isSet() || buildDirectory.empty() || configuration.empty()) return;
  state.developmentDllDirectory.reset(addDllSearchDirectory(buildDirectory + "/" + "bin/" + "/" + configuration));
}

void useRuntime(const GenICamRuntimeRow& row, const std::string& directory, const std::string& buildDirectory,
                const std::string& configuration) {
  Log().writeImportantInformation("%s: Version '%s' of the GenICam runtime detected at '%s'.\n", kFunction,
                                  row.version, directory.c_str());
  const std::string binDirectory = directory + genICamBinFolder();
  appendToPath(binDirectory);
  DevhubState& state = State();
  if (!state.genICamDllDirectory.isSet()) state.genICamDllDirectory.reset(addDllSearchDirectory(binDirectory));
  addDevelopmentDirectory(buildDirectory, configuration);
  checkedSetEnv(genICamRootVariable(row), &directory);
  const std::string logConfig = directory + "log/config/DefaultLogging.properties";
  checkedSetEnv(genICamLogConfigVariable(row), &logConfig);
  const std::string cache = cacheDirectory(row);
  checkedSetEnv(genICamCacheVariable(row), &cache);
}

// True when the row's run time was found below root and set up.
bool tryRuntimeAt(const GenICamRuntimeRow& row, const std::string& root, const std::string& buildDirectory,
                  const std::string& configuration) {
  char folder[64];
  std::snprintf(folder, sizeof folder, "Toolkits/GenICam_v%s/", row.version);
  const std::string directory = root + folder;
  if (buildDirectory.empty() && !producerLibraryInstalled(root)) return false;
  const std::string marker = directory + row.markerFile;
  if (!opensForReading(marker)) {
    Log().writeImportantInformation("%s: '%s' could not be located.\n", kFunction, marker.c_str());
    return false;
  }
  useRuntime(row, directory, buildDirectory, configuration);
  return true;
}

std::vector<std::string> environmentNames() {
  const bool sourceTree = platform::GetEnv("ZOORVANT_DUZUDAV_SOURCE_DIR").has_value();
  std::vector<std::string> names;
  if (sourceTree) names.push_back("ZOORVANT_DUZUDAV_SOURCE_DIR");
  names.push_back(kPathVariable);
  if (sourceTree) {
    names.insert(names.end(), {"ZOORVANT_DUZUDAV_BUILD_X64_DIR", "ZOORVANT_DUZUDAV_BUILD_X86_DIR",
                               "ZOORVANT_DUZUDAV_BUILD_CONFIGURATION"});
  }
  names.insert(names.end(), {"ZOORVANT_DUZUDAV_DIR", "ZOORVANT_DUZUDAV_DATA_DIR", "ZOORVANT_DUZUDAV_FEATURES_FILE_DIR",
                             "ZOORVANT_DUZUDAV_FAVOUR_SYSTEMS_OMP_WAIT_POLICY", "GENICAM_ROOT"});
  for (const GenICamRuntimeRow& row : GenICamRuntimeTable) {
    if (*row.rootSuffix) names.push_back(genICamRootVariable(row));
    names.push_back(genICamLogConfigVariable(row));
    names.push_back(genICamCacheVariable(row));
  }
  names.insert(names.end(), {"GENICAM_GENTL32_PATH", "GENICAM_GENTL64_PATH"});
  return names;
}

}  // namespace

std::string genICamRootVariable(const GenICamRuntimeRow& row) { return std::string("GENICAM_ROOT") + row.rootSuffix; }
std::string genICamLogConfigVariable(const GenICamRuntimeRow& row) {
  return std::string("GENICAM_LOG_CONFIG_V") + row.version;
}
std::string genICamCacheVariable(const GenICamRuntimeRow& row) { return std::string("GENICAM_CACHE_V") + row.version; }

std::string genICamBinFolder() { return getProcessBitness() == 64 ? "bin/Linux64_x64" : "bin/Linux32_i86"; }

std::vector<std::string> GetInstallationRoots() {
  std::vector<std::string> roots;
  for (const char* name : {"ZOORVANT_DUZUDAV_SOURCE_DIR", "ZOORVANT_DUZUDAV_DIR"}) {
    std::string value = envOrEmpty(name);
    if (value.empty()) continue;
    ensureTrailingSeparator(value);
    roots.push_back(value);
  }
  return roots;
}

void modifyEnvironment() {
  const std::vector<std::string> roots = GetInstallationRoots();
  if (roots.empty()) {
    Log().writeError(
        "%s: Either 'ZOORVANT_DUZUDAV_SOURCE_DIR' or 'ZOORVANT_DUZUDAV_DIR' should be set on every system running "
        "this application.\n",
        kFunction);
    return;
  }
  const std::string buildDirectory = envOrEmpty("ZOORVANT_DUZUDAV_BUILD_X86_DIR");
  const std::string configuration = envOrEmpty("ZOORVANT_DUZUDAV_BUILD_CONFIGURATION");
  for (const GenICamRuntimeRow& row : GenICamRuntimeTable) {
    for (const std::string& root : roots) {
      if (tryRuntimeAt(row, root, buildDirectory, configuration)) break;
    }
  }
}

void checkedSetEnv(const std::string& name, const std::string* value, int line) {
  if (!platform::SetEnv(name.c_str(), value ? value->c_str() : nullptr)) {
    char head[512];
    std::snprintf(head, sizeof head, "%s: Failed to %s environment variable '%s'", "checkedSetEnv",
                  value ? "set" : "delete", name.c_str());
    const std::string text = std::string(head) + (value ? " to '" + *value + "'" : std::string()) + ".\n";
    Log().writeError("%s", text.c_str());
    return;
  }
  if (value) {
    Log().writeImportantInformation("%s(%d): Successfully set environment variable '%s' to '%s'.\n", "checkedSetEnv",
                                    line, name.c_str(), value->c_str());
  } else {
    Log().writeImportantInformation("%s(%d): Successfully deleted environment variable '%s'.\n", "checkedSetEnv",
                                    line, name.c_str());
  }
}

void dumpEnvironment() {
  std::vector<std::string> names = environmentNames();
  Log().writeForced("%s: %s related environment variables:\n", "dumpEnvironment", "Orvant Duzudav");
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const auto value = platform::GetEnv(name.c_str());
    const std::string line =
        "  '" + name + "' " + (value ? "is set to '" + *value + "'" : std::string("is not defined"));
    Log().writeForced("%s: %s\n", "dumpEnvironment", line.c_str());
  }
}

}  // namespace zo::devhub
