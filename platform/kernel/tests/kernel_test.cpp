// The kernel services on their own: status mapping, pool, locks, events, DPCs, timers, the
// counter, memory descriptors, and drivers, devices and links.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/io_manager.h"
#include "platform/kernel/wdm.h"

namespace {
using namespace platform::kernel;

// Exercises the kernel services through their public calls, from status codes and pool up to
// loaded modules. Tests that involve the DPC thread queue work or set timers, poll with Eventually
// where timing varies, and flush the DPC queue before they read final results or let timers and
// DPCs go out of scope. The object tests load drivers whose entry functions are defined here and
// which pass their devices or driver object back through static or global variables. Loaded
// drivers and their names outlive a single call, so these tests pair loads with unloads and
// references with releases.
constexpr int kWaitMs = 20000;

// Polls about once a millisecond and returns as soon as the condition holds, so the 20 second
// limit costs time only when a test is failing. The last check after the loop catches a condition
// that came true during the final sleep.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

TEST(KernelStatus, MapsToTheErrorNumbersUserModeKnows) {
  // Success and informational codes map to 0, and STATUS_PENDING has a number of its own. The last
  // two rows are an error and a warning code without a specific mapping; both fall back to 31, the
  // same number as STATUS_UNSUCCESSFUL.
  const struct {
    NTSTATUS status;
    uint32_t error;
  } cases[] = {
      {STATUS_SUCCESS, 0},
      {STATUS_TIMEOUT, 0},
      {0x40000000, 0},
      {STATUS_PENDING, 997},
      {STATUS_CANCELLED, 995},
      {STATUS_BUFFER_TOO_SMALL, 122},
      {STATUS_BUFFER_OVERFLOW, 234},
      {STATUS_INVALID_HANDLE, 6},
      {STATUS_NOT_SUPPORTED, 50},
      {STATUS_INVALID_PARAMETER, 87},
      {STATUS_INVALID_DEVICE_REQUEST, 1},
      {STATUS_INSUFFICIENT_RESOURCES, 1450},
      {STATUS_ACCESS_DENIED, 5},
      {STATUS_OBJECT_NAME_NOT_FOUND, 2},
      {STATUS_UNSUCCESSFUL, 31},
      {static_cast<NTSTATUS>(0xC0001234u), 31},
      {static_cast<NTSTATUS>(0x80000011u), 31},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusToWin32Error(c.status), c.error) << std::hex << c.status;
}

TEST(KernelPool, CountsBytesPerTagAndFailsOnRequest) {
  constexpr uint32_t a = PoolTag("tstA"), b = PoolTag("tstB");
  // Tag 0 sums over all tags, and earlier code in the process may still hold pool, so the total is
  // compared with this starting value: 100 + 30 bytes make it 130 higher.
  const size_t allBefore = PoolBytesInUse(0);
  void* x = ExAllocatePoolWithTag(NonPagedPool, 100, a);
  void* y = ExAllocatePoolWithTag(NonPagedPool, 30, b);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(PoolBytesInUse(a), 100u);
  EXPECT_EQ(PoolBytesInUse(b), 30u);
  EXPECT_EQ(PoolBytesInUse(0), allBefore + 130);
  ExFreePoolWithTag(x, a);
  EXPECT_EQ(PoolBytesInUse(a), 0u);

  // Two failures are armed for tag a. The allocation under b in between must not use one up, so
  // the second request for a still fails and the third succeeds.
  FailPoolAllocations(a, 2);
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, a), nullptr);
  void* other = ExAllocatePoolWithTag(NonPagedPool, 8, b);  // another tag is not affected
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, a), nullptr);
  void* third = ExAllocatePoolWithTag(NonPagedPool, 8, a);  // the count ran out
  EXPECT_NE(third, nullptr);

  FailPoolAllocations(0, 5);  // tag 0: every tag
  // Uses one of the five armed failures; the zero count that follows drops the other four, or the
  // next allocation would fail too.
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, b), nullptr);
  FailPoolAllocations(0, 0);  // ended
  void* fourth = ExAllocatePoolWithTag(PagedPool, 8, b);
  EXPECT_NE(fourth, nullptr);

  // Each block goes back under the tag it was allocated with, since a mismatch ends the process,
  // as the death test below shows.
  for (void* p : {other, fourth, y}) ExFreePoolWithTag(p, b);
  ExFreePoolWithTag(third, a);
  EXPECT_EQ(PoolBytesInUse(0), allBefore);
}

TEST(KernelPoolDeathTest, FreeingWithTheWrongTagOrTwiceIsCaught) {
  // The threadsafe style runs the test binary afresh for the death test instead of carrying on in
  // a plain fork, which matters in a process that has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, and the pattern is matched against what that child writes
  // to stderr before it dies.
  EXPECT_DEATH(
      {
        void* p = ExAllocatePoolWithTag(NonPagedPool, 8, PoolTag("tstA"));
        ExFreePoolWithTag(p, PoolTag("tstB"));
      },
      "has tag 'tstA', freed as 'tstB'");
}

