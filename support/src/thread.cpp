// CThread over the platform thread: an atomic running flag, timed end, priorities.
#include "support/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread.h"
#include "support/sync.h"

namespace zo {

namespace {

int normalisedPriority(int priority) {
  return (priority < platform::kPriorityIdle || priority > platform::kPriorityTimeCritical)
             ? platform::kPriorityNormal
             : priority;
}

}  // namespace

struct CThread::Record {
  // Polled by the routine on every turn of its loop, so it takes no lock.
  std::atomic<bool> running{false};
  std::atomic<int> priority{platform::kPriorityNormal};
  // Guards thread (start, join and priority changes from the owner's side).
  std::mutex threadLock;
  std::unique_ptr<platform::Thread> thread;
  // Set before the start, read by the new thread.
  Routine routine = nullptr;
  void* arg = nullptr;
  // The new thread applies its priority before the routine runs and reports the result here.
  std::mutex startLock;  // guards started and priorityApplied
  std::condition_variable startChanged;
  bool started = false;
  bool priorityApplied = false;

  void setRunning(bool on) { running.store(on); }
};

namespace {
// The record of the CThread whose routine runs on this thread.
thread_local const void* t_ownRecord = nullptr;
}  // namespace

uint32_t CThread::Trampoline(void* record) {
  auto* self = static_cast<Record*>(record);
  t_ownRecord = self;
  const bool applied = platform::SetCurrentThreadPriority(normalisedPriority(self->priority));
  {
    std::lock_guard<std::mutex> guard(self->startLock);
    self->priorityApplied = applied;
    self->started = true;
  }
  self->startChanged.notify_all();
  return self->routine(self->arg);
}

CThread::CThread() : m_record(std::make_unique<Record>()) {}

CThread::~CThread() {
  m_record->setRunning(false);
  end(INFINITE);
}

bool CThread::beginEx(Routine routine, size_t stackSize, void* arg) {
  std::lock_guard<std::mutex> guard(m_record->threadLock);
  if (m_record->thread || !routine) {
    return false;  // one thread per object
  }
  m_record->setRunning(true);
  m_record->routine = routine;
  m_record->arg = arg;
  m_record->started = false;
  auto thread = std::make_unique<platform::Thread>();
  if (!thread->start(&CThread::Trampoline, m_record.get(), stackSize)) {
    return false;
  }
  m_record->thread = std::move(thread);
  std::unique_lock<std::mutex> lock(m_record->startLock);
  m_record->startChanged.wait(lock, [this] { return m_record->started; });
  return m_record->priorityApplied;
}

bool CThread::begin(Routine routine, void* arg) { return beginEx(routine, 0, arg); }

bool CThread::end(uint32_t timeoutMs) {
  m_record->setRunning(false);
  std::lock_guard<std::mutex> guard(m_record->threadLock);
  if (!m_record->thread) {
    return true;
  }
  if (!m_record->thread->join(timeoutMs)) {
    return false;  // still running; the handle stays for a later end
  }
  m_record->thread.reset();
  return true;
}

bool CThread::isRunning() const { return m_record->running.load(); }

void CThread::requestStop() { m_record->setRunning(false); }

bool CThread::setPriority(int priority) {
  m_record->priority = priority;
  const int applied = normalisedPriority(priority);
  // From the thread itself: no lock, the owner may be waiting in end() while holding it.
  if (t_ownRecord == m_record.get()) {
    return platform::SetCurrentThreadPriority(applied);
  }
  std::lock_guard<std::mutex> guard(m_record->threadLock);
  return m_record->thread ? m_record->thread->setPriority(applied) : true;
}

int CThread::priority() const { return m_record->priority; }

void SleepMilliseconds(uint64_t ms) {
  if (ms == 0) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  const Clock::time_point until =
      ms >= static_cast<uint64_t>(limit) ? Clock::time_point::max() : now + std::chrono::milliseconds(ms);
  std::this_thread::sleep_until(until);
}

}  // namespace zo
