// A user at the camera's slot: pulls the card out once it has sent a number of frames and, when
// asked, puts it back some milliseconds later, where it powers up anew.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sim::pcie {

class Camera;

// "@unplug=N" (frames the DMA engine delivered) and "@replug=MS", each a whole number from 1 to
// 2147483647, in any order; a replug without an unplug has nothing to do.
struct PlugCycle {
  uint64_t unplugAfterFrames = 0;  // 0: never
  int64_t replugAfterMs = -1;      // -1: the card stays out
};
// Parses the options that follow a camera's name ("" gives no cycle); false with the reason.
bool ParsePlugCycle(const std::string& options, PlugCycle* cycle, std::string* reason);

class SlotUser {
 public:
  // pulled(card): the card is out (its own removal raised); the caller takes it off the bus.
  // reinsert(card): makes the card that goes back into the slot and puts it on the bus.
  // Both run on the user's thread, without a lock of the user held.
  using Pulled = std::function<void(const std::shared_ptr<Camera>& card)>;
  using Reinsert = std::function<void(const std::shared_ptr<Camera>& removedCard)>;
  // Starts watching the card; does nothing without an unplug in the cycle.
  SlotUser(std::shared_ptr<Camera> card, const PlugCycle& cycle, Pulled pulled, Reinsert reinsert);
  // Stops the user (a pull or a reinsertion not begun is not done) and joins its thread.
  ~SlotUser();
  SlotUser(const SlotUser&) = delete;
  SlotUser& operator=(const SlotUser&) = delete;

 private:
  void Run();
  bool Stopping();
  std::shared_ptr<Camera> m_card;
  const PlugCycle m_cycle;
  Pulled m_pulled;
  Reinsert m_reinsert;
  std::mutex m_lock;  // guards m_stop
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace sim::pcie
