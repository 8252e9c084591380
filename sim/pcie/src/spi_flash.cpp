// The simulated SPI NOR flash: command decoding, programming rules and its file.
#include "sim/pcie/spi_flash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/file.h"

namespace sim::pcie {

namespace {
enum Opcode : uint8_t {
  kWriteEnable = 0x06,
  kWriteDisable = 0x04,
  kReadStatus = 0x05,
  kReadId = 0x9F,
  kRead = 0x03,
  kRead4 = 0x13,
  kProgram = 0x02,
  kProgram4 = 0x12,
  kSectorErase = 0xD8,
  kSectorErase4 = 0xDC,
  kEnter4ByteMode = 0xB7,
  kExit4ByteMode = 0xE9,
};
}  // namespace

// Without a file the erased chip lives in m_memory. With one, a failed step leaves m_data null;
// Transfer then answers 0xFF and Deselect runs nothing.
SpiFlash::SpiFlash(const SpiFlashChip& chip, const std::string& file) : m_chip(chip) {
  if (file.empty()) {
    m_memory.assign(chip.sizeBytes, 0xFF);
    m_data = m_memory.data();
    return;
  }
  // A missing file (or one of another size) becomes an erased chip whole, in one step, so that a
  // process killed meanwhile leaves no half-erased one behind.
  struct stat st = {};
  if ((stat(file.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != chip.sizeBytes) &&
      !platform::ReplaceFile(file, std::string(chip.sizeBytes, '\xFF'), {0600}))
    return;
  m_fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (m_fd < 0) return;
  // The shared mapping carries each program and erase into the file, so the contents outlast this
  // object.
  void* map = mmap(nullptr, chip.sizeBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
  if (map == MAP_FAILED) return;
  m_data = static_cast<uint8_t*>(map);
}

SpiFlash::~SpiFlash() {
  if (m_fd >= 0) {
    // Only a mapping is released here; without a file m_data points into m_memory, which frees
    // itself.
    if (m_data) munmap(m_data, m_chip.sizeBytes);
    close(m_fd);
  }
}

void SpiFlash::Select() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_selected = true;
  // An empty command makes the next transferred byte the opcode.
  m_command.clear();
}

uint32_t SpiFlash::AddressBytes(uint8_t opcode) const {
  // These opcodes carry four address bytes in either mode; the others follow m_fourByteMode.
  if (opcode == kRead4 || opcode == kProgram4 || opcode == kSectorErase4) return 4;
  return m_fourByteMode ? 4 : 3;
}

// Each byte is recorded and answered at once, but a program or erase acts only at Deselect. The
// opcode is at index 0, so answers begin at index 1.
uint8_t SpiFlash::Transfer(uint8_t out) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_selected || m_data == nullptr) return 0xFF;
  m_command.push_back(out);
  const size_t index = m_command.size() - 1;
  if (index == 0) return 0xFF;
  const uint8_t opcode = m_command[0];
  const bool busy = m_busyPolls > 0 || m_stuckBusy;
  switch (opcode) {
    case kReadId: return index <= 6 ? m_chip.id[index - 1] : 0x00;
    case kReadStatus: {
      const uint8_t status = (busy ? 0x01 : 0x00) | (m_writeEnabled ? 0x02 : 0x00);
      // Busy time passes by status bytes read, not by the clock: with erasePolls at 3, three of
      // them report busy and the fourth ready. m_stuckBusy does not run down.
      if (m_busyPolls > 0) --m_busyPolls;
      return status;
    }
    case kRead:
    case kRead4: {
      const uint32_t n = AddressBytes(opcode);
      // The last address byte completes the address, high byte first: 03 01 02 03 reads from
      // 0x010203, and data starts with the following byte.
      if (index == n) {
        uint32_t address = 0;
        for (uint32_t i = 1; i <= n; ++i) address = address << 8 | m_command[i];
        m_readAddress = address;
      }
      // While busy the read address does not advance.
      if (index <= n || busy) return 0xFF;
      // A read runs on across pages and sectors and wraps from the chip's end to 0.
      return m_data[m_readAddress++ % m_chip.sizeBytes];
    }
    default: return 0xFF;
  }
}

void SpiFlash::Deselect() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_selected) return;
  m_selected = false;
  if (m_command.empty() || m_data == nullptr) return;
  // The log also keeps commands that Execute then ignores, for instance while busy.
  m_log.push_back(m_command);
  Execute();
}

