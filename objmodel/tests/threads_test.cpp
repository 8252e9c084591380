// Many threads calling the exports at once leave a consistent tree; callbacks detach safely while running.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "objmodel/value_batch.h"
#include "om_helpers.h"

using namespace omtest;

namespace {

std::atomic<int> g_changes{0};
void countChange(HOBJ, void*) { g_changes.fetch_add(1); }

HOBJ g_methodTarget = INVALID_ID;
// A method that re-enters the library from the calling thread with the lock released.
int64_t bumpTarget(HOBJ, HOBJ, UParam*, unsigned int, UParam* params, unsigned int) {
  api().lockCompAccess(0);
  const int rc = setInt(g_methodTarget, getInt(g_methodTarget) + params[0].value.intVal);
  api().unlockCompAccess();
  return rc;
}

void privateTreeWork(int thread, int round) {
  const std::string name = "T" + std::to_string(thread) + "_" + std::to_string(round);
  HLIST list = createList(name.c_str());
  HOBJ a = addProp(list, "A", vtInt);
  HOBJ d = addProp(list, "D", vtDouble);
  HOBJ s = addProp(list, "S", vtString);
  EXPECT_EQ(setInt(a, round), 0);
  EXPECT_EQ(setDouble(d, round * 0.5), 0);
  EXPECT_EQ(setText(s, name.c_str()), 0);
  HLIST derived = INVALID_ID;
  EXPECT_EQ(api().listDerive(&derived, list, nullptr, 0), 0);
  const HOBJ derivedA = (derived & 0xFFFF0000) | (a & 0xFFFF);
  EXPECT_EQ(getInt(derivedA), round);
  EXPECT_EQ(setInt(derivedA, round + 1), 0);
  EXPECT_EQ(getInt(a), round);
  EXPECT_EQ(api().compRestoreDefault(derivedA, 1), 0);
  EXPECT_EQ(getInt(derivedA), round);
  EXPECT_EQ(getText(s), name);
  EXPECT_EQ(api().listDelete(list, 1), 0);  // the derived list goes with its base
}

}  // namespace

TEST(ObjmodelThreads, ConcurrentExportsLeaveAConsistentTree) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  HLIST shared = createList("Shared");
  HOBJ counter = addProp(shared, "Counter", vtInt);
  HOBJ total = addProp(shared, "Total", vtInt);
  g_methodTarget = total;
  HOBJ method = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(api().listRegisterMethod(shared, "Bump@ii", bumpTarget, nullptr, 0, 3, &method, 0), 0);
  HCALLBACK changed = -1;
  ASSERT_EQ(api().compCreateFeatureChangedCallback(countChange, nullptr, 0, &changed, 0), 0);
  ASSERT_EQ(api().compAttachCallback(counter, changed, 0), 0);
  g_changes = 0;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([=] {
      const std::string mine = "thread " + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        api().lockCompAccess(0);
        EXPECT_EQ(setInt(counter, getInt(counter) + 1), 0);
        api().unlockCompAccess();
        UParam one = param(ptInt, 1);
        int64_t result = -1;
        EXPECT_EQ(api().methCall(method, &one, 1, &result, 0), 0);
        EXPECT_EQ(static_cast<int32_t>(result), 0);
        privateTreeWork(t, round);
        if (round % 10 == 0) {
          // Attach and detach on a property that other threads are writing.
          EXPECT_EQ(api().compDetachCallback(counter, changed, 0), 0);
          EXPECT_EQ(api().compAttachCallback(counter, changed, 0), 0);
        }
      }
      api().setLastError(-t - 1, mine.c_str());
      api().isListValid(shared, 0);
      EXPECT_EQ(lastErrorCode(), -t - 1);
      EXPECT_EQ(lastErrorText(), mine);
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(getInt(counter), kThreads * kRounds);
  EXPECT_EQ(getInt(total), kThreads * kRounds);
  EXPECT_GT(g_changes.load(), 0);
  EXPECT_LE(g_changes.load(), kThreads * kRounds);
  EXPECT_EQ(getUInt(counter, cpHandleValid), 1u);
  EXPECT_EQ(api().compDeleteCallback(changed, 0), 0);
  EXPECT_EQ(api().listDelete(shared, 1), 0);
}

