// Host memory as the device sees it: only ranges the driver mapped for DMA are reachable; every
// access outside them is recorded as a fault and goes nowhere.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim::pcie {

class HostMemory {
 public:
  // Identity mapping: the bus address is the host address.
  uint64_t Map(void* address, size_t length);
  void Unmap(uint64_t busAddress, size_t length);
  // False (and a recorded fault) when any byte lies outside the mapped ranges.
  bool Write(uint64_t busAddress, const void* data, size_t length);
  bool Read(uint64_t busAddress, void* data, size_t length);
  bool Fill(uint64_t busAddress, size_t length, uint64_t frame, uint64_t frameOffset);
  size_t MappedBytes() const;
  std::vector<std::string> Faults() const;

 private:
  bool Covered(uint64_t busAddress, size_t length) const;
  void Fault(const char* what, uint64_t busAddress, size_t length);
  mutable std::mutex m_lock;  // held across each access, so an unmap waits for it
  std::multimap<uint64_t, size_t> m_ranges;
  std::vector<std::string> m_faults;
};

// The pixels of frame f at byte offset o of its image, so that tests can predict them.
inline uint8_t SimPixel(uint64_t frame, uint64_t offset) {
  return static_cast<uint8_t>(frame * 31 + offset * 7 + (offset >> 12));
}

// The last 32 bytes of a buffer's last page.
struct SimTrailer {
  uint32_t magic;  // kTrailerMagic
  uint32_t pages;  // pages the device wrote
  uint64_t frame;  // frame number from 0
  uint64_t payloadBytes;
  uint64_t reserved;
};
inline constexpr uint32_t kTrailerMagic = 0x5A4F5452;

}  // namespace sim::pcie