// Deselect calls this with m_lock held, a non-empty command and m_data set.
void SpiFlash::Execute() {
  const uint8_t opcode = m_command[0];
  if ((m_busyPolls > 0 || m_stuckBusy) && opcode != kReadStatus && opcode != kReadId) return;  // ignored while busy
  switch (opcode) {
    case kWriteEnable: m_writeEnabled = true; return;
    case kWriteDisable: m_writeEnabled = false; return;
    case kEnter4ByteMode: m_fourByteMode = true; return;
    case kExit4ByteMode: m_fourByteMode = false; return;
    default: break;
  }
  const bool program = opcode == kProgram || opcode == kProgram4;
  const bool erase = opcode == kSectorErase || opcode == kSectorErase4;
  if (!program && !erase) return;
  // After a power cut, programs and erases do nothing until PowerRestored.
  if (m_powerCut) return;
  const uint32_t n = AddressBytes(opcode);
  // A command refused here, unlike an accepted one, does not use up the write enable.
  if (!m_writeEnabled || m_command.size() < 1 + n) return;
  uint32_t address = 0;
  for (uint32_t i = 1; i <= n; ++i) address = address << 8 | m_command[i];
  address %= m_chip.sizeBytes;
  // One write enable covers a single program or erase, even one that the power cut interrupts.
  m_writeEnabled = false;
  if (erase) {
    // The mask needs a power-of-two sector size: with 64 KiB sectors, 0x12345 gives 0x10000.
    uint8_t* sector = m_data + (address & ~(m_chip.sectorBytes - 1));
    // The interrupted erase clears just the first half of the sector and is not counted as work.
    if (m_cutArmed && m_unitsLeft == 0) {
      memset(sector, 0xFF, m_chip.sectorBytes / 2);
      m_powerCut = true;
      return;
    }
    if (m_cutArmed) --m_unitsLeft;
    ++m_workDone;
    memset(sector, 0xFF, m_chip.sectorBytes);
    m_busyPolls = m_chip.erasePolls;
    return;
  }
  // Past the page's end the address wraps to its start; of more than a page the last bytes stay.
  const uint32_t page = address & ~(m_chip.pageBytes - 1);
  const size_t count = m_command.size() - 1 - n;
  // With 256-byte pages, 300 data bytes skip the first 44, which later ones would have replaced.
  const size_t skip = count > m_chip.pageBytes ? count - m_chip.pageBytes : 0;
  for (size_t i = skip; i < count; ++i) {
    // In a 256-byte page, data starting at offset 0xF0 puts byte 16 at offset 0.
    const uint32_t target = page + (address - page + static_cast<uint32_t>(i)) % m_chip.pageBytes;
    // Each programmed byte is one unit: with two left, two bytes are written and the third
    // triggers the cut.
    if (m_cutArmed && m_unitsLeft-- == 0) {
      m_powerCut = true;
      break;
    }
    ++m_workDone;
    auto stuck = m_stuck.find(target);
    // Programming can only clear bits, hence the AND; a stuck bit is set in the data and so keeps
    // its value. 0xFF programmed with 0x0F under mask 0x80 becomes 0x8F.
    m_data[target] &= m_command[1 + n + i] | (stuck == m_stuck.end() ? 0 : stuck->second);
  }
  ++m_pagePrograms;
  m_busyPolls = m_chip.programPolls;
}

std::vector<uint8_t> SpiFlash::Contents(uint32_t address, uint32_t length) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_data == nullptr || address >= m_chip.sizeBytes) return {};
  // Comparing against the space left avoids overflow in address + length; the result is cut at the
  // chip's end.
  const uint32_t end = length > m_chip.sizeBytes - address ? m_chip.sizeBytes : address + length;
  return std::vector<uint8_t>(m_data + address, m_data + end);
}

// Writes directly, past write enable, busy state and the clear-only rule, so it can also set bits.
// Bytes beyond the chip's end are dropped.
void SpiFlash::Fill(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (size_t i = 0; i < bytes.size() && m_data && address + i < m_chip.sizeBytes; ++i) m_data[address + i] = bytes[i];
}

void SpiFlash::SetStuckBits(uint32_t address, uint8_t mask) {
  std::lock_guard<std::mutex> guard(m_lock);
  // A new mask replaces the old one at that address, and 0 lifts it.
  m_stuck[address] = mask;
}

void SpiFlash::SetStuckBusy(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_stuckBusy = on;
}

// A unit is one erased sector or one programmed byte; 0 interrupts the very next one.
void SpiFlash::CutPowerAfter(uint64_t units) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_cutArmed = true;
  m_unitsLeft = units;
}

// The memory keeps what the cut left, such as a half-erased sector.
void SpiFlash::PowerRestored() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_cutArmed = m_powerCut = false;
  m_busyPolls = 0;
  m_writeEnabled = false;
}

bool SpiFlash::PowerCut() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_powerCut;
}

uint64_t SpiFlash::WorkDone() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_workDone;
}

std::vector<std::vector<uint8_t>> SpiFlash::Commands() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_log;
}

void SpiFlash::ClearCommands() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_log.clear();
}

uint32_t SpiFlash::PagePrograms() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pagePrograms;
}

}  // namespace sim::pcie
