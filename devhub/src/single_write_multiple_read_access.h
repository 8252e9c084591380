// A lock for any number of readers or one writer; writers that wait go before newly arriving readers.
#pragma once

#include "support/sync.h"

namespace zo {

// Thread-safe. A woken reader or writer owns the lock on waking.
class CSingleWriteMultipleReadAccess {
 public:
  CSingleWriteMultipleReadAccess();
  virtual ~CSingleWriteMultipleReadAccess();
  CSingleWriteMultipleReadAccess(const CSingleWriteMultipleReadAccess&) = delete;
  CSingleWriteMultipleReadAccess& operator=(const CSingleWriteMultipleReadAccess&) = delete;

  void lockRead();
  void lockWrite();
  // 1 a reader was released, 2 the writer was released, 0 nothing was held.
  int unlock();
  // Readers holding the lock when positive, -1 while a writer holds it, 0 when free.
  int active();
  // Threads blocked waiting for the lock.
  int waitingReaders();
  int waitingWriters();

 private:
  CCriticalSection m_section;  // guards the three counters
  CSemaphore readerSemaphore;
  CSemaphore writerSemaphore;
  int m_waitingReaders = 0;
  int m_waitingWriters = 0;
  int m_active = 0;
};

// Scope guards; both release through unlock.
class ReadLock {
 public:
  explicit ReadLock(CSingleWriteMultipleReadAccess& lock) : m_lock(lock) { m_lock.lockRead(); }
  ~ReadLock() { m_lock.unlock(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  CSingleWriteMultipleReadAccess& m_lock;
};

class WriteLock {
 public:
  explicit WriteLock(CSingleWriteMultipleReadAccess& lock) : m_lock(lock) { m_lock.lockWrite(); }
  ~WriteLock() { m_lock.unlock(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  CSingleWriteMultipleReadAccess& m_lock;
};

}  // namespace zo
