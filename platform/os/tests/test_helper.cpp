// Helper process for the cross-process tests: holds, waits for or signals named objects.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void SleepUntilKilled() {
  for (;;) pause();
}

// lock-mutex NAME kill|exit: owns the mutex, then waits to be killed or ends at once.
int LockMutex(const char* name, const std::string& then) {
  auto mutex = platform::Mutex::create(false, name);
  if (!mutex) return 3;
  Say("locked " + std::to_string(mutex->wait(platform::kInfinite)));
  if (then == "exit") _exit(0);
  SleepUntilKilled();
}

// hold KIND NAME: keeps an object open until killed.
int Hold(const std::string& kind, const char* name) {
  std::unique_ptr<platform::SyncObject> object;
  if (kind == "event") object = platform::Event::create(true, false, name);
  if (kind == "mutex") object = platform::Mutex::create(false, name);
  if (kind == "semaphore") object = platform::Semaphore::create(0, 5, name);
  if (!object) return 3;
  Say("ready");
  SleepUntilKilled();
}

// wait-event NAME MS: reports the result of one wait on an auto-reset event.
int WaitEvent(const char* name, const char* ms) {
  auto event = platform::Event::create(false, false, name);
  if (!event) return 3;
  Say("ready");
  int rc = event->wait(static_cast<uint32_t>(std::strtoul(ms, nullptr, 10)));
  Say("result " + std::to_string(rc));
  return 0;
}

// set-event NAME: sets an event that another process holds.
int SetEvent(const char* name) {
  auto event = platform::Event::create(false, false, name);
  return event && event->existedBefore() && event->set() ? 0 : 3;
}

uint32_t Park(void* arg) {
  static_cast<platform::Event*>(arg)->wait(platform::kInfinite);
  return 0;
}

// priority-unprivileged: without the right to raise priorities, time critical still succeeds.
int PriorityUnprivileged() {
  rlimit none{0, 0};
  if (setrlimit(RLIMIT_NICE, &none) != 0) return 3;
  // Root of a user namespace of its own has no right over the machine's priorities already.
  if (geteuid() == 0 && platform::InMachineUserNamespace() && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
  auto stop = platform::Event::create(true, false, nullptr);
  platform::Thread thread;
  if (!thread.start(&Park, stop.get(), 0)) return 4;
  bool applied = thread.setPriority(platform::kPriorityTimeCritical);
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread.id()));
  stop->set();
  thread.join(platform::kInfinite);
  Say("applied " + std::to_string(applied) + " nice " + std::to_string(nice) + " current " +
      std::to_string(platform::SetCurrentThreadPriority(platform::kPriorityTimeCritical)));
  return 0;
}

// realtime-unprivileged: without the right to the real-time class, the thread keeps running at the
// best nice value it may set.
int RealTimeUnprivileged() {
  rlimit none{0, 0};
  if (setrlimit(RLIMIT_NICE, &none) != 0 || setrlimit(RLIMIT_RTPRIO, &none) != 0) return 3;
  if (geteuid() == 0 && platform::InMachineUserNamespace() && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
  const int nice = getpriority(PRIO_PROCESS, 0);
  const bool taken = platform::SetCurrentThreadRealTime(1);
  Say("taken " + std::to_string(taken) + " policy " + std::to_string(sched_getscheduler(0)) + " nice " +
      std::to_string(getpriority(PRIO_PROCESS, 0) - nice));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "lock-mutex" && argc == 4) return LockMutex(argv[2], argv[3]);
  if (command == "hold" && argc == 4) return Hold(argv[2], argv[3]);
  if (command == "wait-event" && argc == 4) return WaitEvent(argv[2], argv[3]);
  if (command == "set-event" && argc == 3) return SetEvent(argv[2]);
  if (command == "priority-unprivileged") return PriorityUnprivileged();
  if (command == "realtime-unprivileged") return RealTimeUnprivileged();
  std::fprintf(stderr, "unknown command\n");
  return 2;
}