namespace {
std::atomic<bool> g_inside{false};
std::atomic<bool> g_release{false};
void blockingCallback(HOBJ, void*) {
  g_inside = true;
  while (!g_release) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
}  // namespace

TEST(ObjmodelThreads, DetachFromAnotherThreadWaitsForTheRunningCall) {
  HLIST list = createList("Detach");
  HOBJ prop = addProp(list, "P", vtInt);
  HCALLBACK cb = -1;
  ASSERT_EQ(api().compCreateFeatureChangedCallback(blockingCallback, nullptr, 0, &cb, 0), 0);
  ASSERT_EQ(api().compAttachCallback(prop, cb, 0), 0);
  g_inside = false;
  g_release = false;
  std::thread writer([&] { EXPECT_EQ(setInt(prop, 1), 0); });
  while (!g_inside) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<bool> detached{false};
  std::thread detacher([&] {
    EXPECT_EQ(api().compDetachCallback(prop, cb, 0), 0);
    detached = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(detached.load()) << "detach returned while the callback was still running";
  EXPECT_EQ(api().isListValid(list, 0), 1) << "the waiting detacher does not hold the lock";
  g_release = true;
  writer.join();
  detacher.join();
  EXPECT_TRUE(detached.load());
  EXPECT_EQ(api().compDeleteCallback(cb, 0), 0);
  EXPECT_EQ(api().listDelete(list, 1), 0);
}

namespace {
std::atomic<bool> g_handlerInside{false};
std::atomic<bool> g_listDeleted{false};
int64_t waitingHandler(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int) {
  g_handlerInside = true;
  for (int i = 0; i < 5000 && !g_listDeleted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
int64_t waitingRead(HOBJ h, HOBJ l, UParam* d, unsigned int dc, UParam* p, unsigned int pc) {
  return waitingHandler(h, l, d, dc, p, pc);
}
}  // namespace

TEST(ObjmodelThreads, AListDeletedWhileItsHandlerRunsEndsTheWriteCleanly) {
  for (int variant = 0; variant < 2; ++variant) {
    HLIST list = createList("Transient");
    HOBJ sub = addSubList(list, "Sub");
    HOBJ prop = addProp(contentList(sub), "P", vtInt);
    HCALLBACK read = -1;
    if (variant == 0) {
      HOBJ handler = OBJMODEL_REGISTER_APPEND;
      ASSERT_EQ(api().listRegisterMethod(contentList(sub), "Handler@ii", waitingHandler, nullptr, 0, 3, &handler, 0),
                0);
      g_listDeleted = true;  // the registration runs the handler once; let it pass
      ASSERT_EQ(api().compRegisterCallback(prop, handler, 0, 0), 0);
    } else {
      ASSERT_EQ(api().compCreateCallback(ctReadAccess, waitingRead, nullptr, 0, &read, 0), 0);
      ASSERT_EQ(api().compAttachCallback(prop, read, 0), 0);
    }
    g_handlerInside = false;
    g_listDeleted = false;
    int rc = 1;
    std::thread writer([&] { rc = variant == 0 ? setInt(prop, 5) : (getInt(prop), lastErrorCode()); });
    while (!g_handlerInside) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(api().listDelete(list, 1), 0);
    g_listDeleted = true;
    writer.join();
    if (variant == 0) {
      EXPECT_EQ(rc, 0);
    } else {
      EXPECT_EQ(rc, PROPHANDLING_COMPONENT_ID_INVALID) << "the read ends with the component gone";
      EXPECT_EQ(api().compDeleteCallback(read, 0), 0);
    }
  }
}

namespace {
HOBJ g_readSource = INVALID_ID;
// A read callback that reads another property: it runs with the lock held exclusively.
int64_t copyingRead(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int) {
  return getInt(g_readSource) >= 0 ? 0 : 1;
}
}  // namespace

// Plain reads share the lock with each other but never with a writer: a value that exists only while
// zoLockCompAccess is held is never seen, and reads that run a callback still work from many threads.
TEST(ObjmodelThreads, ReadersNeverSeeWhatAHeldCompAccessLockHides) {
  constexpr int kReaders = 6;
  constexpr int kWrites = 400;
  HLIST list = createList("Hidden");
  HOBJ value = addProp(list, "Value", vtInt);
  HOBJ guarded = addProp(list, "Guarded", vtInt);
  g_readSource = value;
  HCALLBACK read = -1;
  ASSERT_EQ(api().compCreateCallback(ctReadAccess, copyingRead, nullptr, 0, &read, 0), 0);
  ASSERT_EQ(api().compAttachCallback(guarded, read, 0), 0);
  ASSERT_EQ(setInt(value, 0), 0);
  std::atomic<bool> done{false};
  std::atomic<int> oddSeen{0}, failedReads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      while (!done.load()) {
        UValue cell{};
        ValBuffer buffer{vtInt, 1, &cell};
        if (api().propGetVal(r % 2 ? guarded : value, &buffer, 0, 0) != 0) ++failedReads;
        if (r % 2 == 0 && cell.intVal % 2 != 0) ++oddSeen;
        if (getUInt(value, cpHandleValid) != 1u) ++failedReads;
      }
    });
  }
  for (int i = 1; i <= kWrites; ++i) {
    api().lockCompAccess(0);
    EXPECT_EQ(setInt(value, 2 * i - 1), 0);  // odd only while the lock is held
    EXPECT_EQ(setInt(value, 2 * i), 0);
    api().unlockCompAccess();
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(oddSeen.load(), 0);
  EXPECT_EQ(failedReads.load(), 0);
  EXPECT_EQ(getInt(value), 2 * kWrites);
  EXPECT_EQ(api().compDeleteCallback(read, 0), 0);
  EXPECT_EQ(api().listDelete(list, 1), 0);
}

namespace {
std::atomic<int> g_calls{0};
std::atomic<HOBJ> g_lastOwner{INVALID_ID};
HOBJ g_expectedOwner = INVALID_ID;
std::atomic<int> g_wrongOwner{0};
int64_t recordOwner(HOBJ, HOBJ owner, UParam*, unsigned int, UParam*, unsigned int) {
  g_lastOwner = owner;
  return 0;
}
int64_t checkOwner(HOBJ, HOBJ owner, UParam*, unsigned int, UParam*, unsigned int) {
  if (owner != g_expectedOwner) ++g_wrongOwner;
  g_calls.fetch_add(1);
  return 7;
}
}  // namespace

// A method is looked up under the shared form of the lock and runs without it: many threads calling a
// method for the first time at once, beside a thread holding zoLockCompAccess now and then, all get
// their result and the method's owner.
TEST(ObjmodelThreads, ConcurrentFirstMethodCallsSeeTheirOwner) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  HLIST parent = createList("CallsParent");
  HLIST list = createList("Calls");
  HOBJ slot = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(api().listRegisterList(parent, list, &slot, 0), 0);
  HOBJ probe = OBJMODEL_REGISTER_APPEND, method = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(api().listRegisterMethod(list, "Probe@i", recordOwner, nullptr, 0, 3, &probe, 0), 0);
  ASSERT_EQ(api().listRegisterMethod(list, "Check@i", checkOwner, nullptr, 0, 3, &method, 0), 0);
  int64_t result = -1;
  ASSERT_EQ(api().methCall(probe, nullptr, 0, &result, 0), 0);
  g_expectedOwner = g_lastOwner.load();
  ASSERT_NE(g_expectedOwner, INVALID_ID);
  g_calls = 0;
  g_wrongOwner = 0;
  std::atomic<bool> done{false};
  std::atomic<int> failed{0};
  std::thread holder([&] {
    while (!done.load()) {
      api().lockCompAccess(0);
      std::this_thread::yield();
      api().unlockCompAccess();
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        int64_t value = -1;
        if (api().methCall(method, nullptr, 0, &value, 0) != 0 || value != 7) ++failed;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  done = true;
  holder.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(g_wrongOwner.load(), 0);
  EXPECT_EQ(g_calls.load(), kThreads * kCalls);
  EXPECT_EQ(api().listDelete(parent, 1), 0);
}

// Values of different lists are written at once, each under its own list's lock: every change is
// counted in the list above them all, and a thread holding zoLockCompAccess still sees no value of
// any list change under it.
TEST(ObjmodelThreads, WritesOfManyListsAtOnceCountEveryChangeAndStopForTheComponentLock) {
  constexpr int kLists = 8;
  constexpr int kWrites = 1500;
  HLIST top = createList("Devices");
  const HOBJ allSlot = addSubList(top, "All");
  std::vector<HOBJ> values;
  for (int i = 0; i < kLists; ++i) {
    const HOBJ device = addSubList(contentList(allSlot), ("Device" + std::to_string(i)).c_str());
    values.push_back(addProp(contentList(device), "Value", vtInt));
  }
  const uint32_t changesBefore = getUInt(allSlot, cpChangedCounter);
  std::atomic<int> writersLeft{kLists}, failed{0}, torn{0}, backwards{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kLists; ++i) {
    threads.emplace_back([&, i] {
      for (int v = 1; v <= kWrites; ++v) {
        if (setInt(values[size_t(i)], v) != 0) ++failed;
      }
      --writersLeft;
    });
  }
  threads.emplace_back([&] {
    std::vector<int32_t> first(kLists), again(kLists);
    while (writersLeft.load() > 0) {
      api().lockCompAccess(0);
      for (int i = 0; i < kLists; ++i) first[size_t(i)] = getInt(values[size_t(i)]);
      std::this_thread::yield();
      for (int i = 0; i < kLists; ++i) again[size_t(i)] = getInt(values[size_t(i)]);
      api().unlockCompAccess();
      if (first != again) ++torn;
    }
  });
  threads.emplace_back([&] {
    std::vector<int32_t> last(kLists, 0);
    while (writersLeft.load() > 0) {
      for (int i = 0; i < kLists; ++i) {
        const int32_t v = getInt(values[size_t(i)]);
        if (v < last[size_t(i)]) ++backwards;
        last[size_t(i)] = v;
      }
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "a value changed while zoLockCompAccess was held";
  EXPECT_EQ(backwards.load(), 0);
  for (HOBJ value : values) EXPECT_EQ(getInt(value), kWrites);
  EXPECT_EQ(getUInt(allSlot, cpChangedCounter), changesBefore + uint32_t(kLists * kWrites));
  EXPECT_EQ(api().listDelete(top, 1), 0);
}

// Each property of one list has a lock of its own: threads write their own properties at once, a
// batch writes all of them (taking every one of their locks) and readers read them meanwhile. Every
// change is counted in the list, and a thread holding zoLockCompAccess sees no value change under it.
TEST(ObjmodelThreads, WritesOfOneListsPropertiesRunAtOnceBesideBatchesOfThemAll) {
  const auto setValues = reinterpret_cast<decltype(&::objmodelSetValues)>(dlsym(api().module, "objmodelSetValues"));
  ASSERT_NE(setValues, nullptr);
  constexpr int kWriters = 4;
  constexpr int kWrites = 1500;
  constexpr int kBatches = 500;
  // Below the top two levels, whose change counters count per thread.
  HLIST top = createList("Top");
  const HOBJ middle = addSubList(top, "Middle");
  const HOBJ listSlot = addSubList(contentList(middle), "One");
  std::vector<HOBJ> values;
  for (int i = 0; i < kWriters; ++i)
    values.push_back(addProp(contentList(listSlot), ("V" + std::to_string(i)).c_str(), vtInt));
  const uint32_t changesBefore = getUInt(listSlot, cpChangedCounter);
  std::atomic<int> writersLeft{kWriters + 1}, failed{0}, torn{0};
  std::vector<std::thread> threads;
  // Single writes count up from 1, batches down from -1: every write changes its value.
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      for (int v = 1; v <= kWrites; ++v)
        if (setInt(values[size_t(i)], v) != 0) ++failed;
      --writersLeft;
    });
  }
  threads.emplace_back([&] {
    for (int b = 1; b <= kBatches; ++b) {
      ObjmodelValueWrite writes[kWriters] = {};
      for (int i = 0; i < kWriters; ++i) {
        writes[i] = {values[size_t(i)], vtInt, 0, {}};
        writes[i].value.intVal = -b;
      }
      unsigned int written = 0;
      if (setValues(writes, kWriters, &written, 1) != 0 || written != kWriters) ++failed;
    }
    --writersLeft;
  });
  threads.emplace_back([&] {
    std::vector<int32_t> first(kWriters), again(kWriters);
    while (writersLeft.load() > 0) {
      api().lockCompAccess(0);
      for (int i = 0; i < kWriters; ++i) first[size_t(i)] = getInt(values[size_t(i)]);
      std::this_thread::yield();
      for (int i = 0; i < kWriters; ++i) again[size_t(i)] = getInt(values[size_t(i)]);
      api().unlockCompAccess();
      if (first != again) ++torn;
    }
  });
  threads.emplace_back([&] {
    while (writersLeft.load() > 0)
      for (HOBJ value : values) {
        const int32_t v = getInt(value);
        if (v < -kBatches || v > kWrites) ++failed;
      }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "a value changed while zoLockCompAccess was held";
  EXPECT_EQ(getUInt(listSlot, cpChangedCounter), changesBefore + uint32_t(kWriters * (kWrites + kBatches)));
  EXPECT_EQ(api().listDelete(top, 1), 0);
}

// Value holds of different threads run at once, each a run of writes of its own list; a thread
// holding zoLockCompAccess sees every run whole. A write in the hold that runs outside code gives
// the hold up and says so; a hold taken under zoLockCompAccess is the exclusive form.
TEST(ObjmodelThreads, ValueHoldsRunSideBySideAndTheComponentLockSeesEachRunWhole) {
  const auto lockValues = reinterpret_cast<decltype(&::objmodelLockValues)>(dlsym(api().module, "objmodelLockValues"));
  const auto unlockValues =
      reinterpret_cast<decltype(&::objmodelUnlockValues)>(dlsym(api().module, "objmodelUnlockValues"));
  ASSERT_NE(lockValues, nullptr);
  ASSERT_NE(unlockValues, nullptr);
  constexpr int kDevices = 4;
  constexpr int kRuns = 1500;
  HLIST top = createList("Devices");
  std::vector<HOBJ> first, second;
  for (int i = 0; i < kDevices; ++i) {
    const HLIST device = contentList(addSubList(top, ("Device" + std::to_string(i)).c_str()));
    first.push_back(addProp(device, "First", vtInt));
    second.push_back(addProp(device, "Second", vtDouble));
  }

  // Each of two threads waits inside its hold for the other to be inside its own: exclusive holds
  // would never meet.
  std::atomic<int> inside{0};
  std::atomic<int> met{0};
  auto meet = [&](int i) {
    lockValues();
    EXPECT_EQ(setInt(first[size_t(i)], -1), 0);
    EXPECT_EQ(setDouble(second[size_t(i)], -1), 0);
    ++inside;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (inside.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (inside.load() == 2) ++met;
    EXPECT_EQ(unlockValues(), 1);
  };
  std::thread a(meet, 0), b(meet, 1);
  a.join();
  b.join();
  EXPECT_EQ(met.load(), 2) << "a value hold kept another thread's hold out";

  std::atomic<int> writersLeft{kDevices}, failed{0}, torn{0}, left{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kDevices; ++i) {
    threads.emplace_back([&, i] {
      for (int v = 1; v <= kRuns; ++v) {
        lockValues();
        if (setInt(first[size_t(i)], v) != 0) ++failed;
        std::this_thread::yield();
        if (getInt(first[size_t(i)]) != v || setDouble(second[size_t(i)], v) != 0) ++failed;
        if (unlockValues() != 1) ++left;
      }
      --writersLeft;
    });
  }
  threads.emplace_back([&] {
    while (writersLeft.load() > 0) {
      api().lockCompAccess(0);
      for (int i = 0; i < kDevices; ++i) {
        if (double(getInt(first[size_t(i)])) != getDouble(second[size_t(i)])) ++torn;
      }
      api().unlockCompAccess();
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(left.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "zoLockCompAccess saw part of a value hold's run";
  for (int i = 0; i < kDevices; ++i) EXPECT_EQ(getDouble(second[size_t(i)]), double(kRuns));

  HCALLBACK changed = -1;
  ASSERT_EQ(api().compCreateFeatureChangedCallback(countChange, nullptr, 0, &changed, 0), 0);
  ASSERT_EQ(api().compAttachCallback(first[0], changed, 0), 0);
  g_changes = 0;
  lockValues();
  EXPECT_EQ(setDouble(second[0], 1.5), 0);
  EXPECT_EQ(setInt(first[0], 7), 0);
  EXPECT_EQ(setInt(first[1], 8), 0);
  EXPECT_EQ(unlockValues(), 0) << "the callback's write needed the exclusive form";
  EXPECT_EQ(g_changes.load(), 1);
  EXPECT_EQ(getInt(first[0]), 7);
  EXPECT_EQ(getInt(first[1]), 8);
  api().lockCompAccess(0);
  lockValues();
  EXPECT_EQ(setInt(first[0], 9), 0);
  EXPECT_EQ(unlockValues(), 1);
  api().unlockCompAccess();
  EXPECT_EQ(g_changes.load(), 2);
  EXPECT_EQ(api().compDetachCallback(first[0], changed, 0), 0);
  EXPECT_EQ(api().compDeleteCallback(changed, 0), 0);
  EXPECT_EQ(api().listDelete(top, 1), 0);
}

// Two devices' statistics updates (value holds under a shared top of the tree, as a driver's devices
// hang) run beside a whole-tree reader under zoLockCompAccess: the reader sees each update whole, and
// the change counters of the shared top levels match the writes exactly at every look.
TEST(ObjmodelThreads, TwoDevicesStatisticsAndAWholeTreeReaderAtOnce) {
  const auto lockValues = reinterpret_cast<decltype(&::objmodelLockValues)>(dlsym(api().module, "objmodelLockValues"));
  const auto unlockValues =
      reinterpret_cast<decltype(&::objmodelUnlockValues)>(dlsym(api().module, "objmodelUnlockValues"));
  ASSERT_NE(lockValues, nullptr);
  ASSERT_NE(unlockValues, nullptr);
  constexpr int kDevices = 2;
  constexpr int kFrames = 2000;
  HLIST top = createList("Root");
  const HOBJ devicesSlot = addSubList(top, "Devices");
  std::vector<HOBJ> frameCount, captureTime;
  for (int i = 0; i < kDevices; ++i) {
    const HOBJ device = addSubList(contentList(devicesSlot), ("VD" + std::to_string(i)).c_str());
    const HLIST statistics = contentList(addSubList(contentList(device), "Statistics"));
    frameCount.push_back(addProp(statistics, "FrameCount", vtInt));
    captureTime.push_back(addProp(statistics, "CaptureTime_s", vtDouble));
  }
  const uint32_t changesBefore = getUInt(devicesSlot, cpChangedCounter);
  std::atomic<int> writersLeft{kDevices}, failed{0}, torn{0}, miscounted{0}, looks{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kDevices; ++i) {
    threads.emplace_back([&, i] {
      for (int frame = 1; frame <= kFrames; ++frame) {
        lockValues();
        if (setInt(frameCount[size_t(i)], frame) != 0) ++failed;
        std::this_thread::yield();
        if (setDouble(captureTime[size_t(i)], frame) != 0) ++failed;
        if (unlockValues() != 1) ++failed;
      }
      --writersLeft;
    });
  }
  threads.emplace_back([&] {
    while (writersLeft.load() > 0) {
      api().lockCompAccess(0);
      uint32_t writes = 0;
      for (int i = 0; i < kDevices; ++i) {
        const int32_t frames = getInt(frameCount[size_t(i)]);
        if (double(frames) != getDouble(captureTime[size_t(i)])) ++torn;
        writes += 2 * uint32_t(frames);
      }
      if (getUInt(devicesSlot, cpChangedCounter) - changesBefore != writes) ++miscounted;
      api().unlockCompAccess();
      ++looks;
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "zoLockCompAccess saw part of a device's statistics update";
  EXPECT_EQ(miscounted.load(), 0) << "the shared list's change counter did not match the writes below it";
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(getUInt(devicesSlot, cpChangedCounter) - changesBefore, uint32_t(kDevices * kFrames * 2));
  EXPECT_EQ(api().listDelete(top, 1), 0);
}

// A handle whose list is deleted (and whose id is reused) while other threads read and write through
// it fails with the codes of a stale handle, or reaches the list that has the id now.
TEST(ObjmodelThreads, StaleHandlesFailCleanlyWhileTheirListIsDeletedAndItsIdReused) {
  constexpr int kRounds = 400;
  constexpr int kUsers = 4;
  std::atomic<HOBJ> latest{INVALID_ID};
  std::atomic<bool> done{false};
  std::atomic<int> unexpected{0}, churnFailed{0};
  std::thread churn([&] {
    for (int round = 0; round < kRounds; ++round) {
      HLIST list = createList("Churn");
      if (round % 2) addProp(list, "Spare", vtString);
      const HOBJ value = addProp(list, "Value", vtInt);
      if (setInt(value, round) != 0) ++churnFailed;
      latest = value;
      if (api().listDelete(list, 1) != 0) ++churnFailed;
    }
    done = true;
  });
  const auto expected = [](int rc) {
    return rc == 0 || rc == PROPHANDLING_LIST_ID_INVALID || rc == PROPHANDLING_COMPONENT_ID_INVALID ||
           rc == PROPHANDLING_INVALID_PROP_VALUE_TYPE;  // the reused id's slot may hold a text
  };
  std::vector<std::thread> users;
  for (int u = 0; u < kUsers; ++u) {
    users.emplace_back([&, u] {
      while (!done.load()) {
        const HOBJ h = latest.load();
        UValue cell{};
        ValBuffer buffer{vtInt, 1, &cell};
        UParam out{};
        const int rc = u == 0   ? setInt(h, 7)
                       : u == 1 ? api().propGetVal(h, &buffer, 0, 0)
                       : u == 2 ? api().compGetParam(h, cpValCount, nullptr, 0, &out, 1, 0)
                                : api().compGetParam(h, cpFirstSibling, nullptr, 0, &out, 1, 0);
        if (!expected(rc)) ++unexpected;
      }
    });
  }
  churn.join();
  for (auto& user : users) user.join();
  EXPECT_EQ(churnFailed.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(setInt(latest.load(), 1), PROPHANDLING_LIST_ID_INVALID);
}

namespace {

// Widens the window in which the lock is released.
void yieldOnChange(HOBJ, void*) {
  thread_local unsigned calls = 0;
  if (++calls % 16 == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  } else {
    std::this_thread::yield();
  }
}

long raceOperations() {
  const char* text = std::getenv("ZO_RACE_OPERATIONS");
  return text ? std::atol(text) : 60000;
}

// One write of each form the C interface has: single values of each type, arrays that grow the
// value count, binary data and a batch of values.
int writeOneForm(HOBJ i32, HOBJ i64, HOBJ f64, HOBJ text, HOBJ blob, unsigned form, unsigned n) {
  UValue cells[8] = {};
  const char* texts[8] = {"a", "bb", "ccc", "dddd", "e", "f", "g", "h"};
  switch (form % 9) {
    case 0:
      return setInt(i32, int32_t(n), int(n % 4));
    case 1:
      return setInt64(i64, int64_t(n) << 33, int(n % 4));
    case 2:
      return setDouble(f64, n * 0.5, int(n % 4));
    case 3:
      return setText(text, texts[n % 8], int(n % 4));
    case 4:
    case 5: {
      const HOBJ target = form % 9 == 4 ? i32 : i64;
      for (unsigned k = 0; k < 8; ++k) cells[k].int64Val = int64_t(n + k);
      ValBuffer buffer{form % 9 == 4 ? vtInt : vtInt64, 1 + n % 8, cells};
      return api().propSetVal(target, &buffer, int(n % 3), smPlain, nullptr, 0, 1);
    }
    case 6: {
      for (unsigned k = 0; k < 8; ++k) cells[k].pStr = const_cast<char*>(texts[k]);
      ValBuffer buffer{vtString, 1 + n % 8, cells};
      return api().propSetVal(text, &buffer, int(n % 3), smPlain, nullptr, 0, 1);
    }
    case 7: {
      const char bytes[] = {'x', 'y', 'z', '\0', 'w'};
      cells[0].pVal = const_cast<char*>(bytes);
      ValBuffer buffer{vtString, 1, cells};
      const UParam size = param(ptUInt, 1 + int(n % 5));
      return api().propSetVal(blob, &buffer, int(n % 3), smBinary, &size, 1, 1);
    }
    default: {
      static const auto setValues =
          reinterpret_cast<decltype(&::objmodelSetValues)>(dlsym(api().module, "objmodelSetValues"));
      ObjmodelValueWrite writes[3] = {};
      writes[0] = {i32, vtInt, int32_t(n % 5), {}};
      writes[0].value.intVal = int32_t(n);
      writes[1] = {i64, vtInt64, int32_t(n % 6), {}};
      writes[1].value.int64Val = int64_t(n);
      writes[2] = {f64, vtDouble, int32_t(n % 7), {}};
      writes[2].value.doubleVal = n;
      return setValues(writes, 3, nullptr, 1);
    }
  }
}

}  // namespace

// Every write form races restores of the default, in a derived list whose copies the restore deletes
// and in one whose properties are always cloned, and the deletion of a derived list. The writes run
// change handlers (with the lock released) while they grow the value count.
TEST(ObjmodelThreads, EveryWriteFormRacesRestoreDefaultAndListDeletion) {
  HLIST base = createList("RaceBase");
  const int cloned = cfReadAccess | cfWriteAccess | cfAlwaysForceClone;
  const int binary = cfReadAccess | cfWriteAccess | cfContainsBinaryData;
  std::vector<HOBJ> props = {addProp(base, "I", vtInt),
                             addProp(base, "I64", vtInt64),
                             addProp(base, "F", vtDouble),
                             addProp(base, "S", vtString),
                             addProp(base, "B", vtString, binary),
                             addProp(base, "CI", vtInt, cloned),
                             addProp(base, "CI64", vtInt64, cloned),
                             addProp(base, "CF", vtDouble, cloned)};
  ASSERT_EQ(setConstant(props[5], plDefaultValue, 3), 0);
  HCALLBACK changed = -1;
  ASSERT_EQ(api().compCreateFeatureChangedCallback(yieldOnChange, nullptr, 0, &changed, 0), 0);
  for (HOBJ p : props) ASSERT_EQ(api().compAttachCallback(p, changed, 0), 0);
  HLIST derived = INVALID_ID;
  ASSERT_EQ(api().listDerive(&derived, base, "RaceDerived", 0), 0);
  std::atomic<HLIST> transient{INVALID_ID};
  HLIST first = INVALID_ID;
  ASSERT_EQ(api().listDerive(&first, base, "RaceTransient", 0), 0);
  transient = first;
  const auto in = [](HLIST list, HOBJ prop) { return HOBJ((list & 0xFFFF0000) | (prop & 0xFFFF)); };

  const long operations = raceOperations();
  constexpr int kWriters = 4;
  std::atomic<long> done{0};
  std::atomic<int> unexpected{0};
  const auto expected = [](int rc) {
    return rc == 0 || rc == PROPHANDLING_LIST_ID_INVALID || rc == PROPHANDLING_COMPONENT_ID_INVALID;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (unsigned n = unsigned(t); done.fetch_add(1) < operations; n += kWriters) {
        const HLIST list = n % 3 == 0 ? transient.load() : derived;
        const unsigned form = n / 3;
        const bool c = (form / 9) % 2 != 0;  // plain copies or always-cloned properties
        const int rc =
            writeOneForm(in(list, props[c ? 5 : 0]), in(list, props[c ? 6 : 1]), in(list, props[c ? 7 : 2]),
                         in(list, props[3]), in(list, props[4]), form, n);
        if (!expected(rc)) ++unexpected;
      }
    });
  }
  threads.emplace_back([&] {
    for (unsigned n = 0; done.load() < operations; ++n) {
      const int rc = api().compRestoreDefault(in(derived, props[n % props.size()]), 1);
      if (rc != 0) ++unexpected;
    }
  });
  threads.emplace_back([&] {
    for (unsigned n = 0; done.load() < operations; ++n) {
      const HLIST list = transient.load();
      if (n % 2) {
        api().compRestoreDefault(in(list, props[n / 2 % props.size()]), 1);
        continue;
      }
      HLIST next = INVALID_ID;
      if (api().listDerive(&next, base, "RaceTransient", 0) != 0) ++unexpected;
      transient = next;
      if (api().listDelete(list, 1) != 0) ++unexpected;
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
  // The tree is whole: each derived property restores and reads its default.
  for (HOBJ p : props) EXPECT_EQ(api().compRestoreDefault(in(derived, p), 1), 0);
  EXPECT_EQ(getInt(in(derived, props[5])), 3);
  EXPECT_EQ(getUInt(in(derived, props[5]), cpValCount), 1u);
  EXPECT_EQ(api().listDelete(base, 1), 0);
  EXPECT_EQ(api().compDeleteCallback(changed, 0), 0);
}

namespace {
std::atomic<bool> g_callInside{false};
std::atomic<bool> g_callRelease{false};
int64_t blockingMethod(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int) {
  g_callInside = true;
  while (!g_callRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}
HLIST g_selfDeleting = INVALID_ID;
int64_t deleteOwnList(HOBJ, HOBJ, UParam*, unsigned int, UParam*, unsigned int) {
  return api().listDelete(g_selfDeleting, 1);
}
}  // namespace

// Deleting a list waits, with the lock given up, until the running calls of its methods returned: their
// functions may use what the list's creator frees once the deletion returns. A function that deletes
// its own list does not wait for itself.
TEST(ObjmodelThreads, DeletingAListWaitsForTheRunningCallsOfItsMethods) {
  HLIST list = createList("Calls");
  HOBJ method = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(api().listRegisterMethod(list, "Block@i", blockingMethod, nullptr, 0, 3, &method, 0), 0);
  HLIST other = createList("Other");
  const HOBJ value = addProp(other, "Value", vtInt);
  g_callInside = false;
  g_callRelease = false;
  std::thread caller([&] {
    int64_t result = -1;
    EXPECT_EQ(api().methCall(method, nullptr, 0, &result, 0), 0);
  });
  while (!g_callInside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    EXPECT_EQ(api().listDelete(list, 1), 0);
    deleted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(deleted.load()) << "the deletion returned while a call of its method ran";
  EXPECT_EQ(setInt(value, 3), 0) << "the waiting deleter holds no lock";
  EXPECT_EQ(api().isListValid(list, 0), 0) << "the list itself is gone already";
  g_callRelease = true;
  caller.join();
  deleter.join();
  EXPECT_TRUE(deleted.load());

  g_selfDeleting = createList("SelfDeleting");
  HOBJ self = OBJMODEL_REGISTER_APPEND;
  ASSERT_EQ(api().listRegisterMethod(g_selfDeleting, "Delete@i", deleteOwnList, nullptr, 0, 3, &self, 0), 0);
  int64_t result = -1;
  EXPECT_EQ(api().methCall(self, nullptr, 0, &result, 0), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(api().isListValid(g_selfDeleting, 0), 0);
  EXPECT_EQ(api().listDelete(other, 1), 0);
}
