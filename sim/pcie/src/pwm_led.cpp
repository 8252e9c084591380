/*
 * Models a three-colour LED driver with double-buffered settings. Register writes collect in a
 * pending state, and writing 1 to the apply register copies it to the shown state and appends it
 * to a history. One mutex guards both states, the history and the counters.
 */
#include "sim/pcie/pwm_led.h"

namespace sim::pcie {

// Returns pending values, which may not be shown yet.
uint32_t PwmLed::Read(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  switch (offset - kPwmLedBase) {
    case kPwmControl: return m_pending.control;
    case kPwmPeriod: return m_pending.period;
    case kPwmBlue: return m_pending.blue;
    case kPwmGreen: return m_pending.green;
    case kPwmRed: return m_pending.red;
    default: return 0;
  }
}

void PwmLed::Write(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  switch (offset - kPwmLedBase) {
    case kPwmApply:
      if (value != 1) return;
      // A duty longer than the period counts as one fault per apply, and the state is applied
      // regardless.
      if (m_pending.blue > m_pending.period || m_pending.green > m_pending.period || m_pending.red > m_pending.period)
        ++m_faults;
      m_shown = m_pending;
      m_applied.push_back(m_shown);
      return;
    case kPwmControl: m_pending.control = value; break;
    case kPwmPeriod: m_pending.period = value; break;
    case kPwmBlue: m_pending.blue = value; break;
    case kPwmGreen: m_pending.green = value; break;
    case kPwmRed: m_pending.red = value; break;
    default: break;
  }
  // Apply writes return earlier and are not counted; unknown offsets are.
  ++m_writes;
}

PwmLedState PwmLed::Shown() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_shown;
}
std::vector<PwmLedState> PwmLed::Applied() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_applied;
}
// Restarts the history and write count but keeps the faults and both states.
void PwmLed::ClearApplied() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_applied.clear();
  m_writes = 0;
}
uint64_t PwmLed::Writes() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_writes;
}
uint64_t PwmLed::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

}  // namespace sim::pcie
