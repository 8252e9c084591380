// The running calls of each method's function, and the wait for those of deleted methods.
#include "method_calls.h"

#include <algorithm>

namespace zo {

namespace {

// Thread-local state is plain values, as the lock's: nothing runs at thread exit or unload.
constexpr int kMaxInside = 256;
constexpr int kMaxRetired = 64;
// The calls this thread runs now, innermost last (beyond kMaxInside not recorded).
thread_local MethodCalls* t_inside[kMaxInside];
thread_local int t_insideDepth = 0;
// What this thread deleted while calls of it ran; each entry owns a reference. Beyond kMaxRetired
// a deletion is not waited for.
thread_local std::shared_ptr<MethodCalls>* t_retired[kMaxRetired];
thread_local int t_retiredCount = 0;

int ownCalls(const MethodCalls* calls) {
  const int depth = std::min(t_insideDepth, kMaxInside);
  return int(std::count(t_inside, t_inside + depth, calls));
}

}  // namespace

RunningCall::RunningCall(std::shared_ptr<MethodCalls> calls) : m_calls(std::move(calls)) {
  std::lock_guard<std::mutex> guard(m_calls->lock);
  ++m_calls->running;
  if (t_insideDepth < kMaxInside) t_inside[t_insideDepth] = m_calls.get();
  ++t_insideDepth;
}

RunningCall::~RunningCall() {
  --t_insideDepth;
  {
    std::lock_guard<std::mutex> guard(m_calls->lock);
    --m_calls->running;
  }
  m_calls->idle.notify_all();
}

void retireMethodCalls(std::shared_ptr<MethodCalls> calls) {
  if (!calls || t_retiredCount == kMaxRetired) return;
  {
    std::lock_guard<std::mutex> guard(calls->lock);
    if (calls->running <= ownCalls(calls.get())) return;
  }
  t_retired[t_retiredCount++] = new std::shared_ptr<MethodCalls>(std::move(calls));
}

void waitForRetiredCalls() {
  while (t_retiredCount > 0) {
    std::shared_ptr<MethodCalls>* entry = t_retired[--t_retiredCount];
    MethodCalls& calls = **entry;
    const int own = ownCalls(&calls);
    {
      std::unique_lock<std::mutex> guard(calls.lock);
      calls.idle.wait(guard, [&] { return calls.running <= own; });
    }
    delete entry;
  }
}

}  // namespace zo
