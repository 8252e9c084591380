// The FPGA's byte-wise SPI master in the register window: a chip-select register, a data
// register that shifts one byte out and one in, and the received byte with its valid flag.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "sim/pcie/spi_flash.h"

namespace sim::pcie {

// Byte offsets in the register window.
inline constexpr uint32_t kSpiMasterBase = 0x4100;
inline constexpr uint32_t kSpiMasterLength = 0x20;
inline constexpr uint32_t kSpiControl = 0x00;  // bit 0 direct chip-select control, bit 31 reset
inline constexpr uint32_t kSpiSelect = 0x04;   // 1 selects the flash, 0 releases it
inline constexpr uint32_t kSpiData = 0x08;     // write: shift this byte out
inline constexpr uint32_t kSpiReceive = 0x0C;  // bits 0-7 the byte shifted in, bit 8 valid
inline constexpr uint32_t kSpiReceiveValid = 0x100;

class SpiMaster {
 public:
  bool Owns(uint64_t offset) const { return offset >= kSpiMasterBase && offset < kSpiMasterBase + kSpiMasterLength; }
  uint32_t Read(uint64_t offset);
  void Write(uint64_t offset, uint32_t value);
  // No flash: the bus floats and every byte reads 0xFF.
  void Attach(std::shared_ptr<SpiFlash> flash);
  std::shared_ptr<SpiFlash> Flash() const;

 private:
  mutable std::mutex m_lock;  // guards everything below
  std::shared_ptr<SpiFlash> m_flash;
  uint32_t m_control = 0;
  bool m_selected = false;
  uint32_t m_received = 0;
};

}  // namespace sim::pcie
