// The FPGA's command-queue SPI master in front of the image sensor: command words written from
// 0x10 onward (bit count in bits 24-31, data bytes 0-2 below; a second word with bytes 3-6 for 25
// bits or more), carried out on the sensor at once; the shift register read back at 0x0C/0x10.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sim::pcie {

inline constexpr uint32_t kSensorSpiBase = 0x10000;
inline constexpr uint32_t kSensorSpiLength = 0x100;
inline constexpr uint32_t kSensorSpiConfig = 0x00;
inline constexpr uint32_t kSensorSpiTiming = 0x04;
inline constexpr uint32_t kSensorSpiReceiveLow = 0x0C;
inline constexpr uint32_t kSensorSpiCommand = 0x10;  // receive, high bits, when read
inline constexpr uint32_t kSensorSpiMaxBits = 56;

struct SensorSpiCommand {
  uint32_t bits;
  uint64_t data;  // data byte k in bits 8k..8k+7
};

class SensorSpiMaster {
 public:
  bool Owns(uint64_t offset) const { return offset >= kSensorSpiBase && offset < kSensorSpiBase + kSensorSpiLength; }
  uint32_t Read(uint64_t offset);
  void Write(uint64_t offset, uint32_t value);
  // The sensor's answer: the shift register after a command (default: what was shifted out).
  void SetSlave(std::function<uint64_t(const SensorSpiCommand&)> slave);
  std::vector<SensorSpiCommand> Commands() const;
  // What the hardware would not take: a bit count of 0 or above 56.
  std::vector<std::string> Faults() const;
  uint32_t Config() const;

 private:
  void Execute(const SensorSpiCommand& command);
  mutable std::mutex m_lock;  // guards everything below
  std::function<uint64_t(const SensorSpiCommand&)> m_slave;
  std::vector<SensorSpiCommand> m_commands;
  std::vector<std::string> m_faults;
  uint32_t m_config = 0;
  uint32_t m_timing = 0;
  bool m_wantSecond = false;  // word 1 of a long command waits for word 2
  uint32_t m_first = 0;
  uint64_t m_shift = 0;
};

}  // namespace sim::pcie
