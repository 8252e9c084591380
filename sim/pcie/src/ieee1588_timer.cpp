// The IEEE 1588 timer model.
#include "sim/pcie/ieee1588_timer.h"

#include <cmath>

namespace sim::pcie {

namespace {
// Derives the timer value from the host clock on demand instead of ticking. Advance converts the
// time since m_since into clocks and then into units of m_time, with m_subCount holding the
// remainder. Whatever reads the time or changes its rate calls Advance first, under m_lock, so
// past time is counted at the old settings.
constexpr uint32_t kReset = 0x80000000u, kPreloadOnReset = 0x40000000u;
}

Ieee1588Timer::Ieee1588Timer() : m_since(Clock::now()) {}

void Ieee1588Timer::Advance() {
  const Clock::time_point now = Clock::now();
  const double elapsedNs = std::chrono::duration<double, std::nano>(now - m_since).count();
  m_since = now;
  // m_since has already moved, so time spent held is never made up later.
  if (m_held || elapsedNs <= 0) return;
  const double clocks = elapsedNs * (kIeeeTimerClockHz / 1e9) * (1.0 + m_ppm * 1e-6) + m_clockFraction;
  const double whole = std::floor(clocks);
  // The fraction is carried over, so frequent reads lose no clocks.
  m_clockFraction = clocks - whole;
  // Each clock adds the denominator to the sub-count; a numerator's worth of it is one unit.
  const unsigned __int128 numerator = uint64_t{m_increment} + 1;
  const unsigned __int128 sub = m_subCount + static_cast<unsigned __int128>(whole) * m_modulo;
  // With m_increment 4 the numerator is 5; at m_modulo 2, three clocks from sub-count 0 give 6, so
  // m_time gains 1 and 1 remains.
  m_time += static_cast<uint64_t>(sub / numerator);
  m_subCount = static_cast<uint32_t>(sub % numerator);
}

uint32_t Ieee1588Timer::Read(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  switch (offset - kIeeeTimerBase) {
    case 0x00: return m_control;
    case 0x04: return m_modulo;
    case 0x08: return m_increment;
    case 0x0C: return static_cast<uint32_t>(m_preload >> 32);
    case 0x10: return static_cast<uint32_t>(m_preload);
    case 0x20:
      Advance();
      // Reading the low word latches the rest, so 0x20 must be read before 0x24 and 0x28 for the
      // three to belong together.
      m_latchedHigh = static_cast<uint32_t>(m_time >> 32);
      m_latchedSub = m_subCount;
      return static_cast<uint32_t>(m_time);
    case 0x24: return m_latchedHigh;
    case 0x14: return m_addHigh;
    case 0x18: return m_addLow;
    case 0x1C: return m_addSub;
    case 0x28: return m_latchedSub;
    default: return 0;
  }
}

void Ieee1588Timer::Write(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  Advance();  // what ran so far ran at the divider in force until now
  switch (offset - kIeeeTimerBase) {
    case 0x00:
      m_control = value & ~kReset;
      // The reset bit acts once and is not stored. 0xC0000000 loads m_preload and m_subLoad,
      // 0x80000000 clears to 0.
      if (value & kReset) {
        m_time = (value & kPreloadOnReset) ? m_preload : 0;
        m_subCount = (value & kPreloadOnReset) ? m_subLoad : 0;
      }
      break;
    case 0x04:
      m_modulo = value;
      if (value == 0) m_faults.push_back("divider denominator 0");
      break;
    case 0x08: m_increment = value; break;
    case 0x0C: m_preload = (m_preload & 0xFFFFFFFFull) | uint64_t(value) << 32; break;
    case 0x10: m_preload = (m_preload & ~0xFFFFFFFFull) | value; break;
    case 0x14: m_addHigh = value; break;
    case 0x18: m_addLow = value; break;
    case 0x1C: m_addSub = value; break;
    case 0x28: m_subLoad = value; break;
    default: break;
  }
}

void Ieee1588Timer::SetTime(uint64_t time, uint32_t subCount) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Brings m_since up to now; otherwise earlier elapsed time would be added to the new value.
  Advance();
  m_time = time;
  m_subCount = subCount;
}

uint64_t Ieee1588Timer::Time() {
  std::lock_guard<std::mutex> guard(m_lock);
  Advance();
  return m_time;
}

uint32_t Ieee1588Timer::SubCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  Advance();
  return m_subCount;
}

void Ieee1588Timer::SetOscillatorPpm(double ppm) {
  std::lock_guard<std::mutex> guard(m_lock);
  Advance();
  m_ppm = ppm;
}

void Ieee1588Timer::Hold(bool held) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Runs under the old m_held: a hold counts the time up to now, a release discards the held time.
  Advance();
  m_held = held;
}

uint32_t Ieee1588Timer::Denominator() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_modulo;
}

uint32_t Ieee1588Timer::NumeratorMinusOne() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_increment;
}

std::vector<std::string> Ieee1588Timer::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

}  // namespace sim::pcie
