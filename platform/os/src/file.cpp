// Whole-file reads and crash-safe whole-file writes.
//
// A writer holds an exclusive flock on its temporary file while it writes it, and the file's
// name carries the writer's process id. A temporary file is stale when that process no longer
// exists and nobody holds the lock: a writer that was killed before its rename.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/directory.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

// The writer's process id of a temporary file name of base ("<base>.tmp<pid>_<n>"), 0 when it is none.
pid_t TemporaryWriter(const std::string& name, const std::string& base) {
  const std::string prefix = base + ".tmp";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t at = prefix.size();
  long long pid = 0;
  const size_t digitsStart = at;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < (1LL << 31)) pid = pid * 10 + (name[at++] - '0');
  if (at == digitsStart || at >= name.size() || name[at] != '_' || at + 1 == name.size()) return 0;
  for (size_t i = at + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return 0;
  return pid > 0 && pid < (1LL << 31) ? static_cast<pid_t>(pid) : 0;
}

bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Nobody holds the file's lock: its writer is not in the middle of writing it.
bool Unlocked(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  return fd.valid() && flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

bool Fail(int error) {
  errno = error;
  return false;
}

std::optional<std::string> Refuse(int error) {
  errno = error;
  return std::nullopt;
}

}  // namespace

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return Fail(EIO);
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> ReadWholeFile(const std::string& path, const ReadOptions& options) {
  // O_NONBLOCK: a FIFO in the path's place is refused below instead of waiting for a writer.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.followLinks ? 0 : O_NOFOLLOW)));
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return Refuse(EINVAL);
  if (static_cast<uint64_t>(st.st_size) > options.maxBytes) return Refuse(EFBIG);
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    // The file may grow while it is read: the limit holds for what is read, too.
    if (text.size() + static_cast<size_t>(n) > options.maxBytes) return Refuse(EFBIG);
    text.append(chunk, static_cast<size_t>(n));
  }
}

bool ReplaceFile(const std::string& path, std::string_view text, const ReplaceOptions& options) {
  if (options.refuseLinks && IsSymbolicLink(path)) return Fail(ELOOP);
  const std::string temporary = TemporaryName(path);
  UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.newFileMode));
  if (!fd.valid()) return false;
  flock(fd.get(), LOCK_EX);  // marks the file as being written; a fresh file has no other holder
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0) fchmod(fd.get(), existing.st_mode & 07777);
  bool done = WriteAll(fd.get(), text) && (!options.sync || fsync(fd.get()) == 0);
  int error = errno;
  if (close(fd.release()) != 0 && done) done = false, error = errno;
  if (done && rename(temporary.c_str(), path.c_str()) != 0) done = false, error = errno;
  if (!done) unlink(temporary.c_str());
  RemoveStaleTemporaryFiles(path);
  return done || Fail(error);
}

int RemoveStaleTemporaryFiles(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const std::string base = BaseName(path);
  DIR* dir = opendir(directory.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    const pid_t writer = TemporaryWriter(entry->d_name, base);
    if (writer == 0 || writer == getpid() || !ProcessGone(writer)) continue;
    const std::string stale = directory + "/" + entry->d_name;
    if (Unlocked(stale) && unlink(stale.c_str()) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace platform
