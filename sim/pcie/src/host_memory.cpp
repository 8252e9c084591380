// The device's view of host memory through the driver's DMA mappings.
#include "sim/pcie/host_memory.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace sim::pcie {

// Keeps the ranges mapped for DMA and lets the device access host memory directly through them.
// The bus address is the pointer's own value, so the buffer must stay alive while it is mapped.
// Write, Read and Fill ask Covered first; a miss is logged by Fault and leaves host memory
// untouched. They hold m_lock through the copy, so Unmap cannot return in the middle of an access.
uint64_t HostMemory::Map(void* address, size_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto bus = reinterpret_cast<uint64_t>(address);
  m_ranges.emplace(bus, length);
  return bus;
}

// Start and length must both match; unmapping part of a range logs a fault and leaves it mapped.
void HostMemory::Unmap(uint64_t busAddress, size_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto [first, last] = m_ranges.equal_range(busAddress);
  for (auto it = first; it != last; ++it)
    if (it->second == length) {
      m_ranges.erase(it);
      return;
    }
  char text[96];
  snprintf(text, sizeof text, "unmap of %#" PRIx64 "+%zu that was not mapped", busAddress, length);
  m_faults.push_back(text);
}

// Compares by subtraction, so bus + length cannot overflow. In a range of 0x100 bytes at 0x1000,
// an access at 0x10F0 has 0x10 bytes left: 0x10 passes, 0x20 does not.
bool HostMemory::Covered(uint64_t bus, size_t length) const {
  // Ranges may overlap (pages shared by two buffers); any one that holds the whole access counts.
  for (auto it = m_ranges.begin(); it != m_ranges.end() && it->first <= bus; ++it)
    if (bus - it->first <= it->second && length <= it->second - (bus - it->first)) return true;
  return false;
}

void HostMemory::Fault(const char* what, uint64_t bus, size_t length) {
  char text[96];
  snprintf(text, sizeof text, "%s of %zu bytes at unmapped %#" PRIx64, what, length, bus);
  m_faults.push_back(text);
}

bool HostMemory::Write(uint64_t bus, const void* data, size_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!Covered(bus, length)) {
    Fault("DMA write", bus, length);
    return false;
  }
  memcpy(reinterpret_cast<void*>(bus), data, length);
  return true;
}

bool HostMemory::Read(uint64_t bus, void* data, size_t length) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!Covered(bus, length)) {
    Fault("DMA read", bus, length);
    // The caller gets all ones, not stale data.
    memset(data, 0xFF, length);
    return false;
  }
  memcpy(data, reinterpret_cast<const void*>(bus), length);
  return true;
}

bool HostMemory::Fill(uint64_t bus, size_t length, uint64_t frame, uint64_t frameOffset) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!Covered(bus, length)) {
    Fault("DMA write", bus, length);
    return false;
  }
  auto* p = reinterpret_cast<uint8_t*>(bus);
  // Pixels follow the position in the frame, not in the buffer.
  for (size_t i = 0; i < length; ++i) p[i] = SimPixel(frame, frameOffset + i);
  return true;
}

size_t HostMemory::MappedBytes() const {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t total = 0;
  // Overlapping ranges count once each.
  for (auto& [bus, length] : m_ranges) total += length;
  return total;
}

std::vector<std::string> HostMemory::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

}  // namespace sim::pcie
