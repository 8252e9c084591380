// Whole-file reads and crash-safe whole-file writes: the one implementation every file writer uses.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr size_t kNoSizeLimit = static_cast<size_t>(-1);

struct ReadOptions {
  size_t maxBytes = kNoSizeLimit;  // a larger file is not read (errno EFBIG)
  bool followLinks = true;         // false: a symbolic link in the path's place is refused (errno ELOOP)
};

// The whole content of a regular file; nothing (errno set) when it cannot be opened or read,
// is no regular file (a FIFO is refused without waiting for a writer), or is larger than allowed.
// Thread-safe.
std::optional<std::string> ReadWholeFile(const std::string& path, const ReadOptions& options = {});

struct ReplaceOptions {
  mode_t newFileMode = 0666;  // for a file that did not exist (less the umask); an existing file keeps its mode
  bool sync = true;           // flush the new content to the disk before it takes the old one's place
  bool refuseLinks = false;   // a symbolic link in the path's place is neither followed nor replaced (ELOOP)
};

// Writes text to a temporary file beside path and renames it over path, so that every reader and
// every crash leaves the old content or the new one, never a part. The temporary file's name is
// path + ".tmp" + the writer's process id + "_" + a number; temporary files of path left behind by
// writers that no longer run are removed on the way. False (errno set) when the new content could
// not be written: the old file is then untouched. Thread-safe.
bool ReplaceFile(const std::string& path, std::string_view text, const ReplaceOptions& options = {});

// Removes the temporary files of path (named as above) whose writer process is gone; returns how many.
int RemoveStaleTemporaryFiles(const std::string& path);

// Writes all of text to fd (retrying after signals and partial writes); false with errno on failure.
bool WriteAll(int fd, std::string_view text);

// True when path names a symbolic link itself (lstat).
bool IsSymbolicLink(const std::string& path);

}  // namespace platform
