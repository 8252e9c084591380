// The FPGA's sensor controller: its register block and the control RAM of 1024 words from word
// index 2048: four pointer words, then program words of 9 bits. A program word wider than 9 bits
// or a write past the RAM is a fault.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim::pcie {

inline constexpr uint32_t kSensorCtrlBase = 0x20000;
inline constexpr uint32_t kSensorCtrlRamIndex = 2048;
inline constexpr uint32_t kSensorCtrlRamWords = 1024;
inline constexpr uint32_t kSensorCtrlRamPointers = 4;
inline constexpr uint32_t kSensorCtrlLength = 4 * 4096;

class SensorController {
 public:
  bool Owns(uint64_t offset) const { return offset >= kSensorCtrlBase && offset < kSensorCtrlBase + kSensorCtrlLength; }
  uint32_t Read(uint64_t offset);
  void Write(uint64_t offset, uint32_t value);
  // Register by word index (control RAM word k at 2048 + k).
  uint32_t Word(uint32_t index) const;
  std::vector<std::string> Faults() const;

 private:
  mutable std::mutex m_lock;  // guards everything below
  std::vector<uint32_t> m_words = std::vector<uint32_t>(kSensorCtrlLength / 4, 0);
  std::vector<std::string> m_faults;
};

}  // namespace sim::pcie
