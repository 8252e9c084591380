// Store of named objects shared by the user's processes: one mapped, locked file per name.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::detail {

enum class ObjectKind : uint32_t { kEvent = 1, kMutex = 2, kSemaphore = 3 };

// State of one event, mutex or semaphore; in shared memory for a named object.
// The store fills magic and kind; the creator initialises the rest.
struct ObjectState {
  uint32_t magic;
  ObjectKind kind;
  pthread_mutex_t lock;  // robust; guards wakeSeq, signalled, manualReset, count, maxCount
  uint32_t wakeSeq;      // futex word, bumped on every set or release (atomic for a mutex)
  int32_t signalled;
  int32_t manualReset;
  int32_t count;
  int32_t maxCount;
  pthread_mutex_t owned;  // the mutex object itself: robust and recursive
  int32_t ownerTid;       // owning thread (0: none); atomic access, written by the owner only
  int32_t ownerPid;       // atomic access, written by the owner only
  uint32_t depth;         // recursion depth; touched by the owner only
  int32_t timedWaiters;   // threads that may sleep on wakeSeq (a set or release wakes only then); atomic access
};

inline constexpr uint32_t kStateMagic = 0x5A4F4E31u;

// Identity of an object file.
struct FileKey {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FileKey&) const = default;
};

// One open handle on a named object. While it lives, the file stays locked shared and the
// state mapped; when the last handle of all processes goes, the file is removed.
class NamedMapping {
 public:
  NamedMapping(std::string directory, std::string fileName, int fd, FileKey key, ObjectState* state);
  ~NamedMapping();
  NamedMapping(const NamedMapping&) = delete;
  NamedMapping& operator=(const NamedMapping&) = delete;

  ObjectState* state() const { return state_; }
  // Keeps the state mapped when this is the process's last handle: a live thread of this
  // process still owns the robust mutex in it, and the C library's list of held robust
  // mutexes points there.
  void keepMappedAfterClose() { keepMapped_ = true; }

 private:
  std::string directory_;
  std::string fileName_;
  int fd_;
  FileKey key_;
  ObjectState* state_;
  bool keepMapped_ = false;
};

struct OpenResult {
  std::unique_ptr<NamedMapping> mapping;
  bool existedBefore = false;
  int error = 0;  // without a mapping: the system error that stopped it (EMFILE, ...), else 0
};

// Opens the object of that name, or creates it when create is set and no live one exists;
// init then runs on the fresh state while the store is locked. No mapping when the store is
// unusable, the name belongs to another kind, or there is no such object and create is false.
OpenResult OpenNamedObject(const std::string& name, ObjectKind kind, bool create,
                           const std::function<void(ObjectState&)>& init);

// True while some process holds the object open (of the given kind, when kind is not null).
// A file left behind by holders that all died is removed.
bool NamedObjectAlive(const std::string& name, const ObjectKind* kind);

// File name of an object in the store: safe characters kept, others escaped, long names hashed.
std::string EncodeObjectName(const std::string& name);

}  // namespace platform::detail