TEST(KernelSpinLock, ExcludesAcrossThreadsAtDispatchLevel) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  int64_t counter = 0;
  // A plain bool and a plain counter are enough because threads touch them only while holding the
  // lock; the main thread reads them after the joins.
  bool levelsRight = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        // The saved level must be the one the thread came from, and the current level the raised
        // one. Since the release restores the saved value, every round starts at PASSIVE_LEVEL
        // again.
        if (old != PASSIVE_LEVEL || KeGetCurrentIrql() != DISPATCH_LEVEL) levelsRight = false;
        ++counter;
        KeReleaseSpinLock(&lock, old);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 20000 rounds; a lost update would leave the sum lower.
  EXPECT_EQ(counter, 80000);
  EXPECT_TRUE(levelsRight);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(KernelEvent, NotificationStaysSetSynchronizationWakesOneAndClears) {
  KEVENT notification, synchronization;
  KeInitializeEvent(&notification, NotificationEvent, false);
  KeInitializeEvent(&synchronization, SynchronizationEvent, false);
  // Negative times are relative to now and count in units of 100 ns, so 10000 units make 1 ms.
  const int64_t shortWait = -10000;  // 1 ms
  EXPECT_EQ(KeWaitForSingleObject(&notification, &shortWait), STATUS_TIMEOUT);

  // The result does not depend on which thread gets there first: if the event is set before the
  // wait begins, it stays set until the wait consumes it.
  std::thread setter([&] { KeSetEvent(&synchronization); });
  EXPECT_EQ(KeWaitForSingleObject(&synchronization, nullptr), STATUS_SUCCESS);
  setter.join();
  EXPECT_EQ(KeWaitForSingleObject(&synchronization, &shortWait), STATUS_TIMEOUT);  // cleared by the wait

  KeSetEvent(&notification);
  // Waiting twice shows that a satisfied wait leaves a notification event set; only KeClearEvent
  // resets it.
  EXPECT_EQ(KeWaitForSingleObject(&notification, &shortWait), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&notification, &shortWait), STATUS_SUCCESS);
  KeClearEvent(&notification);
  EXPECT_EQ(KeWaitForSingleObject(&notification, &shortWait), STATUS_TIMEOUT);

  // A zero time-out only looks, with the same rules.
  const int64_t noWait = 0;
  EXPECT_EQ(KeWaitForSingleObject(&synchronization, &noWait), STATUS_TIMEOUT);
  KeSetEvent(&synchronization);
  EXPECT_EQ(KeWaitForSingleObject(&synchronization, &noWait), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&synchronization, &noWait), STATUS_TIMEOUT);
}

// Context shared by the gate DPC and the logging DPCs. The vector needs no lock because the test
// reads it only after KeFlushQueuedDpcs has waited for the DPC thread.
struct DpcLog {
  KEVENT gate;
  std::vector<int> order;  // written by the DPC thread only; read after a flush
  bool atDispatch = true;
};

// Blocks the DPC thread until the test opens the gate, so that DPCs queued meanwhile pile up
// behind it. It then records 0 as the first entry.
void GateDpc(KDPC*, void* context, void*, void*) {
  auto* log = static_cast<DpcLog*>(context);
  KeWaitForSingleObject(&log->gate, nullptr);
  log->order.push_back(0);
}

// Records the number passed as the first queue argument, which tells which insertion led to this
// run.
void LogDpc(KDPC*, void* context, void* argument1, void*) {
  auto* log = static_cast<DpcLog*>(context);
  if (KeGetCurrentIrql() != DISPATCH_LEVEL) log->atDispatch = false;
  log->order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(argument1)));
}

TEST(KernelDpc, RunInQueueOrderOnceEachAndFlushWaitsForThem) {
  DpcLog log;
  KeInitializeEvent(&log.gate, NotificationEvent, false);
  KDPC gate, a, b, c;
  KeInitializeDpc(&gate, GateDpc, &log);
  for (KDPC* d : {&a, &b, &c}) KeInitializeDpc(d, LogDpc, &log);
  ASSERT_TRUE(KeInsertQueueDpc(&gate, nullptr, nullptr));  // holds the DPC thread until the gate opens
  ASSERT_TRUE(KeInsertQueueDpc(&a, reinterpret_cast<void*>(1), nullptr));
  ASSERT_TRUE(KeInsertQueueDpc(&b, reinterpret_cast<void*>(2), nullptr));
  ASSERT_TRUE(KeInsertQueueDpc(&c, reinterpret_cast<void*>(3), nullptr));
  // A DPC that is still queued is refused, and its first arguments stand: the log later shows 1
  // for this DPC and not 9.
  EXPECT_FALSE(KeInsertQueueDpc(&a, reinterpret_cast<void*>(9), nullptr));  // queued already
  // Removal works only while the DPC is still waiting behind the gate. The second attempt finds
  // nothing queued and returns false.
  EXPECT_TRUE(KeRemoveQueueDpc(&b));
  EXPECT_FALSE(KeRemoveQueueDpc(&b));
  KeSetEvent(&log.gate);
  KeFlushQueuedDpcs();
  // 0 is the gate, 1 and 3 are the first and third DPC. The 2 is absent because that DPC was
  // removed, and the 9 because its insertion was refused.
  EXPECT_EQ(log.order, (std::vector<int>{0, 1, 3}));
  EXPECT_TRUE(log.atDispatch);
}

