// The simulated byte-wise SPI master: chip select and one byte each way per data write.
#include "sim/pcie/spi_master.h"

namespace sim::pcie {

uint32_t SpiMaster::Read(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  switch (offset - kSpiMasterBase) {
    case kSpiControl: return m_control;
    case kSpiSelect: return m_selected ? 1 : 0;
    case kSpiReceive: return m_received;
    default: return 0;
  }
}

void SpiMaster::Write(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  switch (offset - kSpiMasterBase) {
    case kSpiControl:
      if (value & 0x80000000u) {
        if (m_selected && m_flash) m_flash->Deselect();
        m_selected = false;
        m_received = 0;
      }
      m_control = value & 1;
      break;
    case kSpiSelect: {
      const bool select = (value & 1) != 0;
      if (select == m_selected) break;
      m_selected = select;
      if (m_flash) select ? m_flash->Select() : m_flash->Deselect();
      break;
    }
    case kSpiData: {
      // The write completes when the byte is through, so the received byte is valid at once.
      const uint8_t in = m_selected && m_flash ? m_flash->Transfer(static_cast<uint8_t>(value)) : 0xFF;
      m_received = kSpiReceiveValid | in;
      break;
    }
    default: break;
  }
}

void SpiMaster::Attach(std::shared_ptr<SpiFlash> flash) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_flash = std::move(flash);
  m_selected = false;
}

std::shared_ptr<SpiFlash> SpiMaster::Flash() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_flash;
}

}  // namespace sim::pcie
