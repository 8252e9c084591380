// Critical sections, events and sleeps of the OS layer, on POSIX threads and the monotonic clock.
#include "camcore/osutils.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>

#include "camcore/dbg_output.h"
#include "platform/sync.h"

struct osCriticalSection {
  pthread_mutex_t mutex;
  // Who holds it and how often, so that a destroy leaves only a section its caller holds.
  // Written by the holder only; read by others only to see that they are not the holder.
  std::atomic<pthread_t> owner{};
  std::atomic<bool> held{false};
  int depth = 0;
};

struct osEvent {
  std::shared_ptr<platform::Event> event;  // a waiter keeps it alive across a concurrent destroy
};

namespace {
const char* const kFile = "osutils";

bool HeldByCaller(const osCriticalSection* section) {
  return section->held.load() && pthread_equal(section->owner.load(), pthread_self());
}

void SleepNanoseconds(uint64_t ns) {
  timespec due{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &due, &due) == EINTR) {
  }
}
}  // namespace

osCriticalSection* osCriticalSectionCreate() {
  auto* section = new (std::nothrow) osCriticalSection;
  if (section == nullptr) return nullptr;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  const int error = pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (error != 0) {
    delete section;
    return nullptr;
  }
  return section;
}

void osCriticalSectionDestroy(osCriticalSection** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  osCriticalSection* section = *holder;
  if (HeldByCaller(section)) {
    while (section->depth > 0) osCriticalSectionLeave(section);
  } else if (section->held.load()) {
    // The holder stays set: the caller may destroy it once the other thread left.
    dbgError("*** %s (%s: %d) - Critical section is held by another thread. Not destroyed.\n", __func__, kFile,
             __LINE__);
    return;
  }
  *holder = nullptr;
  pthread_mutex_destroy(&section->mutex);
  delete section;
}

void osCriticalSectionEnter(osCriticalSection* section) {
  if (section == nullptr) return;
  pthread_mutex_lock(&section->mutex);
  if (section->depth++ == 0) {
    section->owner.store(pthread_self());
    section->held.store(true);
  }
}

void osCriticalSectionLeave(osCriticalSection* section) {
  if (section == nullptr || !HeldByCaller(section)) return;
  if (--section->depth == 0) section->held.store(false);
  pthread_mutex_unlock(&section->mutex);
}

osEvent* osEventCreate() {
  auto* cell = new (std::nothrow) osEvent;
  if (cell != nullptr) cell->event = platform::Event::create(false, false, nullptr);
  if (cell == nullptr || !cell->event) {
    delete cell;
    dbgError("*** %s (%s: %d) - Could not create event.\n", __func__, kFile, __LINE__);
    return nullptr;
  }
  return cell;
}

void osEventDestroy(osEvent** holder) {
  if (holder == nullptr || *holder == nullptr) {
    dbgError("*** %s (%s: %d) - Invalid event pointer. Could not destroy.\n", __func__, kFile, __LINE__);
    return;
  }
  osEvent* cell = *holder;
  *holder = nullptr;
  if (!cell->event) {
    dbgError("*** %s (%s: %d) - Invalid event. Could not destroy.\n", __func__, kFile, __LINE__);
  } else {
    cell->event->set();
  }
  delete cell;
}

void osEventSet(osEvent* event) {
  if (event == nullptr || !event->event) {
    dbgError("*** %s (%s: %d) - Invalid event. Could not set.\n", __func__, kFile, __LINE__);
    return;
  }
  event->event->set();
}

int osEventWaitFor(osEvent* event, int ms) {
  if (event == nullptr || !event->event) {
    dbgError("*** %s (%s: %d) - Invalid event. Could not wait.\n", __func__, kFile, __LINE__);
    return 0;
  }
  std::shared_ptr<platform::Event> keep = event->event;
  const int r = keep->wait(ms < 0 ? platform::kInfinite : static_cast<uint32_t>(ms));
  return checkReturn(r == platform::kWaitSignalled ? OS_WAIT_OBJECT_0
                     : r == platform::kWaitTimeout  ? OS_WAIT_TIMEOUT
                                                    : OS_WAIT_FAILED);
}

int checkReturn(uint32_t waitResult) {
  if (waitResult == OS_WAIT_OBJECT_0) return 0;
  if (waitResult == OS_WAIT_TIMEOUT) return 1;
  dbgError("*** %s (%s: %d) - arWaitAbandoned (?: %d)\n", __func__, kFile, __LINE__, static_cast<int>(waitResult));
  return 2;
}

void osSleep(uint32_t ms) { SleepNanoseconds(static_cast<uint64_t>(ms) * 1000000u); }

void osFatalError(const char* function, int line) {
  fprintf(stderr, "FATAL ERROR in function '%s' line %d\n", function ? function : "", line);
  fflush(stderr);
  exit(-1);
}
