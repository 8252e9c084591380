// A serial EEPROM on an I2C bus (256 bytes, one address byte, 8-byte pages): the address counter,
// the write cycle during which it does not acknowledge its address, a write-protected range, and
// a scripted loss of the bus after a number of bytes (power or link gone mid-write). Optionally its
// contents live in a file, so that they outlive the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pcie/i2c_master.h"

namespace sim::pcie {

class Eeprom final : public I2cSlave {
 public:
  explicit Eeprom(size_t size = 256, uint8_t fill = 0xFF) : m_memory(size, fill) {}
  // With a file: the contents it holds when it has the EEPROM's size (else the fill), and every
  // programmed write and Load replaces it whole (written beside it, then renamed over it), so that
  // a process killed at any point leaves the old or the new contents.
  Eeprom(size_t size, uint8_t fill, const std::string& file);
  // The contents came from the file.
  bool FromFile() const { return m_fromFile; }

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read(bool ack) override;
  void Stop() override;

  // The test side.
  std::vector<uint8_t> Contents() const;
  void Load(size_t offset, const std::vector<uint8_t>& bytes);
  // Address polls left unacknowledged after each programmed write (the write cycle).
  void SetWriteCyclePolls(int polls) { m_cyclePolls.store(polls); }
  // Writes into [from, to) are acknowledged and dropped, as with the WP pin tied high.
  void SetWriteProtected(size_t from, size_t to);
  // After this many more programmed bytes the device answers nothing at all (power gone); -1
  // never. Power given back to a device that was gone starts it idle, its write cycle over.
  void FailAfterBytes(int bytes);
  uint64_t BytesProgrammed() const { return m_programmed.load(); }

 private:
  bool Gone() const { return m_failAfter.load() == 0; }
  void Save();                // m_lock held
  mutable std::mutex m_lock;  // guards the memory, the page buffer and the pointer
  std::vector<uint8_t> m_memory;
  const std::string m_file;
  bool m_fromFile = false, m_saveFailed = false;
  std::vector<std::pair<size_t, uint8_t>> m_pending;  // bytes received, programmed at the stop
  size_t m_pointer = 0;
  bool m_addressPhase = false;
  int m_busyPolls = 0;
  size_t m_protectFrom = 0, m_protectTo = 0;
  std::atomic<int> m_cyclePolls{2};
  std::atomic<int> m_failAfter{-1};
  std::atomic<uint64_t> m_programmed{0};
};

}  // namespace sim::pcie
