// Threads of the OS layer: POSIX threads with a polled running flag and a bounded end.
#include "camcore/osutils.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "camcore/dbg_output.h"

struct osThread {
  pthread_t thread{};
  std::atomic<pid_t> tid{0};
  uint8_t* running = nullptr;
  osThreadRoutine routine = nullptr;
  void* argument = nullptr;
  std::string name;
  std::atomic<int> prio{1};
  // Set by the routine's end and by a destroy that gave up waiting: the second of them frees the record.
  std::atomic<bool> handedOver{false};
};

namespace {
const char* const kFile = "osutils";
// The firmware's stack figures are for its own processor; a host thread gets at least this.
constexpr size_t kMinimumStackBytes = 256 * 1024;

// Below normal and above normal as nice values; raising needs CAP_SYS_NICE, without it the thread
// stays normal.
void ApplyPrio(const osThread* thread) {
  const pid_t tid = thread->tid.load();
  if (tid == 0) return;
  const int prio = thread->prio.load();
  const int nice = prio == 0 ? 5 : prio == 2 ? -5 : 0;
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}
void* Start(void* context) {
  auto* record = static_cast<osThread*>(context);
  record->tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
  ApplyPrio(record);
  record->routine(record->argument);
  if (record->handedOver.exchange(true)) delete record;
  return nullptr;
}
}  // namespace

osThread* osThreadCreate(osThreadRoutine routine, void* argument, uint8_t* running, const char* name,
                         uint32_t stackSize) {
  auto* record = new (std::nothrow) osThread;
  if (record == nullptr) {
    dbgError("*** %s (%s: %d) - Invalid thread structure. Could not create.\n", __func__, kFile, __LINE__);
    return nullptr;
  }
  if (routine == nullptr) {
    delete record;
    return nullptr;
  }
  record->running = running;
  record->routine = routine;
  record->argument = argument;
  record->name = name ? name : "";
  if (running) osFlagSet(running, 1);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize != 0) {
    pthread_attr_setstacksize(&attributes, stackSize < kMinimumStackBytes ? kMinimumStackBytes : stackSize);
  }
  const int error = pthread_create(&record->thread, &attributes, Start, record);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    dbgError("*** %s (%s: %d) - Could not start thread '%s': %s\n", __func__, kFile, __LINE__, record->name.c_str(),
             strerror(error));
    if (running) osFlagSet(running, 0);
    delete record;
    return nullptr;
  }
  pthread_setname_np(record->thread, record->name.substr(0, 15).c_str());
  return record;
}

void osThreadDestroy(osThread** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  osThread* record = *holder;
  *holder = nullptr;
  if (record->running) osFlagSet(record->running, 0);
  if (pthread_equal(record->thread, pthread_self())) {
    // A routine ending itself: it cannot wait for its own end; the record goes when it returns.
    pthread_detach(record->thread);
    record->handedOver.store(true);
    return;
  }
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += OS_THREAD_END_TIMEOUT_MS / 1000;
  deadline.tv_nsec += (OS_THREAD_END_TIMEOUT_MS % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  if (pthread_timedjoin_np(record->thread, nullptr, &deadline) != 0) {
    // The routine still runs and uses its record: the thread frees it when it ends.
    dbgError("*** %s (%s: %d) - Thread '%s' did not end within %d ms. Left running.\n", __func__, kFile, __LINE__,
             record->name.c_str(), OS_THREAD_END_TIMEOUT_MS);
    pthread_detach(record->thread);
    if (record->handedOver.exchange(true)) delete record;
    return;
  }
  delete record;
}

void osThreadSetPrio(osThread* thread, int prio) {
  if (thread == nullptr) return;
  thread->prio.store(prio == 0 || prio == 2 ? prio : 1);
  ApplyPrio(thread);
}

int osThreadGetPrio(const osThread* thread) { return thread ? thread->prio.load() : 1; }

void osThreadEnterCritical() {}
void osThreadExitCritical() {}
void osThreadRelinquish() {}
void osThreadResume(osThread*) {}
void osThreadSuspend(osThread*) {}
int osTimerCreate() { return 0; }
int osTimerStart() { return 0; }
int osTimerStop() { return 0; }
int osTimerChangePeriod() { return 0; }
void osTimerDestroy() {}
bool IsI2cSwitchAvailable() { return false; }
bool LutManagerIsLUTAvailable() { return false; }
bool Iopg_ComparatorGetStatus() { return false; }
