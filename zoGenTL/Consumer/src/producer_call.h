// zo::ProducerCall: one call into a producer on a thread of its own, waited for up to a bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace zo {

// How long a producer may take for a call of the enumeration road (GCInitLib, TLOpen, the interface and
// device list updates) beyond the timeout it was given; after that it is left out as hung.
inline constexpr uint32_t kProducerCallBoundMs = 10000;

// A call that does not return within its bound cannot be stopped inside the producer's code: its thread is
// left to run, and the call must own whatever it writes to (capture it by value or shared_ptr), since the
// caller's stack is gone by the time a late call returns. Start and WaitUntil are called by one owner.
class ProducerCall {
 public:
  // Starts call on a thread of its own; where no thread can be made it runs here and now.
  explicit ProducerCall(std::function<int32_t()> call);
  // True once the call returned (at the latest by the deadline); result() holds what it returned then.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  int32_t result() const;
  // Runs then once the call has returned: at once when it has, else on the call's thread when it does.
  void WhenReturned(std::function<void()> then);

  // Runs call within boundMs; true with *result when it returned in time.
  static bool Run(std::function<int32_t()> call, uint32_t boundMs, int32_t* result);

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace zo
