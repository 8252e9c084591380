// Operating-system helpers of the device manager: driver library search, library search
// directories, system and account queries, and small text helpers.
#pragma once

#include <string>
#include <vector>

namespace zo::devhub {

// Platform classes answered by getOSVersion.
inline constexpr int kOSClassUnknown = 0;
inline constexpr int kOSClassLinux = 3;

// Directories a driver library is looked for in, in order, each ending in '/': the executable's
// directory, the device manager's own directory (where the loader looks first), every entry of
// LD_LIBRARY_PATH (empty entries skipped), then the system library directories.
std::vector<std::string> driverLibrarySearchDirectories();
// True when the library file ("NAME.dll" stands for "libNAME.so") opens for reading in one of
// those directories. Loads nothing; a null name answers false.
bool isDriverLibraryPresent(const char* libraryName, bool appendSuffix);
// name with ".dll" appended unless it already ends with ".dll" (case-sensitive).
std::string libraryFileName(const std::string& name);
// The system library directories, each ending in '/'.
const std::vector<std::string>& systemLibraryDirectories();

// An added library search directory (opaque to callers).
struct DllDirectoryEntry;
using DllDirectoryHandle = DllDirectoryEntry*;
// Adds an absolute directory to the search path of the platform loader (LD_LIBRARY_PATH, read at
// every load). Null for an empty or relative path.
DllDirectoryHandle addDllSearchDirectory(const std::string& directory);
// Removes what addDllSearchDirectory added and frees the handle; non-zero on success, 0 for null.
int removeDllSearchDirectory(DllDirectoryHandle handle);

// Removes its directory again when destroyed.
class DllDirectoryCookie {
 public:
  DllDirectoryCookie() = default;
  explicit DllDirectoryCookie(DllDirectoryHandle handle) : m_handle(handle) {}
  ~DllDirectoryCookie() { reset(); }
  DllDirectoryCookie(const DllDirectoryCookie&) = delete;
  DllDirectoryCookie& operator=(const DllDirectoryCookie&) = delete;
  bool isSet() const { return m_handle != nullptr; }
  void reset(DllDirectoryHandle handle = nullptr);

 private:
  DllDirectoryHandle m_handle = nullptr;
};

// kOSClassLinux with the kernel release's major and minor in the non-null out arguments;
// kOSClassUnknown (out arguments untouched) when the system cannot be queried.
int getOSVersion(int* major, int* minor);
// The system's name ("Linux"), "Unknown" when it cannot be queried.
std::string getOSName();
// 64 or 32 from the machine type, 0 when the query fails.
int getOSBitness();
// Pointer width of this process in bits.
int getProcessBitness();
// The name of the user that started the process; false with a failure tag in out otherwise.
bool getProcessOwnerName(std::string& out);
// Decimal text; "Unknown" for 0.
std::string intToText(int value);
// Appends '/' unless path is empty or already ends with '/' or '\'.
void ensureTrailingSeparator(std::string& path);

}  // namespace zo::devhub
