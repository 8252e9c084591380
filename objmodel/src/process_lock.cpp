// The process-wide lock: one writer mutex and striped reader counts.
//
// A reader adds itself to the count of its stripe and then checks the writer flag; a writer sets the
// flag and then waits until every stripe is empty. Both steps are sequentially consistent, so at
// least one side sees the other. Readers of different threads touch different cache lines, so reads
// scale with threads. Thread-local state is plain values, so nothing runs at thread exit or unload.
#include "process_lock.h"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace zo {

namespace {

constexpr size_t kStripes = 16;

struct alignas(64) Stripe {
  std::atomic<int> readers{0};
};

struct LockState {
  std::mutex writers;  // held by the thread of the exclusive form
  alignas(64) std::atomic<bool> writerActive{false};
  Stripe stripes[kStripes];
  std::atomic<unsigned> nextStripe{0};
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
};
thread_local ThreadHold t_hold;

Stripe& ownStripe(LockState& s) {
  if (t_hold.stripe < 0) t_hold.stripe = int(s.nextStripe.fetch_add(1, std::memory_order_relaxed) % kStripes);
  return s.stripes[t_hold.stripe];
}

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

bool inSharedRead() { return t_hold.sharedDepth > 0; }

}  // namespace zo
