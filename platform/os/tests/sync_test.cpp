// Events, mutexes, semaphores and waits, within a process and across processes.
#include "platform/sync.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "child_process.h"
#include "ipc_store_fixture.h"
#include "platform/process.h"
#include "skip_policy.h"

namespace platform {
namespace {

using testing::ChildProcess;
using testing::IpcStoreTest;

// Runs fn on another thread and returns its result.
template <typename Fn>
auto OnOtherThread(Fn fn) {
  // Value-initialised, so the result type of fn must be default constructible and assignable. The
  // join orders fn's write before the read in the return. It also means the thread has ended by
  // then, so a mutex that fn took and did not release is already abandoned when the caller goes
  // on.
  decltype(fn()) result{};
  std::thread t([&] { result = fn(); });
  t.join();
  return result;
}

// Each basic behaviour runs on an unnamed and on a named object.
class SyncKindsTest : public IpcStoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Bool() gives false for the unnamed run, where nullptr is passed, and true for the named one,
  // so one test body covers both.
  const char* name(const char* base) const { return GetParam() ? base : nullptr; }
};

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, SyncKindsTest, ::testing::Bool());

TEST_P(SyncKindsTest, EventManualAndAutoReset) {
  auto manual = Event::create(true, false, name("manual"));
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->wait(0), kWaitTimeout);
  EXPECT_TRUE(manual->set());
  // Two successful waits in a row show that a wait does not consume a manual-reset event; it stays
  // set until reset().
  EXPECT_EQ(manual->wait(0), kWaitSignalled);
  EXPECT_EQ(manual->wait(0), kWaitSignalled);
  EXPECT_TRUE(manual->reset());
  EXPECT_EQ(manual->wait(0), kWaitTimeout);

  // The first argument picks auto-reset and the second the initial state. Created set, it
  // satisfies exactly one wait, and the next one times out.
  auto automatic = Event::create(false, true, name("auto"));
  ASSERT_TRUE(automatic);
  EXPECT_EQ(automatic->wait(0), kWaitSignalled);
  EXPECT_EQ(automatic->wait(0), kWaitTimeout);
}

TEST_P(SyncKindsTest, WaitsTimeOutWithTwo) {
  auto event = Event::create(false, false, name("event"));
  auto semaphore = Semaphore::create(0, 1, name("semaphore"));
  // Created owned by this thread, where a further wait would succeed at once by recursion. That is
  // why its time-out is measured from another thread below.
  auto mutex = Mutex::create(true, name("mutex"));
  ASSERT_TRUE(event && semaphore && mutex);
  for (SyncObject* object :
       {static_cast<SyncObject*>(event.get()), static_cast<SyncObject*>(semaphore.get())}) {
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(object->wait(30), kWaitTimeout);
    // The bound is 5 ms below the requested 30 to tolerate a wait that ends slightly early by this
    // clock. There is no upper bound, so a busy machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(25));
  }
  EXPECT_EQ(OnOtherThread([&] { return mutex->wait(30); }), kWaitTimeout);
  EXPECT_TRUE(mutex->release());
}

TEST_P(SyncKindsTest, MutexIsRecursiveAndOwnedByItsThread) {
  auto mutex = Mutex::create(true, name("mutex"));
  ASSERT_TRUE(mutex);
  // Creation as owner counts as one hold and this wait adds a second, so two releases below
  // succeed and the third is refused.
  EXPECT_EQ(mutex->wait(kInfinite), kWaitSignalled);
  EXPECT_FALSE(OnOtherThread([&] { return mutex->release(); }));
  EXPECT_EQ(OnOtherThread([&] { return mutex->wait(0); }), kWaitTimeout);
  EXPECT_TRUE(mutex->release());
  EXPECT_TRUE(mutex->release());
  EXPECT_FALSE(mutex->release());
  // Taking and releasing must happen in the same lambda, because each OnOtherThread call runs on a
  // new thread and a release from a non-owner fails.
  EXPECT_TRUE(OnOtherThread([&] { return mutex->wait(0) == kWaitSignalled && mutex->release(); }));
}

