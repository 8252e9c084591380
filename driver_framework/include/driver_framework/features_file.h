// The optional features file "features.xml": where it lives and how a driver library loads it.
#pragma once

#include <string>

#include "objmodel/objmodel.h"

namespace zo {

inline constexpr const char* kFeaturesFileName = "features.xml";
inline constexpr const char* kFeaturesFileDirVariable = "ZOORVANT_DUZUDAV_FEATURES_FILE_DIR";
// Longest path, terminator included, that the file name is appended to.
inline constexpr size_t kFeaturesFilePathLimit = 256;

// $ZOORVANT_DUZUDAV_FEATURES_FILE_DIR when set and not empty, else defaultDirectory when not empty, else the
// data directory; then a separator unless it ends in '/' or '\'; then "features.xml" when the whole path fits
// in 256 characters with its terminator (else the directory alone).
std::string GetFeaturesFilePath(const std::string& defaultDirectory);
// True when the file at GetFeaturesFilePath("") can be opened for reading.
bool FeaturesFileExists();
// Imports the features file as a new list in the first free slot of parent (translation dictionaries and
// read-only components included). Returns the new list's handle, or -1 when there is no features file.
// A file that exists but cannot be read raises the object model's exception.
HOBJ ImportFeaturesFile(HOBJ parent);

}  // namespace zo