// The count is atomic because the DPC thread raises it while the test thread polls it.
struct TickCounter {
  std::atomic<int> ticks{0};
};

void TickDpc(KDPC*, void* context, void*, void*) { static_cast<TickCounter*>(context)->ticks.fetch_add(1); }

TEST(KernelTimer, PeriodicTimerStopsForGoodAfterCancelAndFlush) {
  // Timer and DPC live on the heap so that the test can free them midway, while the counter stays
  // alive to show a late tick.
  auto periodic = std::make_unique<KTIMER>();
  auto dpc = std::make_unique<KDPC>();
  TickCounter counter;
  KeInitializeTimer(periodic.get());
  KeInitializeDpc(dpc.get(), TickDpc, &counter);
  // False means that the timer was not already set. It is first due in 1 ms and then repeats every
  // 1 ms.
  EXPECT_FALSE(KeSetTimerEx(periodic.get(), -10000, 1, dpc.get()));
  ASSERT_TRUE(Eventually([&] { return counter.ticks.load() >= 5; }));
  // A periodic timer stays set after it fires, so the cancel finds it and returns true.
  EXPECT_TRUE(KeCancelTimer(periodic.get()));
  // Cancelling does not recall a DPC that is already queued. The flush lets such a run finish
  // before the count is taken and before the DPC's memory is freed.
  KeFlushQueuedDpcs();
  const int stopped = counter.ticks.load();
  // Free the timer and its DPC as a module would, then give a stray period every chance to show:
  // a later timer's DPC runs only after everything due before it.
  periodic.reset();
  dpc.reset();
  KTIMER later;
  KDPC laterDpc;
  TickCounter laterCounter;
  KeInitializeTimer(&later);
  KeInitializeDpc(&laterDpc, TickDpc, &laterCounter);
  KeSetTimerEx(&later, -20 * 10000, 0, &laterDpc);
  ASSERT_TRUE(Eventually([&] { return laterCounter.ticks.load() == 1; }));
  KeFlushQueuedDpcs();
  EXPECT_EQ(counter.ticks.load(), stopped);
  EXPECT_EQ(laterCounter.ticks.load(), 1);  // a one-shot fires once
  // A one-shot timer is no longer set once it has fired, so there is nothing left to cancel.
  EXPECT_FALSE(KeCancelTimer(&later));
}

TEST(KernelTimer, DueTimeIsKeptAndResettingReplacesIt) {
  KTIMER timer;
  KDPC dpc;
  TickCounter counter;
  KeInitializeTimer(&timer);
  KeInitializeDpc(&dpc, TickDpc, &counter);
  int64_t frequency = 0;
  const int64_t start = KeQueryPerformanceCounter(&frequency);
  // At 10,000,000 counts a second one count is 100 ns, the same unit the timers use, so
  // differences of the counter compare directly with due times.
  EXPECT_EQ(frequency, 10000000);
  KeSetTimerEx(&timer, -60 * 10000 * 1000LL, 0, &dpc);     // a minute
  // True reports that the timer was still set from the call before. If the old due time had been
  // kept, Eventually would give up after 20 seconds, well before the minute is over.
  EXPECT_TRUE(KeSetTimerEx(&timer, -5 * 10000, 0, &dpc));  // replaced by 5 ms
  ASSERT_TRUE(Eventually([&] { return counter.ticks.load() == 1; }));
  // Converts counts to microseconds: 50000 counts * 1000000 / 10000000 = 5000. The start was read
  // before the timer was set, so a timer that keeps its due time cannot show less than 5 ms.
  const int64_t elapsedUs = (KeQueryPerformanceCounter(nullptr) - start) * 1000000 / frequency;
  EXPECT_GE(elapsedUs, 5000);
  EXPECT_LE(start, KeQueryPerformanceCounter(nullptr));
  EXPECT_EQ(ExSetTimerResolution(10000, true), 10000u);
}

// A watchdog pushed further out again and again, as the capture core's receive path does with its
// block timer: it fires once, never before its last due time, while a periodic timer beside it
// (which keeps the DPC thread's planned wake near) goes on ticking.
TEST(KernelTimer, ATimerPushedOutFiresOnceAtItsLastDueTime) {
  KTIMER watchdog, periodic;
  KDPC watchdogDpc, periodicDpc;
  TickCounter fired, ticks;
  KeInitializeTimer(&watchdog);
  KeInitializeTimer(&periodic);
  KeInitializeDpc(&watchdogDpc, TickDpc, &fired);
  KeInitializeDpc(&periodicDpc, TickDpc, &ticks);
  KeSetTimerEx(&periodic, -10000, 1, &periodicDpc);
  int64_t lastPush = 0;
  for (int i = 0; i < 20; ++i) {
    // Read just before the timer is set, so the true due time is never earlier than this value
    // plus 200 ms and the later lower bound holds however the threads are scheduled.
    lastPush = KeQueryPerformanceCounter(nullptr);
    KeSetTimerEx(&watchdog, -200 * 10000, 0, &watchdogDpc);  // 200 ms from now
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Twenty rounds of about 2 ms come to some 40 ms, well within the 200 ms of even the first
    // push, so a tick here means that the timer fired early.
    ASSERT_EQ(fired.ticks.load(), 0) << "push " << i;
  }
  ASSERT_TRUE(Eventually([&] { return fired.ticks.load() == 1; }));
  // 200 * 10000 counts of 100 ns are 200 ms, measured from the last push and not from the first.
  EXPECT_GE(KeQueryPerformanceCounter(nullptr) - lastPush, 200 * 10000);
  EXPECT_GT(ticks.ticks.load(), 0);
  EXPECT_TRUE(KeCancelTimer(&periodic));
  KeFlushQueuedDpcs();
  // Checked again after the flush, so that a second run still in the queue would be counted.
  EXPECT_EQ(fired.ticks.load(), 1);
}