TEST_P(SyncKindsTest, MutexLeftByEndedThreadIsAbandonedAndTakenOver) {
  auto mutex = Mutex::create(false, name("mutex"));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(OnOtherThread([&] { return mutex->wait(kInfinite); }), kWaitSignalled);
  // kWaitAbandoned is a successful wait: it reports that the former owner ended while holding the
  // mutex and gives the ownership to this thread.
  EXPECT_EQ(mutex->wait(1000), kWaitAbandoned);
  EXPECT_EQ(OnOtherThread([&] { return mutex->wait(0); }), kWaitTimeout);  // now ours
  EXPECT_TRUE(mutex->release());
  // The takeover starts with a single hold, whatever the former owner had, so one release frees
  // the mutex and a second fails.
  EXPECT_FALSE(mutex->release());
  // The abandoned state was reported once and is gone after a proper release, so this is an
  // ordinary acquisition.
  EXPECT_EQ(mutex->wait(0), kWaitSignalled);
  EXPECT_TRUE(mutex->release());
}

TEST_P(SyncKindsTest, SemaphoreReportsPreviousCountAndRefusesToPassMaximum) {
  auto semaphore = Semaphore::create(1, 3, name("semaphore"));
  ASSERT_TRUE(semaphore);
  int32_t previous = -1;
  // The count goes from 1 to 1 + 2 = 3, exactly the maximum, and the value before the call is
  // handed back.
  EXPECT_TRUE(semaphore->release(2, &previous));
  EXPECT_EQ(previous, 1);
  // Reset to a value that no count can have, to show that a refused release leaves the output
  // untouched.
  previous = -1;
  // 3 + 1 would pass the maximum of 3, so the whole release is refused. A release of 0 below is
  // refused as well.
  EXPECT_FALSE(semaphore->release(1, &previous));
  EXPECT_EQ(previous, -1);
  EXPECT_FALSE(semaphore->release(0, nullptr));
  // Three waits succeed and a fourth does not, so the refused releases changed nothing and the
  // count was still 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(semaphore->wait(0), kWaitSignalled);
  EXPECT_EQ(semaphore->wait(0), kWaitTimeout);
  EXPECT_TRUE(semaphore->release(3, &previous));
  EXPECT_EQ(previous, 0);
}

TEST_P(SyncKindsTest, SetAndReleaseWakeWaitingThreads) {
  auto event = Event::create(false, false, name("event"));
  auto semaphore = Semaphore::create(0, 2, name("semaphore"));
  ASSERT_TRUE(event && semaphore);
  // Plain ints are enough, as the waiter thread alone writes them while it runs and they are read
  // after the join.
  int eventResult = -1;
  int semaphoreResult = -1;
  std::thread waiter([&] {
    eventResult = event->wait(kInfinite);
    semaphoreResult = semaphore->wait(kInfinite);
  });
  // Gives the waiter time to block, so that set() has a sleeper to wake. The results do not depend
  // on it: an auto-reset event stays set, and a semaphore keeps its count, until a wait takes
  // them.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(event->set());
  EXPECT_TRUE(semaphore->release(1, nullptr));
  waiter.join();
  EXPECT_EQ(eventResult, kWaitSignalled);
  EXPECT_EQ(semaphoreResult, kWaitSignalled);
  EXPECT_EQ(event->wait(0), kWaitTimeout);  // the auto-reset event went to the waiter
}

