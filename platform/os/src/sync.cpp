// Events, mutexes and semaphores over a shared state record, and the critical section.
//
// Events and semaphores keep their state under a robust lock and sleep on a futex word that
// every set or release bumps; an unnamed event needs no lock and changes its state atomically. A mutex is a robust recursive pthread mutex: when its owning
// thread ends (or its process dies) without releasing, the next waiter gets EOWNERDEAD,
// which is the abandoned state, and then owns it.
#include "platform/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "named_object.h"
#include "platform/process.h"

namespace platform {

using detail::ObjectKind;
using detail::ObjectState;

namespace {

using Clock = std::chrono::steady_clock;

// A wake-up can be lost only when a setter dies between bumping the word and waking;
// bounded sleeps make waiters recheck in that case.
constexpr auto kMaxSleepSlice = std::chrono::milliseconds(200);

class Deadline {
 public:
  explicit Deadline(uint32_t timeoutMs)
      : infinite_(timeoutMs == kInfinite),
        end_(Clock::now() + std::chrono::milliseconds(infinite_ ? 0 : timeoutMs)) {}
  bool infinite() const { return infinite_; }
  bool expired() const { return !infinite_ && Clock::now() >= end_; }
  // Time left, at most limit.
  Clock::duration remaining(Clock::duration limit) const {
    if (infinite_) return limit;
    return std::clamp<Clock::duration>(end_ - Clock::now(), Clock::duration::zero(), limit);
  }

