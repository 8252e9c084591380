// Store of named objects: a per-user directory with one mapped file per object name.
//
// Every holder keeps a shared flock on the object's file, so a file without holders (all
// closed, or all died) is detected by an exclusive non-blocking flock that succeeds. Opening,
// creating and closing run under an exclusive flock on the store's ".lock" file, so a check
// for holders and the removal or replacement of a file cannot interleave with an open.
#include "named_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/process.h"
#include "platform/sync.h"

namespace platform {

// The user's runtime directory first: only the user can make anything in it. A fixed name below
// /dev/shm can be taken by another user before us; it holds the machine's id of the user, which a
// user namespace shares with no other user.
std::string NamedObjectStoreDirectory() {
  if (auto dir = GetEnv("ZO_PLATFORM_IPC_DIR"); dir && !dir->empty()) return *dir;
  if (std::string runtime = UserRuntimeDirectory(); !runtime.empty()) return runtime + "/zo-ipc";
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(base) + "/zo-ipc-" + std::to_string(MachineUserId());
}

namespace detail {
namespace {

bool IsDefaultStore(const std::string& dir) {
  auto env = GetEnv("ZO_PLATFORM_IPC_DIR");
  return !env || env->empty() || *env != dir;
}

// The store must be our own real directory; the default one also closed to other users.
// Empty when it is, else why not.
std::string StoreDirectoryProblem(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "can't be created: " + SystemErrorText(errno);
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return "can't be examined: " + SystemErrorText(errno);
  if (!S_ISDIR(st.st_mode)) return S_ISLNK(st.st_mode) ? "is a symbolic link" : "is not a directory";
  if (st.st_uid != geteuid())
    return "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" + std::to_string(geteuid()) + ")";
  if (IsDefaultStore(dir) && (st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("is open to other users (mode ") + mode + ")";
  }
  return {};
}

bool EnsureStoreDirectory(const std::string& dir) { return StoreDirectoryProblem(dir).empty(); }

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FlockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Exclusive lock on the whole store for the duration of a scope.
class StoreLock {
 public:
  explicit StoreLock(const std::string& dir) : fd_(OpenRetrying(dir + "/.lock", O_RDWR | O_CREAT, 0600)) {
    if (fd_ >= 0 && FlockRetrying(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_;
};

// True when nobody holds the file: an exclusive lock can be taken at once.
bool WithoutHolders(int fd) {
  if (FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0) return false;
  FlockRetrying(fd, LOCK_UN);
  return true;
}

// One mapping per object file and process, shared by all handles of the process: the
// C library and the sanitizers know a mutex by its address.
struct ProcessMapping {
  ObjectState* state = nullptr;
  int handles = 0;
};

// Both live until the process ends: named objects are closed from other
// libraries' exit handlers, which may run after this file's statics are gone.
std::mutex& MappingsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::map<FileKey, ProcessMapping>& Mappings() {  // guarded by MappingsMutex()
  static auto* mappings = new std::map<FileKey, ProcessMapping>;
  return *mappings;
}

ObjectState* AcquireMapping(int fd, FileKey& key) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return nullptr;
  key = FileKey{st.st_dev, st.st_ino};
  std::lock_guard<std::mutex> lock(MappingsMutex());
  ProcessMapping& m = Mappings()[key];
  if (!m.state) {
    void* p = mmap(nullptr, sizeof(ObjectState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      Mappings().erase(key);
      return nullptr;
    }
    m.state = static_cast<ObjectState*>(p);
  }
  ++m.handles;
  return m.state;
}

void ReleaseMapping(const FileKey& key, bool keepMapped) {
  std::lock_guard<std::mutex> lock(MappingsMutex());
  auto it = Mappings().find(key);
  if (it == Mappings().end() || --it->second.handles > 0) return;
  if (!keepMapped) munmap(it->second.state, sizeof(ObjectState));
  Mappings().erase(it);
}

uint64_t Fnv1a(const std::string& text, uint64_t seed) {
  uint64_t h = seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string Hex64(uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 0xF];
  return out;
}

// The live object at path; no state when the name is free, or kindMismatch when it is taken
// by another kind.
struct Existing {
  int fd = -1;
  ObjectState* state = nullptr;
  FileKey key{};
  bool kindMismatch = false;
  int error = 0;  // why a fresh one could not be made
};

Existing OpenLive(const std::string& path, ObjectKind kind) {
  Existing e;
  int fd = OpenRetrying(path, O_RDWR);
  if (fd < 0) return e;
  if (WithoutHolders(fd)) {  // left behind by holders that died: start afresh
    unlink(path.c_str());
    close(fd);
    return e;
  }
  struct stat st {};
  ObjectState* state = nullptr;
  if (FlockRetrying(fd, LOCK_SH) == 0 && fstat(fd, &st) == 0 &&
      static_cast<size_t>(st.st_size) >= sizeof(ObjectState)) {
    state = AcquireMapping(fd, e.key);
  }
  if (state && __atomic_load_n(&state->magic, __ATOMIC_ACQUIRE) == kStateMagic && state->kind == kind) {
    e.fd = fd;
    e.state = state;
    return e;
  }
  if (state) ReleaseMapping(e.key, false);
  close(fd);
  e.kindMismatch = true;
  return e;
}

Existing CreateFresh(const std::string& path, ObjectKind kind,
                     const std::function<void(ObjectState&)>& init) {
  Existing e;
  int fd = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    e.error = errno;
    return e;
  }
  ObjectState* state = nullptr;
  if (FlockRetrying(fd, LOCK_SH) == 0 && ftruncate(fd, sizeof(ObjectState)) == 0) {
    state = AcquireMapping(fd, e.key);
  }
  if (!state) {
    e.error = errno;
    unlink(path.c_str());
    close(fd);
    return e;
  }
  std::memset(static_cast<void*>(state), 0, sizeof(ObjectState));
  state->kind = kind;
  init(*state);
  __atomic_store_n(&state->magic, kStateMagic, __ATOMIC_RELEASE);
  e.fd = fd;
  e.state = state;
  return e;
}

}  // namespace

std::string EncodeObjectName(const std::string& name) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "n-";  // never "." or "..", never a hidden file
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    }
  }
  // '~' is always escaped above, so a hashed form never equals a plain one.
  constexpr size_t kMaxPlain = 180;
  if (out.size() > kMaxPlain) {
    out = out.substr(0, 120) + "~" + Hex64(Fnv1a(name, 0xcbf29ce484222325ull)) +
          Hex64(Fnv1a(name, 0x84222325cbf29ce4ull));
  }
  return out;
}

NamedMapping::NamedMapping(std::string directory, std::string fileName, int fd, FileKey key,
                           ObjectState* state)
    : directory_(std::move(directory)), fileName_(std::move(fileName)), fd_(fd), key_(key), state_(state) {}

NamedMapping::~NamedMapping() {
  StoreLock lock(directory_);
  ReleaseMapping(key_, keepMapped_);
  close(fd_);
  if (!lock.locked()) return;
  std::string path = directory_ + "/" + fileName_;
  int probe = OpenRetrying(path, O_RDWR);
  if (probe < 0) return;
  if (WithoutHolders(probe)) unlink(path.c_str());
  close(probe);
}

OpenResult OpenNamedObject(const std::string& name, ObjectKind kind, bool create,
                           const std::function<void(ObjectState&)>& init) {
  OpenResult result;
  std::string dir = NamedObjectStoreDirectory();
  if (!EnsureStoreDirectory(dir)) {
    result.error = EACCES;
    return result;
  }
  StoreLock lock(dir);
  if (!lock.locked()) {
    result.error = errno;
    return result;
  }
  std::string fileName = EncodeObjectName(name);
  std::string path = dir + "/" + fileName;
  Existing e = OpenLive(path, kind);
  if (e.kindMismatch) {
    result.error = EEXIST;
    return result;
  }
  result.existedBefore = e.state != nullptr;
  if (!e.state && create) e = CreateFresh(path, kind, init);
  if (!e.state) {
    result.error = create ? e.error : ENOENT;
    return result;
  }
  result.mapping = std::make_unique<NamedMapping>(dir, fileName, e.fd, e.key, e.state);
  return result;
}

bool NamedObjectAlive(const std::string& name, const ObjectKind* kind) {
  std::string dir = NamedObjectStoreDirectory();
  if (!EnsureStoreDirectory(dir)) return false;
  StoreLock lock(dir);
  if (!lock.locked()) return false;
  std::string path = dir + "/" + EncodeObjectName(name);
  int fd = OpenRetrying(path, O_RDONLY);
  if (fd < 0) return false;
  bool alive = !WithoutHolders(fd);
  if (!alive) unlink(path.c_str());
  if (alive && kind) {
    ObjectState header{};
    constexpr size_t kHeader = offsetof(ObjectState, lock);
    alive = pread(fd, &header, kHeader, 0) == static_cast<ssize_t>(kHeader) && header.magic == kStateMagic &&
            header.kind == *kind;
  }
  close(fd);
  return alive;
}

}  // namespace detail

std::string NamedObjectStoreProblem() {
  const std::string dir = NamedObjectStoreDirectory();
  const std::string problem = detail::StoreDirectoryProblem(dir);
  return problem.empty() ? problem : "the directory of named objects " + dir + " " + problem;
}

}  // namespace platform