// Two threads hand a turn to each other through two auto-reset events many times, with waits of
// both kinds: a set that a sleeper misses would stall a turn for the whole time-out.
TEST_P(SyncKindsTest, AutoResetEventsHandTurnsOverWithoutLosingASet) {
  auto ping = Event::create(false, false, name("ping"));
  auto pong = Event::create(false, false, name("pong"));
  ASSERT_TRUE(ping && pong);
  constexpr int kTurns = 20000;
  // Atomic because both threads add to it.
  std::atomic<int> stalled{0};
  std::thread other([&] {
    for (int i = 0; i < kTurns; ++i) {
      // Odd turns wait without a limit and even turns with one, so that both kinds of sleep are
      // woken by a set.
      if (ping->wait(i % 2 ? kInfinite : 5000) != kWaitSignalled) ++stalled;
      pong->set();
    }
  });
  for (int i = 0; i < kTurns; ++i) {
    ping->set();
    SyncObject* objects[] = {pong.get()};
    // Every third turn waits through waitForAny, whose index 0 is mapped to kWaitSignalled.
    // Combined with the other thread's alternation, turns 0 to 3 already cover all four pairings
    // of wait kinds.
    const int got =
        i % 3 ? pong->wait(5000) : (waitForAny(objects, 1, 5000) == 0 ? kWaitSignalled : kWaitTimeout);
    if (got != kWaitSignalled) ++stalled;
  }
  other.join();
  EXPECT_EQ(stalled.load(), 0);
  // Each set must have been taken by one wait, so neither event may be left signalled.
  EXPECT_EQ(ping->wait(0), kWaitTimeout);
  EXPECT_EQ(pong->wait(0), kWaitTimeout);
}

TEST(Semaphore, RejectsInvalidCounts) {
  // In turn: an initial count above the maximum, a negative initial count, and a maximum of zero.
  EXPECT_FALSE(Semaphore::create(4, 3, nullptr));
  EXPECT_FALSE(Semaphore::create(-1, 3, nullptr));
  EXPECT_FALSE(Semaphore::create(0, 0, nullptr));
}

using NamedObjectTest = IpcStoreTest;

TEST_F(NamedObjectTest, SecondCreateOpensTheExistingObject) {
  auto first = Event::create(true, false, "shared-event");
  auto second = Event::create(false, true, "shared-event");  // arguments of an opener are ignored
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->existedBefore());
  EXPECT_TRUE(second->existedBefore());
  EXPECT_EQ(second->name(), "shared-event");
  // Still unset although the second create asked for a signalled event: opening does not touch the
  // state.
  EXPECT_EQ(first->wait(0), kWaitTimeout);
  EXPECT_TRUE(second->set());
  EXPECT_EQ(first->wait(0), kWaitSignalled);
  EXPECT_EQ(first->wait(0), kWaitSignalled);  // manual reset, as created

  auto semaphore = Semaphore::create(2, 2, "shared-semaphore");
  auto opened = Semaphore::create(0, 10, "shared-semaphore");
  ASSERT_TRUE(semaphore && opened);
  EXPECT_FALSE(opened->release(1, nullptr));  // full at its first maximum of 2

  auto mutex = Mutex::create(true, "shared-mutex");
  auto openedMutex = Mutex::open("shared-mutex");
  ASSERT_TRUE(mutex && openedMutex);
  EXPECT_TRUE(openedMutex->release());  // the same mutex, owned by this thread
  EXPECT_FALSE(mutex->release());
}

TEST_F(NamedObjectTest, KindsOfOneNameAreNotConfused) {
  auto event = Event::create(false, false, "taken");
  ASSERT_TRUE(event);
  EXPECT_FALSE(Mutex::create(false, "taken"));
  EXPECT_FALSE(Mutex::open("taken"));
  EXPECT_FALSE(Semaphore::create(0, 1, "taken"));
  // The name is in use, but by an event, so the general query finds it while the mutex query does
  // not.
  EXPECT_TRUE(NamedObjectExists("taken"));
  EXPECT_FALSE(NamedMutexExists("taken"));
  EXPECT_FALSE(Mutex::open("missing"));
  EXPECT_FALSE(NamedObjectExists("missing"));
}