 private:
  bool infinite_;
  Clock::time_point end_;
};

timespec ToTimespec(Clock::duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// An unnamed object lives in this process only: it sleeps on a private futex, which the kernel finds
// without pinning the page.
int FutexOp(bool local, int op) { return local ? (op | FUTEX_PRIVATE_FLAG) : op; }

void FutexWait(ObjectState& s, bool local, uint32_t expected, Clock::duration d) {
  timespec ts = ToTimespec(d);
  syscall(SYS_futex, &s.wakeSeq, FutexOp(local, FUTEX_WAIT), expected, &ts, nullptr, 0);
}

void FutexWakeAll(ObjectState& s, bool local) {
  syscall(SYS_futex, &s.wakeSeq, FutexOp(local, FUTEX_WAKE), INT_MAX, nullptr, nullptr, 0);
}

void InitLock(pthread_mutex_t* m, bool shared, bool recursive) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (shared) pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

// The state lock is held only briefly; a holder that died left simple fields behind.
bool LockState(ObjectState& s) {
  int rc = pthread_mutex_lock(&s.lock);
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&s.lock);
  return rc == 0;
}

void UnlockState(ObjectState& s) { pthread_mutex_unlock(&s.lock); }

// Waits until take() succeeds under the state lock.
int WaitForState(ObjectState& s, bool local, uint32_t timeoutMs, bool (*take)(ObjectState&)) {
  Deadline deadline(timeoutMs);
  if (!LockState(s)) return kWaitTimeout;
  for (;;) {
    if (take(s)) {
      UnlockState(s);
      return kWaitSignalled;
    }
    if (timeoutMs == 0 || deadline.expired()) {
      UnlockState(s);
      return kWaitTimeout;
    }
    const uint32_t seq = s.wakeSeq;
    __atomic_add_fetch(&s.timedWaiters, 1, __ATOMIC_SEQ_CST);
    UnlockState(s);
    FutexWait(s, local, seq, deadline.remaining(kMaxSleepSlice));
    const bool relocked = LockState(s);
    __atomic_sub_fetch(&s.timedWaiters, 1, __ATOMIC_SEQ_CST);
    if (!relocked) return kWaitTimeout;
  }
}

// Changes the state under its lock and wakes every waiter to recheck. Waiters count themselves in
// timedWaiters under the same lock before they sleep, so with none counted the kernel is not called.
template <typename Change>
bool ChangeState(ObjectState& s, bool local, Change change) {
  if (!LockState(s)) return false;
  const bool changed = change(s);
  if (changed) ++s.wakeSeq;
  const bool wake = changed && __atomic_load_n(&s.timedWaiters, __ATOMIC_SEQ_CST) > 0;
  UnlockState(s);
  if (wake) FutexWakeAll(s, local);
  return changed;
}

bool TakeEvent(ObjectState& s) {
  if (!s.signalled) return false;
  if (!s.manualReset) s.signalled = 0;
  return true;
}

// An unnamed event is never touched by another process, so it needs no robust state lock: its
// signalled word is changed atomically, and its sleepers count themselves before they look at it.
// A setter changes the word, bumps the wake word and wakes only when a sleeper is counted; a sleeper
// that found the word clear after counting itself is woken, or sees the wake word moved.
bool TakeLocalEvent(ObjectState& s) {
  if (s.manualReset) return __atomic_load_n(&s.signalled, __ATOMIC_SEQ_CST) != 0;
  int32_t expected = 1;
  return __atomic_compare_exchange_n(&s.signalled, &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

int WaitLocalEvent(ObjectState& s, uint32_t timeoutMs) {
  if (TakeLocalEvent(s)) return kWaitSignalled;
  if (timeoutMs == 0) return kWaitTimeout;
  Deadline deadline(timeoutMs);
  __atomic_add_fetch(&s.timedWaiters, 1, __ATOMIC_SEQ_CST);
  int result = kWaitTimeout;
  for (;;) {
    const uint32_t seq = __atomic_load_n(&s.wakeSeq, __ATOMIC_SEQ_CST);
    if (TakeLocalEvent(s)) {
      result = kWaitSignalled;
      break;
    }
    if (deadline.expired()) break;
    FutexWait(s, true, seq, deadline.remaining(kMaxSleepSlice));
  }
  __atomic_sub_fetch(&s.timedWaiters, 1, __ATOMIC_SEQ_CST);
  return result;
}

void SetLocalEvent(ObjectState& s) {
  __atomic_store_n(&s.signalled, 1, __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&s.wakeSeq, 1u, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&s.timedWaiters, __ATOMIC_SEQ_CST) > 0) FutexWakeAll(s, true);
}

bool TakeSemaphore(ObjectState& s) {
  if (s.count <= 0) return false;
  --s.count;
  return true;
}

int32_t LoadRelaxed(const int32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
void StoreRelaxed(int32_t* p, int32_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

// Called by the thread that has just locked the mutex.
void TakeOwnership(ObjectState& s, bool abandoned) {
  auto tid = static_cast<int32_t>(CurrentThreadId());
  if (!abandoned && LoadRelaxed(&s.ownerTid) == tid) {
    __atomic_add_fetch(&s.depth, 1u, __ATOMIC_RELAXED);
    return;
  }
  __atomic_store_n(&s.depth, 1u, __ATOMIC_RELAXED);
  StoreRelaxed(&s.ownerPid, static_cast<int32_t>(CurrentProcessId()));
  StoreRelaxed(&s.ownerTid, tid);
}

// A wait with a time-out polls with trylock and sleeps on the release counter between tries.
// (The thread sanitizer mistracks a robust pthread_mutex_timedlock that reports EOWNERDEAD.)
// An owner that dies bumps nothing, so the sleeps are sliced to notice that soon enough.
int TimedLock(ObjectState& s, bool local, const Deadline& deadline) {
  __atomic_add_fetch(&s.timedWaiters, 1, __ATOMIC_SEQ_CST);
  int rc;
  for (;;) {
    uint32_t seen = __atomic_load_n(&s.wakeSeq, __ATOMIC_SEQ_CST);
    rc = pthread_mutex_trylock(&s.owned);
    if (rc != EBUSY) break;
    if (deadline.expired()) {
      rc = ETIMEDOUT;
      break;
    }
    FutexWait(s, local, seen, deadline.remaining(std::chrono::milliseconds(50)));
  }
  __atomic_sub_fetch(&s.timedWaiters, 1, __ATOMIC_SEQ_CST);
  return rc;
}

int WaitMutex(ObjectState& s, bool local, uint32_t timeoutMs) {
  int rc;
  if (timeoutMs == 0) {
    rc = pthread_mutex_trylock(&s.owned);
  } else if (timeoutMs == kInfinite) {
    rc = pthread_mutex_lock(&s.owned);
  } else {
    rc = TimedLock(s, local, Deadline(timeoutMs));
  }
  if (rc == EOWNERDEAD && pthread_mutex_consistent(&s.owned) == 0) {
    TakeOwnership(s, true);
    return kWaitAbandoned;
  }
  if (rc != 0) return kWaitTimeout;
  TakeOwnership(s, false);
  return kWaitSignalled;
}

bool ReleaseMutex(ObjectState& s, bool local) {
  // Only the owner writes its own id, so a match proves ownership; a non-owner never calls
  // into the pthread mutex.
  if (LoadRelaxed(&s.ownerTid) != static_cast<int32_t>(CurrentThreadId())) return false;
  if (__atomic_sub_fetch(&s.depth, 1u, __ATOMIC_RELAXED) == 0) {
    StoreRelaxed(&s.ownerTid, 0);
    StoreRelaxed(&s.ownerPid, 0);
  }
  if (pthread_mutex_unlock(&s.owned) != 0) return false;
  __atomic_add_fetch(&s.wakeSeq, 1u, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&s.timedWaiters, __ATOMIC_SEQ_CST) > 0) FutexWakeAll(s, local);
  return true;
}

// A robust mutex held by a live thread of this process is linked into that thread's list
// of held robust mutexes, so its memory must stay.
bool OwnedByLiveThreadHere(ObjectState& s) {
  int32_t pid = LoadRelaxed(&s.ownerPid);
  int32_t tid = LoadRelaxed(&s.ownerTid);
  return tid != 0 && pid == static_cast<int32_t>(CurrentProcessId()) && syscall(SYS_tgkill, pid, tid, 0) == 0;
}

}  // namespace

struct SyncObject::Impl {
  ObjectKind kind = ObjectKind::kEvent;
  std::string name;
  bool existedBefore = false;
  ObjectState* state = nullptr;
  std::unique_ptr<detail::NamedMapping> mapping;  // null for an unnamed object

  ~Impl() {
    bool keep = kind == ObjectKind::kMutex && OwnedByLiveThreadHere(*state);
    if (mapping) {
      if (keep) mapping->keepMappedAfterClose();
    } else if (!keep) {
      std::free(state);
    }
  }
};

namespace {

using InitState = std::function<void(ObjectState&, bool shared)>;

std::unique_ptr<SyncObject::Impl> MakeUnnamed(ObjectKind kind, const InitState& init) {
  // Process-local state lives on the heap: objects made per request must not cost a mapping each.
  void* p = std::calloc(1, sizeof(ObjectState));
  if (!p) return nullptr;
  auto impl = std::make_unique<SyncObject::Impl>();
  impl->kind = kind;
  impl->state = static_cast<ObjectState*>(p);
  impl->state->kind = kind;
  impl->state->magic = detail::kStateMagic;
  init(*impl->state, false);
  return impl;
}

std::unique_ptr<SyncObject::Impl> MakeImpl(ObjectKind kind, const char* name, bool create,
                                           const InitState& init) {
  if (!name || !*name) return create ? MakeUnnamed(kind, init) : nullptr;
  auto opened = detail::OpenNamedObject(name, kind, create, [&](ObjectState& s) { init(s, true); });
  if (!opened.mapping) {
    errno = opened.error;
    return nullptr;
  }
  auto impl = std::make_unique<SyncObject::Impl>();
  impl->kind = kind;
  impl->name = name;
  impl->existedBefore = opened.existedBefore;
  impl->state = opened.mapping->state();
  impl->mapping = std::move(opened.mapping);
  return impl;
}

InitState MutexInit(bool initialOwner) {
  return [initialOwner](ObjectState& s, bool shared) {
    InitLock(&s.lock, shared, false);
    InitLock(&s.owned, shared, true);
    if (initialOwner && pthread_mutex_lock(&s.owned) == 0) TakeOwnership(s, false);
  };
}

}  // namespace

SyncObject::SyncObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SyncObject::~SyncObject() = default;

int SyncObject::wait(uint32_t timeoutMs) {
  ObjectState& s = *impl_->state;
  const bool local = !impl_->mapping;
  switch (impl_->kind) {
    case ObjectKind::kEvent:
      return local ? WaitLocalEvent(s, timeoutMs) : WaitForState(s, local, timeoutMs, TakeEvent);
    case ObjectKind::kSemaphore:
      return WaitForState(s, local, timeoutMs, TakeSemaphore);
    case ObjectKind::kMutex:
      return WaitMutex(s, local, timeoutMs);
  }
  return kWaitTimeout;
}

const std::string& SyncObject::name() const { return impl_->name; }
bool SyncObject::existedBefore() const { return impl_->existedBefore; }

std::unique_ptr<Event> Event::create(bool manualReset, bool initialState, const char* name) {
  auto impl = MakeImpl(ObjectKind::kEvent, name, true, [=](ObjectState& s, bool shared) {
    InitLock(&s.lock, shared, false);
    s.manualReset = manualReset;
    s.signalled = initialState;
  });
  return impl ? std::unique_ptr<Event>(new Event(std::move(impl))) : nullptr;
}

bool Event::set() {
  if (!impl_->mapping) {
    SetLocalEvent(*impl_->state);
    return true;
  }
  return ChangeState(*impl_->state, false, [](ObjectState& s) {
    s.signalled = 1;
    return true;
  });
}

bool Event::reset() {
  ObjectState& s = *impl_->state;
  if (!impl_->mapping) {
    __atomic_store_n(&s.signalled, 0, __ATOMIC_SEQ_CST);
    return true;
  }
  if (!LockState(s)) return false;
  s.signalled = 0;
  UnlockState(s);
  return true;
}

std::unique_ptr<Mutex> Mutex::create(bool initialOwner, const char* name) {
  auto impl = MakeImpl(ObjectKind::kMutex, name, true, MutexInit(initialOwner));
  return impl ? std::unique_ptr<Mutex>(new Mutex(std::move(impl))) : nullptr;
}

std::unique_ptr<Mutex> Mutex::open(const char* name) {
  auto impl = MakeImpl(ObjectKind::kMutex, name, false, MutexInit(false));
  return impl ? std::unique_ptr<Mutex>(new Mutex(std::move(impl))) : nullptr;
}

bool Mutex::release() { return ReleaseMutex(*impl_->state, !impl_->mapping); }

std::unique_ptr<Semaphore> Semaphore::create(int32_t initialCount, int32_t maxCount, const char* name) {
  if (maxCount <= 0 || initialCount < 0 || initialCount > maxCount) return nullptr;
  auto impl = MakeImpl(ObjectKind::kSemaphore, name, true, [=](ObjectState& s, bool shared) {
    InitLock(&s.lock, shared, false);
    s.count = initialCount;
    s.maxCount = maxCount;
  });
  return impl ? std::unique_ptr<Semaphore>(new Semaphore(std::move(impl))) : nullptr;
}

bool Semaphore::release(int32_t count, int32_t* previous) {
  if (count <= 0) return false;
  return ChangeState(*impl_->state, !impl_->mapping, [&](ObjectState& s) {
    if (int64_t{s.count} + count > s.maxCount) return false;
    if (previous) *previous = s.count;
    s.count += count;
    return true;
  });
}

namespace {

// A sleeper on several objects counts itself in each one's waiters and notes its wake word: a set or
// release after that bumps the word and calls the kernel, so the sleep below ends at once.
uint32_t RegisterSleeper(SyncObject& object) {
  ObjectState& s = *object.impl()->state;
  if (object.impl()->kind == ObjectKind::kMutex) {  // a release bumps the word without the state lock
    __atomic_add_fetch(&s.timedWaiters, 1, __ATOMIC_SEQ_CST);
    return __atomic_load_n(&s.wakeSeq, __ATOMIC_SEQ_CST);
  }
  if (!object.impl()->mapping && object.impl()->kind == ObjectKind::kEvent) {  // its setters take no lock
    __atomic_add_fetch(&s.timedWaiters, 1, __ATOMIC_SEQ_CST);
    return __atomic_load_n(&s.wakeSeq, __ATOMIC_SEQ_CST);
  }
  const bool locked = LockState(s);
  __atomic_add_fetch(&s.timedWaiters, 1, __ATOMIC_SEQ_CST);
  const uint32_t seen = s.wakeSeq;
  if (locked) UnlockState(s);
  return seen;
}

void UnregisterSleeper(SyncObject& object) {
  __atomic_sub_fetch(&object.impl()->state->timedWaiters, 1, __ATOMIC_SEQ_CST);
}

// Sleeps until one of the wake words moves away from what was seen, or the time passes.
void SleepOnAll(SyncObject* const* objects, const uint32_t* seen, int count, Clock::duration d) {
  futex_waitv waiters[FUTEX_WAITV_MAX] = {};
  for (int i = 0; i < count; ++i) {
    waiters[i].uaddr = reinterpret_cast<uintptr_t>(&objects[i]->impl()->state->wakeSeq);
    waiters[i].val = seen[i];
    waiters[i].flags = FUTEX_32 | (objects[i]->impl()->mapping ? 0 : FUTEX_PRIVATE_FLAG);
  }
  // futex_waitv takes an absolute time on the clock it is given.
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  const timespec add = ToTimespec(d);
  end.tv_sec += add.tv_sec;
  end.tv_nsec += add.tv_nsec;
  if (end.tv_nsec >= 1000000000) {
    ++end.tv_sec;
    end.tv_nsec -= 1000000000;
  }
  if (syscall(SYS_futex_waitv, waiters, count, 0, &end, CLOCK_MONOTONIC) == -1 && errno == ENOSYS) {
    std::this_thread::sleep_for(std::min<Clock::duration>(d, std::chrono::milliseconds(1)));  // older kernels poll
  }
}

}  // namespace

int waitForAny(SyncObject* const* objects, int count, uint32_t timeoutMs) {
  constexpr int kMaxObjects = 64;
  static_assert(kMaxObjects <= FUTEX_WAITV_MAX);
  if (!objects || count <= 0 || count > kMaxObjects) return -1;
  for (int i = 0; i < count; ++i) {
    if (!objects[i]) return -1;
  }
  Deadline deadline(timeoutMs);
  for (;;) {
    uint32_t seen[kMaxObjects];
    for (int i = 0; i < count; ++i) seen[i] = RegisterSleeper(*objects[i]);
    int result = -1;
    for (int i = 0; i < count && result < 0; ++i) {
      const int rc = objects[i]->wait(0);
      if (rc == kWaitSignalled) result = i;
      if (rc == kWaitAbandoned) result = count + i;
    }
    const bool last = result >= 0 || timeoutMs == 0 || deadline.expired();
    if (!last) SleepOnAll(objects, seen, count, deadline.remaining(kMaxSleepSlice));
    for (int i = 0; i < count; ++i) UnregisterSleeper(*objects[i]);
    if (last) return result;
  }
}

bool NamedMutexExists(const char* name) {
  const ObjectKind kind = ObjectKind::kMutex;
  return name && *name && detail::NamedObjectAlive(name, &kind);
}

bool NamedObjectExists(const char* name) { return name && *name && detail::NamedObjectAlive(name, nullptr); }

struct CriticalSection::Impl {
  std::recursive_mutex mutex;
};

CriticalSection::CriticalSection() : impl_(std::make_unique<Impl>()) {}
CriticalSection::~CriticalSection() = default;
void CriticalSection::lock() { impl_->mutex.lock(); }
bool CriticalSection::tryLock() { return impl_->mutex.try_lock(); }
void CriticalSection::unlock() { impl_->mutex.unlock(); }

}  // namespace platform
