// The camera core's OS layer: queues, events, critical sections, threads, callback manager, timer
// thread and the text utilities.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camcore/callback_manager.h"
#include "camcore/osutils.h"
#include "camcore/timer_thread.h"
#include "debug_capture.h"

namespace {
using Clock = std::chrono::steady_clock;

// The tests run the OS layer with real threads and clocks, measuring waits with MsSince on a clock
// that never goes back; upper limits are wide so that a busy machine does not fail them. Functions
// that only report trouble as text are checked through DebugCapture. Thread and timer tests share
// a small state struct with the running routine, and since that struct is a local of the test, the
// routine must be finished with it before the test returns. Periodic callbacks get a pointer to
// their TimingRecord and cast it back to the struct that starts with it.
long MsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

using pcietest::DebugCapture;

TEST(OsQueue, BoundedFifoOfCopies) {
  osQueue* queue = osQueueCreate(10, sizeof(int));
  ASSERT_NE(queue, nullptr);
  // The same variable is pushed each time with a new value, so popping 0 to 9 later proves that
  // the queue stores copies and not pointers.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(osQueuePush(queue, &i), 0);
  const int extra = 99;
  // A full queue refuses the item without waiting, and the pops below show that 99 replaced
  // nothing.
  EXPECT_EQ(osQueuePush(queue, &extra), -1) << "eleventh push into capacity 10";
  for (int i = 0; i < 10; ++i) {
    int out = -1;
    ASSERT_EQ(osQueuePop(queue, &out, 0), 0);
    EXPECT_EQ(out, i);
  }
  const auto start = Clock::now();
  int out = 0;
  EXPECT_EQ(osQueuePop(queue, &out, 0), -1);
  EXPECT_LT(MsSince(start), 50) << "a pop with time-out 0 on an empty queue returns at once";
  EXPECT_EQ(osQueuePop(nullptr, &out, 0), -1);
  EXPECT_EQ(osQueuePop(queue, nullptr, 0), -1);
  EXPECT_EQ(osQueuePush(queue, nullptr), -1);
  // Takes the address of the pointer so that it can set it to null.
  osQueueDestroy(&queue);
  EXPECT_EQ(queue, nullptr);
}

TEST(OsQueue, TimedPopEndsWithinItsTime) {
  osQueue* queue = osQueueCreate(2, sizeof(int));
  int out = 0;
  const auto start = Clock::now();
  EXPECT_EQ(osQueuePop(queue, &out, 80), -1);
  // The lower limit is 10 ms under the requested 80 to allow for timer granularity.
  EXPECT_GE(MsSince(start), 70);
  EXPECT_LT(MsSince(start), 2000);
  osQueueDestroy(&queue);
}

// Each waiting reader gets its item, also when the pushes come back to back (a wake only on
// empty -> non-empty would leave the second reader waiting for its time-out).
TEST(OsQueue, EveryWaitingReaderWakesForItsItem) {
  osQueue* queue = osQueueCreate(8, sizeof(int));
  constexpr int kReaders = 4;
  std::atomic<int> got{0};
  std::atomic<int> sum{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      int out = 0;
      // The 5000 ms time-out is twice the limit checked at the end, so a reader that missed its
      // wake-up shows as a delay even if it still gets an item.
      if (osQueuePop(queue, &out, 5000) == 0) {
        sum += out;
        ++got;
      }
    });
  }
  // Gives the readers time to block on the empty queue; otherwise the pushes would come first and
  // no wake-up would be tested.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = Clock::now();
  for (int i = 1; i <= kReaders; ++i) ASSERT_EQ(osQueuePush(queue, &i), 0);
  for (auto& t : readers) t.join();
  EXPECT_EQ(got.load(), kReaders);
  // A sum of 10 with four successes shows that no item was handed out twice in place of another.
  EXPECT_EQ(sum.load(), 1 + 2 + 3 + 4);
  EXPECT_LT(MsSince(start), 2500) << "a reader waited for its time-out although its item was there";
  osQueueDestroy(&queue);
}

