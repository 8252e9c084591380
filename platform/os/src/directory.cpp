// Directory listing with wildcards, and small path helpers.
#include "platform/directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

char FoldCase(char c, bool fold) { return fold && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Backtracking match: on a mismatch, let the last '*' swallow one more character.
bool Match(const std::string& pattern, const std::string& name, bool fold) {
  size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || FoldCase(pattern[p], fold) == FoldCase(name[n], fold))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& name, bool caseInsensitive) {
  return Match(pattern, name, caseInsensitive);
}

// Names match without regard to ASCII case, and "*.*" means every name, as the
// Windows-born callers expect. The result is sorted for a stable order.
std::vector<std::string> ListDirectory(const std::string& pattern) {
  size_t separator = LastSeparator(pattern);
  std::string directory = separator == std::string::npos ? "." : pattern.substr(0, separator);
  std::string mask = separator == std::string::npos ? pattern : pattern.substr(separator + 1);
  if (separator == 0) directory = "/";
  std::replace(directory.begin(), directory.end(), '\\', '/');
  if (mask == "*.*") mask = "*";
  std::vector<std::string> names;
  if (mask.empty()) return names;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (Match(mask, entry->d_name, true)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string DirectoryOf(const std::string& path) {
  size_t separator = LastSeparator(path);
  if (separator == std::string::npos) return ".";
  if (separator == 0) return path.substr(0, 1);
  return path.substr(0, separator);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;  // the common case costs one stat, not a mkdir per level
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return DirectoryExists(path);
}

}  // namespace platform
