// The serial EEPROM's bus protocol: address byte, page buffer programmed at the stop, write cycle.
#include "sim/pcie/eeprom.h"

namespace sim::pcie {

namespace {
constexpr size_t kPageBytes = 8;
}

bool Eeprom::Start(bool read) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (Gone()) return false;
  if (m_busyPolls > 0) {
    --m_busyPolls;
    return false;
  }
  m_addressPhase = !read;
  m_pending.clear();
  return true;
}

bool Eeprom::Write(uint8_t byte) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (Gone()) return false;
  if (m_addressPhase) {
    m_pointer = byte % m_memory.size();
    m_addressPhase = false;
    return true;
  }
  // Within a page the counter wraps, as the device's does.
  const size_t page = m_pointer - m_pointer % kPageBytes;
  m_pending.emplace_back(m_pointer, byte);
  m_pointer = page + (m_pointer + 1) % kPageBytes;
  return true;
}

uint8_t Eeprom::Read(bool) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (Gone()) return 0xFF;
  const uint8_t byte = m_memory[m_pointer];
  m_pointer = (m_pointer + 1) % m_memory.size();
  return byte;
}

void Eeprom::Stop() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_pending.empty()) return;
  for (const auto& [at, byte] : m_pending) {
    int left = m_failAfter.load();
    if (left == 0) break;
    if (left > 0) m_failAfter.store(left - 1);
    if (at >= m_protectFrom && at < m_protectTo) continue;
    m_memory[at] = byte;
    m_programmed.fetch_add(1);
  }
  m_pending.clear();
  m_busyPolls = m_cyclePolls.load();
}

void Eeprom::FailAfterBytes(int bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (Gone()) {
    m_busyPolls = 0;
    m_pending.clear();
  }
  m_failAfter.store(bytes);
}

std::vector<uint8_t> Eeprom::Contents() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_memory;
}

void Eeprom::Load(size_t offset, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (size_t i = 0; i < bytes.size() && offset + i < m_memory.size(); ++i) m_memory[offset + i] = bytes[i];
}

void Eeprom::SetWriteProtected(size_t from, size_t to) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_protectFrom = from;
  m_protectTo = to;
}

}  // namespace sim::pcie
