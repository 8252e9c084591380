// Library-wide state of objmodel: the process-wide lock, access rights, the log and the callback table.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"
#include "process_lock.h"

namespace zo {

class CCallback;

inline constexpr int kCallerRights = 1;   // cfReadAccess
inline constexpr int kLibraryRights = 3;  // cfReadAccess | cfWriteAccess
inline int rightsFor(int fullAccess) { return fullAccess ? kLibraryRights : kCallerRights; }
inline bool hasLibraryRights(int rights) { return (rights & 2) != 0; }

// Enters the process-wide lock for a scope.
class ProcessLock {
 public:
  ProcessLock() { lockProcess(); }
  ~ProcessLock() { unlockProcess(); }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
};

// Enters the shared form for a scope, unless this thread holds the lock already.
class SharedProcessLock {
 public:
  SharedProcessLock() : m_taken(tryLockProcessShared()) {}
  ~SharedProcessLock() {
    if (m_taken) unlockProcessShared();
  }
  SharedProcessLock(const SharedProcessLock&) = delete;
  SharedProcessLock& operator=(const SharedProcessLock&) = delete;
  bool taken() const { return m_taken; }

 private:
  bool m_taken;
};

// Enters the list lock of a handle's slot for a scope, shared or exclusive (or, exclusively, those of
// several slots), with the shared form of the process-wide lock, unless this thread holds a lock
// already (then the caller runs under the exclusive form).
class ListLock {
 public:
  enum Mode { shared, exclusive };
  ListLock(HOBJ handle, Mode mode)
      : m_taken(mode == exclusive ? tryLockListExclusive(static_cast<uint32_t>(handle))
                                  : tryLockListShared(static_cast<uint32_t>(handle))) {}
  explicit ListLock(const ListLockSet& exclusiveLocks) : m_taken(tryLockListsExclusive(exclusiveLocks)) {}
  ~ListLock() {
    if (m_taken) unlockList();
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
  bool taken() const { return m_taken; }
  static uint16_t listIdOf(HOBJ handle) { return static_cast<uint16_t>(static_cast<uint32_t>(handle) >> 16); }

 private:
  bool m_taken;
};

// Leaves the process-wide lock once for a call into outside code and enters it again after.
class OutsideCall {
 public:
  OutsideCall() { unlockProcess(); }
  ~OutsideCall() { lockProcess(); }
  OutsideCall(const OutsideCall&) = delete;
  OutsideCall& operator=(const OutsideCall&) = delete;
};

// Suppresses log output while the library is unloaded.
void setLogQuiet(bool quiet);
// The library's log writer ("objmodel"). printf-style; thread-safe.
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logImportantInformation(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Callback table (guarded by the process-wide lock). Handles are (type << 16) | slot.
uint16_t addCallback(CCallback* callback);
CCallback& lookupCallback(HCALLBACK handle);
// Releases the entry holding that object (EInvalidInputData "object is not registered" otherwise).
void releaseCallbackEntry(CCallback* callback);

// Counted start and end (load and unload count as one each).
int libraryInit();
int libraryDone();
// Cross-process mutex; null before the first init or after the last end.
int globalLock(uint32_t timeoutMs);
int globalUnlock();

// printf into a std::string.
std::string printfText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zo
