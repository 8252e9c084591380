// The clock generator's registers as its bus protocol reaches them.
#include "sim/pcie/clock_generator.h"

namespace sim::pcie {

namespace {
constexpr uint8_t kPartNumber = 2, kStatus = 218, kSoftReset = 246, kPageSelect = 255;
constexpr uint8_t kCalibrating = 0x01, kInputLost = 0x04, kPllUnlocked = 0x10;
}  // namespace

ClockGenerator::ClockGenerator() {
  m_pages[0][kPartNumber] = 0x26;
  m_pages[0][235] = 0x5A;  // calibration results the chip finds on locking
  m_pages[0][236] = 0xC3;
  m_pages[0][237] = 0x02;
}

// Needs m_lock already held, as Read holds it. Each call while locking uses up one of the reads
// left: with SetLockReads(2), two reads after a soft reset give 0x11 and the third gives 0. A
// negative m_lockReads keeps it unlocked.
uint8_t ClockGenerator::Status() {
  uint8_t status = m_inputLost ? kInputLost : 0;
  if (m_locking) {
    if (m_lockReads >= 0 && m_readsLeft == 0) m_locking = false;
    else {
      if (m_readsLeft > 0) --m_readsLeft;
      status |= kCalibrating | kPllUnlocked;
    }
  }
  return status;
}

bool ClockGenerator::Start(bool read) {
  std::lock_guard<std::mutex> guard(m_lock);
  // A read start keeps m_addressed and m_pointer, so a read begins at the register the preceding
  // write addressed.
  if (!read) m_addressed = false;
  return true;
}

bool ClockGenerator::Write(uint8_t byte) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_addressed) {
    m_pointer = byte;
    m_addressed = true;
    return true;
  }
  // Page select is mirrored into both pages, so page 0's copy is enough here.
  const uint8_t page = m_pages[0][kPageSelect] & 1;
  // A refused byte returns before the log and the pointer step, so it leaves both unchanged.
  for (const auto& refused : m_refused)
    if (refused.first == page && refused.second == m_pointer) return false;
  m_writes.push_back({page, m_pointer, byte});
  if (m_pointer == kPageSelect) {
    m_pages[0][kPageSelect] = m_pages[1][kPageSelect] = byte & 1;
  } else if (page == 0 && m_pointer == kSoftReset && (byte & 0x02)) {
    ++m_resets;
    m_locking = true;
    m_readsLeft = m_lockReads;
  } else if (page == 1 || (m_pointer != kPartNumber && m_pointer != kStatus)) {
    // On page 0 the part number and status drop the byte, yet it is logged and the pointer still
    // advances.
    m_pages[page][m_pointer] = byte;
  }
  ++m_pointer;
  return true;
}

uint8_t ClockGenerator::Read(bool) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint8_t page = m_pages[0][kPageSelect] & 1;
  const uint8_t value = page == 0 && m_pointer == kStatus ? Status() : m_pages[page][m_pointer];
  ++m_pointer;
  return value;
}

void ClockGenerator::Stop() {}

std::vector<ClockGenerator::RegisterWrite> ClockGenerator::Writes() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_writes;
}

uint8_t ClockGenerator::Register(uint8_t page, uint8_t reg) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Gives the stored byte: for the status register this is not what Read computes, and no lock
  // read is used up.
  return m_pages[page & 1][reg];
}

void ClockGenerator::SetRegister(uint8_t page, uint8_t reg, uint8_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_pages[page & 1][reg] = value;
}

void ClockGenerator::SetInputClockLost(bool lost) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_inputLost = lost;
}

void ClockGenerator::SetLockReads(int reads) {
  std::lock_guard<std::mutex> guard(m_lock);
  // A new count is loaded by the next soft reset, but a negative one also holds up a lock in
  // progress.
  m_lockReads = reads;
}

int ClockGenerator::SoftResets() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_resets;
}

}  // namespace sim::pcie

namespace sim::pcie {

void ClockGenerator::RefuseWritesTo(uint8_t page, uint8_t reg) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_refused.emplace_back(page & 1, reg);
}

}  // namespace sim::pcie
