// Events, mutexes and semaphores, unnamed or named across processes, and a recursive critical section.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Wait results, as the support library reports them.
inline constexpr int kWaitAbandoned = 0;  // a mutex whose owner ended without releasing it; caller now owns it
inline constexpr int kWaitSignalled = 1;
inline constexpr int kWaitTimeout = 2;    // time-out, or a failed wait
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Base of the waitable objects. A named object lives in a store shared by every
// process of the user; it exists while at least one process holds it open, and
// is gone once its last holder closed it or died. Thread-safe.
class SyncObject {
 public:
  virtual ~SyncObject();
  SyncObject(const SyncObject&) = delete;
  SyncObject& operator=(const SyncObject&) = delete;

  // kWaitSignalled, kWaitAbandoned or kWaitTimeout; kInfinite waits without limit, 0 only tests.
  int wait(uint32_t timeoutMs);
  // The object's name, empty for an unnamed one.
  const std::string& name() const;
  // True when the object was opened rather than created by this call.
  bool existedBefore() const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 protected:
  explicit SyncObject(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Event : public SyncObject {
 public:
  // Null when the object cannot be created (for example the name belongs to an object of another kind);
  // errno then tells why (EEXIST then; EMFILE when the process has no descriptor left). The same holds
  // for the create and open functions of the other kinds.
  static std::unique_ptr<Event> create(bool manualReset, bool initialState, const char* name);
  bool set();
  bool reset();

 private:
  using SyncObject::SyncObject;
};

class Mutex : public SyncObject {
 public:
  static std::unique_ptr<Mutex> create(bool initialOwner, const char* name);
  // Opens an existing named mutex; null when there is none.
  static std::unique_ptr<Mutex> open(const char* name);
  // False when the calling thread does not own the mutex. Recursive: each wait needs a release.
  bool release();

 private:
  using SyncObject::SyncObject;
};

class Semaphore : public SyncObject {
 public:
  static std::unique_ptr<Semaphore> create(int32_t initialCount, int32_t maxCount, const char* name);
  // Adds count; previous (may be null) receives the count before. False when count would pass the maximum.
  bool release(int32_t count, int32_t* previous);

 private:
  using SyncObject::SyncObject;
};

// Waits until one of the objects is signalled; returns its index, -1 on time-out or failure.
// For an abandoned mutex the index is count + its index.
int waitForAny(SyncObject* const* objects, int count, uint32_t timeoutMs);

// True while some process holds a mutex of that name open.
bool NamedMutexExists(const char* name);
// True while some process holds an object (of any kind) of that name open.
bool NamedObjectExists(const char* name);

// Directory of the named-object store: $ZO_PLATFORM_IPC_DIR, else "zo-ipc" in the user's runtime
// directory ($XDG_RUNTIME_DIR, when it is private), else a per-user directory under /dev/shm.
std::string NamedObjectStoreDirectory();
// Why named objects cannot be made, naming the store's directory and the reason; empty when they can.
std::string NamedObjectStoreProblem();

// Recursive lock within one process.
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void lock();
  bool tryLock();
  void unlock();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
