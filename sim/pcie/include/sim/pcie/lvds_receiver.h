// The sensor controller's LVDS receiver as its clocking sets it: the phase-step registers of the
// sensor-control clock (0x200C0) and the output clock (0x200C4), each write one step (0 forward,
// 1 back), and the sticky receive error bits at 0x20410 (bit 0 summary, bits 16.. per lane).
// The lanes receive cleanly while the control phase lies in a window of good phases (modulo the
// phase period) and the output phase outside a window of bad ones; the error bits keep every
// failure since the last read.
#pragma once

#include <cstdint>
#include <mutex>

namespace sim::pcie {

inline constexpr uint32_t kControlPhaseStep = 0x200C0, kOutputPhaseStep = 0x200C4, kLvdsErrors = 0x20410;

class LvdsReceiver {
 public:
  static bool Owns(uint64_t offset) {
    return offset == kControlPhaseStep || offset == kOutputPhaseStep || offset == kLvdsErrors;
  }
  uint32_t Read(uint64_t offset);
  void Write(uint64_t offset, uint32_t value);

  // The test side. Good control phases: [first, first + count) modulo period; count 0: none.
  void SetGoodWindow(int64_t first, int64_t count, int64_t period = 720);
  // Output phases [first, first + count) (not wrapped) fail every lane; count 0: none.
  void SetOutputBadWindow(int64_t first, int64_t count);
  void SetLanes(uint32_t lanes);
  // Net steps taken so far (forward positive).
  int64_t ControlPhase() const;
  int64_t OutputPhase() const;
  // The control phase modulo the period.
  int64_t ControlPhaseInPeriod() const;

 private:
  uint32_t Errors() const;
  mutable std::mutex m_lock;  // guards everything below
  int64_t m_control = 0, m_output = 0;
  int64_t m_goodFirst = 0, m_goodCount = 720, m_period = 720;
  int64_t m_badOutputFirst = 0, m_badOutputCount = 0;
  uint32_t m_lanes = 4;
  uint32_t m_sticky = 0;
};

}  // namespace sim::pcie
