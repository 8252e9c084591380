// The user at the camera's slot: the pull after N frames and the reinsertion MS milliseconds later.
#include "sim/pcie/slot_user.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "sim/pcie/camera.h"

namespace sim::pcie {

namespace {

bool ParseOption(const std::string& text, PlugCycle* cycle, std::string* reason) {
  const size_t eq = text.find('=');
  const std::string key = text.substr(0, eq);
  if (key != "unplug" && key != "replug") {
    *reason = "option \"@" + text + "\" is neither @unplug=N nor @replug=MS";
    return false;
  }
  char* end = nullptr;
  const long long v = eq == std::string::npos ? 0 : std::strtoll(text.c_str() + eq + 1, &end, 10);
  // The missing '=' is tested first because end is still null then. "5x" fails on the leftover
  // text, and a number too large for strtoll saturates and fails the upper bound.
  if (eq == std::string::npos || eq + 1 == text.size() || *end != '\0' || v < 1 || v > 0x7FFFFFFF) {
    *reason = "option \"@" + text + "\" needs a whole number from 1 to 2147483647";
    return false;
  }
  if (key == "unplug") cycle->unplugAfterFrames = static_cast<uint64_t>(v);
  else cycle->replugAfterMs = v;
  return true;
}

}  // namespace

// Options are applied one by one, so after a false result *cycle may hold those before the bad
// one. A repeated option overwrites the earlier value.
bool ParsePlugCycle(const std::string& options, PlugCycle* cycle, std::string* reason) {
  *cycle = PlugCycle();
  if (options.empty()) return true;
  if (options[0] != '@') {
    *reason = "\"" + options + "\" does not start with @";
    return false;
  }
  // The <= lets an empty last option reach ParseOption, which refuses it: both "@" and
  // "@unplug=5@" fail.
  for (size_t begin = 1; begin <= options.size();) {
    const size_t end = std::min(options.find('@', begin), options.size());
    if (!ParseOption(options.substr(begin, end - begin), cycle, reason)) return false;
    begin = end + 1;
  }
  return true;
}

SlotUser::SlotUser(std::shared_ptr<Camera> card, const PlugCycle& cycle, Pulled pulled, Reinsert reinsert)
    : m_card(std::move(card)), m_cycle(cycle), m_pulled(std::move(pulled)), m_reinsert(std::move(reinsert)) {
  // With no frame count there is no thread, and neither callback runs.
  if (m_cycle.unplugAfterFrames != 0) m_thread = std::thread([this] { Run(); });
}

SlotUser::~SlotUser() {
  {
    // Setting m_stop under the lock keeps Run from missing the wake-up between testing the flag
    // and going to sleep.
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  // Run uses the members, so it must have ended before they are destroyed. The callbacks run on
  // that thread and must not destroy this object.
  if (m_thread.joinable()) m_thread.join();
}

bool SlotUser::Stopping() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_stop;
}

void SlotUser::Run() {
  while (!m_card->Engine().WaitDelivered(m_cycle.unplugAfterFrames, 100))
    if (Stopping()) return;
  if (Stopping()) return;
  // The card raises its own removal; the bus then no longer lists it.
  m_card->SurpriseRemove();
  m_pulled(m_card);
  // A negative delay leaves the card out for good; ParseOption accepts only 1 and up.
  if (m_cycle.replugAfterMs < 0) return;
  {
    std::unique_lock<std::mutex> guard(m_lock);
    // A true result means a stop, which cancels the reinsertion; false means the delay has passed.
    // The lock is released before the callback runs.
    if (m_wake.wait_for(guard, std::chrono::milliseconds(m_cycle.replugAfterMs), [this] { return m_stop; })) return;
  }
  m_reinsert(m_card);
}

}  // namespace sim::pcie