TEST(OsEvent, PollWaitAndForever) {
  osEvent* event = osEventCreate();
  ASSERT_NE(event, nullptr);
  // The result is 1 when the time runs out and 0 when the event was set.
  EXPECT_EQ(osEventWaitFor(event, 0), 1) << "0 ms polls";
  osEventSet(event);
  EXPECT_EQ(osEventWaitFor(event, 0), 0);
  EXPECT_EQ(osEventWaitFor(event, 0), 1) << "auto-reset";

  std::thread setter([event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    osEventSet(event);
  });
  EXPECT_EQ(osEventWaitFor(event, -5), 0) << "negative waits until set";
  setter.join();
  osEventDestroy(&event);
  EXPECT_EQ(event, nullptr);

  DebugCapture capture;
  // A null event returns 0, the same as a signalled one, so only the debug text tells them apart.
  EXPECT_EQ(osEventWaitFor(nullptr, 10), 0);
  osEventDestroy(nullptr);
  EXPECT_NE(capture.text().find("Invalid event. Could not wait."), std::string::npos);
  EXPECT_NE(capture.text().find("Invalid event pointer. Could not destroy."), std::string::npos);
  EXPECT_EQ(checkReturn(OS_WAIT_FAILED), 2);
}

TEST(OsCriticalSection, DestroyLeavesOnlyWhatTheCallerHolds) {
  // Held twice by the caller: destroyed, and the mutex was left first (a destroyed locked mutex
  // would be reported by the sanitizers).
  osCriticalSection* mine = osCriticalSectionCreate();
  osCriticalSectionEnter(mine);
  osCriticalSectionEnter(mine);
  osCriticalSectionDestroy(&mine);
  EXPECT_EQ(mine, nullptr);

  // Not held: leaving is refused (no unlock of a free mutex), destroy works.
  osCriticalSection* idle = osCriticalSectionCreate();
  osCriticalSectionLeave(idle);
  osCriticalSectionDestroy(&idle);
  EXPECT_EQ(idle, nullptr);

  // Held by another thread: neither left nor freed; the holder stays for a later destroy.
  osCriticalSection* theirs = osCriticalSectionCreate();
  // Setting entered proves that the holder is inside the section before destroy is tried, and
  // release keeps it there until the checks are done.
  std::atomic<bool> entered{false}, release{false};
  std::thread holder([&] {
    osCriticalSectionEnter(theirs);
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    osCriticalSectionLeave(theirs);
  });
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    DebugCapture capture;
    osCriticalSectionDestroy(&theirs);
    // The pointer stays valid because the holder still has to leave the section through it; the
    // second destroy, after the join, is the one that clears it.
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(capture.text().find("held by another thread"), std::string::npos);
  }
  release = true;
  holder.join();
  osCriticalSectionDestroy(&theirs);
  EXPECT_EQ(theirs, nullptr);
}

struct Polling {
  uint8_t running = 0;
  std::atomic<int> loops{0};
};

// Looks at the flag once per round, so it ends about 5 ms after the flag is cleared.
void PollRoutine(void* argument) {
  auto* state = static_cast<Polling*>(argument);
  while (osFlagGet(&state->running)) {
    ++state->loops;
    osSleep(5);
  }
}

