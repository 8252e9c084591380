// The FPGA's IEEE 1588 timer: time and sub-count that tests set, a reset bit that clears itself
// (loading the preload value and sub-count when bit 30 is set, else 0), the fractional divider at
// 0x04/0x08. The offset registers 0x14-0x1C are kept as written; the time does not run.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim::pcie {

inline constexpr uint32_t kIeeeTimerBase = 0x70000;
inline constexpr uint32_t kIeeeTimerLength = 0x30;

class Ieee1588Timer {
 public:
  bool Owns(uint64_t offset) const { return offset >= kIeeeTimerBase && offset < kIeeeTimerBase + kIeeeTimerLength; }
  uint32_t Read(uint64_t offset);
  void Write(uint64_t offset, uint32_t value);
  void SetTime(uint64_t time, uint32_t subCount);
  uint64_t Time() const;
  uint32_t SubCount() const;
  uint32_t Denominator() const;
  uint32_t NumeratorMinusOne() const;
  // What the hardware cannot run: a divider denominator of 0.
  std::vector<std::string> Faults() const;

 private:
  mutable std::mutex m_lock;  // guards everything below
  uint32_t m_control = 0, m_modulo = 0, m_increment = 0;
  uint64_t m_preload = 0, m_time = 0;
  uint32_t m_subCount = 0, m_subLoad = 0;
  uint32_t m_addHigh = 0, m_addLow = 0, m_addSub = 0;
  std::vector<std::string> m_faults;
};

}  // namespace sim::pcie
