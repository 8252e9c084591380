// The FPGA's UART at 0xC0000 with a device on the serial port. Transmitted bytes reach the device
// when the transmit FIFO drains (at the next read of a UART register, as though the line had
// time; a read of the fill count still shows them once); the
// device's answers go into the receive FIFO. A device expecting another baud rate sees nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim::pcie {

inline constexpr uint32_t kUartBase = 0xC0000;
inline constexpr uint32_t kUartLength = 0x20;

// A device on the camera's serial port.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  virtual uint32_t BaudRate() const = 0;
  // One byte from the camera; returns the bytes it answers with.
  virtual std::vector<uint8_t> Receive(uint8_t byte) = 0;
};

class Uart {
 public:
  bool Owns(uint64_t offset) const { return offset >= kUartBase && offset < kUartBase + kUartLength; }
  uint32_t Read(uint64_t offset);
  void Write(uint64_t offset, uint32_t value);
  void Attach(std::shared_ptr<SerialDevice> device);
  // A receive FIFO entry as the FPGA makes it (byte and error bits 10-13).
  void InjectReceiveWord(uint32_t word);
  uint32_t Divisor() const;
  // Every byte the camera sent, in order.
  std::vector<uint8_t> Sent() const;
  void ClearSent();
  // What the hardware would not do: a byte written into a full transmit FIFO.
  std::vector<std::string> Faults() const;

 private:
  void Drain();
  mutable std::mutex m_lock;
  std::shared_ptr<SerialDevice> m_device;
  std::deque<uint8_t> m_tx;
  std::deque<uint32_t> m_rx;
  std::vector<uint8_t> m_sent;
  uint32_t m_divisor = 0, m_control = 0;
  std::vector<std::string> m_faults;
};

}  // namespace sim::pcie
