// The object model's locks: the process-wide lock (recursive and exclusive for writers, shared for
// the reads that run no outside code) and the list locks beneath its shared form.
#pragma once

#include <cstdint>

namespace zo {

// Exclusive and recursive; the thread that holds it may also take the shared form (a no-op then).
void lockProcess();
// Leaves one level; a thread that holds no level changes nothing.
void unlockProcess();

// Shared: many readers at once, none while a writer holds the lock. Returns false (and takes
// nothing) when this thread already holds either form, except a value hold without a list lock
// (then it nests in that hold): its reads then run under that hold.
bool tryLockProcessShared();
void unlockProcessShared();

// A list's locks, taken with the shared form of the process-wide lock: shared for reads of a
// component's values, exclusive for value writes that run no outside code and touch nothing but
// their properties (change counters above them are atomic). A list has a lock per slot, picked from
// a fixed set by list id and slot (listLockOf), so writes of different properties, of one list too,
// seldom wait for each other. Nothing waits for anything else while it holds some, and a thread
// that takes several takes them in ascending order, so no two threads wait for each other in a
// cycle, and none for the whole process. Like the shared form, each returns false (and takes
// nothing) when this thread already holds any lock other than a value hold without list locks.
inline constexpr unsigned kListLocks = 256;
inline unsigned listLockOf(uint32_t handle) { return ((handle >> 16) * 97u + (handle & 0xFFFFu)) % kListLocks; }

// Locks taken together, each once, in ascending order.
struct ListLockSet {
  uint64_t bits[kListLocks / 64] = {};
  void add(unsigned lock) { bits[lock / 64] |= uint64_t{1} << (lock % 64); }
  bool empty() const { return !(bits[0] | bits[1] | bits[2] | bits[3]); }
  template <typename Fn>
  void forEach(Fn&& fn) const {
    for (unsigned word = 0; word < kListLocks / 64; ++word)
      for (uint64_t b = bits[word]; b != 0; b &= b - 1) fn(word * 64 + unsigned(__builtin_ctzll(b)));
  }
};
static_assert(kListLocks == 256, "ListLockSet::empty looks at four words");

bool tryLockListShared(uint32_t handle);
bool tryLockListExclusive(uint32_t handle);
bool tryLockListsExclusive(const ListLockSet& locks);
// Leaves the list locks this thread took and the shared form of the process-wide lock with them
// (within a value hold, the shared form stays with the hold).
void unlockList();

// A value hold: the shared form for several exports of this thread, whose shared holds and list
// locks nest in it. Other threads' holds and reads go on meanwhile; exclusive holders wait for it.
// An export in it that needs the exclusive form leaves the shared form for its length. A thread that
// holds a lock already takes the exclusive form instead. Recursive: the first level decides.
void lockValueHold();
// Leaves one level; true when the hold was never left so far, i.e. no exclusive holder saw part of it.
bool unlockValueHold();

// True while this thread reads under the shared form: whatever would run outside code (access and
// read callbacks) raises ENeedsExclusiveAccess instead, and the export runs again exclusively.
bool inSharedRead();

// The stripe of the calling thread, below kThreadStripes: threads that share one are few, and its
// lines are written by few threads.
inline constexpr unsigned kThreadStripes = 16;
unsigned threadStripe();

struct ENeedsExclusiveAccess {};

// Raises ENeedsExclusiveAccess when this thread reads under the shared form: for steps that run
// outside code or change state.
inline void requireExclusiveAccess() {
  if (inSharedRead()) throw ENeedsExclusiveAccess{};
}

}  // namespace zo
