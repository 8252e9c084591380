// The simulated byte-wise SPI master: transfers by register address, the configuration port.
#include "sim/pcie/spi_master.h"

namespace sim::pcie {

// The offset itself encodes the transfer: 4 * n past kSpiClose moves n bytes and then releases the
// chip, 4 * n past kSpiHold moves n bytes and keeps it selected. 0 means the offset is no
// transfer.
uint32_t SpiMaster::Bytes(uint64_t at, bool* hold) {
  if (at > kSpiClose && at <= kSpiFifo && at % 4 == 0) {
    *hold = at > kSpiHold;
    return static_cast<uint32_t>(*hold ? (at - kSpiHold) / 4 : (at - kSpiClose) / 4);
  }
  return 0;
}

// The first byte selects the chip, so held transfers join into one flash command. With no flash
// attached the answer is 0xFF.
uint8_t SpiMaster::Shift(uint8_t out) {
  if (!m_selected) {
    m_selected = true;
    if (m_flash) m_flash->Select();
  }
  return m_flash ? m_flash->Transfer(out) : 0xFF;
}

void SpiMaster::Release(bool hold) {
  if (hold || !m_selected) return;
  m_selected = false;
  // Deselecting is what makes the flash carry out a program or erase.
  if (m_flash) m_flash->Deselect();
}

uint32_t SpiMaster::Read(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint64_t at = offset - kSpiMasterBase;
  if (at == kSpiConfig) return m_config;
  if (at == kSpiTiming) return m_timing;
  bool hold = false;
  const uint32_t n = Bytes(at, &hold);
  if (n == 0) return 0;
  uint32_t word = 0;
  for (uint32_t i = 0; i < n; ++i) word |= uint32_t{Shift(0)} << (8 * i);
  Release(hold);
  // The first byte received is the lowest, and short reads are moved to the top of the word: 0x12
  // then 0x34 return 0x34120000.
  return n == 4 ? word : word << (8 * (4 - n));
}

void SpiMaster::Write(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint64_t at = offset - kSpiMasterBase;
  if (at == kSpiConfig) m_config = value;
  if (at == kSpiTiming) m_timing = value & 0x00FF00FF;
  if (at == kSpiConfigPort) ConfigPort(value);
  bool hold = false;
  const uint32_t n = Bytes(at, &hold);
  for (uint32_t i = 0; i < n; ++i) Shift(static_cast<uint8_t>(value >> (8 * i)));
  // Accesses to other registers must not release a chip held between transfers.
  if (n) Release(hold);
}

void SpiMaster::ConfigPort(uint32_t word) {
  // The sync word restarts the record, so a reboot is recognised only by words counted from it;
  // m_port[3] is then the address.
  if (word == 0xAA995566) m_port.clear();
  m_port.push_back(word);
  // sync, NOOP-type header, write WBSTAR, address, write CMD, IPROG
  if (word == 0x0000000F && m_port.size() >= 6 && m_port[0] == 0xAA995566 && m_port[2] == 0x30020001 &&
      m_port[4] == 0x30008001)
    m_reboots.push_back(m_port[3]);
}

void SpiMaster::Attach(std::shared_ptr<SpiFlash> flash) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_flash = std::move(flash);
  // Clearing the flag makes the next transfer select the new flash, which starts a fresh command
  // there.
  m_selected = false;
}

std::shared_ptr<SpiFlash> SpiMaster::Flash() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_flash;
}

uint32_t SpiMaster::Config() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_config;
}

uint32_t SpiMaster::Timing() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_timing;
}

std::vector<uint32_t> SpiMaster::Reboots() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_reboots;
}

}  // namespace sim::pcie