// A named object that cannot be made says why in errno: taken by another kind, missing, or no
// descriptor left in the process.
TEST_F(NamedObjectTest, AnObjectThatCannotBeMadeLeavesTheReasonInErrno) {
  auto event = Event::create(false, false, "taken");
  ASSERT_TRUE(event);
  // Cleared before the call, so that a value left by earlier work cannot pass for its reason.
  errno = 0;
  EXPECT_FALSE(Mutex::create(false, "taken"));
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_FALSE(Mutex::open("missing"));
  EXPECT_EQ(errno, ENOENT);
  std::vector<int> held;
  // Uses up the descriptor table by duplicating descriptor 0 until dup fails. Were descriptor 0
  // closed, dup would fail at once with EBADF, which the EMFILE assertion below catches.
  for (int fd = dup(0); fd >= 0; fd = dup(0)) held.push_back(fd);
  const int exhausted = errno;
  errno = 0;
  // The outcome and errno are stored, and checked only after the descriptors are closed. An ASSERT
  // returns from the test, so checking here could leave the process without descriptors, and close
  // may change errno.
  const bool made = Mutex::create(false, "no-descriptor-left") != nullptr;
  const int error = errno;
  for (int fd : held) close(fd);
  ASSERT_EQ(exhausted, EMFILE);
  EXPECT_FALSE(made);
  EXPECT_EQ(error, EMFILE);
  EXPECT_TRUE(Mutex::create(false, "no-descriptor-left")) << "made once descriptors are free again";
}

TEST_F(NamedObjectTest, IsGoneWhenTheLastHandleCloses) {
  auto first = Mutex::create(false, "lock");
  auto second = Mutex::create(false, "lock");
  EXPECT_TRUE(NamedMutexExists("lock"));
  // Closes one of the two handles; the name must live on through the other.
  first.reset();
  EXPECT_TRUE(NamedMutexExists("lock"));
  second.reset();
  EXPECT_FALSE(NamedMutexExists("lock"));
  EXPECT_FALSE(Mutex::open("lock"));

  auto event = Event::create(true, true, "flag");
  // This is reset() of the smart pointer, which closes the handle, not Event::reset(), which would
  // merely clear the signal.
  event.reset();
  auto again = Event::create(true, false, "flag");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->existedBefore());
  EXPECT_EQ(again->wait(0), kWaitTimeout);  // a new object, not the old signalled one
}

TEST_F(NamedObjectTest, NamesStayInsideTheStoreAndStayDistinct) {
  // The two long names differ only in their 1000th character, so shortening them by plain
  // truncation would make them one object. They are also longer than the 255 bytes that common
  // Linux file systems allow for a file name.
  const std::string longName(1000, 'a');
  const std::string longName2 = std::string(999, 'a') + "b";
  // Besides path separators and dot names, the list pairs "/" with "%2F": an escaping that leaves
  // the percent sign alone would map both to the same file.
  const std::vector<std::string> names = {"../escape",     "a/b", "/abs", "..",     ".",
                                          "C:#logs#x.xml", "%2F", "/",    longName, longName2};
  std::vector<std::unique_ptr<Event>> events;
  for (const auto& n : names) {
    events.push_back(Event::create(true, false, n.c_str()));
    ASSERT_TRUE(events.back()) << n;
    EXPECT_FALSE(events.back()->existedBefore()) << n;
  }
  // Index 3 is "..". Signalling it alone reveals aliasing, since any other name sharing its object
  // would also appear signalled.
  events[3]->set();
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(events[i]->wait(0), i == 3 ? kWaitSignalled : kWaitTimeout) << names[i];
  }
  size_t files = 0;
  // The iterator does not descend, so a directory made for "a/b" would show up as an entry that is
  // not a regular file.
  for (const auto& entry : std::filesystem::directory_iterator(storeDir())) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, names.size() + 1);  // and the store's lock file
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(storeDir()).parent_path() / "escape"));
}

