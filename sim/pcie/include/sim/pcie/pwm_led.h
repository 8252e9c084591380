// The FPGA's PWM block of the RGB status LED: a control word, the period, the blue, green and
// red duties; the values take effect when 1 is written to the apply register.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace sim::pcie {

// Byte offsets in the register window.
inline constexpr uint32_t kPwmLedBase = 0xB0000;
inline constexpr uint32_t kPwmLedLength = 0x20;
inline constexpr uint32_t kPwmApply = 0x00;    // 1: take the values below
inline constexpr uint32_t kPwmControl = 0x04;  // the period pair's first word
inline constexpr uint32_t kPwmPeriod = 0x08;
inline constexpr uint32_t kPwmBlue = 0x10;
inline constexpr uint32_t kPwmGreen = 0x14;
inline constexpr uint32_t kPwmRed = 0x18;

struct PwmLedState {
  uint32_t control = 0, period = 0, blue = 0, green = 0, red = 0;
  bool operator==(const PwmLedState&) const = default;
};

class PwmLed {
 public:
  bool Owns(uint64_t offset) const { return offset >= kPwmLedBase && offset < kPwmLedBase + kPwmLedLength; }
  uint32_t Read(uint64_t offset);
  void Write(uint64_t offset, uint32_t value);

  // ---- the test side ----
  // What the LED shows, and every state applied, in order.
  PwmLedState Shown() const;
  std::vector<PwmLedState> Applied() const;
  void ClearApplied();
  // Register writes other than the apply, and a duty above the period when applied.
  uint64_t Writes() const;
  uint64_t Faults() const;

 private:
  mutable std::mutex m_lock;  // guards everything below
  PwmLedState m_pending, m_shown;
  std::vector<PwmLedState> m_applied;
  uint64_t m_writes = 0, m_faults = 0;
};

}  // namespace sim::pcie
