// zo::ProducerCall: a detached thread per call and a shared state that outlives a call that hangs.
#include "producer_call.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace zo {

// Carries the outcome of one call between the thread that runs it and the owner that waits. Both
// hold it by shared_ptr, so a late call still has a place to store its result after the
// ProducerCall is gone.
struct ProducerCall::State {
  std::mutex lock;  // guards done, result and then
  std::condition_variable returned;
  bool done = false;
  int32_t result = 0;
  std::function<void()> then;
};

ProducerCall::ProducerCall(std::function<int32_t()> call) : m_state(std::make_shared<State>()) {
  auto body = [state = m_state, call = std::move(call)] {
    const int32_t result = call();
    std::function<void()> then;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      state->result = result;
      state->done = true;
      then = std::move(state->then);
      state->returned.notify_all();
    }
    // Runs outside the lock, so the callback may itself use this state without a deadlock.
    if (then) then();
  };
  try {
    std::thread(body).detach();
  } catch (const std::system_error&) {
    // The thread was given a copy of body, so it is still intact here. The constructor then blocks
    // until the call returns, without a bound.
    body();
  }
}

bool ProducerCall::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(m_state->lock);
  return m_state->returned.wait_until(guard, deadline, [&] { return m_state->done; });
}

int32_t ProducerCall::result() const {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return m_state->result;
}

void ProducerCall::WhenReturned(std::function<void()> then) {
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    // Tested under the lock that sets done, so the callback is either stored in time for the
    // thread to take it or run below, never both.
    if (!m_state->done) {
      m_state->then = std::move(then);
      return;
    }
  }
  if (then) then();
}

bool ProducerCall::Run(std::function<int32_t()> call, uint32_t boundMs, int32_t* result) {
  ProducerCall running(std::move(call));
  if (!running.WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs))) return false;
  *result = running.result();
  return true;
}

}  // namespace zo
