// The sensor controller model.
#include "sim/pcie/sensor_controller.h"

namespace sim::pcie {

namespace {
constexpr uint32_t kControlIndex = 0, kFrameCountIndex = 18, kFrameIdLowIndex = 33, kFrameIdHighIndex = 34;
constexpr uint32_t kStopRequest = 0x40, kIdle = 0x200;
}  // namespace

uint32_t SensorController::Read(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint32_t index = static_cast<uint32_t>((offset - kSensorCtrlBase) / 4);
  if (index == kControlIndex) {
    const uint32_t control = m_words[index] & ~kIdle;
    const bool idle = !m_neverIdle && (m_sendingEnded || (control & kStopRequest));
    return idle ? control | kIdle : control;
  }
  if (index == kFrameIdLowIndex) return static_cast<uint32_t>(m_frameId);
  if (index == kFrameIdHighIndex) {
    const uint32_t high = static_cast<uint32_t>(m_frameId >> 32);
    if (m_nextFrameId) m_frameId = *m_nextFrameId, m_nextFrameId.reset();
    return high;
  }
  return m_words[index];
}

void SensorController::SetWord(uint32_t index, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (index < m_words.size()) m_words[index] = value;
}

void SensorController::SetFrameId(uint64_t id, std::optional<uint64_t> next) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_frameId = id;
  m_nextFrameId = next;
}

void SensorController::SetNeverIdle(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_neverIdle = on;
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
  if (index == kFrameCountIndex) m_sendingEnded = value == 0 && (m_words[index] != 0 || m_sendingEnded);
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
