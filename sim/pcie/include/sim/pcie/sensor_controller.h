// The FPGA's sensor controller: its register block and the control RAM of 1024 words from word
// index 2048: four pointer words, then program words of 9 bits. A program word wider than 9 bits
// or a write past the RAM is a fault. The control word reads the idle bit (9) while a stop is
// requested (bit 6) or after a loaded frame count was cleared; the frame id is 64 bits at 132 (low)
// and 136 (high).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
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
  // What the FPGA itself sets: a register by word index, the frame id, a controller that never idles.
  void SetWord(uint32_t index, uint32_t value);
  // The id reads as id; after the next read of its high word it becomes next when given.
  void SetFrameId(uint64_t id, std::optional<uint64_t> next = std::nullopt);
  void SetNeverIdle(bool on);

 private:
  mutable std::mutex m_lock;  // guards everything below
  std::vector<uint32_t> m_words = std::vector<uint32_t>(kSensorCtrlLength / 4, 0);
  std::vector<std::string> m_faults;
  uint64_t m_frameId = 0;
  std::optional<uint64_t> m_nextFrameId;
  bool m_neverIdle = false;
  bool m_sendingEnded = false;  // the frame count went from loaded to 0
};

}  // namespace sim::pcie
