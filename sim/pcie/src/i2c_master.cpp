// The FPGA's I2C master core: commands carried out at once, as the bus sees them.
#include "sim/pcie/i2c_master.h"

#include <cstdio>

namespace sim::pcie {

namespace {
// Turns register writes into I2C traffic: a write to the command register runs Command at once,
// which addresses a slave through BeginSegment, passes data bytes to m_active and closes with
// EndSegment. Results wait in m_status and m_receive for ReadRegister, while m_segments logs the
// traffic and m_faults the misuse. The public register calls take m_lock; Command, BeginSegment,
// EndSegment and Fault rely on it being held and must not lock again.
constexpr uint32_t kMaxSclHz = 400000;  // the fastest device on the board buses
constexpr size_t kSegmentLimit = 1 << 16;
}  // namespace

void I2cMaster::Attach(uint32_t bus, uint8_t address, std::shared_ptr<I2cSlave> slave) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Bit 0 is the read flag, so 0xA0 and 0xA1 name the same slave.
  m_slaves[{bus, static_cast<uint8_t>(address & 0xFE)}] = std::move(slave);
}

void I2cMaster::Detach(uint32_t bus, uint8_t address) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_slaves.find({bus, static_cast<uint8_t>(address & 0xFE)});
  if (it == m_slaves.end()) return;
  // Both are plain pointers, so they are cleared before the erase can release the slave.
  if (m_active == it->second.get()) m_active = nullptr;
  if (m_holder == it->second.get()) m_holder = nullptr;
  m_slaves.erase(it);
}

uint32_t I2cMaster::ReadRegister(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  switch (offset) {
    case kRegI2cPrescaleLow: return m_prescale & 0xFF;
    case kRegI2cPrescaleHigh: return m_prescale >> 8;
    case kRegI2cControl: return m_control;
    case kRegI2cBusSelect: return m_bus;
    case kRegI2cData: return m_receive;
    case kRegI2cStatus:
      // The holder is let go only here, when a status read finds that it has released the clock;
      // until then the status shows busy.
      if (m_holder && !m_holder->HoldsClock()) m_holder = nullptr;
      return m_holder ? m_status | kI2cStatusBusy : m_status;
    default: return 0;
  }
}

void I2cMaster::WriteRegister(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  switch (offset) {
    case kRegI2cPrescaleLow: m_prescale = (m_prescale & 0xFF00) | (value & 0xFF); break;
    case kRegI2cPrescaleHigh: m_prescale = (m_prescale & 0x00FF) | (value & 0xFF) << 8; break;
    case kRegI2cControl: m_control = value & kI2cControlEnable; break;
    case kRegI2cBusSelect:
      // The switch is logged but still takes effect.
      if (m_inTransfer) Fault("bus switched during a transfer");
      m_bus = value & 1;
      break;
    case kRegI2cData: m_transmit = value & 0xFF; break;
    case kRegI2cCommand: Command(value); break;
    default: break;
  }
}

void I2cMaster::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  // The active slave gets its Stop before it is forgotten. Attached slaves, segments and faults
  // survive the reset.
  if (m_active) m_active->Stop();
  m_active = m_holder = nullptr;
  m_inTransfer = false;
  m_prescale = m_control = m_bus = m_transmit = m_receive = m_status = 0;
}

uint32_t I2cMaster::SclHz() const { return m_prescale ? kI2cInputClockHz / (5 * m_prescale) : 0; }

void I2cMaster::Fault(const std::string& what) {
  char text[160];
  snprintf(text, sizeof text, "i2c bus %u: %s", m_bus, what.c_str());
  m_faults.push_back(text);
}

void I2cMaster::BeginSegment(uint8_t address) {
  // At 65536 segments the oldest 32768 are dropped, which bounds the log.
  if (m_segments.size() >= kSegmentLimit) m_segments.erase(m_segments.begin(), m_segments.begin() + kSegmentLimit / 2);
  I2cSegment segment;
  segment.bus = m_bus;
  segment.address = address;
  segment.sclHz = SclHz();
  auto it = m_slaves.find({m_bus, static_cast<uint8_t>(address & 0xFE)});
  // A repeated start addresses anew; the previous slave sees the bus released.
  if (m_active && (it == m_slaves.end() || it->second.get() != m_active)) m_active->Stop();
  m_active = nullptr;
  // A slave that is missing or refuses leaves m_active null, and the segment is logged as not
  // acknowledged. A slave addressed again without a stop gets Start with no Stop before it.
  if (it != m_slaves.end() && it->second->Start(address & 1)) {
    m_active = it->second.get();
    segment.acknowledged = true;
  }
  m_segments.push_back(segment);
}

void I2cMaster::EndSegment() {
  if (m_active) m_active->Stop();
  m_active = nullptr;
  m_inTransfer = false;
}

// One command may carry a byte and a stop, handled in that order. The byte to send, or the address
// for a start, must already be in the data register.
void I2cMaster::Command(uint32_t command) {
  if (!(m_control & kI2cControlEnable) || m_prescale == 0) {
    Fault("command while the core is disabled or its prescaler is 0");
    m_status = kI2cStatusNoAck;
    return;
  }
  if (SclHz() > kMaxSclHz) Fault("SCL above 400 kHz");
  // The status describes the latest command only.
  m_status = 0;
  if (command & kI2cCommandStart) {
    if (!(command & kI2cCommandWrite)) {
      Fault("start without the address byte");
      m_status = kI2cStatusNoAck;
      return;
    }
    // The transfer is open even if nobody answers: later writes are still logged, each with no
    // acknowledge, until a stop.
    m_inTransfer = true;
    BeginSegment(static_cast<uint8_t>(m_transmit));
    if (!m_active) m_status = kI2cStatusNoAck;
  } else if (command & (kI2cCommandWrite | kI2cCommandRead)) {
    if (!m_inTransfer) {
      Fault("data outside a transfer");
      m_status = kI2cStatusNoAck;
      return;
    }
    I2cSegment& segment = m_segments.back();
    // The address byte of the segment fixes the direction; changing it takes a repeated start.
    const bool reading = segment.address & 1;
    if ((command & kI2cCommandWrite) && !reading) {
      segment.written.push_back(static_cast<uint8_t>(m_transmit));
      const bool ack = m_active && m_active->Write(static_cast<uint8_t>(m_transmit));
      if (!ack) {
        segment.dataNacked = true;
        m_status = kI2cStatusNoAck;
      }
      if (m_active && m_active->HoldsClock()) m_holder = m_active;
    } else if ((command & kI2cCommandRead) && reading) {
      // Nobody drives SDA: the bus reads high.
      m_receive = m_active ? m_active->Read(!(command & kI2cCommandNack)) : 0xFF;
      segment.read.push_back(static_cast<uint8_t>(m_receive));
      if (m_active && m_active->HoldsClock()) m_holder = m_active;
    } else {
      Fault("data direction differs from the address's");
      m_status = kI2cStatusNoAck;
    }
  }
  if (command & kI2cCommandStop) {
    if (!m_inTransfer) Fault("stop outside a transfer");
    EndSegment();
  }
}

std::vector<I2cSegment> I2cMaster::Segments() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_segments;
}

void I2cMaster::ClearSegments() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_segments.clear();
}

std::vector<std::string> I2cMaster::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

}  // namespace sim::pcie
