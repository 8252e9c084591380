// The LVDS receiver's phase and error model.
#include "sim/pcie/lvds_receiver.h"

namespace sim::pcie {

namespace {
// C++ remainders keep the sign of the dividend; this one stays in 0 to period - 1, so -3 with
// period 8 gives 5.
int64_t Modulo(int64_t value, int64_t period) { return ((value % period) + period) % period; }
}  // namespace

// The control phase wraps with the period, while the output phase is compared unwrapped. Four
// lanes in error give 0x000F0001.
uint32_t LvdsReceiver::Errors() const {
  const bool goodControl = m_goodCount > 0 && Modulo(m_control - m_goodFirst, m_period) < m_goodCount;
  const bool badOutput = m_output >= m_badOutputFirst && m_output < m_badOutputFirst + m_badOutputCount;
  if (goodControl && !badOutput) return 0;
  const uint32_t lanes = m_lanes >= 16 ? 0xFFFFu : (1u << m_lanes) - 1;
  return lanes << 16 | 1u;
}

uint32_t LvdsReceiver::Read(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (offset != kLvdsErrors) return 0;
  // Reading clears the latched errors, but a phase that is still bad reports again.
  const uint32_t value = m_sticky | Errors();
  m_sticky = 0;
  return value;
}

void LvdsReceiver::Write(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  const int64_t step = (value & 1) ? -1 : 1;
  if (offset == kControlPhaseStep) m_control += step;
  else if (offset == kOutputPhaseStep) m_output += step;
  else return;
  // Latches errors at each position stepped through, so passing a bad phase shows up even if the
  // final one is good.
  m_sticky |= Errors();
}

void LvdsReceiver::SetGoodWindow(int64_t first, int64_t count, int64_t period) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Modulo() divides by the period, so it must stay positive.
  m_period = period > 0 ? period : 1;
  m_goodFirst = first;
  m_goodCount = count;
}

void LvdsReceiver::SetOutputBadWindow(int64_t first, int64_t count) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_badOutputFirst = first;
  m_badOutputCount = count;
}

void LvdsReceiver::SetLanes(uint32_t lanes) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_lanes = lanes;
}

int64_t LvdsReceiver::ControlPhase() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_control;
}

int64_t LvdsReceiver::OutputPhase() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_output;
}

int64_t LvdsReceiver::ControlPhaseInPeriod() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return Modulo(m_control, m_period);
}

}  // namespace sim::pcie
