// The board's clock generator on I2C bus 0 (8-bit address 0xE0): two pages of 8-bit registers
// selected by register 255, one register address byte with auto-increment. Register 2 holds the
// base part number, 218 the status (bit 0 calibration in progress, bit 2 input clock lost, bit 4
// PLL loss of lock), 235-237 the frequency calibration results. A soft reset (bit 1 of 246)
// starts locking: the status shows calibration and loss of lock for a set number of reads.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/pcie/i2c_master.h"

namespace sim::pcie {

inline constexpr uint8_t kClockGeneratorAddress = 0xE0;

class ClockGenerator final : public I2cSlave {
 public:
  ClockGenerator();
  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read(bool ack) override;
  void Stop() override;

  struct RegisterWrite {
    uint8_t page, reg, value;
  };
  // The test side: every register write in order, a register by page, the chip's behaviour.
  std::vector<RegisterWrite> Writes() const;
  uint8_t Register(uint8_t page, uint8_t reg) const;
  void SetRegister(uint8_t page, uint8_t reg, uint8_t value);
  void SetInputClockLost(bool lost);
  // Status reads after a soft reset before the PLL reports lock; -1 never locks.
  void SetLockReads(int reads);
  int SoftResets() const;
  // The data byte of a write to this register is not acknowledged (and not taken).
  void RefuseWritesTo(uint8_t page, uint8_t reg);

 private:
  uint8_t Status();
  mutable std::mutex m_lock;  // guards everything below
  std::array<std::array<uint8_t, 256>, 2> m_pages{};
  std::vector<RegisterWrite> m_writes;
  uint8_t m_pointer = 0;
  bool m_addressed = false;  // the register address byte of this write was received
  bool m_inputLost = false;
  int m_lockReads = 3, m_readsLeft = 0, m_resets = 0;
  bool m_locking = false;
  std::vector<std::pair<uint8_t, uint8_t>> m_refused;  // page, register
};

}  // namespace sim::pcie
