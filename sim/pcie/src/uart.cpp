// The UART model.
#include "sim/pcie/uart.h"

namespace sim::pcie {

// Models a serial port as registers over a transmit and a receive FIFO. Written bytes wait in m_tx
// until a later Read drains them to the attached device, whose answers then queue in m_rx for
// reading. Code that writes and never reads therefore gets no answer. The methods called from
// outside take m_lock; Drain takes none and relies on its caller holding it.
uint32_t Uart::Read(uint64_t offset) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Between two accesses the line has had time: the transmit FIFO has gone out. Its fill count
  // still shows the bytes once.
  if (offset - kUartBase != 0x1C) Drain();
  switch (offset - kUartBase) {
    case 0x00: {
      // An empty FIFO reads as 0, just like a received zero word; the count at 0x18 tells the two
      // apart.
      if (m_rx.empty()) return 0;
      const uint32_t w = m_rx.front();
      m_rx.pop_front();
      return w;
    }
    case 0x08: return 0;
    case 0x10: return m_divisor;
    case 0x18: return static_cast<uint32_t>(m_rx.size() & 0xFFFF);
    case 0x1C: {
      const auto fill = static_cast<uint32_t>(m_tx.size());
      Drain();
      return fill;
    }
    default: return 0;
  }
}

void Uart::Write(uint64_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_lock);
  switch (offset - kUartBase) {
    case 0x04:
      // The 17th byte without a Read in between is dropped and does not enter m_sent.
      if (m_tx.size() >= 16) {
        m_faults.push_back("byte written into a full transmit FIFO");
        return;
      }
      m_tx.push_back(static_cast<uint8_t>(value));
      m_sent.push_back(static_cast<uint8_t>(value));
      break;
    case 0x0C: m_control = value; break;
    case 0x10: m_divisor = value; break;
    default: break;
  }
}

void Uart::Drain() {
  while (!m_tx.empty()) {
    const uint8_t b = m_tx.front();
    m_tx.pop_front();
    // The byte is already popped, so a missing device or wrong divisor loses it. At 115200 baud
    // the divisor must be 125000000 / 115200 - 1 = 1084. The zero test guards the division.
    if (!m_device || m_device->BaudRate() == 0 || 125000000u / m_device->BaudRate() - 1 != m_divisor) continue;
    for (uint8_t answer : m_device->Receive(b)) m_rx.push_back(answer);
  }
}

void Uart::Attach(std::shared_ptr<SerialDevice> device) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_device = std::move(device);
}

void Uart::InjectReceiveWord(uint32_t word) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_rx.push_back(word);
}

uint32_t Uart::Divisor() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_divisor;
}

std::vector<uint8_t> Uart::Sent() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sent;
}

void Uart::ClearSent() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_sent.clear();
}

std::vector<std::string> Uart::Faults() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_faults;
}

}  // namespace sim::pcie