// Times the DPC thread ("zo-kdpc") went to sleep so far, -1 when it is not found.
long DpcThreadSleeps() {
  // Stays -1 unless a matching thread is found and its counter line is parsed, which lets the
  // caller tell a failed lookup from a count of 0.
  long sleeps = -1;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return sleeps;
  while (const dirent* entry = readdir(tasks)) {
    // Skips the "." and ".." entries; the remaining names are thread ids.
    if (entry->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + entry->d_name;
    char name[32] = {};
    if (FILE* comm = std::fopen((dir + "/comm").c_str(), "r")) {
      if (!std::fgets(name, sizeof name, comm)) name[0] = 0;
      std::fclose(comm);
    }
    // Compares seven characters, the length of the name, because the line read from comm ends in a
    // newline.
    if (std::strncmp(name, "zo-kdpc", 7) != 0) continue;
    if (FILE* status = std::fopen((dir + "/status").c_str(), "r")) {
      char line[128];
      // The kernel raises this counter when a thread gives up the processor by itself, as it does
      // when it blocks. The format has to match from the start of the line, so the "nonvoluntary"
      // line is not taken for it.
      while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &sleeps) == 1) break;
      std::fclose(status);
    }
  }
  closedir(tasks);
  return sleeps;
}

// Pushed out before it is due, a timer costs the DPC thread no wake-up: it neither wakes at the
// set time nor at the time the timer had before.
TEST(KernelTimer, ATimerPushedOutDoesNotWakeTheDpcThread) {
  KTIMER watchdog;
  KDPC watchdogDpc, start;
  TickCounter fired, started;
  KeInitializeTimer(&watchdog);
  KeInitializeDpc(&watchdogDpc, TickDpc, &fired);
  KeInitializeDpc(&start, TickDpc, &started);
  KeInsertQueueDpc(&start, nullptr, nullptr);  // the DPC thread runs and goes to sleep
  KeFlushQueuedDpcs();
  // The flush returns once the DPC has run, which may be before the thread is asleep again. The
  // pause lets that sleep fall before the first reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const long before = DpcThreadSleeps();
  ASSERT_GE(before, 0);
  // 40 ms out, pushed every 4 ms for 160 ms: four old due times pass.
  auto lastPush = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    const auto now = std::chrono::steady_clock::now();
    // 30 ms leaves 10 ms before the 40 ms due time. If this thread was held up for longer, the
    // timer may rightly have fired, and the sleep count would say nothing about pushing it out.
    if (now - lastPush > std::chrono::milliseconds(30)) {
      // The timer and DPC are locals, so they are cancelled and flushed before the skip returns
      // from the test.
      KeCancelTimer(&watchdog);
      KeFlushQueuedDpcs();
      GTEST_SKIP() << "the test thread was held up past the timer's due time";
    }
    lastPush = now;
    KeSetTimerEx(&watchdog, -40 * 10000, 0, &watchdogDpc);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  // Read before the cancel and the flush, which may themselves wake the DPC thread.
  const long after = DpcThreadSleeps();
  // True shows that the timer was still waiting, so it had not fired at any of its earlier due
  // times.
  EXPECT_TRUE(KeCancelTimer(&watchdog));
  KeFlushQueuedDpcs();
  EXPECT_EQ(fired.ticks.load(), 0);
  EXPECT_LE(after - before, 1);  // one for a wake-up the set-up left behind at most
}

