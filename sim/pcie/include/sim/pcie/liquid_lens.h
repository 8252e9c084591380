// A liquid-lens controller on the serial port at 57600 baud: a byte register file (0 focus value,
// 2 storage, 3 power, 5 firmware version 0x21, 10 status) behind read (0x02 0x38) and write
// (0x02 0x37) frames with a sum checksum; a bad checksum is refused with 0x02 cmd 0x15 0x06.
#pragma once

#include <array>
#include <vector>

#include "sim/pcie/uart.h"

namespace sim::pcie {

class LiquidLens final : public SerialDevice {
 public:
  LiquidLens();
  uint32_t BaudRate() const override { return 57600; }
  std::vector<uint8_t> Receive(uint8_t byte) override;
  std::array<uint8_t, 16> registers{};
  bool silent = false;  // no answers (cable unplugged)

 private:
  std::vector<uint8_t> m_frame;
};

}  // namespace sim::pcie
