// The object model's process-wide lock: recursive and exclusive for writers, shared for the reads
// that run no outside code.
#pragma once

namespace zo {

// Exclusive and recursive; the thread that holds it may also take the shared form (a no-op then).
void lockProcess();
// Leaves one level; a thread that holds no level changes nothing.
void unlockProcess();

// Shared: many readers at once, none while a writer holds the lock. Returns false (and takes
// nothing) when this thread already holds either form: its reads then run under that hold.
bool tryLockProcessShared();
void unlockProcessShared();

// True while this thread reads under the shared form: whatever would run outside code (access and
// read callbacks) raises ENeedsExclusiveAccess instead, and the export runs again exclusively.
bool inSharedRead();

struct ENeedsExclusiveAccess {};

// Raises ENeedsExclusiveAccess when this thread reads under the shared form: for steps that run
// outside code or change state.
inline void requireExclusiveAccess() {
  if (inSharedRead()) throw ENeedsExclusiveAccess{};
}

}  // namespace zo