// Owns whole anonymous pages with a chosen protection, so that a test controls exactly which
// accesses are allowed. The destructor unmaps the full size even if part of it is already gone,
// which munmap accepts.
struct Page {
  explicit Page(int protection, size_t pages = 1) {
    size = static_cast<size_t>(sysconf(_SC_PAGESIZE)) * pages;
    memory = static_cast<char*>(mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~Page() { munmap(memory, size); }
  char* memory;
  size_t size;
};

TEST(KernelMdl, ProbingChecksMappingAndAccessWithoutTouchingTheMemory) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<char> heap(1000);
  char onStack[64] = {};
  // A thread's first probe sets up what it keeps, which may map memory: done before the hole is made,
  // so that nothing is mapped into the hole.
  MDL* warmUp = IoAllocateMdl(onStack, sizeof onStack, false, false, nullptr);
  ASSERT_NE(warmUp, nullptr);
  ASSERT_EQ(MmProbeAndLockPages(warmUp, UserMode, IoWriteAccess), STATUS_SUCCESS);
  MmUnlockPages(warmUp);
  IoFreeMdl(warmUp);
  Page readOnly(PROT_READ);
  Page writable(PROT_READ | PROT_WRITE);
  Page none(PROT_NONE);
  Page twoPages(PROT_READ | PROT_WRITE, 2);
  munmap(twoPages.memory + page, page);  // the second page becomes a hole
  char* hole = twoPages.memory + page;
  // The two rows at the hole differ in where they end. Starting 8 bytes before the page end with
  // length 16 puts 8 bytes into the hole and is refused; a full page from its start ends exactly
  // at the hole and passes.
  const struct {
    const char* what;
    void* address;
    uint32_t length;
    LOCK_OPERATION operation;
    NTSTATUS expected;
  } cases[] = {
      {"heap for write", heap.data(), 1000, IoWriteAccess, STATUS_SUCCESS},
      {"this thread's stack for write", onStack, sizeof onStack, IoWriteAccess, STATUS_SUCCESS},
      {"read-only for read", readOnly.memory, 16, IoReadAccess, STATUS_SUCCESS},
      {"read-only for write", readOnly.memory, 16, IoWriteAccess, STATUS_ACCESS_DENIED},
      {"read-only for modify", readOnly.memory, 16, IoModifyAccess, STATUS_ACCESS_DENIED},
      {"no access for read", none.memory, 16, IoReadAccess, STATUS_ACCESS_DENIED},
      {"unmapped", hole, 16, IoReadAccess, STATUS_ACCESS_DENIED},
      {"running into a hole", twoPages.memory + page - 8, 16, IoWriteAccess, STATUS_ACCESS_DENIED},
      {"up to a hole", twoPages.memory, static_cast<uint32_t>(page), IoWriteAccess, STATUS_SUCCESS},
      {"null", nullptr, 16, IoReadAccess, STATUS_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    MDL* mdl = IoAllocateMdl(c.address, c.length, false, false, nullptr);
    ASSERT_NE(mdl, nullptr);
    // Before the pages are locked the MDL has no system address. After a successful probe the same
    // call returns the original address, so no second mapping is involved.
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, HighPagePriority), nullptr) << c.what;
    EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, c.operation), c.expected) << c.what;
    // Only a successful probe has locked anything, so only then is there an address to compare and
    // a lock to undo.
    if (c.expected == STATUS_SUCCESS) {
      EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, HighPagePriority), c.address) << c.what;
      MmUnlockPages(mdl);
    }
    IoFreeMdl(mdl);
  }
  EXPECT_EQ(readOnly.memory[0], 0);

  IRP irp;
  MDL* first = IoAllocateMdl(heap.data(), 10, false, false, &irp);
  // The third argument decides where the MDL goes: false made the first one the IRP's MdlAddress,
  // true appends this one to the chain behind it.
  MDL* second = IoAllocateMdl(heap.data() + 10, 10, true, false, &irp);
  EXPECT_EQ(irp.MdlAddress, first);
  EXPECT_EQ(first->Next, second);
  // Gives the MDL its system address without a probe, so the next line finds one although nothing
  // was locked.
  MmBuildMdlForNonPagedPool(second);
  EXPECT_EQ(MmGetSystemAddressForMdlSafe(second, NormalPagePriority), heap.data() + 10);
  IoFreeMdl(second);
  IoFreeMdl(first);
}

// A forked child asks about its own mappings, not through the parent's maps file: a page it
// unmapped after the fork is refused there while the parent still has it.
TEST(KernelMdl, AForkedChildProbesItsOwnMappings) {
  Page shared(PROT_READ | PROT_WRITE);
  // Locks and unlocks at once, so that no lock is still held on the page when a caller unmaps it.
  auto probe = [](void* address) {
    MDL* mdl = IoAllocateMdl(address, 16, false, false, nullptr);
    const NTSTATUS status = MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
    if (status == STATUS_SUCCESS) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    return status;
  };
  ASSERT_EQ(probe(shared.memory), STATUS_SUCCESS);  // the parent's maps file is open from here on
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child starts with a copy of the parent's mappings, so the page must pass first;
    // otherwise the refusal after munmap would prove nothing.
    const bool before = probe(shared.memory) == STATUS_SUCCESS;
    munmap(shared.memory, shared.size);
    const bool after = probe(shared.memory) == STATUS_ACCESS_DENIED;
    // A failed expectation in the child would not reach the parent's test result, so the outcome
    // travels in the exit code. _exit also skips the exit handlers copied from the parent.
    _exit(before && after ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's munmap changed only its own address space, so the parent's page still passes.
  EXPECT_EQ(probe(shared.memory), STATUS_SUCCESS);
}

// A driver linked into the test: two devices, one of them exclusive, and links to both.
struct BuiltIn {
  // Static members, because the entry and unload functions are plain function pointers and have no
  // other way to share the devices with the test.
  static inline int unloads = 0;
  static inline DEVICE_OBJECT* shared = nullptr;
  static inline DEVICE_OBJECT* exclusive = nullptr;
};

NTSTATUS BuiltInEntry(DRIVER_OBJECT* driver, const UNICODE_STRING* registryPath) {
  // Refuses to start unless the registry path names this service, which makes the load fail if the
  // loader passes a wrong path.
  if (ToUtf8(*registryPath).find("\\Services\\zobuiltin") == std::string::npos) return STATUS_UNSUCCESSFUL;
  UNICODE_STRING name, link, exclusiveName, exclusiveLink;
  RtlInitUnicodeString(&name, u"\\Device\\zobuiltin");
  RtlInitUnicodeString(&link, u"\\DosDevices\\zobuiltin");
  RtlInitUnicodeString(&exclusiveName, u"\\Device\\zobuiltinx");
  RtlInitUnicodeString(&exclusiveLink, u"\\DosDevices\\Global\\zobuiltinx");
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, false, &BuiltIn::shared);
  // Each step runs only if the one before succeeded, so the status returned is that of the first
  // failure.
  if (NT_SUCCESS(status))
    status = IoCreateDevice(driver, 8, &exclusiveName, FILE_DEVICE_UNKNOWN, 0, true, &BuiltIn::exclusive);
  if (NT_SUCCESS(status)) status = IoCreateSymbolicLink(&link, &name);
  if (NT_SUCCESS(status)) status = IoCreateSymbolicLink(&exclusiveLink, &exclusiveName);
  // The unload routine removes the links before the devices they lead to, and the count it raises
  // lets the test see exactly when it ran.
  driver->DriverUnload = [](DRIVER_OBJECT*) {
    ++BuiltIn::unloads;
    UNICODE_STRING l;
    RtlInitUnicodeString(&l, u"\\DosDevices\\zobuiltin");
    IoDeleteSymbolicLink(&l);
    RtlInitUnicodeString(&l, u"\\DosDevices\\zobuiltinx");
    IoDeleteSymbolicLink(&l);
    IoDeleteDevice(BuiltIn::shared);
    IoDeleteDevice(BuiltIn::exclusive);
  };
  return status;
}

