// Operating-system helpers of the device manager.
#include "system_helpers.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/directory.h"
#include "platform/module.h"
#include "platform/process.h"
#include "support/dynamic_library.h"
#include "support/regular_file.h"
#include "support/string_utils.h"

namespace zo::devhub {

// Finds driver libraries by trying to open candidate files, edits the process's LD_LIBRARY_PATH,
// and answers queries about the system, the process and its user. The search list is rebuilt on
// each call, so a directory added through addDllSearchDirectory counts in the next
// isDriverLibraryPresent. The environment variable is the only record of added directories: adding
// and removing both split it, change the list and write it back whole. A handle holds just the
// directory text, by which removal finds its entry again.
struct DllDirectoryEntry {
  std::string directory;
};

namespace {

constexpr const char kLoaderPathVariable[] = "LD_LIBRARY_PATH";

std::string directoryWithSeparator(std::string path) {
  ensureTrailingSeparator(path);
  return path;
}

// The directory part of a file path including its last '/', empty when there is none.
std::string directoryPart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::string> loaderPathEntries() {
  std::vector<std::string> entries;
  if (const auto value = platform::GetEnv(kLoaderPathVariable)) SplitString(*value, ":", entries);
  return entries;
}

std::string joinLoaderPath(const std::vector<std::string>& entries) {
  std::string text;
  // The separator depends on the text so far, not on the index: "/a" and "/b" give "/a:/b", with
  // no colon at either end.
  for (const std::string& entry : entries) text += (text.empty() ? "" : ":") + entry;
  return text;
}

bool opensForReading(const std::string& path) {
  FILE* file = OpenRegularFileForReading(path);
  if (!file) return false;
  std::fclose(file);
  return true;
}

bool queryUname(utsname& info) { return uname(&info) == 0; }

}  // namespace

const std::vector<std::string>& systemLibraryDirectories() {
  // Built once, on the first call, so the returned reference stays valid for later callers.
  static const std::vector<std::string> directories{"/usr/local/lib/", "/usr/lib/x86_64-linux-gnu/",
                                                    "/lib/x86_64-linux-gnu/", "/usr/lib/", "/lib/"};
  return directories;
}

std::vector<std::string> driverLibrarySearchDirectories() {
  std::vector<std::string> directories;
  directories.push_back(directoryPart(platform::ExecutablePath()));
  // The address of a function defined here leads to the file of the module that contains it, which
  // may differ from the executable.
  const std::string own = directoryPart(platform::ModulePathOfAddress(reinterpret_cast<const void*>(&getOSName)));
  if (!own.empty()) directories.push_back(own);
  for (const std::string& entry : loaderPathEntries()) directories.push_back(directoryWithSeparator(entry));
  for (const std::string& directory : systemLibraryDirectories()) directories.push_back(directory);
  return directories;
}

bool isDriverLibraryPresent(const char* libraryName, bool appendSuffix) {
  if (!libraryName) return false;
  // Two steps make the file name: with appendSuffix, "foo" becomes "foo.dll", which the platform
  // layer then turns into "libfoo.so".
  const std::string name = appendSuffix ? libraryFileName(libraryName) : std::string(libraryName);
  const std::string file = platform::LibraryFileName(name);
  for (const std::string& directory : driverLibrarySearchDirectories()) {
    if (opensForReading(directory + file)) return true;
  }
  return false;
}

std::string libraryFileName(const std::string& name) { return AppendDllSuffix(name); }

DllDirectoryHandle addDllSearchDirectory(const std::string& directory) {
  // The empty test must come first, as it guards the look at the first character. A relative entry
  // would change its meaning with the working directory.
  if (directory.empty() || directory[0] != '/') return nullptr;
  std::vector<std::string> entries = loaderPathEntries();
  // Appended at the end, so directories already on the path keep their precedence.
  entries.push_back(directory);
  if (!platform::SetEnv(kLoaderPathVariable, joinLoaderPath(entries).c_str())) return nullptr;
  return new DllDirectoryEntry{directory};
}

int removeDllSearchDirectory(DllDirectoryHandle handle) {
  if (!handle) return 0;
  std::vector<std::string> entries = loaderPathEntries();
  // The last occurrence is the one this handle appended; an earlier one belongs to someone else.
  int result = 0;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (*it != handle->directory) continue;
    // A reverse iterator's base() lies one element past the one it refers to, hence the std::next.
    // For "/a", "/b", "/a" the match is the last "/a", and the erased position is index 2. The
    // erase invalidates the iterators, so the loop must end here.
    entries.erase(std::next(it).base());
    result = platform::SetEnv(kLoaderPathVariable, entries.empty() ? nullptr : joinLoaderPath(entries).c_str()) ? 1 : 0;
    break;
  }
  // The handle is freed whatever the result, even when its entry had already gone from the
  // variable and 0 is returned. It must not be used again.
  delete handle;
  return result;
}

void DllDirectoryCookie::reset(DllDirectoryHandle handle) {
  // The old handle is freed before the new one is stored, so the argument must not be the handle
  // already held.
  if (m_handle) removeDllSearchDirectory(m_handle);
  m_handle = handle;
}

int getOSVersion(int* major, int* minor) {
  utsname info{};
  if (!queryUname(info)) return kOSClassUnknown;
  int parsedMajor = 0;
  int parsedMinor = 0;
  // A release such as "5.15.0-91-generic" gives 5 and 15. Parts that do not parse keep their 0.
  std::sscanf(info.release, "%d.%d", &parsedMajor, &parsedMinor);
  if (major) *major = parsedMajor;
  if (minor) *minor = parsedMinor;
  return kOSClassLinux;
}

std::string getOSName() {
  utsname info{};
  return queryUname(info) ? std::string(info.sysname) : std::string("Unknown");
}

int getOSBitness() {
  utsname info{};
  if (!queryUname(info)) return 0;
  // "x86_64" and "aarch64" both contain "64", while "i686" does not and gives 32.
  return std::strstr(info.machine, "64") ? 64 : 32;
}

int getProcessBitness() { return static_cast<int>(sizeof(void*) * 8); }

bool getProcessOwnerName(std::string& out) {
  long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no fixed limit, and the fallback size is used then.
  std::vector<char> buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so the return code alone
  // does not prove success.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) {
    out = "FAILED-TO-LOOKUP-USER";
    return false;
  }
  // pw_name points into buffer, which ends with this function, so the text is copied out.
  out = found->pw_name;
  return true;
}

std::string intToText(int value) { return value == 0 ? std::string("Unknown") : std::to_string(value); }

void ensureTrailingSeparator(std::string& path) {
  if (path.empty() || path.back() == '/' || path.back() == '\\') return;
  path += '/';
}

}  // namespace zo::devhub
