// The serial EEPROM's bus protocol: address byte, page buffer programmed at the stop, write cycle.
#include "sim/pcie/eeprom.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/file.h"

namespace sim::pcie {

namespace {
// Behaves as an I2C slave: after a write start, the first byte sets m_pointer and later bytes
// queue in m_pending, and Stop programs the queue into m_memory. A read start leaves m_pointer
// alone, so a read goes on from the last address set. Save runs with m_lock already held by Stop
// or Load.
constexpr size_t kPageBytes = 8;
}

Eeprom::Eeprom(size_t size, uint8_t fill, const std::string& file) : m_memory(size, fill), m_file(file) {
  if (m_file.empty()) return;
  const std::optional<std::string> bytes = platform::ReadWholeFile(m_file, {m_memory.size() + 1});
  // A file of another size is ignored, leaving the fill bytes and m_fromFile unset.
  if (bytes && bytes->size() == m_memory.size()) {
    m_memory.assign(bytes->begin(), bytes->end());
    m_fromFile = true;
  }
}

void Eeprom::Save() {
  if (m_file.empty()) return;
  if (platform::ReplaceFile(m_file, std::string_view(reinterpret_cast<const char*>(m_memory.data()), m_memory.size())))
    return;
  // The device took the write; only its keeping beyond the process failed. Said once.
  if (!m_saveFailed)
    fprintf(stderr,
            "sim/pcie: the EEPROM file %s cannot be written (%s); its contents last only as long as the process\n",
            m_file.c_str(), strerror(errno));
  m_saveFailed = true;
}

bool Eeprom::Start(bool read) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (Gone()) return false;
  // Each refused start uses up one poll: with m_cyclePolls at 2, two starts after a stop fail and
  // the third succeeds.
  if (m_busyPolls > 0) {
    --m_busyPolls;
    return false;
  }
  m_addressPhase = !read;
  // Bytes queued but not yet stopped are dropped by a new start.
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
  // From 14, the page starts at 8 and the next addresses are 15, then 8.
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
    // A negative count means no limit. With 3 left and five bytes queued, the last two are lost;
    // write-protected bytes use up the count too.
    if (left == 0) break;
    if (left > 0) m_failAfter.store(left - 1);
    if (at >= m_protectFrom && at < m_protectTo) continue;
    m_memory[at] = byte;
    m_programmed.fetch_add(1);
  }
  m_pending.clear();
  m_busyPolls = m_cyclePolls.load();
  Save();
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
  // Bytes past the end are cut off, and write protection does not apply here.
  for (size_t i = 0; i < bytes.size() && offset + i < m_memory.size(); ++i) m_memory[offset + i] = bytes[i];
  Save();
}

void Eeprom::SetWriteProtected(size_t from, size_t to) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The range is half-open, so equal bounds protect nothing.
  m_protectFrom = from;
  m_protectTo = to;
}

}  // namespace sim::pcie
