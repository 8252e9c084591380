// The process-wide lock and the list locks: each one writer mutex and striped reader counts.
//
// A reader adds itself to the count of its stripe and then checks the writer flag; a writer sets the
// flag and then waits until every stripe is empty. Both steps are sequentially consistent, so at
// least one side sees the other. Readers of different threads touch different cache lines, so reads
// scale with threads. Thread-local state is plain values, so nothing runs at thread exit or unload.
//
// A list lock is only ever taken inside the shared form of the process-wide lock, and nothing waits
// for anything else while it holds one, so an exclusive holder of the process-wide lock excludes
// every list lock holder and no two threads wait for each other in a cycle.
#include "process_lock.h"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace zo {

namespace {

constexpr size_t kStripes = 16;
constexpr size_t kListLocks = 256;

struct alignas(64) Stripe {
  std::atomic<int> readers{0};
};

// The writer side of one list lock, on a line of its own: writes of one list do not disturb readers
// of another.
struct alignas(64) ListWriter {
  std::mutex writers;  // held by the thread that writes under this lock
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
  // Shared holds this thread gave up to become a writer (never expected; avoids a self-deadlock).
  int suspendedShared = 0;
  int list = -1;  // the list lock this thread holds, or -1
  bool listExclusive = false;
};
thread_local ThreadHold t_hold;

int ownStripeIndex(LockState& s) {
  if (t_hold.stripe < 0) t_hold.stripe = int(s.nextStripe.fetch_add(1, std::memory_order_relaxed) % kStripes);
  return t_hold.stripe;
}

Stripe& ownStripe(LockState& s) { return s.stripes[ownStripeIndex(s)]; }

void enterShared(LockState& s) {
  Stripe& stripe = ownStripe(s);
  for (;;) {
    stripe.readers.fetch_add(1, std::memory_order_seq_cst);
    if (!s.writerActive.load(std::memory_order_seq_cst)) return;
    if (stripe.readers.fetch_sub(1, std::memory_order_seq_cst) == 1) stripe.readers.notify_all();
    s.writerActive.wait(true, std::memory_order_seq_cst);
  }
}

void leaveShared(LockState& s, int count) {
  Stripe& stripe = ownStripe(s);
  if (stripe.readers.fetch_sub(count, std::memory_order_seq_cst) == count &&
      s.writerActive.load(std::memory_order_seq_cst)) {
    stripe.readers.notify_all();
  }
}

std::atomic<int>& ownListReaders(LockState& s, int list) {
  return s.listReaders[ownStripeIndex(s)].readers[list];
}

void enterListShared(LockState& s, int list) {
  std::atomic<int>& readers = ownListReaders(s, list);
  std::atomic<int>& active = s.listWriters[list].active;
  for (;;) {
    readers.fetch_add(1, std::memory_order_seq_cst);
    if (!active.load(std::memory_order_seq_cst)) return;
    if (readers.fetch_sub(1, std::memory_order_seq_cst) == 1) readers.notify_all();
    active.wait(1, std::memory_order_seq_cst);
  }
}

void leaveListShared(LockState& s, int list) {
  std::atomic<int>& readers = ownListReaders(s, list);
  if (readers.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      s.listWriters[list].active.load(std::memory_order_seq_cst)) {
    readers.notify_all();
  }
}

void enterListExclusive(LockState& s, int list) {
  ListWriter& writer = s.listWriters[list];
  writer.writers.lock();
  writer.active.store(1, std::memory_order_seq_cst);
  for (ListReaderRow& row : s.listReaders) {
    std::atomic<int>& readers = row.readers[list];
    for (int n = readers.load(std::memory_order_seq_cst); n != 0; n = readers.load(std::memory_order_seq_cst)) {
      readers.wait(n, std::memory_order_seq_cst);
    }
  }
}

void leaveListExclusive(LockState& s, int list) {
  ListWriter& writer = s.listWriters[list];
  writer.active.store(0, std::memory_order_seq_cst);
  writer.active.notify_all();
  writer.writers.unlock();
}

bool tryLockList(uint16_t listId, bool exclusive) {
  if (!tryLockProcessShared()) return false;
  LockState& s = lockState();
  const int list = int(listId % kListLocks);
  if (exclusive) {
    enterListExclusive(s, list);
  } else {
    enterListShared(s, list);
  }
  t_hold.list = list;
  t_hold.listExclusive = exclusive;
  return true;
}

}  // namespace

void lockProcess() {
  if (t_hold.exclusiveDepth > 0) {
    ++t_hold.exclusiveDepth;
    return;
  }
  LockState& s = lockState();
  if (t_hold.sharedDepth > 0) {
    t_hold.suspendedShared = t_hold.sharedDepth;
    t_hold.sharedDepth = 0;
    leaveShared(s, t_hold.suspendedShared);
  }
  s.writers.lock();
  s.writerActive.store(true, std::memory_order_seq_cst);
  for (Stripe& stripe : s.stripes) {
    for (int n = stripe.readers.load(std::memory_order_seq_cst); n != 0;
         n = stripe.readers.load(std::memory_order_seq_cst)) {
      stripe.readers.wait(n, std::memory_order_seq_cst);
    }
  }
  t_hold.exclusiveDepth = 1;
}

void unlockProcess() {
  if (t_hold.exclusiveDepth == 0) return;
  if (--t_hold.exclusiveDepth > 0) return;
  LockState& s = lockState();
  s.writerActive.store(false, std::memory_order_seq_cst);
  s.writerActive.notify_all();
  s.writers.unlock();
  if (t_hold.suspendedShared > 0) {
    const int count = t_hold.suspendedShared;
    t_hold.suspendedShared = 0;
    for (int i = 0; i < count; ++i) enterShared(s);
    t_hold.sharedDepth = count;
  }
}

bool tryLockProcessShared() {
  if (t_hold.exclusiveDepth > 0 || t_hold.sharedDepth > 0) return false;
  enterShared(lockState());
  t_hold.sharedDepth = 1;
  return true;
}

void unlockProcessShared() {
  if (t_hold.sharedDepth == 0) return;
  --t_hold.sharedDepth;
  if (t_hold.sharedDepth == 0) leaveShared(lockState(), 1);
}

bool tryLockListShared(uint16_t listId) { return tryLockList(listId, false); }

bool tryLockListExclusive(uint16_t listId) { return tryLockList(listId, true); }

void unlockList() {
  if (t_hold.list < 0) return;
  LockState& s = lockState();
  if (t_hold.listExclusive) {
    leaveListExclusive(s, t_hold.list);
  } else {
    leaveListShared(s, t_hold.list);
  }
  t_hold.list = -1;
  t_hold.listExclusive = false;
  unlockProcessShared();
}

bool inSharedRead() { return t_hold.sharedDepth > 0; }

}  // namespace zo
