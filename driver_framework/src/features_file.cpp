// The optional features file "features.xml".
#include "driver_framework/features_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/access_layer.h"
#include "support/debug_flags.h"
#include "support/environment.h"
#include "support/regular_file.h"

namespace zo {

namespace {

constexpr int kFeaturesStorageFlags = sfTranslationDict | sfIncludeReadOnly;

std::string featuresDirectory(const std::string& defaultDirectory) {
  std::string directory;
  if (GetEnvironmentString(kFeaturesFileDirVariable, directory) && !directory.empty()) return directory;
  if (!defaultDirectory.empty()) return defaultDirectory;
  char buffer[kFeaturesFilePathLimit] = {};
  GetDataDirectory(buffer, sizeof(buffer));
  return buffer;
}

// The path as this system opens it: a Windows-style separator counts as '/'.
std::string openablePath() {
  std::string path = GetFeaturesFilePath(std::string());
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

std::string GetFeaturesFilePath(const std::string& defaultDirectory) {
  std::string path = featuresDirectory(defaultDirectory);
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  if (path.size() + std::strlen(kFeaturesFileName) + 1 <= kFeaturesFilePathLimit) path += kFeaturesFileName;
  return path;
}

// A directory or a FIFO in the file's place does not count (a FIFO is not waited for).
bool FeaturesFileExists() {
  FILE* file = OpenRegularFileForReading(openablePath());
  if (!file) return false;
  std::fclose(file);
  return true;
}

HOBJ ImportFeaturesFile(HOBJ parent) {
  if (!FeaturesFileExists()) return ComponentRef::kNoObject;
  return ComponentRef(parent)
      .importList(openablePath(), kFeaturesStorageFlags, 0, 0xFFFE)
      .handle();
}

}  // namespace zo
