// The camera core binding: the library table, loading one private copy and its file helpers.
#include "firmware_lib_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/directory.h"
#include "support/debug_flags.h"
#include "support/string_utils.h"

// Binds a camera core library to typed function pointers and provides the naming, version and file
// helpers for keeping a private copy of it. A family code gives a base name, which selects a table
// row with the entry points and the minimum version; the constructor checks and loads the copy at
// the given path against that row. The copy's folder comes from CreateFWDataFolder, its contents
// from CopyFileContents, and FilesHaveSameContents can tell whether two files match. The order of
// the names below is fixed by the indices the constructor uses.
#define ZO_FW_ENTRY_POINTS                                                                                     \
  {"GenTLInterfaceZoEmbeddedInit", "GenTLInterfaceZoEmbeddedCreate", "GenTLInterfaceZoEmbeddedDisconnect",     \
   "GenTLInterfaceZoEmbeddedDestroy", "GenTLInterfaceRead", "GenTLInterfaceWrite",                            \
   "GenTLInterfaceZoEmbeddedStreamChannelConfigure", "StreamingManagerMSeq_Start", "StreamingManagerMSeq_Stop", \
   "GenTLInterfaceFetchEvent", "GetDescriptionFile", "GetCameraInfo", "UpdateFirmware",                       \
   "GenTLInterfaceDeviceReset", "ConstructInfoChunk", "GenTLInterfaceZoEmbeddedDestroyWithoutAccess"}

// The base names must equal what LibraryBaseNameOfFamily builds for codes 1 and 4, so a new family
// needs both a row here and a letter there.
const FirmwareLibraryRow FirmwareLibraryTable[2] = {
    {"KTR_DQ-RL.B", 1, ZO_FW_ENTRY_POINTS, {0, 0, 0, 0}},
    {"KTR_DQ-RL.T", 4, ZO_FW_ENTRY_POINTS, {0, 0, 0, 0}},
};

// Either every entry point is resolved or the constructor throws; no object exists with some
// pointers unset. The version is read from the file first, so a library that is too old is never
// loaded.
FirmwareLibAccess::FirmwareLibAccess(const FirmwareLibraryRow& row, const std::string& path) : m_path(path) {
  const std::string fileName = path.substr(path.rfind('/') + 1);
  m_version = platform::ReadFileVersion(path);
  if (IsFileVersionBelow(m_version, row.minimumVersion)) throw zo::ENewerFirmwareRequired(fileName);
  m_library = platform::LoadLibrary(path);
  if (!m_library) throw zo::EFWLib(fileName + " could not be loaded(System message: " + platform::LastLoadError() + ")", -1);
  void* entries[kFirmwareEntryPointCount] = {};
  for (int i = 0; i < kFirmwareEntryPointCount; ++i) {
    entries[i] = platform::ResolveSymbol(m_library, row.entryPoints[i]);
    if (!entries[i]) {
      // No entry point has been called yet, so the library can be unloaded here, unlike after a
      // successful binding.
      platform::FreeLibrary(m_library);
      m_library = nullptr;
      throw zo::EExportedSymbolNotFound(row.entryPoints[i], fileName);
    }
  }
  // The cast takes its type from the member and checks nothing: an index that does not match the
  // name's place in the list compiles and calls the wrong function.
  auto set = [&](auto& pointer, int index) { pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(entries[index]); };
  set(Init, 0);
  set(Create, 1);
  set(Disconnect, 2);
  set(Destroy, 3);
  set(Read, 4);
  set(Write, 5);
  set(StreamChannelConfigure, 6);
  set(MSeqStart, 7);
  set(MSeqStop, 8);
  set(FetchEvent, 9);
  set(GetDescriptionFile, 10);
  set(GetCameraInfo, 11);
  set(UpdateFirmware, 12);
  set(DeviceReset, 13);
  set(ConstructInfoChunk, 14);
  set(DestroyWithoutAccess, 15);
}

// The library stays mapped: the core's threads may still be ending after Destroy (it waits up to
// 5 s for them) and its register segments live in its globals. A later binding of the same copy
// path gets the mapped library again.
FirmwareLibAccess::~FirmwareLibAccess() = default;

// An unknown code gives "KTR_DQ-RL.?", which matches no row, so FindFirmwareLibraryRow returns
// null for it.
std::string LibraryBaseNameOfFamily(int32_t familyCode) {
  const char letter = familyCode == 1 ? 'B' : familyCode == 4 ? 'T' : '?';
  return zo::FormatString("KTR_DQ-RL.%c", letter);
}

const FirmwareLibraryRow* FindFirmwareLibraryRow(const std::string& baseName) {
  for (const FirmwareLibraryRow& row : FirmwareLibraryTable)
    if (baseName == row.baseName) return &row;
  return nullptr;
}

