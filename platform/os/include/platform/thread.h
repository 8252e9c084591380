// Threads with a stack size, a timed join and the seven priorities of the support library.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Priorities 0 (idle) to 6 (time critical), 3 normal; other values mean normal.
inline constexpr int kPriorityIdle = 0;
inline constexpr int kPriorityNormal = 3;
inline constexpr int kPriorityTimeCritical = 6;

using ThreadRoutine = uint32_t (*)(void* arg);

// One OS thread. Bound to its owner's thread of control: start, join and
// setPriority are not called concurrently on one object.
class Thread {
 public:
  Thread();
  ~Thread();  // joins without limit when still joinable
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts routine(arg); stackSize 0 takes the default. False when no thread could be created.
  bool start(ThreadRoutine routine, void* arg, size_t stackSize);
  // True when the thread ended within timeoutMs (kInfinite: no limit); the object is then empty.
  // True at once without a thread. On a time-out the thread goes on and stays joinable.
  bool join(uint32_t timeoutMs);
  bool joinable() const;
  // Applies a priority 0..6. A priority the process may not set falls back to the
  // highest it may set; the result is then still true. False without a thread.
  bool setPriority(int priority);
  // Thread id of the running thread (0 without one).
  uint32_t id() const;
  // The exit code the routine returned, once joined.
  uint32_t exitCode() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Applies a priority 0..6 to the calling thread, with the same fallback.
bool SetCurrentThreadPriority(int priority);

// Puts the calling thread above every thread of the seven priorities: the real-time class at
// rtPriority (1 to 99; a thread it forks starts at normal). Without the right, the most favourable
// nice value permitted. True when the real-time class was taken.
bool SetCurrentThreadRealTime(int rtPriority);

}  // namespace platform
