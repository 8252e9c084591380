// The sensor's command-queue SPI master.
#include "sim/pcie/sensor_spi_master.h"

namespace sim::pcie {

uint32_t SensorSpiMaster::Read(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  switch (offset - kSensorSpiBase) {
    case kSensorSpiConfig: return m_config;
    case kSensorSpiTiming: return m_timing;
    case kSensorSpiReceiveLow: return static_cast<uint32_t>(m_shift);
    case kSensorSpiCommand: return static_cast<uint32_t>(m_shift >> 32);
    default: return 0;
  }
}

void SensorSpiMaster::Write(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint64_t at = offset - kSensorSpiBase;
  if (at == kSensorSpiConfig) m_config = value;
  if (at == kSensorSpiTiming) m_timing = value & 0x00FF00FF;
  // The registers below the command address end here and leave a half-received command waiting.
  if (at < kSensorSpiCommand) return;
  // Every word from 0x10 on feeds the command FIFO.
  if (m_wantSecond) {
    m_wantSecond = false;
    // The first word holds the bit count and data bits 0-23, the second the data from bit 24 up:
    // 0x19ABCDEF followed by 0x12 is a 25-bit command with data 0x12ABCDEF.
    Execute({m_first >> 24, (m_first & 0xFFFFFFull) | uint64_t(value) << 24});
    return;
  }
  const uint32_t bits = value >> 24;
  // A refused word is only recorded as a fault; the next word is again taken as the start of a
  // command.
  if (bits == 0 || bits > kSensorSpiMaxBits) {
    m_faults.push_back("command of " + std::to_string(bits) + " bits");
    return;
  }
  if (bits >= 25) {
    m_wantSecond = true;
    m_first = value;
    return;
  }
  Execute({bits, value & 0xFFFFFFu});
}

// Write calls this with m_lock held, so the slave function must not call back into this object, or
// it would block on the same mutex.
void SensorSpiMaster::Execute(const SensorSpiCommand& command) {
  const uint32_t bytes = (command.bits + 7) / 8;
  // Data is cut to whole bytes, not to the exact bit count: 12 bits keep two bytes, mask 0xFFFF.
  // The shift needs fewer than 8 bytes.
  const SensorSpiCommand sent = {command.bits, command.data & ((uint64_t(1) << (8 * bytes)) - 1)};
  m_commands.push_back(sent);
  // Without a slave the sent data is looped back into the receive registers.
  m_shift = m_slave ? m_slave(sent) : sent.data;
}

void SensorSpiMaster::SetSlave(std::function<uint64_t(const SensorSpiCommand&)> slave) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_slave = std::move(slave);
}

std::vector<SensorSpiCommand> SensorSpiMaster::Commands() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_commands;
}

std::vector<std::string> SensorSpiMaster::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

uint32_t SensorSpiMaster::Config() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_config;
}

}  // namespace sim::pcie