std::string FormatFileVersion(const platform::FileVersion& v, const char* separator) {
  return zo::FormatString("%d%s%d%s%d%s%d", v[0], separator, v[1], separator, v[2], separator, v[3]);
}

bool IsFileVersionBelow(const platform::FileVersion& a, const platform::FileVersion& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

std::string ProducerDirectory() {
  // Looks up the module that contains this very function, which gives the producer's own directory
  // rather than that of the host program.
  const std::string own = platform::ModulePathOfAddress(reinterpret_cast<const void*>(&ProducerDirectory));
  return platform::DirectoryOf(own);
}

// Strips a given ".dll" before adding it again, so names with and without it give the same result.
// The ".B" in "KTR_DQ-RL.B" is kept as part of the name.
std::string AppendLibraryExtension(const std::string& name) {
  constexpr std::string_view kWindowsExtension = ".dll";
  const std::string_view base = std::string_view(name).ends_with(kWindowsExtension)
                                    ? std::string_view(name).substr(0, name.size() - kWindowsExtension.size())
                                    : std::string_view(name);
  return platform::LibraryFileName(std::string(base) + ".dll");
}

std::string NormaliseDirectory(const std::string& directory) {
  // An empty directory stays empty; adding a slash would turn a relative name into one at the
  // root.
  if (directory.empty() || directory.back() == '/') return directory;
  return directory + "/";
}

std::string JoinLibraryPath(const std::string& directory, const std::string& name) {
  return NormaliseDirectory(directory) + AppendLibraryExtension(name);
}

// Creates one level only, so the parent must exist.
bool CreateDirectoryIfMissing(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

// Looks in the producer's directory alone, not in the system's library search path.
bool FindLibraryInSearchPath(const std::string& name, bool addExtension) {
  return platform::FileExists(NormaliseDirectory(ProducerDirectory()) + (addExtension ? AppendLibraryExtension(name) : name));
}

// Returns an empty string on failure, with the reason in problem, which must not be null.
std::string CreateFWDataFolder(std::string* problem) {
  char data[256] = {};
  if (zo::GetDataDirectory(data, sizeof(data)) == 0) {
    *problem = "no data directory";
    return {};
  }
  const std::string folder = std::string(data) + "/KTR_DQ-RL_Data";
  // A fresh account has no data directory yet, nor the folders above it.
  if (!platform::CreateDirectories(folder)) {
    *problem = folder + ": " + strerror(errno);
    return {};
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in place of the folder is refused even if it
  // leads to a directory.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *problem = folder + " is not a directory";
    return {};
  }
  // Only a folder of this user that nobody else can write may hold code this process loads.
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *problem = folder + " is writable by others or not owned by this user";
    return {};
  }
  return folder;
}

// Writes a temporary file beside the target and renames it over the target at the end. Both are in
// one directory, so the rename replaces the target in one step and a failed copy leaves the old
// target as it was.
bool CopyFileContents(const std::string& source, const std::string& target, std::string* problem) {
  FILE* in = fopen(source.c_str(), "rb");
  if (!in) {
    *problem = source + ": " + strerror(errno);
    return false;
  }
  std::string temporary = target + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    *problem = target + ": " + strerror(errno);
    fclose(in);
    return false;
  }
  bool ok = true;
  std::vector<char> piece(32768);
  for (;;) {
    const size_t n = fread(piece.data(), 1, piece.size(), in);
    // A short write counts as failure. Reading goes on to the end, but ok stays false and the
    // temporary file is removed.
    if (n > 0 && write(fd, piece.data(), n) != static_cast<ssize_t>(n)) ok = false;
    if (n < piece.size()) {
      if (ferror(in)) ok = false;
      break;
    }
  }
  fclose(in);
  // Flushed before the rename, so that the target's name does not come to stand for data not yet
  // written out.
  if (fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temporary.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    *problem = target + ": " + strerror(errno);
    unlink(temporary.c_str());
  }
  return ok;
}

// A file that cannot be opened or read counts as different, even when both are missing.
bool FilesHaveSameContents(const std::string& a, const std::string& b) {
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> pa(32768), pb(32768);
  while (same) {
    const size_t na = fread(pa.data(), 1, pa.size(), fa), nb = fread(pb.data(), 1, pb.size(), fb);
    if (na != nb || std::memcmp(pa.data(), pb.data(), na) != 0 || ferror(fa) || ferror(fb)) same = false;
    // A short piece marks the end of both files. Two files of 65536 bytes take two full rounds and
    // a third that reads 0 bytes from each.
    if (na < pa.size()) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}
