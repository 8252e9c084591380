// Directory listing with wildcards, and small path helpers.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Bare names of the entries that match the last path element of pattern
// ('*' any run, '?' one character; '\' accepted as a separator), files and
// directories alike, "." and ".." included when they match. Empty when nothing does.
// ASCII case is ignored and "*.*" matches every name, as on Windows; sorted by name.
std::vector<std::string> ListDirectory(const std::string& pattern);

// True when name matches pattern ('*', '?'); caseInsensitive for ASCII letters.
bool WildcardMatch(const std::string& pattern, const std::string& name, bool caseInsensitive = false);

// Directory part of a path (without the trailing separator); "." when there is none.
std::string DirectoryOf(const std::string& path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the directory and its parents (mode 0700 for new ones); true when it exists afterwards.
bool CreateDirectories(const std::string& path);

}  // namespace platform
