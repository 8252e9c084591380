// The sensor controller model.
#include "sim/pcie/sensor_controller.h"

namespace sim::pcie {

uint32_t SensorController::Read(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_words[(offset - kSensorCtrlBase) / 4];
}

void SensorController::Write(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint32_t index = static_cast<uint32_t>((offset - kSensorCtrlBase) / 4);
  if (index >= kSensorCtrlRamIndex + kSensorCtrlRamWords) {
    m_faults.push_back("write past the control RAM at word " + std::to_string(index));
    return;
  }
  if (index >= kSensorCtrlRamIndex + kSensorCtrlRamPointers && value > 0x1FF) {
    m_faults.push_back("control RAM word " + std::to_string(index) + " wider than 9 bits: " + std::to_string(value));
    value &= 0x1FF;
  }
  m_words[index] = value;
}

uint32_t SensorController::Word(uint32_t index) const {
  std::lock_guard<std::mutex> guard(m_lock);
  return index < m_words.size() ? m_words[index] : 0;
}

std::vector<std::string> SensorController::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

}  // namespace sim::pcie