TEST_F(NamedObjectTest, WaitForAnyReportsTheFirstSignalledObject) {
  auto first = Event::create(false, false, nullptr);
  auto second = Event::create(false, false, "second");
  auto mutex = Mutex::create(false, "any-mutex");
  ASSERT_TRUE(first && second && mutex);
  SyncObject* objects[] = {first.get(), second.get(), mutex.get()};
  EXPECT_EQ(OnOtherThread([&] { return mutex->wait(0); }), kWaitSignalled);  // then abandoned
  // An abandoned mutex is reported as the number of objects plus its index, here 3 + 2 = 5, and
  // the caller owns it from then on.
  EXPECT_EQ(waitForAny(objects, 3, 0), 3 + 2);
  EXPECT_EQ(waitForAny(objects, 3, 20), 2);  // owned by us now: recursive
  // Two releases, one for each of the two waitForAny calls that acquired the mutex.
  EXPECT_TRUE(mutex->release());
  EXPECT_TRUE(mutex->release());

  SyncObject* events[] = {first.get(), second.get()};
  // Nothing is signalled, so the time-out gives -1. Invalid arguments at the end of this test give
  // the same value, so a caller cannot tell the two apart by it.
  EXPECT_EQ(waitForAny(events, 2, 20), -1);
  second->set();
  EXPECT_EQ(waitForAny(events, 2, kInfinite), 1);
  EXPECT_EQ(second->wait(0), kWaitTimeout);  // consumed by the wait
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first->set();
  });
  EXPECT_EQ(waitForAny(events, 2, 5000), 0);
  setter.join();
  EXPECT_EQ(waitForAny(nullptr, 2, 0), -1);
  EXPECT_EQ(waitForAny(events, 0, 0), -1);
}

// A waiter on several objects sleeps until one changes: polling them would cost the waiter one
// wake-up per millisecond and as much again in latency when one is set.
TEST_F(NamedObjectTest, WaitForAnySleepsInsteadOfPollingAndWakesOnASetOrRelease) {
  auto local = Event::create(false, false, nullptr);
  auto named = Event::create(false, false, "sleeping-any");
  ASSERT_TRUE(local && named);
  SyncObject* events[] = {local.get(), named.get()};
  rusage before{}, after{};
  // RUSAGE_THREAD counts the calling thread alone, so other threads of the process do not disturb
  // the measurement.
  getrusage(RUSAGE_THREAD, &before);
  EXPECT_EQ(waitForAny(events, 2, 300), -1);
  getrusage(RUSAGE_THREAD, &after);
  // Waking once per millisecond would add about 300 switches in 300 ms; a sleeping wait needs a
  // few, and 20 leaves room for stray wake-ups.
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 20) << "voluntary context switches while waiting 300 ms";

  auto mutex = Mutex::create(false, "any-released");
  ASSERT_TRUE(mutex);
  std::atomic<bool> held{false};
  std::thread owner([&] {
    ASSERT_EQ(mutex->wait(0), kWaitSignalled);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    mutex->release();
  });
  while (!held) std::this_thread::yield();
  SyncObject* objects[] = {local.get(), mutex.get()};
  // Index 1 is the mutex. The owner releases it before ending, so the result is the plain index
  // and not 2 + 1 = 3, which would mean abandoned.
  EXPECT_EQ(waitForAny(objects, 2, 60000), 1);
  owner.join();
  EXPECT_TRUE(mutex->release());
  // No delay is needed: if the set comes before the wait, the event stays signalled and the result
  // is 1 as well.
  std::thread setter([&] { named->set(); });
  EXPECT_EQ(waitForAny(events, 2, 60000), 1);
  setter.join();
}

// Text is buffered, so the write to the kernel normally happens in fclose, and a refusal by a
// /proc file shows up there. fclose stands first in the condition so that the file is closed even
// when fputs failed.
bool WriteText(const char* path, const char* text) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  const bool ok = std::fputs(text, file) >= 0;
  return std::fclose(file) == 0 && ok;
}

