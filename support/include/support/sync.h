// Events, mutexes, semaphores (unnamed or named across processes), the critical section and scope guards.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sync.h"

namespace zo {

// Wait results of CSyncObj::waitFor.
inline constexpr int kWaitAbandoned = platform::kWaitAbandoned;  // 0: owner ended without releasing; caller owns it
inline constexpr int kWaitSignalled = platform::kWaitSignalled;  // 1
inline constexpr int kWaitTimeout = platform::kWaitTimeout;      // 2: time-out or failed wait
inline constexpr uint32_t kInfinite = platform::kInfinite;
inline constexpr uint32_t INFINITE = platform::kInfinite;  // 0xFFFFFFFF: wait without limit

// Base of the waitable objects. A name (or null for an unnamed object) makes the object visible to
// other processes; a name that exists already gives the existing object. An object whose creation
// failed has a null handle: waits answer 2 and set, reset and release answer false. Thread-safe.
class CSyncObj {
 public:
  CSyncObj(const CSyncObj&) = delete;
  CSyncObj& operator=(const CSyncObj&) = delete;
  virtual ~CSyncObj();
  virtual platform::SyncObject* handle() const = 0;
  // 1 signalled, 0 abandoned mutex (the caller now owns it), 2 time-out or failure. INFINITE waits without limit.
  int waitFor(uint32_t ms);

 protected:
  CSyncObj() = default;
};

struct CEventImpl;
struct CMutexImpl;
struct CSemaphoreImpl;

class CEvent : public CSyncObj {
 public:
  CEvent(bool manualReset, bool initialState, const char* name);
  ~CEvent() override;
  platform::SyncObject* handle() const override;
  // Virtual here so an event subclass may replace the wait.
  virtual int waitFor(uint32_t ms);
  bool set();
  bool reset();

 private:
  std::unique_ptr<CEventImpl> m_impl;
};

class CMutex : public CSyncObj {
 public:
  CMutex(bool initialOwner, const char* name);
  ~CMutex() override;
  platform::SyncObject* handle() const override;
  // False when the calling thread does not own the mutex.
  bool release();

 private:
  std::unique_ptr<CMutexImpl> m_impl;
};

class CSemaphore : public CSyncObj {
 public:
  CSemaphore(int32_t initialCount, int32_t maxCount, const char* name);
  ~CSemaphore() override;
  platform::SyncObject* handle() const override;
  // previous (may be null) receives the count before the release.
  bool release(int32_t count, int32_t* previous);

 private:
  std::unique_ptr<CSemaphoreImpl> m_impl;
};

// Recursive lock within one process.
class CCriticalSection {
 public:
  CCriticalSection();
  ~CCriticalSection();
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;
  void lock();
  void unlock();

 private:
  std::unique_ptr<platform::CriticalSection> m_section;
};

// Holds a critical section for its scope, also when an exception passes.
class CCriticalSectionLocker {
 public:
  explicit CCriticalSectionLocker(CCriticalSection& section) : m_section(section) { m_section.lock(); }
  ~CCriticalSectionLocker() { m_section.unlock(); }
  CCriticalSectionLocker(const CCriticalSectionLocker&) = delete;
  CCriticalSectionLocker& operator=(const CCriticalSectionLocker&) = delete;

 private:
  CCriticalSection& m_section;
};

// Holds a CMutex for its scope and releases it at the end, when owned.
class CMutexLocker {
 public:
  struct AdoptTag {};
  static constexpr AdoptTag adopt{};

  // Waits for the mutex (an abandoned mutex counts as owned).
  explicit CMutexLocker(CMutex& mutex, uint32_t timeoutMs = INFINITE);
  // Takes over a mutex that the caller has already waited for successfully.
  CMutexLocker(CMutex& mutex, AdoptTag) : m_mutex(mutex), m_owned(true) {}
  ~CMutexLocker();
  CMutexLocker(const CMutexLocker&) = delete;
  CMutexLocker& operator=(const CMutexLocker&) = delete;
  // False when the wait timed out or failed.
  bool owned() const { return m_owned; }

 private:
  CMutex& m_mutex;
  bool m_owned;
};

}  // namespace zo
