// The FPGA's IEEE 1588 timer. It runs by itself from the board's 90 MHz oscillator through its
// fractional divider (0x04 denominator, 0x08 numerator - 1): each clock adds the denominator to
// the sub-count, and every numerator's worth of it is one time unit. With a denominator of 0 (its
// state before the driver programs it) the time stands. A reset bit (31) clears itself and loads
// the preload value and sub-count when bit 30 is set, else 0. Reading the time's low word latches
// the high word and the sub-count, so that a burst of 0x20-0x28 reads one instant. The offset
// registers 0x14-0x1C are kept as written.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim::pcie {

inline constexpr uint32_t kIeeeTimerBase = 0x70000;
inline constexpr uint32_t kIeeeTimerLength = 0x30;
inline constexpr uint32_t kIeeeTimerClockHz = 90000000;

class Ieee1588Timer {
 public:
  using Clock = std::chrono::steady_clock;

  Ieee1588Timer();
  bool Owns(uint64_t offset) const { return offset >= kIeeeTimerBase && offset < kIeeeTimerBase + kIeeeTimerLength; }
  uint32_t Read(uint64_t offset);
  void Write(uint64_t offset, uint32_t value);

  // ---- the test side ----
  // The time and sub-count from now on (the timer keeps running from them).
  void SetTime(uint64_t time, uint32_t subCount);
  // The time and sub-count now.
  uint64_t Time();
  uint32_t SubCount();
  // The oscillator off its nominal 90 MHz by ppm parts per million, as a board's crystal is.
  void SetOscillatorPpm(double ppm);
  // Stops the oscillator (the time stands where it is) or lets it run again.
  void Hold(bool held);
  uint32_t Denominator() const;
  uint32_t NumeratorMinusOne() const;
  // What the hardware cannot run: a divider denominator of 0.
  std::vector<std::string> Faults() const;

 private:
  // Brings the time and sub-count up to now at the divider in force.
  void Advance();

  mutable std::mutex m_lock;  // guards everything below
  uint32_t m_control = 0, m_modulo = 0, m_increment = 0;
  uint64_t m_preload = 0, m_time = 0;
  uint32_t m_subCount = 0, m_subLoad = 0;
  uint32_t m_latchedHigh = 0, m_latchedSub = 0;
  uint32_t m_addHigh = 0, m_addLow = 0, m_addSub = 0;
  Clock::time_point m_since;  // the instant m_time and m_subCount hold for
  double m_clockFraction = 0;  // part of an oscillator clock not yet counted
  double m_ppm = 0;
  bool m_held = false;
  std::vector<std::string> m_faults;
};

}  // namespace sim::pcie
