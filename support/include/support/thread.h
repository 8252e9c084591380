// A thread object that is started with a routine and stopped cooperatively through its running flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zo {

// Owns at most one thread. The routine polls isRunning() and returns once it is false; the
// thread is never terminated by force. isRunning and requestStop are thread-safe; begin, end and
// setPriority are called by the owner (setPriority may also be called by the thread itself).
class CThread {
 public:
  // The routine gets the argument given to begin (as a rule the owning object) and returns its exit code.
  using Routine = uint32_t (*)(void* arg);

  CThread();
  // Clears the running flag, then waits for the thread without limit.
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Sets the running flag and starts routine(arg) (stackSize 0: the default); the new thread applies
  // the stored priority before the routine runs. False when no thread was created (the running flag
  // then stays set until end or requestStop), when the priority could not be applied, or while this
  // object still holds a thread.
  virtual bool beginEx(Routine routine, size_t stackSize, void* arg);
  virtual bool begin(Routine routine, void* arg);
  // Clears the running flag and waits up to timeoutMs. True when there is no thread or it ended;
  // false on a time-out: the thread goes on running and a later end may wait again.
  virtual bool end(uint32_t timeoutMs);
  virtual bool isRunning() const;
  // Clears the running flag without waiting.
  void requestStop();
  // 0 idle .. 3 normal (default) .. 6 time critical; other values mean normal. Stored, and applied at
  // once when a thread exists (true without one). A priority the process may not set falls back to
  // the highest it may set.
  bool setPriority(int priority);
  int priority() const;

 private:
  struct Record;
  static uint32_t Trampoline(void* record);
  std::unique_ptr<Record> m_record;
};

// Sleeps until now plus ms on the steady clock (saturating); 0 returns at once.
void SleepMilliseconds(uint64_t ms);

}  // namespace zo
