// Synchronisation objects over the platform layer.
#include "support/sync.h"

namespace zo {

// Records owning the platform object; the wrappers own their record.
struct CEventImpl {
  virtual ~CEventImpl() = default;
  std::unique_ptr<platform::Event> handle;
};

struct CMutexImpl {
  virtual ~CMutexImpl() = default;
  std::unique_ptr<platform::Mutex> handle;
};

struct CSemaphoreImpl {
  virtual ~CSemaphoreImpl() = default;
  std::unique_ptr<platform::Semaphore> handle;
};

CSyncObj::~CSyncObj() = default;

int CSyncObj::waitFor(uint32_t ms) {
  platform::SyncObject* object = handle();
  return object ? object->wait(ms) : kWaitTimeout;
}

CEvent::CEvent(bool manualReset, bool initialState, const char* name) : m_impl(std::make_unique<CEventImpl>()) {
  m_impl->handle = platform::Event::create(manualReset, initialState, name);
}
CEvent::~CEvent() = default;
platform::SyncObject* CEvent::handle() const { return m_impl->handle.get(); }
int CEvent::waitFor(uint32_t ms) { return CSyncObj::waitFor(ms); }
bool CEvent::set() { return m_impl->handle && m_impl->handle->set(); }
bool CEvent::reset() { return m_impl->handle && m_impl->handle->reset(); }

CMutex::CMutex(bool initialOwner, const char* name) : m_impl(std::make_unique<CMutexImpl>()) {
  m_impl->handle = platform::Mutex::create(initialOwner, name);
}
CMutex::~CMutex() = default;
platform::SyncObject* CMutex::handle() const { return m_impl->handle.get(); }
bool CMutex::release() { return m_impl->handle && m_impl->handle->release(); }

CSemaphore::CSemaphore(int32_t initialCount, int32_t maxCount, const char* name)
    : m_impl(std::make_unique<CSemaphoreImpl>()) {
  m_impl->handle = platform::Semaphore::create(initialCount, maxCount, name);
}
CSemaphore::~CSemaphore() = default;
platform::SyncObject* CSemaphore::handle() const { return m_impl->handle.get(); }
bool CSemaphore::release(int32_t count, int32_t* previous) {
  return m_impl->handle && m_impl->handle->release(count, previous);
}

CCriticalSection::CCriticalSection() : m_section(std::make_unique<platform::CriticalSection>()) {}
CCriticalSection::~CCriticalSection() = default;
void CCriticalSection::lock() { m_section->lock(); }
void CCriticalSection::unlock() { m_section->unlock(); }

CMutexLocker::CMutexLocker(CMutex& mutex, uint32_t timeoutMs)
    : m_mutex(mutex), m_owned(mutex.waitFor(timeoutMs) != kWaitTimeout) {}

CMutexLocker::~CMutexLocker() {
  if (m_owned) {
    m_mutex.release();
  }
}

}  // namespace zo
