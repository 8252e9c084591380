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

// A list's lock, taken with the shared form of the process-wide lock: shared for reads of the
// list's values, exclusive for a value write that runs no outside code and touches nothing but
// the property (change counters above it are atomic). Lists share a fixed set of locks by id, so
// two lists may wait for each other, but never a list for the whole process. Like the shared
// form, each returns false (and takes nothing) when this thread already holds any lock other than
// a value hold without a list lock.
bool tryLockListShared(uint16_t listId);
bool tryLockListExclusive(uint16_t listId);
// Leaves the list lock this thread took and the shared form of the process-wide lock with it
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
