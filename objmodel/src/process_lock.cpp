// The process-wide lock and the list locks: each one writer mutex and striped reader counts.
//
// A reader adds itself to the count of its stripe and then checks the writer flag; a writer sets the
// flag and then waits until every stripe is empty. Both steps are sequentially consistent, so at
// least one side sees the other. Readers of different threads touch different cache lines, so reads
// scale with threads. Thread-local state is plain values, so nothing runs at thread exit or unload.
//
// A list lock is only ever taken inside the shared form of the process-wide lock, nothing waits for
// anything else while it holds some, and several are taken in ascending order, so an exclusive
// holder of the process-wide lock excludes every list lock holder and no two threads wait for each
// other in a cycle.
//
// A value hold keeps the shared form across several exports of one thread: their shared holds and
// list locks nest in it, so holds of different threads run side by side while every exclusive holder
// waits for each of them to end. An export in it that needs the exclusive form gives the shared form
// up for its length, as any nested exclusive hold does, and the hold reports that.
#include "process_lock.h"

#include <atomic>
#include <cstddef>
#include <mutex>

#include "method_calls.h"

namespace zo {

namespace {

constexpr size_t kStripes = kThreadStripes;

struct alignas(64) Stripe {
  std::atomic<int> readers{0};
};

// The writer side of one list lock, on a line of its own: writes of one list do not disturb readers
// of another.
struct alignas(64) ListWriter {
  // Held by the thread that writes under this lock: 0 free, 1 held, 2 held and a waiter may sleep.
  std::atomic<int> writers{0};
  std::atomic<int> active{0};
};

// One stripe's reader counts of every list lock: a thread touches only its own stripe's row.
struct alignas(64) ListReaderRow {
  std::atomic<int> readers[kListLocks] = {};
};

struct LockState {
  std::mutex writers;  // held by the thread of the exclusive form
  alignas(64) std::atomic<bool> writerActive{false};
  Stripe stripes[kStripes];
  std::atomic<unsigned> nextStripe{0};
  ListWriter listWriters[kListLocks];
  ListReaderRow listReaders[kStripes];
};

// Holds of the exclusive form are short (a few property writes), so a waiter spins a while before it
// sleeps: a sleep and its wake-up cost more than most holds last.
constexpr int kSpins = 300;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until flag no longer reads value: spins first, then sleeps on it.
template <typename T>
void waitWhile(const std::atomic<T>& flag, T value) {
  for (int i = 0; i < kSpins; ++i) {
    if (flag.load(std::memory_order_seq_cst) != value) return;
    cpuRelax();
  }
  flag.wait(value, std::memory_order_seq_cst);
}

// A list write holds its lock for one property's value, far shorter than a sleep and its wake-up. A
// waiter reads the lock less often the longer it waits, so that a holder that writes again and again
// keeps the lock's line most of the time, takes it when it finds it free, and sleeps only after many
// such writes.
constexpr int kWriterSpins = 10000;     // pauses: about 0.1-0.3 ms
constexpr int kWriterLookEvery = 1024;  // pauses between looks at most

void lockWriters(std::atomic<int>& state) {
  int pauses = 8;
  for (int waited = 0; waited < kWriterSpins; waited += pauses) {
    int free = 0;
    if (state.load(std::memory_order_relaxed) == 0 &&
        state.compare_exchange_weak(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    for (int i = 0; i < pauses; ++i) cpuRelax();
    if (pauses < kWriterLookEvery) pauses *= 2;
  }
  while (state.exchange(2, std::memory_order_acquire) != 0) state.wait(2, std::memory_order_relaxed);
}

void unlockWriters(std::atomic<int>& state) {
  if (state.exchange(0, std::memory_order_release) == 2) state.notify_one();
}

// Takes mutex, spinning on try_lock a while before it blocks.
void lockSpinning(std::mutex& mutex) {
  for (int i = 0; i < kSpins / 8; ++i) {
    if (mutex.try_lock()) return;
    cpuRelax();
  }
  mutex.lock();
}

// Lives from load to unload; never destroyed before the library's destructor functions have run.
LockState& lockState() {
  static auto* s = new LockState();
  return *s;
}

// One block, so that a call looks its thread-local state up once. (Not in the static TLS: the
// library is also loaded by dlopen, where that space may be exhausted.)
struct ThreadHold {
  int exclusiveDepth = 0;
  int sharedDepth = 0;
  int stripe = -1;
  // Shared holds this thread gave up to become a writer: in a value hold for an export that needs
  // the exclusive form, never expected otherwise (avoids a self-deadlock).
  int suspendedShared = 0;
  // The list lock this thread holds, -1 for none, kSeveralLists for those in `several` (exclusive).
  int list = -1;
  bool listExclusive = false;
  // The list lock given up with the shared holds (never expected either), as `list`.
  int suspendedList = -1;
  bool suspendedListExclusive = false;
  // A value hold: shared holds and list locks nest in it (sharedDepth counts it as one).
  bool valueHold = false;
  // The value hold was given up for an exclusive hold since it began.
  bool valueHoldLeft = false;
  // The value hold was taken as the exclusive form (this thread held a lock already).
  bool valueHoldExclusive = false;
  int valueHoldDepth = 0;
  // The locks of a hold of several (last: the common holds of one lock never touch it).
  ListLockSet several;
};
thread_local ThreadHold t_hold;

// This thread's block. The empty asm keeps the compiler from looking the address up again after a
// call rather than keeping it.
inline ThreadHold& threadHold() {
  ThreadHold* hold = &t_hold;
  asm("" : "+r"(hold));
  return *hold;
}

// Every function below looks the thread's block up once and passes it on: in a library loaded with
// dlopen each lookup is a call.
int ownStripeIndex(LockState& s, ThreadHold& hold) {
  if (hold.stripe < 0) hold.stripe = int(s.nextStripe.fetch_add(1, std::memory_order_relaxed) % kStripes);
  return hold.stripe;
}

Stripe& ownStripe(LockState& s, ThreadHold& hold) { return s.stripes[ownStripeIndex(s, hold)]; }

void enterShared(LockState& s, ThreadHold& hold) {
  Stripe& stripe = ownStripe(s, hold);
  for (;;) {
    stripe.readers.fetch_add(1, std::memory_order_seq_cst);
    if (!s.writerActive.load(std::memory_order_seq_cst)) return;
    if (stripe.readers.fetch_sub(1, std::memory_order_seq_cst) == 1) stripe.readers.notify_all();
    waitWhile(s.writerActive, true);
  }
}

void leaveShared(LockState& s, ThreadHold& hold, int count) {
  Stripe& stripe = ownStripe(s, hold);
  if (stripe.readers.fetch_sub(count, std::memory_order_seq_cst) == count &&
      s.writerActive.load(std::memory_order_seq_cst)) {
    stripe.readers.notify_all();
  }
}

std::atomic<int>& ownListReaders(LockState& s, ThreadHold& hold, int list) {
  return s.listReaders[ownStripeIndex(s, hold)].readers[list];
}

void enterListShared(LockState& s, ThreadHold& hold, int list) {
  std::atomic<int>& readers = ownListReaders(s, hold, list);
  std::atomic<int>& active = s.listWriters[list].active;
  for (;;) {
    readers.fetch_add(1, std::memory_order_seq_cst);
    if (!active.load(std::memory_order_seq_cst)) return;
    if (readers.fetch_sub(1, std::memory_order_seq_cst) == 1) readers.notify_all();
    waitWhile(active, 1);
  }
}

void leaveListShared(LockState& s, ThreadHold& hold, int list) {
  std::atomic<int>& readers = ownListReaders(s, hold, list);
  if (readers.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      s.listWriters[list].active.load(std::memory_order_seq_cst)) {
    readers.notify_all();
  }
}

void enterListExclusive(LockState& s, int list) {
  ListWriter& writer = s.listWriters[list];
  lockWriters(writer.writers);
  writer.active.store(1, std::memory_order_seq_cst);
  for (ListReaderRow& row : s.listReaders) {
    std::atomic<int>& readers = row.readers[list];
    for (int n = readers.load(std::memory_order_seq_cst); n != 0; n = readers.load(std::memory_order_seq_cst)) {
      waitWhile(readers, n);
    }
  }
}

void leaveListExclusive(LockState& s, int list) {
  ListWriter& writer = s.listWriters[list];
  writer.active.store(0, std::memory_order_seq_cst);
  writer.active.notify_all();
  unlockWriters(writer.writers);
}

constexpr int kSeveralLists = int(kListLocks);

// Takes list (kSeveralLists: the thread's several, in ascending order).
void enterList(LockState& s, ThreadHold& hold, int list, bool exclusive) {
  if (list == kSeveralLists) {
    hold.several.forEach([&](unsigned one) { enterListExclusive(s, int(one)); });
  } else if (exclusive) {
    enterListExclusive(s, list);
  } else {
    enterListShared(s, hold, list);
  }
}

void leaveList(LockState& s, ThreadHold& hold, int list, bool exclusive) {
  if (list == kSeveralLists) {
    hold.several.forEach([&](unsigned one) { leaveListExclusive(s, int(one)); });
  } else if (exclusive) {
    leaveListExclusive(s, list);
  } else {
    leaveListShared(s, hold, list);
  }
}

// Adds a level of the shared form for this thread: enters it when the thread holds no lock, nests
// in a value hold without a list lock; false (nothing taken) for any other hold.
bool enterSharedLevel(LockState& s, ThreadHold& hold) {
  if (hold.exclusiveDepth == 0 && hold.sharedDepth == 0) {
    enterShared(s, hold);
    hold.sharedDepth = 1;
    return true;
  }
  if (!hold.valueHold || hold.exclusiveDepth > 0 || hold.list >= 0) return false;
  ++hold.sharedDepth;
  return true;
}

// list: a lock, or kSeveralLists for those of several (exclusive).
bool tryLockList(int list, const ListLockSet* several, bool exclusive) {
  ThreadHold& hold = threadHold();
  LockState& s = lockState();
  if (!enterSharedLevel(s, hold)) return false;
  if (several) hold.several = *several;
  enterList(s, hold, list, exclusive);
  hold.list = list;
  hold.listExclusive = exclusive;
  return true;
}

}  // namespace

void lockProcess() {
  ThreadHold& hold = threadHold();
  if (hold.exclusiveDepth > 0) {
    ++hold.exclusiveDepth;
    return;
  }
  LockState& s = lockState();
  if (hold.sharedDepth > 0) {
    if (hold.list >= 0) {
      hold.suspendedList = hold.list;
      hold.suspendedListExclusive = hold.listExclusive;
      hold.list = -1;
      leaveList(s, hold, hold.suspendedList, hold.suspendedListExclusive);
    }
    hold.suspendedShared = hold.sharedDepth;
    hold.sharedDepth = 0;
    if (hold.valueHold) hold.valueHoldLeft = true;
    leaveShared(s, hold, hold.suspendedShared);
  }
  lockSpinning(s.writers);
  s.writerActive.store(true, std::memory_order_seq_cst);
  for (Stripe& stripe : s.stripes) {
    for (int n = stripe.readers.load(std::memory_order_seq_cst); n != 0;
         n = stripe.readers.load(std::memory_order_seq_cst)) {
      waitWhile(stripe.readers, n);
    }
  }
  hold.exclusiveDepth = 1;
}

void unlockProcess() {
  ThreadHold& hold = threadHold();
  if (hold.exclusiveDepth == 0) return;
  if (--hold.exclusiveDepth > 0) return;
  LockState& s = lockState();
  s.writerActive.store(false, std::memory_order_seq_cst);
  s.writerActive.notify_all();
  s.writers.unlock();
  // Calls of methods this thread deleted end before it goes on to free what they use.
  if (hold.suspendedShared == 0 && hold.suspendedList < 0 && !hold.valueHold) waitForRetiredCalls();
  if (hold.suspendedShared > 0) {
    const int count = hold.suspendedShared;
    hold.suspendedShared = 0;
    for (int i = 0; i < count; ++i) enterShared(s, hold);
    hold.sharedDepth = count;
  }
  if (hold.suspendedList >= 0) {
    hold.list = hold.suspendedList;
    hold.listExclusive = hold.suspendedListExclusive;
    hold.suspendedList = -1;
    enterList(s, hold, hold.list, hold.listExclusive);
  }
}

bool tryLockProcessShared() { return enterSharedLevel(lockState(), threadHold()); }

void unlockProcessShared() {
  ThreadHold& hold = threadHold();
  if (hold.sharedDepth == 0) return;
  --hold.sharedDepth;
  if (hold.sharedDepth == 0) leaveShared(lockState(), hold, 1);
}

bool tryLockListShared(uint32_t handle) { return tryLockList(int(listLockOf(handle)), nullptr, false); }

bool tryLockListExclusive(uint32_t handle) { return tryLockList(int(listLockOf(handle)), nullptr, true); }

bool tryLockListsExclusive(const ListLockSet& locks) {
  if (locks.empty()) return false;
  return tryLockList(kSeveralLists, &locks, true);
}

void unlockList() {
  ThreadHold& hold = threadHold();
  if (hold.list < 0) return;
  LockState& s = lockState();
  leaveList(s, hold, hold.list, hold.listExclusive);
  hold.list = -1;
  hold.listExclusive = false;
  if (hold.sharedDepth > 1) {  // nested in a value hold, which keeps the shared form
    --hold.sharedDepth;
    return;
  }
  hold.sharedDepth = 0;
  leaveShared(s, hold, 1);
}

void lockValueHold() {
  ThreadHold& hold = threadHold();
  if (hold.valueHoldDepth++ > 0) return;
  if (hold.exclusiveDepth > 0 || hold.sharedDepth > 0) {
    lockProcess();
    hold.valueHoldExclusive = true;
    return;
  }
  enterShared(lockState(), hold);
  hold.sharedDepth = 1;
  hold.valueHold = true;
  hold.valueHoldLeft = false;
}

bool unlockValueHold() {
  ThreadHold& hold = threadHold();
  if (hold.valueHoldDepth == 0) return false;
  if (--hold.valueHoldDepth > 0) return !hold.valueHoldLeft;
  if (hold.valueHoldExclusive) {
    hold.valueHoldExclusive = false;
    unlockProcess();
    return true;
  }
  hold.valueHold = false;
  const bool whole = !hold.valueHoldLeft;
  hold.valueHoldLeft = false;
  unlockProcessShared();
  return whole;
}

bool inSharedRead() { return t_hold.sharedDepth > 0; }

unsigned threadStripe() { return unsigned(ownStripeIndex(lockState(), threadHold())); }

}  // namespace zo