TEST(OsThread, RunsUntilDestroyClearsTheFlag) {
  Polling state;
  // Creation sets the flag to 1 itself, and osThreadDestroy clears it again; the state starts with
  // 0 to show this.
  osThread* thread = osThreadCreate(PollRoutine, &state, &state.running, "test", 640);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(state.running, 1);
  const auto start = Clock::now();
  while (state.loops.load() < 3 && MsSince(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(state.loops.load(), 3);
  // Priorities 0 to 2 read back as set, while 7 reads back as 1.
  for (const auto& [prio, expected] : std::vector<std::pair<int, int>>{{0, 0}, {2, 2}, {1, 1}, {7, 1}}) {
    osThreadSetPrio(thread, prio);
    EXPECT_EQ(osThreadGetPrio(thread), expected) << "prio " << prio;
  }
  osThreadDestroy(&thread);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(state.running, 0);
}

// The routine ends on release and not on running, so clearing the flag does not stop it.
struct Stuck {
  uint8_t running = 0;
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
};

void StuckRoutine(void* argument) {
  auto* state = static_cast<Stuck*>(argument);
  while (!state->release) osSleep(5);  // ignores its running flag
  state->ended = true;
}

TEST(OsThread, DestroyOfAThreadThatDoesNotEndIsBounded) {
  Stuck state;
  osThread* thread = osThreadCreate(StuckRoutine, &state, &state.running, "stuck", 0);
  ASSERT_NE(thread, nullptr);
  DebugCapture capture;
  const auto start = Clock::now();
  // Waits for OS_THREAD_END_TIMEOUT_MS, then gives up and clears the handle while the thread is
  // still running.
  osThreadDestroy(&thread);
  const long waited = MsSince(start);
  EXPECT_GE(waited, OS_THREAD_END_TIMEOUT_MS - 100);
  EXPECT_LT(waited, OS_THREAD_END_TIMEOUT_MS + 3000);
  EXPECT_EQ(thread, nullptr);
  EXPECT_NE(capture.text().find("Thread 'stuck' did not end within"), std::string::npos) << capture.text();
  // The thread still uses the local state, so the test lets it go and waits for ended before
  // returning.
  state.release = true;
  while (!state.ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread frees its record as it ends
}

// Serves only as a third distinct callback that finds no free slot, so it is never called with the
// plain int given as its context.
void CountTick(void* context, void*) { ++static_cast<TimingRecord*>(context)->period; }

struct Calls {
  std::vector<std::pair<void*, void*>> seen;
};
// RecordA stores its context in the first half of the pair and RecordB in the second, so each
// entry shows which callback ran and with what context.
void RecordA(void* context, void* argument) { static_cast<Calls*>(argument)->seen.emplace_back(context, nullptr); }
void RecordB(void* context, void* argument) { static_cast<Calls*>(argument)->seen.emplace_back(nullptr, context); }

TEST(CallbackManager, SlotsAndReplacement) {
  CallbackMgr* m = cbmCreateCallbackMgr(2);
  int c1 = 0, c2 = 0, c3 = 0;
  EXPECT_EQ(cbmRegisterCallback(m, RecordA, &c1), 0);
  EXPECT_EQ(cbmRegisterCallback(m, RecordA, &c2), 0) << "the same callback again replaces its context in place";
  EXPECT_EQ(cbmRegisterCallback(m, RecordB, &c3), 0);
  // Both slots are taken, yet this succeeds because RecordA already has one; its context goes from
  // c1 to c2 and back to c1.
  EXPECT_EQ(cbmRegisterCallback(m, RecordA, &c1), 0);
  int c4 = 0;
  EXPECT_EQ(cbmRegisterCallback(m, CountTick, &c4), -1) << "no slot left";
  Calls calls;
  cbmCall(m, &calls);
  ASSERT_EQ(calls.seen.size(), 2u);
  // Calls follow slot order: RecordA in slot 0, then RecordB in slot 1.
  EXPECT_EQ(calls.seen[0].first, &c1);
  EXPECT_EQ(calls.seen[1].second, &c3);

  EXPECT_EQ(cbmRegisterCallbackAtIndex(m, RecordA, 1, &c1), -1) << "slot 1 holds another callback";
  EXPECT_EQ(cbmRegisterCallbackAtIndex(m, RecordA, 2, &c1), -1);
  EXPECT_EQ(cbmRegisterCallbackAtIndex(m, RecordA, -1, &c1), -1);
  EXPECT_EQ(cbmUnregisterCallback(m, RecordB), 0);
  EXPECT_EQ(cbmUnregisterCallback(m, RecordB), -1);
  // Slot 1 is free again. Registering by index does not look for the callback elsewhere, so
  // RecordA now sits in slot 0 with c1 and in slot 1 with c2.
  EXPECT_EQ(cbmRegisterCallbackAtIndex(m, RecordA, 1, &c2), 0);
  calls.seen.clear();
  cbmCallAtIndex(m, 1, &calls);
  // An index outside the table is ignored, so only one call is recorded.
  cbmCallAtIndex(m, 5, &calls);
  ASSERT_EQ(calls.seen.size(), 1u);
  EXPECT_EQ(calls.seen[0].first, &c2);
  cbmDeleteCallbackMgr(m);

  CallbackMgr* empty = cbmCreateCallbackMgr(0);
  EXPECT_EQ(cbmRegisterCallback(empty, RecordA, &c1), -1);
  cbmDeleteCallbackMgr(empty);
}

TEST(CallbackManager, PeriodicCallbackRunsAfterTheElevenththTimedOutLoop) {
  // Period 500 with a loop of 50: elapsed must exceed the period, so the 11th time-out calls it.
  struct Tick {
    // Must stay the first member: the callback receives the address of the record and casts it to
    // Tick, which holds only while both start at the same address.
    TimingRecord record{500, 0};
    int calls = 0;
  } tick;
  CallbackMgr* m = cbmCreateCallbackMgr(10);
  ASSERT_EQ(cbmRegisterCallback(m, [](void* context, void*) { ++reinterpret_cast<Tick*>(context)->calls; },
                                &tick.record),
            0);
  // Ten loops add up to 500, which equals the period but does not exceed it.
  for (int loop = 1; loop <= 10; ++loop) cbmCallOnTimeout(m, 50);
  EXPECT_EQ(tick.calls, 0);
  cbmCallOnTimeout(m, 0);  // an early loop (signalled) advances nothing
  EXPECT_EQ(tick.calls, 0);
  cbmCallOnTimeout(m, 50);
  EXPECT_EQ(tick.calls, 1);
  // The eleventh loop brings elapsed to 550; after the call it starts from 0 and the extra 50 is
  // not carried over.
  EXPECT_EQ(tick.record.elapsed, 0u);
  cbmDeleteCallbackMgr(m);
}

struct TimerTick {
  // First member for the same cast as in Tick. With loops of 5 ms the callback is due on every
  // fifth one, as 20 does not exceed 20 but 25 does.
  TimingRecord record{20, 0};
  // Atomic because the timer thread counts while the test reads.
  std::atomic<int> calls{0};
};
void TimerTickCallback(void* context, void*) { ++reinterpret_cast<TimerTick*>(context)->calls; }

TEST(TimerThread, RunsPeriodicCallbacksUntilDeleted) {
  TimerTick tick;
  ASSERT_NE(TT_CreateTimerThread(), nullptr);
  EXPECT_TRUE(TimerThreadIsRunning());
  TimerThreadSetLoopPeriod(5);
  TimerThreadSignalEvent();
  ASSERT_EQ(TimerThreadAddCallback(&tick.record, TimerTickCallback), 0);
  const auto start = Clock::now();
  while (tick.calls.load() < 3 && MsSince(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(tick.calls.load(), 3);
  EXPECT_EQ(TimerThreadRemoveCallback(TimerTickCallback), 0);
  TimerThreadDelete();
  EXPECT_FALSE(TimerThreadIsRunning());
  // Read after the thread is gone; an unchanged count 30 ms later shows that nothing calls back
  // into the local tick.
  const int after = tick.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(tick.calls.load(), after);
  // The loop period is not tied to this thread's life, so the short 5 ms is not left behind for
  // later tests.
  TimerThreadSetLoopPeriod(50);
}

TEST(OsText, GetenvCopiesWithinTheBuffer) {
  setenv("ZO_CAMCORE_TEST_VALUE", "abcdefgh", 1);
  setenv("ZO_CAMCORE_TEST_EMPTY", "", 1);
  unsetenv("ZO_CAMCORE_TEST_UNSET");
  char small[8];
  memset(small, 'x', sizeof(small));
  char guard[4] = {'g', 'g', 'g', 'g'};
  // Size 4 leaves room for three characters and the terminator. The result is 1 although the value
  // was cut, so it says only that the variable has a value.
  EXPECT_EQ(zo_getenv("ZO_CAMCORE_TEST_VALUE", small, 4), 1);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(small[4], 'x') << "nothing written past the buffer";
  EXPECT_EQ(guard[0], 'g');
  // Without a buffer the call just asks whether the variable has a value; one that is set but
  // empty counts as unset, as the next check shows.
  EXPECT_EQ(zo_getenv("ZO_CAMCORE_TEST_VALUE", nullptr, 0), 1);
  EXPECT_EQ(zo_getenv("ZO_CAMCORE_TEST_EMPTY", small, sizeof(small)), 0);
  EXPECT_EQ(zo_getenv("ZO_CAMCORE_TEST_UNSET", small, sizeof(small)), 0);

  size_t required = 0;
  char exact[9];
  EXPECT_EQ(zo_getenv_s(&required, exact, sizeof(exact), "ZO_CAMCORE_TEST_VALUE"), 0);
  // The required size includes the terminator: 8 characters + 1.
  EXPECT_EQ(required, 9u);
  EXPECT_STREQ(exact, "abcdefgh");
  // Unlike zo_getenv, this one does not cut the value: a buffer that is too small gives an error
  // and an empty string.
  EXPECT_NE(zo_getenv_s(&required, small, 4, "ZO_CAMCORE_TEST_VALUE"), 0);
  EXPECT_STREQ(small, "");

  char text[6] = "ab";
  EXPECT_EQ(zo_strncat_s(text, "cd", sizeof(text)), 0);
  EXPECT_STREQ(text, "abcd");
  // Four characters are in use and one byte is kept for the terminator, so only the e fits. The
  // call reports an error but keeps the shortened text.
  EXPECT_NE(zo_strncat_s(text, "efgh", sizeof(text)), 0);
  EXPECT_STREQ(text, "abcde");
  EXPECT_NE(zo_strncpy_s(text, "0123456789", sizeof(text)), 0);
  EXPECT_STREQ(text, "01234");
  EXPECT_EQ(zo_strerrorlen_s(ENOENT), strlen(strerror(ENOENT)));
}

TEST(OsText, VersionAndNames) {
  const char* date = nullptr;
  uint32_t packed = 0;
  EXPECT_STREQ(GetFirmwareVersion(&date, &packed), "2.57.3775.0");
  EXPECT_STREQ(date, "Jan 16 2024 09:19:55");
  // The packed form holds the same version as the text: 2 << 24, 57 << 16 and 3775 << 4 are
  // 0x2000000, 0x390000 and 0xEBF0, and the final 0 adds nothing.
  EXPECT_EQ(packed, 0x239EBF0u);
  EXPECT_STREQ(TTskWorkerCommandToString(0), "twcIdle");
  EXPECT_STREQ(TTskWorkerCommandToString(17), "twcTestPendingAck");
  // A number without a name gives a text with the number in it, not null.
  EXPECT_STREQ(TTskWorkerCommandToString(18), "UNKNOWN COMMAND(18)");
  char stamp[32];
  EXPECT_EQ(SecondsToTimeStamp(0, stamp), 0);
  EXPECT_NE(strchr(stamp, '\n'), nullptr) << "ctime text";
}

TEST(OsText, CommandScript) {
  char path[] = "/tmp/camcore_script_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string script =
      "r 0x1000\n"
      "w 0x2000 0x12\n"
      "w 16 42\n"
      "w 0x10201B0 0xDEADBEEF\n"
      "r 0x1000478\n"
      "r 0x3000 this line is far longer than a command line may be\n"
      "r 0x4000\n"
      "# end\n"
      "r 0x5000\n";
  ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  close(fd);
  const GenTLCommand* table = GenTLCommands_Create(path);
  // The file can go at once because the table is complete when Create returns.
  unlink(path);
  ASSERT_NE(table, nullptr);
  // Kind 1 is a read, 2 a write and 0 the end of the table. Numbers may be hexadecimal or decimal,
  // as in w 16 42. The tail of the overlong line is dropped and not taken for a command, and the
  // line starting with # ends the script, so 0x5000 never appears.
  const GenTLCommand expected[] = {
      {1, 0x1000, 0},    {2, 0x2000, 0x12}, {2, 16, 42},    {2, 0x10201B0, 0xDEADBEEF},
      {1, 0x1000478, 0}, {1, 0x3000, 0},    {1, 0x4000, 0}, {0, 0, 0}};
  for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    EXPECT_EQ(table[i].kind, expected[i].kind) << i;
    EXPECT_EQ(table[i].address, expected[i].address) << i;
    EXPECT_EQ(table[i].value, expected[i].value) << i;
  }
  EXPECT_EQ(GenTLCommands_Create("/nonexistent/script"), nullptr);
}

}  // namespace