TEST(KernelObjects, DevicesLinksAndReferencesOfABuiltInDriver) {
  // The counter is static and keeps its value if the test is repeated in one process, so later
  // checks compare with this start.
  const int unloadsBefore = BuiltIn::unloads;
  ASSERT_EQ(LoadBuiltInDriver("zobuiltin", BuiltInEntry), STATUS_SUCCESS);
  EXPECT_EQ(ToUtf8(BuiltIn::shared->DriverObject->DriverName), "\\Driver\\zobuiltin");
  EXPECT_NE(BuiltIn::exclusive->Flags & DO_EXCLUSIVE, 0u);

  UNICODE_STRING name, link;
  // Differs from the existing names only in case; the collisions below show that names are
  // compared without regard to it.
  RtlInitUnicodeString(&name, u"\\Device\\ZOBUILTIN");
  RtlInitUnicodeString(&link, u"\\DosDevices\\ZoBuiltIn");
  DEVICE_OBJECT* duplicate = nullptr;
  EXPECT_EQ(IoCreateDevice(BuiltIn::shared->DriverObject, 0, &name, 0, 0, false, &duplicate),
            STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_OBJECT_NAME_COLLISION);

  DEVICE_OBJECT* device = nullptr;
  // A plain name, a Global prefix and a differently spelled one all reach the same device. Each
  // reference is released at once, so none of them keeps the driver loaded later on.
  for (const char* form : {"zobuiltin", "Global\\zobuiltin", "globals\\ZOBUILTIN"}) {
    ASSERT_EQ(ReferenceDeviceByLinkName(form, &device), STATUS_SUCCESS) << form;
    EXPECT_EQ(device, BuiltIn::shared);
    ReleaseDevice(device);
  }
  DEVICE_OBJECT* first = nullptr;
  // The entry made this link with a Global prefix and it is opened here without one. The reference
  // is kept: it blocks the second open of the exclusive device and later holds off the unload.
  ASSERT_EQ(ReferenceDeviceByLinkName("zobuiltinx", &first), STATUS_SUCCESS);
  EXPECT_EQ(ReferenceDeviceByLinkName("zobuiltinx", &device), STATUS_ACCESS_DENIED);

  // No dispatch routine for the major function: the request completes as invalid.
  IRP irp;
  irp.stack.MajorFunction = IRP_MJ_READ;
  EXPECT_EQ(IoCallDriver(first, &irp), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_TRUE(IrpCompleted(&irp));
  EXPECT_EQ(irp.IoStatus.Status, STATUS_INVALID_DEVICE_REQUEST);

  // A second load counts; unload runs on the last reference, which the open device holds.
  ASSERT_EQ(LoadBuiltInDriver("zobuiltin", BuiltInEntry), STATUS_SUCCESS);
  // The driver was loaded twice, so the first unload leaves one load and the second leaves none.
  // The unload routine still waits for the open device.
  EXPECT_EQ(UnloadDriver("zobuiltin"), STATUS_SUCCESS);
  EXPECT_EQ(UnloadDriver("zobuiltin"), STATUS_SUCCESS);
  EXPECT_EQ(BuiltIn::unloads, unloadsBefore);
  // Drops the last reference, and the unload routine runs inside this call, so the count is
  // already one higher on the next line.
  ReleaseDevice(first);
  EXPECT_EQ(BuiltIn::unloads, unloadsBefore + 1);
  EXPECT_EQ(ReferenceDeviceByLinkName("zobuiltin", &device), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Creates a device and then fails without deleting it, which leaves the clean-up to the loader.
NTSTATUS FailingEntry(DRIVER_OBJECT* driver, const UNICODE_STRING*) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\zofailing");
  DEVICE_OBJECT* device = nullptr;
  IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, false, &device);
  return STATUS_INSUFFICIENT_RESOURCES;
}

TEST(KernelObjects, FailedEntryLeavesNothingLoaded) {
  EXPECT_EQ(LoadBuiltInDriver("zofailing", FailingEntry), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(UnloadDriver("zofailing"), STATUS_OBJECT_NAME_NOT_FOUND);
  // Its device went with it: the name is free again.
  EXPECT_EQ(LoadBuiltInDriver("zofailing", FailingEntry), STATUS_INSUFFICIENT_RESOURCES);
}

// Device interfaces of a built-in driver: names, instances, states, and their end with the device.
DRIVER_OBJECT* g_interfaceDriver = nullptr;
NTSTATUS InterfaceEntry(DRIVER_OBJECT* driver, const UNICODE_STRING*) {
  // Keeps the driver object so that the test can create devices for it after the load.
  g_interfaceDriver = driver;
  return STATUS_SUCCESS;
}

TEST(KernelInterfaces, RegisterEnableListAndTheirEndWithTheDevice) {
  ASSERT_EQ(LoadBuiltInDriver("zoifaces", InterfaceEntry), STATUS_SUCCESS);
  const GUID cls = {0x01234567u, 0x89ABu, 0xCDEFu, {0x01u, 0x23u, 0x45u, 0x67u, 0x89u, 0xABu, 0xCDu, 0xEFu}};
  // Differs from the first class only in its last byte, so the lookups have to compare the whole
  // GUID to tell them apart.
  const GUID other = {0x01234567u, 0x89ABu, 0xCDEFu, {0x01u, 0x23u, 0x45u, 0x67u, 0x89u, 0xABu, 0xCDu, 0xEEu}};
  DEVICE_OBJECT* a = nullptr;
  DEVICE_OBJECT* b = nullptr;
  ASSERT_EQ(IoCreateDevice(g_interfaceDriver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, false, &a), STATUS_SUCCESS);
  ASSERT_EQ(IoCreateDevice(g_interfaceDriver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, false, &b), STATUS_SUCCESS);

  UNICODE_STRING reference, bad, linkA, again, linkB;
  RtlInitUnicodeString(&reference, u"ref");
  // A backslash separates the reference from the rest of the name, so a reference that contains
  // one is refused.
  RtlInitUnicodeString(&bad, u"a\\b");
  ASSERT_EQ(IoRegisterDeviceInterface(a, &cls, &reference, &linkA), STATUS_SUCCESS);
  // The name joins the upper-cased service, a four-digit instance number, the class and the
  // reference. The second device gets instance 0001, and without a reference its name ends at the
  // class.
  EXPECT_EQ(ToUtf8(linkA), "\\??\\ROOT#ZOIFACES#0000#{01234567-89AB-CDEF-0123-456789ABCDEF}\\ref");
  ASSERT_EQ(IoRegisterDeviceInterface(a, &cls, &reference, &again), STATUS_SUCCESS);
  EXPECT_EQ(ToUtf8(again), ToUtf8(linkA)) << "registering again gives the same name";
  // Each successful registration hands out a string that the caller frees, even when it repeats a
  // name given before.
  RtlFreeUnicodeString(&again);
  EXPECT_EQ(again.Buffer, nullptr);
  EXPECT_EQ(IoRegisterDeviceInterface(a, &cls, &bad, &again), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(IoRegisterDeviceInterface(nullptr, &cls, nullptr, &again), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(IoRegisterDeviceInterface(b, &cls, nullptr, &linkB), STATUS_SUCCESS);
  EXPECT_EQ(ToUtf8(linkB), "\\??\\ROOT#ZOIFACES#0001#{01234567-89AB-CDEF-0123-456789ABCDEF}");

  // Registered interfaces start disabled; each state change answers as the state was.
  EXPECT_TRUE(EnabledDeviceInterfaces(cls, "").empty());
  // Disabling an interface that is not enabled reports that it was not found, and enabling one
  // twice reports that it exists; only a real change returns success.
  EXPECT_EQ(IoSetDeviceInterfaceState(&linkA, false), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(IoSetDeviceInterfaceState(&linkA, true), STATUS_SUCCESS);
  EXPECT_EQ(IoSetDeviceInterfaceState(&linkA, true), STATUS_OBJECT_NAME_EXISTS);
  EXPECT_EQ(IoSetDeviceInterfaceState(&linkB, true), STATUS_SUCCESS);
  UNICODE_STRING unknown;
  RtlInitUnicodeString(&unknown, u"\\??\\ROOT#ZOIFACES#0009#{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(IoSetDeviceInterfaceState(&unknown, true), STATUS_OBJECT_NAME_NOT_FOUND);

  const std::vector<std::string> both = {"\\\\?\\ROOT#ZOIFACES#0000#{01234567-89AB-CDEF-0123-456789ABCDEF}\\ref",
                                         "\\\\?\\ROOT#ZOIFACES#0001#{01234567-89AB-CDEF-0123-456789ABCDEF}"};
  EXPECT_EQ(EnabledDeviceInterfaces(cls, ""), both);
  // The second argument narrows the list to one device instance and is matched without regard to
  // case; an empty one lists the whole class.
  EXPECT_EQ(EnabledDeviceInterfaces(cls, "root\\zoifaces\\0001"), std::vector<std::string>{both[1]});
  EXPECT_TRUE(EnabledDeviceInterfaces(cls, "ROOT\\ZOIFACES\\0002").empty());
  EXPECT_TRUE(EnabledDeviceInterfaces(other, "").empty());

  DEVICE_OBJECT* device = nullptr;
  ASSERT_EQ(ReferenceDeviceByInterfaceName(both[0].substr(4), &device), STATUS_SUCCESS);
  EXPECT_EQ(device, a);
  ReleaseDevice(device);
  EXPECT_EQ(IoSetDeviceInterfaceState(&linkA, false), STATUS_SUCCESS);
  EXPECT_EQ(ReferenceDeviceByInterfaceName(both[0].substr(4), &device), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(EnabledDeviceInterfaces(cls, ""), std::vector<std::string>{both[1]});

  // A deleted device takes its interfaces along; a new device gets the free instance number.
  IoDeleteDevice(a);
  EXPECT_EQ(IoSetDeviceInterfaceState(&linkA, true), STATUS_OBJECT_NAME_NOT_FOUND);
  ASSERT_EQ(IoCreateDevice(g_interfaceDriver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, false, &a), STATUS_SUCCESS);
  // Freed before the next registration overwrites linkA, which would otherwise lose the only
  // pointer to this string.
  RtlFreeUnicodeString(&linkA);
  ASSERT_EQ(IoRegisterDeviceInterface(a, &other, nullptr, &linkA), STATUS_SUCCESS);
  // The new device takes instance 0000, free since the deletion, while the surviving device keeps
  // 0001.
  EXPECT_EQ(ToUtf8(linkA), "\\??\\ROOT#ZOIFACES#0000#{01234567-89AB-CDEF-0123-456789ABCDEE}");
  RtlFreeUnicodeString(&linkA);
  RtlFreeUnicodeString(&linkB);
  // Unload leaves both devices behind (reported): their interfaces go with them.
  EXPECT_EQ(UnloadDriver("zoifaces"), STATUS_SUCCESS);
  EXPECT_TRUE(EnabledDeviceInterfaces(cls, "").empty());
  EXPECT_EQ(PoolBytesInUse(PoolTag("zoSL")), 0u);
}

TEST(KernelModules, LoadsModulesByServiceNameFromTheirDirectory) {
  // A path, a leading dot and an empty name are answered just like a module that does not exist.
  const struct {
    const char* service;
    NTSTATUS expected;
  } missing[] = {{"nosuchmodule", STATUS_OBJECT_NAME_NOT_FOUND},
                 {"../out/zokerneltest", STATUS_OBJECT_NAME_NOT_FOUND},
                 {".hidden", STATUS_OBJECT_NAME_NOT_FOUND},
                 {"", STATUS_OBJECT_NAME_NOT_FOUND}};
  for (const auto& c : missing) EXPECT_EQ(LoadDriver(c.service), c.expected) << c.service;

  // $ZO_KERNEL_MODULE_DIR replaces the layer's own directory.
  ASSERT_EQ(setenv("ZO_KERNEL_MODULE_DIR", "/nonexistent-module-dir", 1), 0);
  EXPECT_EQ(LoadDriver("zokerneltest"), STATUS_OBJECT_NAME_NOT_FOUND);
  // A module beside the layer that was never installed (no service key) does not run.
  unsetenv("ZO_KERNEL_MODULE_DIR");
  EXPECT_EQ(LoadDriver("zokerneltest"), STATUS_OBJECT_NAME_NOT_FOUND);

  // Names the directory that holds the built test module, so whoever runs the test has to set it.
  const char* outputDir = std::getenv("ZO_TEST_OUTPUT_DIR");
  ASSERT_NE(outputDir, nullptr);
  ASSERT_EQ(setenv("ZO_KERNEL_MODULE_DIR", outputDir, 1), 0);
  ASSERT_EQ(LoadDriver("zokerneltest"), STATUS_SUCCESS);
  // The variable belongs to the whole process, so it is cleared once the module is loaded; the
  // unload goes by service name and does not need it.
  unsetenv("ZO_KERNEL_MODULE_DIR");
  DEVICE_OBJECT* device = nullptr;
  ASSERT_EQ(ReferenceDeviceByLinkName("Global\\zokerneltest", &device), STATUS_SUCCESS);
  EXPECT_NE(device->Flags & DO_DIRECT_IO, 0u);
  ReleaseDevice(device);
  EXPECT_EQ(UnloadDriver("zokerneltest"), STATUS_SUCCESS);
  // The device reference was released above, so the first unload removed the module and a second
  // one finds no such driver.
  EXPECT_EQ(UnloadDriver("zokerneltest"), STATUS_OBJECT_NAME_NOT_FOUND);
}

}  // namespace
