// The FPGA's byte-wise SPI master in the register window: a configuration and a timing word,
// transfers of 1-4 bytes whose register address gives the length and whether the chip stays
// selected after them, and the FPGA configuration port (a restart from another flash image).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/pcie/spi_flash.h"

namespace sim::pcie {

// Byte offsets in the register window.
inline constexpr uint32_t kSpiMasterBase = 0x80000;
inline constexpr uint32_t kSpiMasterLength = 0x60;
inline constexpr uint32_t kSpiConfig = 0x00;      // bit 23 drives the chip select directly
inline constexpr uint32_t kSpiTiming = 0x04;      // bits 16-23 and 0-7
inline constexpr uint32_t kSpiConfigPort = 0x0C;  // the FPGA's configuration port
// n bytes (1-4, first byte in the low bits) at 0x3C + 4n release the chip after them, at
// 0x4C + 4n keep it selected (0x5C: four bytes, the data FIFO). A read of these addresses
// clocks n bytes in: at 0x5C little-endian, else in the word's top n bytes.
inline constexpr uint32_t kSpiClose = 0x3C;
inline constexpr uint32_t kSpiHold = 0x4C;
inline constexpr uint32_t kSpiFifo = 0x5C;

class SpiMaster {
 public:
  bool Owns(uint64_t offset) const { return offset >= kSpiMasterBase && offset < kSpiMasterBase + kSpiMasterLength; }
  uint32_t Read(uint64_t offset);
  void Write(uint64_t offset, uint32_t value);
  // No flash: the bus floats and every byte reads 0xFF.
  void Attach(std::shared_ptr<SpiFlash> flash);
  std::shared_ptr<SpiFlash> Flash() const;
  uint32_t Config() const;
  uint32_t Timing() const;
  // Image addresses of the restarts the configuration port was given (sync word, warm-boot
  // start address, IPROG).
  std::vector<uint32_t> Reboots() const;

 private:
  // n bytes of a transfer at this offset, and whether the chip stays selected; n 0: not a transfer.
  static uint32_t Bytes(uint64_t at, bool* hold);
  uint8_t Shift(uint8_t out);
  void Release(bool hold);
  void ConfigPort(uint32_t word);
  mutable std::mutex m_lock;  // guards everything below
  std::shared_ptr<SpiFlash> m_flash;
  uint32_t m_config = 0;
  uint32_t m_timing = 0;
  bool m_selected = false;
  std::vector<uint32_t> m_port;  // configuration-port words since the last sync
  std::vector<uint32_t> m_reboots;
};

}  // namespace sim::pcie
