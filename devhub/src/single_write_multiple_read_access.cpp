// A lock for any number of readers or one writer.
#include "single_write_multiple_read_access.h"

namespace zo {

namespace {
// Passes the lock on by direct handover: when unlock brings m_active to zero, it books the next
// owner there under m_section before releasing a semaphore, so a woken thread returns from
// lockRead or lockWrite without checking again. A waiting writer holds back new readers and is
// also served before readers that already wait.
constexpr int32_t kMaximumCount = 0x7FFFFFFF;
}

CSingleWriteMultipleReadAccess::CSingleWriteMultipleReadAccess()
    : readerSemaphore(0, kMaximumCount, nullptr), writerSemaphore(0, kMaximumCount, nullptr) {}

CSingleWriteMultipleReadAccess::~CSingleWriteMultipleReadAccess() = default;

void CSingleWriteMultipleReadAccess::lockRead() {
  m_section.lock();
  if (m_waitingWriters == 0 && m_active >= 0) {
    ++m_active;
    m_section.unlock();
    return;
  }
  ++m_waitingReaders;
  m_section.unlock();
  readerSemaphore.waitFor(INFINITE);
}

void CSingleWriteMultipleReadAccess::lockWrite() {
  m_section.lock();
  if (m_active == 0) {
    m_active = -1;
    m_section.unlock();
    return;
  }
  ++m_waitingWriters;
  // The waiter is counted before m_section is left. An unlock that runs before the wait begins
  // leaves its permit in the semaphore, so the wakeup is not lost.
  m_section.unlock();
  writerSemaphore.waitFor(INFINITE);
}

int CSingleWriteMultipleReadAccess::unlock() {
  m_section.lock();
  int result = 0;
  if (m_active > 0) {
    --m_active;
    result = 1;
  } else if (m_active < 0) {
    m_active = 0;
    result = 2;
  }
  CSemaphore* wake = nullptr;
  int32_t count = 0;
  if (m_active == 0) {
    if (m_waitingWriters > 0) {
      m_active = -1;
      --m_waitingWriters;
      wake = &writerSemaphore;
      count = 1;
    } else if (m_waitingReaders > 0) {
      // Waiting readers enter as one batch: with 3 waiting, m_active goes from 0 to 3 and the
      // semaphore gets 3 permits.
      m_active = m_waitingReaders;
      m_waitingReaders = 0;
      wake = &readerSemaphore;
      count = m_active;
    }
  }
  m_section.unlock();
  // Released outside the critical section; the woken threads are already counted in m_active.
  if (wake) wake->release(count, nullptr);
  return result;
}

int CSingleWriteMultipleReadAccess::active() {
  CCriticalSectionLocker locker(m_section);
  return m_active;
}

int CSingleWriteMultipleReadAccess::waitingReaders() {
  CCriticalSectionLocker locker(m_section);
  return m_waitingReaders;
}

int CSingleWriteMultipleReadAccess::waitingWriters() {
  CCriticalSectionLocker locker(m_section);
  return m_waitingWriters;
}

}  // namespace zo
