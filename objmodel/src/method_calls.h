// The running calls of each method's function, so that deleting a method can wait for them.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zo {

// Shared by a method and its running calls: it outlives the method.
struct MethodCalls {
  std::mutex lock;  // guards running
  std::condition_variable idle;
  int running = 0;
};

// One running call, counted from before the lock is released for it until its function returned.
// Taken by the calling thread while it holds the lock (either form). Bound to one thread.
class RunningCall {
 public:
  explicit RunningCall(std::shared_ptr<MethodCalls> calls);
  ~RunningCall();
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

 private:
  std::shared_ptr<MethodCalls> m_calls;
};

// Called by a deleted method under the exclusive lock: when calls of it run, the deleting thread
// waits for them once it holds the lock no more (waitForRetiredCalls), since their functions may use
// what the method's creator frees after the deletion.
void retireMethodCalls(std::shared_ptr<MethodCalls> calls);
// Waits until no other thread runs a call of a method this thread deleted. Called when the thread
// has left the lock; calls of this thread's own (a function that deletes its own method) are not
// waited for.
void waitForRetiredCalls();

}  // namespace zo
