// The JC-42.4 temperature sensor's registers as its bus protocol reaches them.
#include "sim/pcie/temperature_sensor.h"

#include <cmath>

namespace sim::pcie {

namespace {
constexpr uint16_t kLimitMask = 0x1FFC;  // limits keep bits 12-2 (1/4 degree)
}

TemperatureSensor::TemperatureSensor() {
  m_registers[0] = 0x0001;  // capabilities: alarm and critical trip
  m_registers[5] = 0x0190;  // 25 degrees
  m_registers[6] = 0x1E3A;
  m_registers[7] = 0x0201;
}

uint16_t TemperatureSensor::Value(uint8_t index) const {
  if (index != 5) return m_registers[index];
  // Register 5 carries the comparisons against the limits in bits 15-13.
  const auto signedOf = [](uint16_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v << 3)) >> 3; };
  const int t = signedOf(m_registers[5] & 0x1FFF);
  uint16_t value = m_registers[5] & 0x1FFF;
  if (t >= signedOf(m_registers[4])) value |= 0x8000;
  if (t > signedOf(m_registers[2])) value |= 0x4000;
  if (t < signedOf(m_registers[3])) value |= 0x2000;
  return value;
}

bool TemperatureSensor::Start(bool read) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_writing = !read;
  m_byte = read ? 0 : -1;  // a write starts with the pointer
  return true;
}

bool TemperatureSensor::Write(uint8_t byte) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_byte < 0) {
    m_pointer = byte & 0x0F;
    m_byte = 0;
    return m_pointer < 8;
  }
  if (m_byte == 0) {
    m_incoming = static_cast<uint16_t>(byte << 8);
  } else if (m_byte == 1) {
    m_incoming |= byte;
    if (m_pointer == 1) m_registers[1] = m_incoming & 0x07FF;
    else if (m_pointer >= 2 && m_pointer <= 4) m_registers[m_pointer] = m_incoming & kLimitMask;
    // The others are read-only; the chip acknowledges and ignores the data.
  }
  ++m_byte;
  return true;
}

uint8_t TemperatureSensor::Read(bool) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint16_t value = m_pointer < 8 ? Value(m_pointer) : 0;
  const uint8_t byte = (m_byte++ % 2 == 0) ? static_cast<uint8_t>(value >> 8) : static_cast<uint8_t>(value);
  return byte;
}

void TemperatureSensor::Stop() {}

void TemperatureSensor::SetRawTemperature(uint16_t raw) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_registers[5] = raw & 0x1FFF;
}

void TemperatureSensor::SetTemperature(double degrees) {
  SetRawTemperature(static_cast<uint16_t>(static_cast<int>(std::lround(degrees * 16)) & 0x1FFF));
}

uint16_t TemperatureSensor::Register(uint8_t index) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return index < 8 ? m_registers[index] : 0;
}

}  // namespace sim::pcie