// Root of an ordinary user's user namespace is that user on the machine: the default store below
// /dev/shm is that user's, not the one of the machine's root (which may be there already).
TEST(NamedObjectStore, AUserNamespaceKeepsTheStoreOfTheUserItMapsTo) {
  if (geteuid() != 0 || !InMachineUserNamespace())
    ZO_SKIP_MISSING() << "needs root of the machine to become user 65534 with a /dev/shm of its own";
#if defined(__SANITIZE_THREAD__)
  // The runtime keeps a thread in the child of a fork, and a process with threads cannot enter a user namespace.
  GTEST_SKIP() << "ThreadSanitizer: a forked child cannot enter a user namespace";
#endif
  // Namespaces, mounts and a dropped user id change the whole process and setuid cannot be undone,
  // hence a child. It leaves through _exit, so it does not run the test runner's exit handlers.
  // Codes 90 and 91 mean the setup was not possible, 1 to 3 that a check failed.
  const pid_t child = fork();
  if (child == 0) {
    // The order matters: a mount namespace of its own, then private propagation so that later
    // mounts do not reach the machine, then an empty tmpfs. The directory for id 0 is made while
    // still root with mode 0700, so the later user cannot use it by mistake.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=1m,mode=1777") != 0 || mkdir("/dev/shm/zo-ipc-0", 0700) != 0)
      _exit(90);
    SetEnv("ZO_PLATFORM_IPC_DIR", nullptr);
    SetEnv("XDG_RUNTIME_DIR", nullptr);
    // A changed user makes the process undumpable, which leaves its /proc files to root.
    if (setgid(65534) != 0 || setuid(65534) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0 || unshare(CLONE_NEWUSER) != 0 ||
        !WriteText("/proc/self/setgroups", "deny") || !WriteText("/proc/self/uid_map", "0 65534 1") ||
        !WriteText("/proc/self/gid_map", "0 65534 1") || geteuid() != 0)
      _exit(91);
    // geteuid() now says 0, so this passes only if the id is translated back to the one outside
    // the namespace; the directory name below must use that id too.
    if (MachineUserId() != 65534) _exit(1);
    if (NamedObjectStoreDirectory() != "/dev/shm/zo-ipc-65534") _exit(2);
    if (!Event::create(true, false, "zo-user-namespace-probe")) _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to read, so it fails here instead of being taken
  // for a skip.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 90) ZO_SKIP_MISSING() << "no private mount namespace with a tmpfs of its own";
  if (WEXITSTATUS(status) == 91) ZO_SKIP_MISSING() << "no user namespace (unshare CLONE_NEWUSER)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the machine's id of the user, 2: the store's name, 3: no named object";
}

TEST(CriticalSection, IsRecursiveAndExclusive) {
  CriticalSection section;
  section.lock();
  EXPECT_TRUE(section.tryLock());
  EXPECT_FALSE(OnOtherThread([&] { return section.tryLock(); }));
  section.unlock();
  section.unlock();
  // Both unlocks were needed to undo lock() and tryLock(). The probe unlocks on its own thread,
  // because the section belongs to the thread that took it.
  EXPECT_TRUE(OnOtherThread([&] {
    bool got = section.tryLock();
    if (got) section.unlock();
    return got;
  }));
}

// A mutex whose owning process ends without releasing it, killed or by _exit.
class AbandonedByProcessTest : public IpcStoreTest, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(KilledOrExited, AbandonedByProcessTest, ::testing::Values("kill", "exit"));

TEST_P(AbandonedByProcessTest, NextWaiterGetsAbandonedAndOwnership) {
  auto mutex = Mutex::create(false, "owned-elsewhere");
  ASSERT_TRUE(mutex);
  ChildProcess child({"lock-mutex", "owned-elsewhere", GetParam()});
  ASSERT_TRUE(child.started());
  // Waiting for this line makes sure the child has tried to lock before the parent looks at the
  // mutex.
  ASSERT_EQ(child.readLine(), "locked 1");
  // Converted to std::string because comparing two const char* would compare addresses. This
  // branch has the owner die while the parent is already waiting; the other has it dead before the
  // wait begins.
  if (std::string(GetParam()) == "kill") {
    EXPECT_FALSE(mutex->release());  // owned by the child
    EXPECT_EQ(mutex->wait(20), kWaitTimeout);
    std::thread killer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      child.kill();
    });
    EXPECT_EQ(mutex->wait(kInfinite), kWaitAbandoned);  // woken by the owner's death
    killer.join();
  } else {
    // Returns once the child has ended, so the wait below finds a mutex that was abandoned
    // earlier.
    child.wait();
    EXPECT_EQ(mutex->wait(5000), kWaitAbandoned);
  }
  EXPECT_EQ(OnOtherThread([&] { return mutex->wait(0); }), kWaitTimeout);
  EXPECT_TRUE(mutex->release());
  // Plain kWaitSignalled: the release after the takeover returned the mutex to its normal state.
  EXPECT_EQ(mutex->wait(0), kWaitSignalled);
  EXPECT_TRUE(mutex->release());
}

