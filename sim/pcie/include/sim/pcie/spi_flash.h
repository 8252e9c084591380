// An SPI NOR flash on the FPGA's SPI master: identification, status with write-in-progress,
// read, page program (wrapping within its page, clearing bits only), sector erase and the
// 4-byte address commands, optionally kept in a file so that its contents outlive the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim::pcie {

struct SpiFlashChip {
  uint8_t id[6] = {0x20, 0xBA, 0x18, 0x10, 0x40, 0x00};  // Read Identification answer
  uint32_t sizeBytes = 16u << 20;
  uint32_t sectorBytes = 64u << 10;
  uint32_t pageBytes = 256;
  uint32_t programPolls = 1;  // status reads that show write in progress after a page program
  uint32_t erasePolls = 2;    // ... after a sector erase
};

class SpiFlash {
 public:
  // With a file path the contents live in that file (created erased when missing or of another
  // size) and every program or erase is in it at once, so a killed process leaves what it wrote.
  explicit SpiFlash(const SpiFlashChip& chip = SpiFlashChip(), const std::string& file = std::string());
  ~SpiFlash();
  SpiFlash(const SpiFlash&) = delete;
  SpiFlash& operator=(const SpiFlash&) = delete;
  bool Ready() const { return m_data != nullptr; }

  // ---- the bus side: chip select and one byte in each direction ----
  void Select();
  uint8_t Transfer(uint8_t out);
  void Deselect();  // a program or erase starts here, as on a real chip

  // ---- the test side ----
  const SpiFlashChip& Chip() const { return m_chip; }
  std::vector<uint8_t> Contents(uint32_t address, uint32_t length) const;
  void Fill(uint32_t address, const std::vector<uint8_t>& bytes);  // without programming rules
  // Cells that cannot be programmed: these bits of the byte stay 1 (a worn cell).
  void SetStuckBits(uint32_t address, uint8_t mask);
  // The chip stays busy for ever (a hung program or erase).
  void SetStuckBusy(bool on);
  // A power cut: after this many more units of work (a programmed byte, or one sector erase) the
  // chip loses power; an erase cut short leaves the first half of its sector erased. Until
  // PowerRestored, programs and erases do nothing.
  void CutPowerAfter(uint64_t units);
  void PowerRestored();
  bool PowerCut() const;
  // Units of work done so far (programmed bytes and sector erases).
  uint64_t WorkDone() const;
  // Every command byte the chip received, one entry per selection.
  std::vector<std::vector<uint8_t>> Commands() const;
  void ClearCommands();
  uint32_t PagePrograms() const;

 private:
  uint32_t AddressBytes(uint8_t opcode) const;
  void Execute();
  mutable std::mutex m_lock;  // guards everything below
  const SpiFlashChip m_chip;
  uint8_t* m_data = nullptr;
  std::vector<uint8_t> m_memory;
  int m_fd = -1;
  bool m_selected = false;
  std::vector<uint8_t> m_command;  // bytes of the current selection
  uint32_t m_readAddress = 0;
  bool m_writeEnabled = false;
  bool m_fourByteMode = false;
  uint32_t m_busyPolls = 0;
  bool m_stuckBusy = false;
  uint32_t m_pagePrograms = 0;
  bool m_cutArmed = false;
  bool m_powerCut = false;
  uint64_t m_unitsLeft = 0;
  uint64_t m_workDone = 0;
  std::map<uint32_t, uint8_t> m_stuck;
  std::vector<std::vector<uint8_t>> m_log;
};

}  // namespace sim::pcie
