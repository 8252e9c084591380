// The sensor controller model.
#include "sim/pcie/sensor_controller.h"

namespace sim::pcie {

namespace {
constexpr uint32_t kControlIndex = 0, kFrameCountIndex = 18, kFrameIdLowIndex = 33, kFrameIdHighIndex = 34;
constexpr uint32_t kStopRequest = 0x40, kIdle = 0x200, kRunning = 0x1;
constexpr uint32_t kResetFrameNumber = 0x400;  // a command: acts on the write, reads 0
constexpr uint32_t kEfrtReloadIndex = 28, kEfrtFractionIndex = 29, kEfrtEnableIndex = 30;
constexpr uint32_t kMark = 0x100;
constexpr uint32_t kAreaCommand = 0x17, kAreaBytes = 20;  // sequencer set, offsets, width, height
constexpr uint32_t kMseqCommand = 0x57, kMseqBytes = 80;
constexpr uint32_t kMseqPayloadByte = 76;

// The first bytes of the last chunk of command in the control RAM: its command word (with the
// mark), then data words of 8 bits (the chunk's last one marked).
bool FindChunk(const std::vector<uint32_t>& words, uint32_t command, uint32_t bytes, uint8_t* out) {
  const uint32_t first = kSensorCtrlRamIndex + kSensorCtrlRamPointers,
                 end = kSensorCtrlRamIndex + kSensorCtrlRamWords;
  bool found = false;
  for (uint32_t i = first; i + bytes < end; ++i) {
    if (words[i] != (kMark | command)) continue;
    bool clean = true;
    for (uint32_t k = 1; k < bytes && clean; ++k) clean = (words[i + k] & kMark) == 0;
    if (!clean) continue;
    for (uint32_t k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>(words[i + 1 + k]);
    found = true;
  }
  return found;
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
}  // namespace

SensorController::FrameGeometry SensorController::Geometry() const {
  std::lock_guard<std::mutex> guard(m_lock);
  FrameGeometry g;
  uint8_t area[kAreaBytes], mseq[kMseqBytes];
  if (FindChunk(m_words, kAreaCommand, kAreaBytes, area)) {
    g.offsetX = Be32(area + 4), g.offsetY = Be32(area + 8);
    g.width = Be32(area + 12), g.height = Be32(area + 16);
  }
  if (FindChunk(m_words, kMseqCommand, kMseqBytes, mseq)) g.imageBytes = Be32(mseq + kMseqPayloadByte);
  return g;
}

bool SensorController::Sending(int64_t* frames) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const uint32_t control = m_words[kControlIndex], count = m_words[kFrameCountIndex] & 0xFFFF;
  if (frames) *frames = count == 0xFFFF ? -1 : count;
  return (control & kRunning) != 0 && (control & kStopRequest) == 0 && count != 0;
}

uint64_t SensorController::FramePeriodNs() const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_words[kEfrtEnableIndex] == 0) return 0;
  // The counter counts us; its fraction word (bit 31 on) adds tenths: (d - 1) in bits 16-30.
  const uint32_t fraction = m_words[kEfrtFractionIndex];
  const uint64_t tenths = (fraction & 0x80000000u) ? ((fraction >> 16) & 0x7FFF) + 1 : 0;
  return (uint64_t{m_words[kEfrtReloadIndex]} + 1) * 1000 + tenths * 100;
}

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
  m_words[index] = index == kControlIndex ? value & ~kResetFrameNumber : value;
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