TEST_F(NamedObjectTest, IsGoneAfterAllItsHoldersWereKilled) {
  ChildProcess eventHolder1({"hold", "event", "crash-event"});
  ChildProcess eventHolder2({"hold", "event", "crash-event"});
  ChildProcess mutexHolder({"hold", "mutex", "crash-mutex"});
  for (ChildProcess* child : {&eventHolder1, &eventHolder2, &mutexHolder}) {
    // The children start asynchronously; their names can be expected to exist only after each has
    // reported ready. This process opens no handle itself, so the names depend on the children
    // alone.
    ASSERT_EQ(child->readLine(), "ready");
  }
  EXPECT_TRUE(NamedObjectExists("crash-event"));
  EXPECT_TRUE(NamedMutexExists("crash-mutex"));
  eventHolder1.kill();
  // kill() is followed by wait() so that the process is really gone before the name is looked up.
  // The second holder must still keep the event alive.
  eventHolder1.wait();
  EXPECT_TRUE(NamedObjectExists("crash-event"));
  eventHolder2.kill();
  mutexHolder.kill();
  eventHolder2.wait();
  mutexHolder.wait();
  EXPECT_FALSE(NamedObjectExists("crash-event"));
  EXPECT_FALSE(NamedMutexExists("crash-mutex"));
  EXPECT_FALSE(Mutex::open("crash-mutex"));
  auto event = Event::create(false, false, "crash-event");
  ASSERT_TRUE(event);
  // Shows that nothing of the killed holders' event is reused: the name yields a new object.
  EXPECT_FALSE(event->existedBefore());
}

TEST_F(NamedObjectTest, EventWakesAWaiterInAnotherProcess) {
  auto event = Event::create(false, false, "wake-up");
  ASSERT_TRUE(event);
  ChildProcess waiter({"wait-event", "wake-up", "10000"});
  // Lets the child get as far as its wait. A set that still comes first is not lost, as the event
  // stays signalled until the child takes it.
  ASSERT_EQ(waiter.readLine(), "ready");
  EXPECT_TRUE(event->set());
  EXPECT_EQ(waiter.readLine(), "result 1");
  EXPECT_EQ(waiter.wait(), 0);

  ChildProcess setter({"set-event", "wake-up"});
  // The child above consumed the first set of this auto-reset event, so this wait needs the one
  // from the second child. No ready line is exchanged, because the set is kept if it comes before
  // the wait.
  EXPECT_EQ(event->wait(10000), kWaitSignalled);
  EXPECT_EQ(setter.wait(), 0);
}

}  // namespace
}  // namespace platform
